#pragma once

#include <QString>

#include <optional>

/// Where the plug-in's resource folder is: the helper program, its scripts, the GeoIP database
/// and the proxy core library in its x64/ or arm64/ folder.
class VandletResources {
public:
    /// Environment variable that points the app at another resource folder (tests use it).
    static constexpr const char *overrideVariable = "ORVANTA_PLUGIN_RESOURCES";

    /// $ORVANTA_PLUGIN_RESOURCES when set, else <exe dir>/../share/orvanta/vandlet; absent when
    /// the chosen folder does not exist.
    static std::optional<QString> folder();

    /// Name of the folder of the core library for a processor architecture as DeviceInfo names
    /// it: "arm64" for arm64/aarch64, "x64" otherwise.
    static QString architectureFolder(const QString &architecture);
};
