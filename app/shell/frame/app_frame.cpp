/*
 * Holds the app frame's state as one process-wide QML singleton: the home URL, the resolved locale
 * and a start step that runs only once. start() resolves the locale from the system and loads the
 * catalogue for it. It then runs the callback set through setInitialBinding(), so that callback
 * has to be set before start() or it never runs.
 */
#include "shell/frame/app_frame.h"

#include "shell/localisation/app_localization_delegate.h"

#include <QDebug>
#include <QJSEngine>

AppFrame::AppFrame(QObject *parent)
    : QObject(parent), m_home(QUrl("qrc:/Orvanta/HomePlaceholder.qml")) {}

AppFrame *AppFrame::instance() {
    // Created on first use and never deleted; create() gives QML this same object.
    static auto *frame = new AppFrame;
    return frame;
}

AppFrame *AppFrame::create(QQmlEngine *, QJSEngine *) {
    AppFrame *frame = instance();
    // CppOwnership stops the QML engine from deleting the shared frame it was handed.
    QJSEngine::setObjectOwnership(frame, QJSEngine::CppOwnership);
    return frame;
}

void AppFrame::setHome(const QUrl &home) {
    if (home == m_home) {
        return;
    }
    m_home = home;
    emit homeChanged();
}

QStringList AppFrame::supportedLocales() const {
    QStringList names;
    for (const QLocale &locale : AppLocalizationDelegate::supportedLocales()) {
        // Only the language part of each name is kept, e.g. "en_US" becomes "en".
        names << locale.name().section('_', 0, 0);
    }
    return names;
}

QLocale AppFrame::resolveLocale(const QLocale &system) {
    const AppLocalizationDelegate delegate;
    const QList<QLocale> supported = AppLocalizationDelegate::supportedLocales();
    // An unsupported system locale falls back to the first supported one, or to English when the
    // list is empty.
    return delegate.isSupported(system) ? system : supported.value(0, QLocale(QLocale::English));
}

void AppFrame::setInitialBinding(std::function<void()> binding) {
    m_initialBinding = std::move(binding);
}

void AppFrame::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    m_locale = resolveLocale(QLocale::system());
    // The catalogue's delegate comes first: the screens' texts are loaded before anything
    // else asks for them. Qt's own controls carry their English texts built in.
    AppLocalizationDelegate().load(m_locale);
    if (m_initialBinding) {
        // A std::exception from the registration is logged and not passed on, and started() is
        // still emitted.
        try {
            m_initialBinding();
        } catch (const std::exception &error) {
            qWarning().noquote() << "initial registration failed:" << error.what();
        }
    }
    emit started();
}
