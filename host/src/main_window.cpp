/*
 * Builds the main window: a QML engine loads the app's root view, which then gets the stored
 * frame, and the table's plug-ins are registered before the window is shown.
 */
#include "host/src/main_window.h"

#include "host/src/plugin_table.h"
#include "shell/frame/app_main.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

MainWindow::MainWindow(QRect frame, QObject *parent) : QObject(parent), m_frame(frame) {}

MainWindow::~MainWindow() = default;

QRect MainWindow::defaultFrame() {
    QRect frame(0, 0, 420, 860);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Height is at most 860 and at least 480, or the screen height less 40 when that is
        // larger; a 700-high screen gives 660.
        frame.setHeight(qMin(frame.height(), qMax(480, available.height() - 40)));
        frame.moveCenter(available.center());
    }
    return frame;
}

bool MainWindow::awakeFromNib() {
    m_engine = std::make_unique<QQmlApplicationEngine>();
    const bool loaded = appMain(*m_engine);
    const QRect frame = m_frame;
    if (loaded) {
        // Only the first root object is taken; value(0) gives null when there is none, and a root
        // that is not a window casts to null.
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
    }
    if (m_window) {
        // The view may bring a size of its own; the window keeps the frame it was given.
        m_window->setGeometry(frame);
    } else {
        qCritical() << "the application's root view did not load";
    }
    // Plug-ins are registered even when the view failed to load.
    registerPlugins(m_registry);
    if (m_window) {
        m_window->show();
    }
    return m_window != nullptr;
}

void MainWindow::registerPlugins(PluginRegistry &registry) {
    for (const PluginEntry &entry : pluginTable()) {
        entry.registerWith(registry.registrarForPlugin(entry.className));
        qInfo().noquote() << "registered plug-in" << entry.className;
    }
}
