/*
 * Holds the one message the toast overlay shows, as a kind and a text, and emits changed()
 * whenever it is set or cleared. Each present call replaces the current message; timed kinds
 * restart a single-shot timer that calls dismiss, while progress stops it so the spinner stays
 * until dismiss.
 */
#include "shell/frame/toast.h"

#include "shell/frame/toast_overlay_settings.h"

#include <QJSEngine>

Toast::Toast(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Toast::dismiss);
}

Toast *Toast::instance() {
    static auto *toast = new Toast;
    return toast;
}

Toast *Toast::create(QQmlEngine *, QJSEngine *) {
    Toast *toast = instance();
    QJSEngine::setObjectOwnership(toast, QJSEngine::CppOwnership);
    return toast;
}

void Toast::show(const QString &text) {
    present("toast", text, true);
}
void Toast::showSuccess(const QString &text) {
    present("success", text, true);
}
void Toast::showError(const QString &text) {
    present("error", text, true);
}
void Toast::showProgress(const QString &text) {
    present("progress", text, false);
}

void Toast::dismiss() {
    m_timer.stop();
    // Already empty: returns without emitting, so repeated dismiss calls and late timer ticks
    // cause no redraw.
    if (m_kind.isEmpty() && m_text.isEmpty()) {
        return;
    }
    m_kind.clear();
    m_text.clear();
    emit changed();
}

void Toast::present(const QString &kind, const QString &text, bool timed) {
    m_kind = kind;
    m_text = text;
    if (timed) {
        m_timer.start(ToastOverlaySettings::instance()->displayDurationMs);
    } else {
        m_timer.stop();
    }
    emit changed();
}
