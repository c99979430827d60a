/*
 * Presents a configuration's proxy groups, proxy providers and rules as one flat list model whose
 * row layout is computed on demand from the current configuration and the per-section expanded
 * flags, with no row cache. entryAt maps a row to a kind, section and list index by walking the
 * sections in order. data and toggleSection both build on that mapping. Any edit to the
 * configuration's lists has to go through update so that views are reset around it.
 */
#include "pages/clash_config/config_detail_model.h"

#include "shell/localisation/s.h"

namespace {
// Fixes the order the sections appear in; entryAt and rowCount both walk this array, so the two
// always agree on the layout.
constexpr std::array kSections{ConfigDetailModel::Section::groups,
                               ConfigDetailModel::Section::providers,
                               ConfigDetailModel::Section::rules};
}

ConfigDetailModel::ConfigDetailModel(QObject *parent) : QAbstractListModel(parent) {}

void ConfigDetailModel::setConfig(ClashConfigPtr config) {
    update([&] { m_config = std::move(config); });
}

// Begin and end reset bracket the change, so views never read rows while the lists are half
// edited. Each call resets every row, even when nothing changed.
void ConfigDetailModel::update(const std::function<void()> &change) {
    beginResetModel();
    change();
    endResetModel();
    emit countChanged();
}

// An invalid row comes back as a header with index -2, so the index test is what tells a real
// header apart.
void ConfigDetailModel::toggleSection(int row) {
    const Entry entry = entryAt(row);
    if (entry.kind != Kind::header || entry.index == -2)
        return;
    // A header exists only for a non-empty section, so size is normally positive here; the checks
    // below still keep a begin call from going unmatched.
    const qsizetype size = sectionSize(entry.section);
    const bool expanded = isExpanded(entry.section);
    // Only the section's own rows come and go; the views above and below keep their place.
    if (size > 0) {
        // The affected rows run from row + 1 to row + size. With 3 groups at header row 0,
        // collapsing removes rows 1 to 3 and leaves the header and the groupsEnd row.
        if (expanded)
            beginRemoveRows({}, row + 1, int(row + size));
        else
            beginInsertRows({}, row + 1, int(row + size));
    }
    // The flag flips between begin and end, so sectionRows already reports the new count by the
    // time the view re-reads it.
    m_expanded[size_t(entry.section)] = !expanded;
    if (size > 0) {
        if (expanded)
            endRemoveRows();
        else
            endInsertRows();
    }
    // The header row itself stays in place; only its expanded role changes.
    emit dataChanged(index(row), index(row), {ExpandedRole});
    emit countChanged();
}

qsizetype ConfigDetailModel::sectionSize(Section section) const {
    if (!m_config)
        return 0;
    switch (section) {
    case Section::groups:
        return m_config->proxyGroups.size();
    case Section::providers:
        return m_config->proxyProviders.size();
    case Section::rules:
        return m_config->rules.size();
    }
    // Reached only if section holds a value outside the enum.
    return 0;
}

// Groups take one extra row for the groupsEnd row, which stays even while they are collapsed.
// Three expanded groups take 1 + 3 + 1 = 5 rows; collapsed, they take 2.
qsizetype ConfigDetailModel::sectionRows(Section section) const {
    const qsizetype size = sectionSize(section);
    if (size == 0)
        return 0;
    const qsizetype rows = 1 + (isExpanded(section) ? size : 0);
    return section == Section::groups ? rows + 1 : rows;
}

// Subtracts each section's row count until the offset lands inside one. With groups 4 rows,
// providers collapsed at 1 row and rules 4 rows, row 5 becomes offset 1, then 0 within rules,
// which is the rules header.
ConfigDetailModel::Entry ConfigDetailModel::entryAt(int row) const {
    qsizetype offset = row;
    if (offset < 0)
        return {Kind::header, Section::groups, -2};
    for (Section section : kSections) {
        const qsizetype rows = sectionRows(section);
        if (offset >= rows) {
            offset -= rows;
            continue;
        }
        if (offset == 0)
            return {Kind::header, section, -1};
        // The last row of the group section is the gap-and-divider row, not a group.
        if (section == Section::groups && offset == rows - 1)
            return {Kind::groupsEnd, section, -1};
        const Kind kind = section == Section::groups      ? Kind::group
                          : section == Section::providers ? Kind::provider
                                                          : Kind::rule;
        // The offset is reduced by one to step past the header, so the first item row under a
        // header has list index 0.
        return {kind, section, offset - 1};
    }
    // A row past the end gets the same marker as a negative row.
    return {Kind::header, Section::groups, -2};
}

int ConfigDetailModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    qsizetype rows = 0;
    // Sums the same per-section counts that entryAt walks.
    for (Section section : kSections)
        rows += sectionRows(section);
    return int(rows);
}

QVariant ConfigDetailModel::data(const QModelIndex &index, int role) const {
    const Entry entry = entryAt(index.row());
    // A null configuration has every section empty, so this mainly guards against stale rows
    // during a reset.
    if (entry.index == -2 || !m_config)
        return {};
    if (role == KindRole) {
        // Indexed by the Kind value, so the order of these names must match the enum's order.
        static const char *const kNames[] = {"header", "group", "groupsEnd", "provider", "rule"};
        return QString::fromLatin1(kNames[int(entry.kind)]);
    }
    switch (entry.kind) {
    case Kind::header:
        if (role == TitleRole) {
            const S &s = S::current();
            return entry.section == Section::groups      ? s.proxyGroupTitle()
                   : entry.section == Section::providers ? s.proxyProviderTitle()
                                                         : s.proxyRuleTitle();
        }
        if (role == ExpandedRole)
            return isExpanded(entry.section);
        return {};
    case Kind::groupsEnd:
        return {};
    case Kind::group: {
        // Group rows are read live from the configuration, so the index stays valid only while its
        // lists are edited through update.
        const ProxyGroupPtr &group = m_config->proxyGroups.at(entry.index);
        if (role == NameRole)
            return group->name();
        if (role == TypeTagRole)
            return documentText(group->type);
        return {};
    }
    case Kind::provider:
        // Provider names are shown as stored, without emoji decoding.
        return role == NameRole ? QVariant(m_config->proxyProviders.values().at(entry.index)->name)
                                : QVariant();
    case Kind::rule: {
        const Rule &rule = m_config->rules.at(entry.index);
        switch (role) {
        case TypeTagRole:
            return rule.typeText;
        case PayloadRole:
            return rule.payload;
        case NoResolveRole:
            return rule.noResolve;
        case PolicyRole:
            return rule.rule;
        default:
            return {};
        }
    }
    }
    return {};
}

QHash<int, QByteArray> ConfigDetailModel::roleNames() const {
    // These are the names QML delegates use to read the roles above.
    return {{KindRole, "kind"},           {TitleRole, "title"},     {ExpandedRole, "expanded"},
            {NameRole, "name"},           {TypeTagRole, "typeTag"}, {PayloadRole, "payload"},
            {NoResolveRole, "noResolve"}, {PolicyRole, "policy"}};
}
