#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// The pressed state of one clickable view: dimmed to ShortcutTheme's pressOpacity from press
/// until the press ends; clicked() only on release, never on a cancelled (dragged-away) press.
/// ClickableView.qml makes a fresh one each time it is built, so no press outlives a rebuild.
class ClickFeedback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
    Q_PROPERTY(qreal opacity READ opacity NOTIFY pressedChanged)

public:
    explicit ClickFeedback(QObject *parent = nullptr) : QObject(parent) {}

    bool isPressed() const { return m_pressed; }
    qreal opacity() const;

    Q_INVOKABLE void press();
    /// The tap completed: undims, then emits clicked().
    Q_INVOKABLE void release();
    Q_INVOKABLE void cancel();

signals:
    void pressedChanged();
    void clicked();

private:
    void setPressed(bool pressed);

    bool m_pressed = false;
};
