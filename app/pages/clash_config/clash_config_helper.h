#pragma once

#include "clash/clash_config.h"

#include <QCoroTask>

/// Fetches a configuration again from its source and, when the engine runs it, applies the
/// fresh content in the same mode.
class ClashConfigHelper {
public:
    static ClashConfigHelper *getInstance();

    /// True when the refresh succeeded. The stored list entry is not rewritten.
    QCoro::Task<bool> doRefConfig(ClashConfigPtr config);
    /// The screens' refresh: doRefConfig under the progress overlay, then the success or
    /// failure notice.
    QCoro::Task<void> refreshWithNotices(ClashConfigPtr config);

private:
    ClashConfigHelper() = default;
};
