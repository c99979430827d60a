#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWindow;
class TrayMenu;

/// The app in the desktop's tray: an icon that shows whether the proxy is on, with TrayMenu's
/// entries as its menu. A click on the icon shows the window. While "keep running in the tray"
/// is on, closing the window only hides it. Needs a QApplication.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    /// The tray icon for `window` when the desktop has a tray. Without one (plain GNOME, a
    /// headless display) it returns nullptr and says so in the log, once per process: closing
    /// the window then quits, as always.
    static std::unique_ptr<TrayIcon> install(QWindow *window);
    ~TrayIcon() override;

    TrayMenu &menu() const { return *m_menu; }

protected:
    /// The window is about to close: the stored choice decides whether that ends the app.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TrayIcon(QWindow *window);
    void showWindow();
    void applyCloseBehaviour(bool keepInTray);
    void showProxyState();

    QPointer<QWindow> m_window;
    std::unique_ptr<TrayMenu> m_menu;
    std::unique_ptr<QMenu> m_contextMenu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
