#pragma once

#include <QString>

/// Standard folders of the desktop: where the app keeps its data, the user's documents, and
/// the folder of the running program.
class Paths {
  public:
    /// $XDG_DATA_HOME/orvanta (usually ~/.local/share/orvanta), whatever the application name.
    static QString applicationSupportDirectory();

    /// The user's documents folder; an XDG_DOCUMENTS_DIR environment variable wins when set.
    static QString documentsDirectory();

    /// Folder of the running executable.
    static QString executableDirectory();

    /// Creates `dir` and its parents; `dir` itself is its owner's only (an existing one is
    /// narrowed to that): it holds the subscriptions' passwords and the logs of where the user
    /// went. False when it does not exist afterwards.
    static bool makeOwnerOnlyDirectory(const QString &dir);
};
