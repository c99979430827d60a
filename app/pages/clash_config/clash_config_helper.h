#pragma once

#include "clash/clash_config.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class ProxyStorage;

/// Fetches a configuration again from its source and, when the engine runs it, applies the
/// fresh content in the same mode.
class ClashConfigHelper {
public:
    static ClashConfigHelper *getInstance();

    /// True when the refresh succeeded. The stored list entry is not rewritten.
    QCoro::Task<bool> doRefConfig(ClashConfigPtr config);
    /// doRefConfig with the reason of a failure: the source is read again now (a subscription
    /// fetched, not answered from its copy); a failure keeps the working copy.
    QCoro::Task<std::optional<QString>> refreshConfig(ClashConfigPtr config);
    /// The screens' refresh: refreshConfig under the progress overlay, then the success notice
    /// or the failure with its reason. A success saves the subscription details with the
    /// stored record (in storage, else the process-wide store).
    QCoro::Task<void> refreshWithNotices(ClashConfigPtr config, ProxyStorage *storage = nullptr);
    /// The failure notice: the catalogue's refresh failure followed by the reason.
    static QString refreshFailureText(const QString &reason);

private:
    ClashConfigHelper() = default;
};
