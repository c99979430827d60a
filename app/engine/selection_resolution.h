#pragma once

#include "clash/clash_config.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Which mode, group and node choices of a configuration apply, from the choices stored for
/// its groups. Pure functions: the engine reads the store and talks to the core.
namespace SelectionResolution {

/// The mode group in global mode, and the pseudo-group holding every node of the document.
inline const QString kGlobal = QStringLiteral("GLOBAL");

/// The stored choice of a group (decoded name), empty when none.
using Choices = std::function<QString(const QString &group)>;

/// Where a chain of stored choices ends.
struct AppliedSelection {
    QString group; ///< the last select group followed
    QString node;  ///< what is chosen there (empty when nothing is)
};

/// The mode sent to the core: the stored text when it names Global, Rule, Direct or Script in
/// any case, else "Rule".
QString modeToApply(const QString &stored);

/// The group whose choice decides in `mode` (the stored mode, "Rule" when none): GLOBAL in
/// "Global" mode, else the MATCH rule's group when the configuration has it.
std::optional<QString> modeGroup(const ClashConfig *config, const QString &mode);

/// Follows the stored choices from `group` while the choice is another select group, at most
/// ten rounds (a cycle ends there). A select group reached without a stored choice contributes
/// its first listed member, as in the core.
AppliedSelection follow(const ClashConfig &config, const Choices &choices, QString group);

/// The groups whose stored choice is sent to the core: the mode group first, then every select
/// group once, in document order. Rules route through other groups too.
QStringList groupsToApply(const ClashConfig &config, const QString &modeGroup);

/// Whether `group` lists `node` among its members (GLOBAL: whether the document has the node).
/// Nodes its providers or "include-all" bring are not counted.
bool listsNode(const ClashConfig &config, const QString &group, const QString &node);

/// Whether the choice needs no look at a group's provider nodes to count as held: a group's
/// name, or a node the group lists.
bool isListedChoice(const ClashConfig &config, const AppliedSelection &applied);

/// The choice when none holds: the group's first listed member (GLOBAL: the document's first
/// node); empty when there is none.
QString defaultNode(const ClashConfig &config, const QString &group);

} // namespace SelectionResolution
