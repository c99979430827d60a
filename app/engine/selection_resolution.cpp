/*
 * Resolves which mode, groups and node a configuration's stored choices amount to, reading them
 * only through the Choices callback. modeGroup picks the starting group, and follow walks nested
 * select groups to where the chain of choices ends. isListedChoice tells whether that end is a
 * listed member, and defaultNode supplies the first member otherwise. groupsToApply orders the
 * groups whose choices are sent.
 */
#include "engine/selection_resolution.h"

#include <algorithm>

namespace SelectionResolution {

namespace {
const QStringList kModes = {QStringLiteral("Global"), QStringLiteral("Rule"),
                            QStringLiteral("Direct"), QStringLiteral("Script")};
// Caps follow's walk, so a cycle of select groups choosing each other still ends.
constexpr int kMaxRounds = 10;
} // namespace

QString modeToApply(const QString &stored) {
    for (const QString &known : kModes) {
        // The stored text is returned as written, e.g. "global" stays lower-case; an empty or
        // unknown mode becomes "Rule".
        if (stored.compare(known, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return QStringLiteral("Rule");
}

std::optional<QString> modeGroup(const ClashConfig *config, const QString &mode) {
    // Only the exact text "Global" maps to GLOBAL; a null config, or one whose MATCH group is not
    // among its groups, gives nothing.
    if (mode == u"Global")
        return kGlobal;
    if (config && config->proxyGroupMap.contains(config->matchGroupName))
        return config->matchGroupName;
    return std::nullopt;
}

AppliedSelection follow(const ClashConfig &config, const Choices &choices, QString group) {
    QString selected;
    for (int round = 0; round < kMaxRounds; ++round) {
        selected = choices(group);
        // A select group handed over to without a choice of its own runs its first member, as
        // the core does.
        if (selected.isEmpty() && round > 0)
            selected = defaultNode(config, group);
        const ProxyGroupPtr next = config.proxyGroupMap.value(selected);
        // Example: GLOBAL chooses select group "Proxy", which chooses node "HK": the walk moves to
        // Proxy, then stops at HK, giving {Proxy, HK}. A non-select group or a plain node ends the
        // walk.
        if (!next || next->type != ProxyGroupType::select)
            break;
        group = next->name();
    }
    return AppliedSelection{group, selected};
}

QStringList groupsToApply(const ClashConfig &config, const QString &modeGroup) {
    // The mode group leads even when it is not a select group; a group already listed is not added
    // twice.
    QStringList groups{modeGroup};
    for (const ProxyGroupPtr &group : config.proxyGroups)
        if (group->type == ProxyGroupType::select && !groups.contains(group->name()))
            groups.append(group->name());
    return groups;
}

bool listsNode(const ClashConfig &config, const QString &group, const QString &node) {
    if (group == kGlobal)
        return std::any_of(config.proxies.begin(), config.proxies.end(),
                           [&node](const ProxyPtr &proxy) { return proxy->name() == node; });
    const ProxyGroupPtr found = config.proxyGroupMap.value(group);
    return found && found->proxies.contains(node);
}

bool isListedChoice(const ClashConfig &config, const AppliedSelection &applied) {
    if (applied.node.isEmpty())
        return false;
    // A chosen group name counts as listed wherever it sits; an empty node never does.
    return config.proxyGroupMap.contains(applied.node) ||
           listsNode(config, applied.group, applied.node);
}

QString defaultNode(const ClashConfig &config, const QString &group) {
    if (group == kGlobal)
        return config.proxies.isEmpty() ? QString() : config.proxies.first()->name();
    const ProxyGroupPtr found = config.proxyGroupMap.value(group);
    return found && !found->proxies.isEmpty() ? found->proxies.first() : QString();
}

} // namespace SelectionResolution
