#pragma once

#include <QString>

/// The XDG autostart entry that starts the app when the user logs in:
/// `$XDG_CONFIG_HOME/autostart/orvanta.desktop` (~/.config when unset). Its presence is the
/// setting: desktops start what the folder holds, and a user deleting the file turns it off.
class AutostartEntry {
public:
    /// Where the entry lives.
    static QString filePath();
    /// Whether an entry is there.
    static bool isEnabled();
    /// The entry's text for a program at this absolute path.
    static QByteArray contents(const QString &program);
    /// Writes the entry (atomically, creating the folder); an error text, empty on success.
    /// A relative or missing program is refused: the session would not find it.
    static QString enable(const QString &program);
    /// Removes the entry; no entry is no error. An error text, empty on success.
    static QString disable();
    /// The program the entry should start: the desktop app beside this executable, or this
    /// executable when it is the app itself.
    static QString appProgram();
    /// A value for the Exec key: the path quoted when it needs it, per the desktop entry rules.
    static QString execArgument(const QString &program);
};
