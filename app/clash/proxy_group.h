#pragma once

#include "clash/group_member_filter.h"
#include "clash/node/clash_node.h"
#include "clash/proxy_provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class YamlMapping;

class ClashConfig;

enum class ProxyGroupType { unknown, select, fallback, urlTest, loadBalance, relay };

namespace ProxyGroupTypeExOnString {
/// The group kind of a document text; unknown for any text outside the table.
ProxyGroupType toProxyGroupType(const QString &text);
}
/// Document text of a kind ("url-test"); also what a group row shows.
QString documentText(ProxyGroupType value);
/// "ProxyGroupType.urlTest"
QString textForm(ProxyGroupType value);

/// A selectable or automatic set of nodes and other groups ("proxy-groups").
class ProxyGroup : public ClashNode {
public:
    /// Throws ConfigReadError when "proxies" is neither absent nor a sequence.
    static std::shared_ptr<ProxyGroup> fromMap(const YamlMapping &map);
    /// The global group: "GLOBAL", select, no members. The views add it in global mode.
    static std::shared_ptr<ProxyGroup> global();

    QString name() const override;
    /// The nodes of all providers in order, loaded one after the other.
    QCoro::Task<QList<ProxyPtr>> proxiesFromProviders();
    /// What the core puts in the group, in its order: the listed members found in `config`
    /// (each name looked up among its groups, then its nodes), then with "include-all" the document's nodes, then
    /// the nodes of the providers (those of `use`, and with "include-all" every provider of
    /// `config`). What comes from "include-all" and providers passes `memberFilter`, and a name
    /// already shown is not shown again.
    QCoro::Task<QList<std::shared_ptr<ClashNode>>> members(std::shared_ptr<ClashConfig> config);
    bool isGroup() const override { return true; }
    /// Whether global() made this group, rather than the document defining one of that name.
    bool isAddedGlobal() const { return addedGlobal; }

    /// The name as written, emoji in marked form.
    QString _name;
    ProxyGroupType type = ProxyGroupType::unknown;
    /// Member names, decoded, in document order.
    QStringList proxies;
    /// Provider names as written.
    QStringList use;
    /// The providers named in `use` that the document declares.
    QList<ProxyProviderPtr> providers;
    /// "include-all" or "include-all-proxies": every node of the document's "proxies".
    bool includeAllProxies = false;
    /// "include-all" or "include-all-providers": every provider, whatever `use` says.
    bool includeAllProviders = false;
    /// "filter", "exclude-filter" and "exclude-type".
    GroupMemberFilter memberFilter;

    // Read for completeness; nothing in the app acts on them.
    std::optional<int> interval;
    std::optional<bool> disableUdp;
    std::optional<int> tolerance;
    QString url;
    std::optional<bool> lazy;
    QString strategy;

private:
    bool addedGlobal = false;
};

using ProxyGroupPtr = std::shared_ptr<ProxyGroup>;
