#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

/// A callback one screen hands to a page it opens ("onPosted", "onConfigDeleted"): the page
/// calls it from QML or C++ without knowing the screen that opened it. Passed through
/// Navigator's properties, it belongs to the page and goes with it.
class PageCallback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that opens a page")

public:
    explicit PageCallback(std::function<void(const QVariant &)> callback,
                          QObject *parent = nullptr)
        : QObject(parent), m_callback(std::move(callback)) {}

    Q_INVOKABLE void call(const QVariant &value = {}) const {
        if (m_callback) {
            m_callback(value);
        }
    }

    /// The QVariant a page property holds.
    static QVariant wrap(std::function<void(const QVariant &)> callback) {
        return QVariant::fromValue(new PageCallback(std::move(callback)));
    }

private:
    std::function<void(const QVariant &)> m_callback;
};
