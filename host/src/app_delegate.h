#pragma once

#include <QObject>

class QGuiApplication;

/// The application's delegate: closing the main window quits the application, and with it
/// the proxy core running inside the process.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QGuiApplication &app);

    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};
