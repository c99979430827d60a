// Finding items in a rendered view, for the screens' offscreen tests.
#pragma once

#include <QQuickItem>
#include <QString>

#include <functional>

/// The first item under `root` (itself included, depth first) that `match` accepts.
inline QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &match) {
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, match))
            return found;
    return nullptr;
}

/// A visible text item showing exactly `text`.
inline QQuickItem *textItem(QQuickItem *root, const QString &text) {
    return findItem(root, [&](QQuickItem *item) {
        return item->isVisible() && item->inherits("QQuickText") &&
               item->property("text").toString() == text;
    });
}
