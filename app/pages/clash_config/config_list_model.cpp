/*
 * Serves one card per configuration from a list replaced wholesale by setConfigs. Each role is
 * computed in data from the configuration and its subscription details. Expiry is judged against
 * an injectable clock. configChanged refreshes the cards that share a source path without
 * resetting the model.
 */
#include "pages/clash_config/config_list_model.h"

#include "shell/localisation/s.h"

using namespace Qt::StringLiterals;

ConfigListModel::ConfigListModel(QObject *parent) : QAbstractListModel(parent) {}

// Resets the whole model, so views rebuild every card and count listeners are told.
void ConfigListModel::setConfigs(const QList<ClashConfigPtr> &configs,
                                 const QString &checkedSourcePath) {
    beginResetModel();
    m_configs = configs;
    m_checkedSourcePath = checkedSourcePath;
    endResetModel();
    emit countChanged();
}

ClashConfigPtr ConfigListModel::configAt(int row) const {
    // Returns a null pointer for a row out of range, which makes data return an empty value.
    return row >= 0 && row < m_configs.size() ? m_configs.at(row) : ClashConfigPtr();
}

void ConfigListModel::configChanged(const QString &sourcePath) {
    for (int row = 0; row < m_configs.size(); ++row) {
        // Every row with that source path is refreshed, with all roles.
        if (m_configs.at(row)->sourcePath == sourcePath)
            emit dataChanged(index(row), index(row));
    }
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
        // An empty checked path marks nothing, even a configuration whose source path is empty.
        return !m_checkedSourcePath.isEmpty() && config->sourcePath == m_checkedSourcePath;
    case RefreshableRole:
        return config->fromHttp();
    case UsageRatioRole: {
        const SubscriptionInfo &info = config->subscription;
        // A total that is missing or zero gives -1, which also keeps the division below from
        // dividing by zero.
        if (!info.total || *info.total == 0)
            return -1.0;
        // Used bytes missing count as 0. Clamped to the range 0 to 1, so 30 of 100 gives 0.3 and
        // 120 of 100 gives 1.
        return qBound(0.0, double(info.used().value_or(0)) / double(*info.total), 1.0);
    }
    case UsageTextRole: {
        const SubscriptionInfo &info = config->subscription;
        // Only when both figures are missing is the text empty; a total without a used figure
        // shows "0 B"-style zero usage.
        if (!info.used() && !info.total)
            return QString();
        const QString used = SubscriptionInfo::formatBytes(info.used().value_or(0));
        return info.total && *info.total > 0
                   ? used + u" / "_s + SubscriptionInfo::formatBytes(*info.total)
                   : used;
    }
    case ExpiryTextRole: {
        const SubscriptionInfo &info = config->subscription;
        if (!info.expire)
            return QString();
        // Expiry uses the model's clock, so a test can fix the current time.
        if (info.expiredAt(m_now()))
            return S::current().subscriptionExpired();
        return S::current().subscriptionExpires() + u' ' +
               QDateTime::fromSecsSinceEpoch(*info.expire).toString(u"yyyy-MM-dd"_s);
    }
    case ExpiredRole:
        return config->subscription.expiredAt(m_now());
    case LastUpdateTextRole: {
        const std::optional<QDateTime> &last = config->subscription.lastUpdate;
        if (!last)
            return QString();
        // Shows the stored time as month-day hour:minute.
        return S::current().subscriptionLastUpdate() + u' ' +
               last->toString(u"MM-dd HH:mm"_s);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ConfigListModel::roleNames() const {
    return {{NameRole, "name"},
            {SourcePathRole, "sourcePath"},
            {CheckedRole, "checked"},
            {RefreshableRole, "refreshable"},
            {UsageRatioRole, "usageRatio"},
            {UsageTextRole, "usageText"},
            {ExpiryTextRole, "expiryText"},
            {ExpiredRole, "expired"},
            {LastUpdateTextRole, "lastUpdateText"}};
}
