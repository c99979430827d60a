#pragma once

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

/// The application frame: title, home view, supported locales and the initial registration
/// that runs once when the frame starts. There are no named routes; screens push and pop
/// themselves.
class AppFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QUrl home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(QStringList supportedLocales READ supportedLocales CONSTANT)
    Q_PROPERTY(QString locale READ locale NOTIFY started)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY started)

public:
    static AppFrame *instance();
    static AppFrame *create(QQmlEngine *, QJSEngine *);

    QString title() const { return "Orvanta"; }
    QUrl home() const { return m_home; }
    /// The home page makes itself the frame's home here.
    void setHome(const QUrl &home);
    QStringList supportedLocales() const;
    QString locale() const { return m_locale.name(); }
    bool isStarted() const { return m_started; }

    /// The supported locale for a system locale: English whatever the system says, since the
    /// catalogue has one locale.
    static QLocale resolveLocale(const QLocale &system);

    /// What runs once when the frame starts (the template node store's registration).
    void setInitialBinding(std::function<void()> binding);

    /// Loads the message catalogue for the resolved locale, then runs the initial registration.
    /// Only the first call does anything.
    Q_INVOKABLE void start();

signals:
    void homeChanged();
    void started();

private:
    explicit AppFrame(QObject *parent = nullptr);

    QUrl m_home;
    QLocale m_locale = QLocale(QLocale::English);
    std::function<void()> m_initialBinding;
    bool m_started = false;
};
