#include "shell/style/click_feedback.h"

#include "shell/style/shortcut_theme.h"

qreal ClickFeedback::opacity() const {
    return m_pressed ? ShortcutTheme::instance()->pressOpacity() : 1.0;
}

void ClickFeedback::press() {
    setPressed(true);
}

void ClickFeedback::release() {
    // A release without a press (the press went to another view) is no click.
    if (!m_pressed) {
        return;
    }
    setPressed(false);
    emit clicked();
}

void ClickFeedback::cancel() {
    setPressed(false);
}

void ClickFeedback::setPressed(bool pressed) {
    if (pressed == m_pressed) {
        return;
    }
    m_pressed = pressed;
    emit pressedChanged();
}
