// proxy-helper: sets or clears the desktop's system proxy for the current user.
//
//   proxy-helper -mode global -http-port PORT -sock-port PORT [-save FILE]
//   proxy-helper -mode off [-http-port PORT -sock-port PORT] [-restore FILE]
//
// GNOME (and everything that reads org.gnome.system.proxy) through gsettings; KDE through
// kioslaverc with kreadconfig/kwriteconfig 5 or 6. Programs are run with argument vectors,
// never a shell. The settings are the user's own, so it runs as the user and needs no rights.
//
// -save FILE keeps a copy of the user's proxy settings before ours replace them; a desktop that
// already points at us keeps the copy FILE had. -restore FILE gives that copy back, but only to
// a desktop that still points at us: settings the user changed meanwhile are left alone. A
// desktop without a saved copy is cleared (no proxy).
//
// Exit status: 0 done, 1 a desktop's settings could not be changed, 2 bad arguments,
// 3 no supported desktop settings found, 4 the current settings could not be saved (nothing
// was changed).

#include "gnome_proxy.h"
#include "kde_proxy.h"
#include "programs.h"
#include "saved_settings.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
    bool global = false;
    std::string httpPort;
    std::string sockPort;
    std::string saveFile;
    std::string restoreFile;
};

bool isPort(const std::string &text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

std::optional<Options> parse(int argc, char **argv, std::string &error) {
    Options options;
    std::optional<std::string> mode;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            error = "missing value after " + name;
            return std::nullopt;
        }
        const std::string value = argv[i + 1];
        if (name == "-mode") {
            mode = value;
        } else if (name == "-http-port") {
            options.httpPort = value;
        } else if (name == "-sock-port") {
            options.sockPort = value;
        } else if (name == "-save" || name == "-restore") {
            if (value.empty()) {
                error = name + " needs a file";
                return std::nullopt;
            }
            (name == "-save" ? options.saveFile : options.restoreFile) = value;
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    if (!mode || (*mode != "global" && *mode != "off")) {
        error = "-mode must be global or off";
        return std::nullopt;
    }
    options.global = *mode == "global";
    // Turning off needs no port; turning on with a bad one would point the desktop nowhere.
    if (options.global && (!isPort(options.httpPort) || !isPort(options.sockPort))) {
        error = "-http-port and -sock-port must be port numbers (1-65535)";
        return std::nullopt;
    }
    if (options.global ? !options.restoreFile.empty() : !options.saveFile.empty()) {
        error = options.global ? "-restore goes with -mode off" : "-save goes with -mode global";
        return std::nullopt;
    }
    return options;
}

std::vector<std::unique_ptr<DesktopProxy>> findDesktops() {
    std::vector<std::unique_ptr<DesktopProxy>> desktops;
    if (const auto gsettings = findProgram("gsettings")) {
        auto gnome = std::make_unique<GnomeProxy>(*gsettings);
        if (gnome->available()) {
            desktops.push_back(std::move(gnome));
        }
    }
    for (const char *version : {"6", "5"}) {
        const auto kwriteconfig = findProgram(std::string("kwriteconfig") + version);
        const auto kreadconfig = findProgram(std::string("kreadconfig") + version);
        if (kwriteconfig && kreadconfig) {
            desktops.push_back(std::make_unique<KdeProxy>(*kreadconfig, *kwriteconfig));
            break;
        }
    }
    return desktops;
}

std::optional<SavedSettings> readCopy(const std::string &path) {
    std::string error;
    std::optional<SavedSettings> saved = SavedSettings::read(path, error);
    if (!error.empty()) {
        std::cerr << "proxy-helper: " << error << "\n";
    }
    return saved;
}

/// Saves the user's settings before ours replace them. False when they could not be.
bool saveCurrent(const Options &options, std::vector<std::unique_ptr<DesktopProxy>> &desktops) {
    const std::optional<SavedSettings> earlier = readCopy(options.saveFile);
    SavedSettings next{options.httpPort, options.sockPort, {}};
    for (const auto &desktop : desktops) {
        const bool ours = desktop->pointsAt(options.httpPort) ||
                          (earlier && desktop->pointsAt(earlier->httpPort));
        if (ours) {
            // Turned on again: what is there now is ours, the user's copy is the earlier one.
            if (earlier && earlier->desktops.count(desktop->name()) != 0) {
                next.desktops[desktop->name()] = earlier->desktops.at(desktop->name());
            } else {
                std::cerr << "proxy-helper: the " << desktop->title()
                          << " proxy already points at 127.0.0.1 and no earlier copy exists; "
                             "turning off will clear it\n";
            }
            continue;
        }
        std::optional<std::vector<Setting>> current = desktop->snapshot();
        if (!current) {
            return false;
        }
        next.desktops[desktop->name()] = std::move(*current);
    }
    std::string error;
    if (!next.write(options.saveFile, error)) {
        std::cerr << "proxy-helper: cannot save the current proxy settings: " << error << "\n";
        return false;
    }
    return true;
}

bool turnOff(const Options &options, std::vector<std::unique_ptr<DesktopProxy>> &desktops) {
    const std::optional<SavedSettings> saved =
        options.restoreFile.empty() ? std::nullopt : readCopy(options.restoreFile);
    bool ok = true;
    for (const auto &desktop : desktops) {
        const auto copy =
            saved ? saved->desktops.find(desktop->name()) : decltype(saved->desktops.cend()){};
        if (!saved || copy == saved->desktops.cend()) {
            // Nothing to give back (an older app, or it already pointed at us when saved).
            ok = desktop->clear() && ok;
        } else if (desktop->pointsAt(saved->httpPort)) {
            ok = desktop->restore(copy->second) && ok;
        } else {
            std::cerr << "proxy-helper: the " << desktop->title()
                      << " proxy settings were changed while our proxy was on; left as they are\n";
        }
    }
    return ok;
}

void notifyKde() {
    // Running KDE programs re-read their proxy settings on this signal.
    const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (const auto dbusSend = findProgram("dbus-send"); dbusSend && bus && *bus) {
        runProgram(*dbusSend,
                   {"--type=signal", "/KIO/Scheduler",
                    "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
                   true);
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    const std::optional<Options> options = parse(argc, argv, error);
    if (!options) {
        std::cerr << "proxy-helper: " << error << "\n"
                  << "usage: proxy-helper -mode global -http-port PORT -sock-port PORT "
                     "[-save FILE]\n"
                  << "       proxy-helper -mode off [-http-port PORT -sock-port PORT] "
                     "[-restore FILE]\n";
        return 2;
    }

    std::vector<std::unique_ptr<DesktopProxy>> desktops = findDesktops();
    if (desktops.empty()) {
        std::cerr << "proxy-helper: neither gsettings (org.gnome.system.proxy) nor "
                     "kreadconfig/kwriteconfig 5 or 6 found: no desktop proxy settings to "
                     "change\n";
        return 3;
    }
    bool ok = true;
    if (options->global) {
        if (!options->saveFile.empty() && !saveCurrent(*options, desktops)) {
            std::cerr << "proxy-helper: the proxy stays as it is, so the current settings are "
                         "not lost\n";
            return 4;
        }
        for (const auto &desktop : desktops) {
            ok = desktop->turnOn(options->httpPort, options->sockPort) && ok;
        }
    } else {
        ok = turnOff(*options, desktops);
    }
    for (const auto &desktop : desktops) {
        if (desktop->name() == "kde") {
            notifyKde();
        }
    }
    return ok ? 0 : 1;
}
