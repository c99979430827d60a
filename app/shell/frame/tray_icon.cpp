#include "shell/frame/tray_icon.h"

#include "platform/custom_debug_print.h"
#include "shell/frame/tray_menu.h"
#include "shell/frame/tray_settings.h"
#include "shell/localisation/s.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

std::unique_ptr<TrayIcon> TrayIcon::install(QWindow *window) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            customDebugPrint(QStringLiteral("no system tray on this desktop: no tray icon, and "
                                            "closing the window quits"));
        }
        return nullptr;
    }
    return std::unique_ptr<TrayIcon>(new TrayIcon(window));
}

TrayIcon::TrayIcon(QWindow *window)
    : m_window(window), m_menu(std::make_unique<TrayMenu>()),
      m_contextMenu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>()) {
    for (QAction *entry : m_menu->entries()) {
        if (entry)
            m_contextMenu->addAction(entry);
        else
            m_contextMenu->addSeparator();
    }
    // What the menu shows is asked afresh each time it opens: the mode may have been changed on
    // the home page or by orvanta-cli meanwhile.
    connect(m_contextMenu.get(), &QMenu::aboutToShow, m_menu.get(), &TrayMenu::refreshLater);
    connect(m_menu.get(), &TrayMenu::changed, this, &TrayIcon::showProxyState);
    connect(m_menu.get(), &TrayMenu::showWindowRequested, this, &TrayIcon::showWindow);
    connect(m_menu.get(), &TrayMenu::quitRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    connect(m_menu.get(), &TrayMenu::keepInTrayChanged, this, &TrayIcon::applyCloseBehaviour);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    m_icon->setContextMenu(m_contextMenu.get());
    showProxyState();
    m_icon->show();
    applyCloseBehaviour(TraySettings::keepInTray());
    // Read again at each close: the drawer or orvanta-cli may have changed it meanwhile.
    if (m_window)
        m_window->installEventFilter(this);
    m_menu->start();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Close)
        applyCloseBehaviour(TraySettings::keepInTray());
    return QObject::eventFilter(watched, event);
}

TrayIcon::~TrayIcon() {
    m_icon->hide();
}

void TrayIcon::showWindow() {
    if (!m_window)
        return;
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void TrayIcon::applyCloseBehaviour(bool keepInTray) {
    // A closed window is only hidden; the last one closed no longer ends the app, whose end is
    // then the menu's quit (or the session's).
    QGuiApplication::setQuitOnLastWindowClosed(!keepInTray);
}

void TrayIcon::showProxyState() {
    const bool on = m_menu->proxyOn();
    m_icon->setIcon(TrayMenu::iconFor(on));
    m_icon->setToolTip(on ? S::current().trayProxyOnTip() : S::current().trayProxyOffTip());
}
