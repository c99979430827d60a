/*
 * Parents the delegate to the application and makes Qt quit when the last window closes.
 */
#include "host/src/app_delegate.h"

#include <QGuiApplication>

AppDelegate::AppDelegate(QGuiApplication &app) : QObject(&app) {
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}
