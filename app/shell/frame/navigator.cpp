/*
 * Keeps a stack of opened pages with their properties and emits the signals the QML stack follows.
 * push() takes ownership of parentless QObjects among the properties. pop(), discardUnopened() and
 * popToHome() remove entries and schedule those objects for deletion.
 */
#include "shell/frame/navigator.h"

#include <QJSEngine>

Navigator::Navigator(QObject *parent) : QObject(parent) {}

Navigator *Navigator::instance() {
    static auto *navigator = new Navigator;
    return navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *) {
    Navigator *navigator = instance();
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

QUrl Navigator::currentPage() const {
    return m_pages.isEmpty() ? QUrl() : m_pages.last().page;
}

QVariantMap Navigator::currentProperties() const {
    return m_pages.isEmpty() ? QVariantMap() : m_pages.last().properties;
}

QUrl Navigator::page(const QString &name) {
    return QUrl(QStringLiteral("qrc:/Orvanta/") + name + QStringLiteral(".qml"));
}

void Navigator::push(const QUrl &page, const QVariantMap &properties) {
    Entry entry{page, properties, {}};
    for (const QVariant &value : properties) {
        QObject *object = value.value<QObject *>();
        // An object that already has a parent is left to that parent and is not tracked.
        if (object && !object->parent()) {
            // The page's view binds to it; QML must not collect it while the page is open.
            QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
            object->setParent(this);
            entry.owned << object;
        }
    }
    m_pages << entry;
    emit pushed(page, properties);
    emit depthChanged();
}

void Navigator::pop() {
    if (m_pages.isEmpty()) {
        return;
    }
    // popped() and depthChanged() go out before release(), and release() only defers deletion, so
    // views still bound during the close see live objects.
    const Entry entry = m_pages.takeLast();
    emit popped();
    emit depthChanged();
    release(entry);
}

void Navigator::discardUnopened() {
    if (!m_pages.isEmpty()) {
        // No popped() here: the view never showed this page, so there is nothing to close.
        release(m_pages.takeLast());
        emit depthChanged();
    }
}

void Navigator::release(const Entry &entry) {
    // Later, so the closing view never binds to a deleted object.
    for (const QPointer<QObject> &object : entry.owned) {
        // Skips an owned object that was already deleted elsewhere, which its QPointer reports as
        // null.
        if (object) {
            object->deleteLater();
        }
    }
}

void Navigator::popToHome() {
    while (!m_pages.isEmpty()) {
        pop();
    }
}
