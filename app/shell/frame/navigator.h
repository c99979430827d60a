#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// Opens pages above the home view and closes them again: the routing facility screens use to
/// push an editor, a list or a node page. A screen hands the page what it needs as properties,
/// usually the page's controller; a controller (or any object) without a parent becomes the
/// page's and is deleted when the page closes. The QML stack follows the signals; tests drive
/// the stack without rendering.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    static Navigator *instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    /// Pages above the home view.
    int depth() const { return int(m_pages.size()); }
    /// The topmost page and the properties it was opened with (empty at home).
    QUrl currentPage() const;
    QVariantMap currentProperties() const;

    /// A page under the QML module: "ConfigEditPage" → qrc:/Orvanta/ConfigEditPage.qml.
    static QUrl page(const QString &name);

    Q_INVOKABLE void push(const QUrl &page, const QVariantMap &properties = {});
    /// Closes the topmost page; does nothing at home.
    Q_INVOKABLE void pop();
    /// The view could not open the topmost page: forget it without closing a view.
    Q_INVOKABLE void discardUnopened();
    /// Closes every page above the home view.
    Q_INVOKABLE void popToHome();

signals:
    void pushed(const QUrl &page, const QVariantMap &properties);
    void popped();
    void depthChanged();

private:
    explicit Navigator(QObject *parent = nullptr);

    struct Entry {
        QUrl page;
        QVariantMap properties;
        QList<QPointer<QObject>> owned;
    };
    void release(const Entry &entry);

    QList<Entry> m_pages;
};
