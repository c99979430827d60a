#pragma once

#include "platform/plugin_registry.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

class QQmlApplicationEngine;
#include <QQuickWindow>

/// The main window: hosts the view that loads and starts the application library, keeps the
/// frame the host gave it, and registers the native plug-ins.
class MainWindow : public QObject {
    Q_OBJECT

public:
    /// frame: the window's initial geometry, as a window definition would give it.
    explicit MainWindow(QRect frame = defaultFrame(), QObject *parent = nullptr);
    ~MainWindow() override;

    /// A phone-like window centred on the primary screen.
    static QRect defaultFrame();

    /// Creates the view (the app's entry point runs), puts the frame back, registers the
    /// plug-ins and shows the window. False when the app's root view could not be loaded.
    bool awakeFromNib();

    /// Registers the plug-ins of pluginTable() in order, each under its class name.
    static void registerPlugins(PluginRegistry &registry);

    QQuickWindow *window() const { return m_window; }
    PluginRegistry &registry() { return m_registry; }
    QRect frame() const { return m_frame; }

private:
    QRect m_frame;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    PluginRegistry m_registry;
};
