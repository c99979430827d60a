/*
 * Defines the four actions the home drawer can report and gives each the text
 * "HomeDrawerAction.<name>". Q_ENUM_NS registers the enumerator names, so HomePage::drawerAction
 * can turn a QML name back into a value.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// What the home page's drawer reports. Text form: "HomeDrawerAction.<name>".
namespace HomeDrawerActionNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(HomeDrawerAction)

enum class HomeDrawerAction { close, nodeAdd, scanToAdd, connections };
Q_ENUM_NS(HomeDrawerAction)

inline QString toString(HomeDrawerAction action) {
    switch (action) {
    case HomeDrawerAction::close:
        return QStringLiteral("HomeDrawerAction.close");
    case HomeDrawerAction::nodeAdd:
        return QStringLiteral("HomeDrawerAction.nodeAdd");
    case HomeDrawerAction::scanToAdd:
        return QStringLiteral("HomeDrawerAction.scanToAdd");
    case HomeDrawerAction::connections:
        return QStringLiteral("HomeDrawerAction.connections");
    }
    // Reached only for a value outside the four enumerators, which yields an empty string.
    return {};
}
} // namespace HomeDrawerActionNs

using HomeDrawerActionNs::HomeDrawerAction;
