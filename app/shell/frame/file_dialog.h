#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

/// Asks the user for one file with the platform's dialog, over the app's visible window.
class FileDialog {
public:
    /// (title, name filter) → chosen local path, empty when cancelled or no window is shown.
    using Open = std::function<QCoro::Task<QString>(QString, QString)>;

    static QCoro::Task<QString> openFile(QString title, QString filter);
};
