#include "pages/clash_config/config_list_model.h"

ConfigListModel::ConfigListModel(QObject *parent) : QAbstractListModel(parent) {}

void ConfigListModel::setConfigs(const QList<ClashConfigPtr> &configs,
                                 const QString &checkedSourcePath) {
    beginResetModel();
    m_configs = configs;
    m_checkedSourcePath = checkedSourcePath;
    endResetModel();
    emit countChanged();
}

ClashConfigPtr ConfigListModel::configAt(int row) const {
    return row >= 0 && row < m_configs.size() ? m_configs.at(row) : ClashConfigPtr();
}

int ConfigListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_configs.size());
}

QVariant ConfigListModel::data(const QModelIndex &index, int role) const {
    const ClashConfigPtr config = configAt(index.row());
    if (!config)
        return {};
    switch (role) {
    case NameRole:
        return config->name;
    case SourcePathRole:
        return config->sourcePath;
    case CheckedRole:
        return !m_checkedSourcePath.isEmpty() && config->sourcePath == m_checkedSourcePath;
    case RefreshableRole:
        return config->fromHttp();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConfigListModel::roleNames() const {
    return {{NameRole, "name"},
            {SourcePathRole, "sourcePath"},
            {CheckedRole, "checked"},
            {RefreshableRole, "refreshable"}};
}
