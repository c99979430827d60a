#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The toast and progress overlay's service: screens show a short text, a success or error
/// notice (each gone after the overlay's display time) or a progress spinner (until dismissed).
/// A new message replaces the one shown.
class Toast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)

public:
    static Toast *instance();
    static Toast *create(QQmlEngine *, QJSEngine *);

    bool isVisible() const { return !m_kind.isEmpty(); }
    QString text() const { return m_text; }
    /// "toast", "success", "error", "progress", or empty while nothing is shown.
    QString kind() const { return m_kind; }

    Q_INVOKABLE void show(const QString &text);
    Q_INVOKABLE void showSuccess(const QString &text);
    Q_INVOKABLE void showError(const QString &text);
    Q_INVOKABLE void showProgress(const QString &text = {});
    Q_INVOKABLE void dismiss();

signals:
    void changed();

private:
    explicit Toast(QObject *parent = nullptr);
    void present(const QString &kind, const QString &text, bool timed);

    QString m_kind;
    QString m_text;
    QTimer m_timer;
};
