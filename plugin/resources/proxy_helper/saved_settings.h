#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

/// One desktop setting as it was: where it lives (a gsettings schema, a config group), its key
/// and its value, or nothing when the key was not set at all.
struct Setting {
    std::string scope;
    std::string key;
    std::optional<std::string> value;

    bool operator==(const Setting &) const = default;
};

/// The user's own proxy settings, saved before the proxy was turned on so that turning it off
/// can give them back. Per desktop ("gnome", "kde"); a desktop that already pointed at us when
/// the copy was made has no entry. Also records the port the proxy was turned on with, which
/// tells whether the desktop still points at us when the copy is given back.
struct SavedSettings {
    std::string httpPort;
    std::string sockPort;
    std::map<std::string, std::vector<Setting>> desktops;

    bool operator==(const SavedSettings &) const = default;

    /// Reads a copy; nothing when the file is missing. A file that is not such a copy is
    /// reported in error and read as nothing.
    static std::optional<SavedSettings> read(const std::string &path, std::string &error);
    /// Writes the copy readable by the user alone (0600), replacing the file atomically.
    bool write(const std::string &path, std::string &error) const;
};
