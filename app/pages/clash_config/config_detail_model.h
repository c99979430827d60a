#pragma once

#include "clash/clash_config.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>

/// The detail's three collapsible sections (groups, providers, rules) as one flat list, so a
/// list view creates only the rows on screen: each present section is a header row, then its
/// rows while it is expanded; the group section ends with a gap-and-divider row.
class ConfigDetailModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the configuration detail")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum class Section { groups, providers, rules };
    enum class Kind { header, group, groupsEnd, provider, rule };
    Q_ENUM(Kind)

    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        ExpandedRole,
        NameRole,
        TypeTagRole,
        PayloadRole,
        NoResolveRole,
        PolicyRole,
    };

    explicit ConfigDetailModel(QObject *parent = nullptr);

    /// The configuration whose lists are shown (read live, not copied); null shows nothing.
    void setConfig(ClashConfigPtr config);
    ClashConfigPtr config() const { return m_config; }
    /// Runs change (which may edit the shown configuration's lists) inside a model reset.
    void update(const std::function<void()> &change);

    bool isExpanded(Section section) const { return m_expanded[size_t(section)]; }
    /// Opens or closes the section of a header row; other rows are ignored.
    void toggleSection(int row);

    struct Entry {
        Kind kind = Kind::header;
        Section section = Section::groups;
        /// Index into the section's list (rows of groups, providers and rules).
        qsizetype index = -1;
    };
    /// What sits at a row; an invalid row gives a header of no section (index -2).
    Entry entryAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    qsizetype sectionSize(Section section) const;
    /// Rows a present section takes; 0 when it is left out.
    qsizetype sectionRows(Section section) const;

    ClashConfigPtr m_config;
    std::array<bool, 3> m_expanded{true, true, true};
};
