// proxy-helper: sets or clears the desktop's system proxy for the current user.
//
//   proxy-helper -mode global|off -http-port PORT -sock-port PORT
//
// GNOME (and everything that reads org.gnome.system.proxy) through gsettings; KDE through
// kioslaverc with kwriteconfig5/6. Programs are run with argument vectors, never a shell.
// Exit status: 0 done, 1 a desktop's settings could not be changed, 2 bad arguments,
// 3 no supported desktop settings found.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char *const loopback = "127.0.0.1";

struct Options {
    bool global = false;
    std::string httpPort;
    std::string sockPort;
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
    return options;
}

std::optional<std::string> findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

/// Runs program with args; quiet hides its output (probes). Returns its exit status.
int run(const std::string &program, const std::vector<std::string> &args, bool quiet = false) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::cerr << "proxy-helper: cannot run " << program << ": " << std::strerror(spawned)
                  << "\n";
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class Gnome {
public:
    explicit Gnome(std::string gsettings) : m_gsettings(std::move(gsettings)) {}

    bool available() const {
        return run(m_gsettings, {"list-keys", "org.gnome.system.proxy"}, true) == 0;
    }

    bool apply(const Options &options) {
        if (options.global) {
            for (const auto &[schema, port] :
                 {std::pair{"org.gnome.system.proxy.http", options.httpPort},
                  std::pair{"org.gnome.system.proxy.https", options.httpPort},
                  std::pair{"org.gnome.system.proxy.socks", options.sockPort}}) {
                set(schema, "host", std::string("'") + loopback + "'");
                set(schema, "port", port);
            }
            set("org.gnome.system.proxy", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']");
            set("org.gnome.system.proxy", "mode", "'manual'");
        } else {
            set("org.gnome.system.proxy", "mode", "'none'");
            for (const char *schema :
                 {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                  "org.gnome.system.proxy.socks"}) {
                reset(schema, "host");
                reset(schema, "port");
            }
            reset("org.gnome.system.proxy", "ignore-hosts");
        }
        return m_ok;
    }

private:
    void set(const std::string &schema, const std::string &key, const std::string &value) {
        note(run(m_gsettings, {"set", schema, key, value}), schema + " " + key);
    }
    void reset(const std::string &schema, const std::string &key) {
        note(run(m_gsettings, {"reset", schema, key}), schema + " " + key);
    }
    void note(int status, const std::string &what) {
        if (status != 0) {
            std::cerr << "proxy-helper: gsettings failed for " << what << "\n";
            m_ok = false;
        }
    }

    std::string m_gsettings;
    bool m_ok = true;
};

class Kde {
public:
    explicit Kde(std::string kwriteconfig) : m_kwriteconfig(std::move(kwriteconfig)) {}

    bool apply(const Options &options) {
        if (options.global) {
            write("httpProxy", "http://127.0.0.1 " + options.httpPort);
            write("httpsProxy", "http://127.0.0.1 " + options.httpPort);
            write("ftpProxy", "http://127.0.0.1 " + options.httpPort);
            write("socksProxy", "socks://127.0.0.1 " + options.sockPort);
            write("NoProxyFor", "localhost,127.0.0.0/8,::1");
            write("ReversedException", "false");
            write("ProxyType", "1");
        } else {
            write("ProxyType", "0");
            for (const char *key : {"httpProxy", "httpsProxy", "ftpProxy", "socksProxy",
                                    "NoProxyFor", "ReversedException"}) {
                remove(key);
            }
        }
        return m_ok;
    }

private:
    std::vector<std::string> base(const std::string &key) const {
        return {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key};
    }
    void write(const std::string &key, const std::string &value) {
        std::vector<std::string> args = base(key);
        args.push_back(value);
        note(run(m_kwriteconfig, args), key);
    }
    void remove(const std::string &key) {
        std::vector<std::string> args = base(key);
        args.push_back("--delete");
        note(run(m_kwriteconfig, args), key);
    }
    void note(int status, const std::string &key) {
        if (status != 0) {
            std::cerr << "proxy-helper: kwriteconfig failed for " << key << "\n";
            m_ok = false;
        }
    }

    std::string m_kwriteconfig;
    bool m_ok = true;
};

} // namespace

int main(int argc, char **argv) {
    std::string error;
    const std::optional<Options> options = parse(argc, argv, error);
    if (!options) {
        std::cerr << "proxy-helper: " << error << "\n"
                  << "usage: proxy-helper -mode global|off -http-port PORT -sock-port PORT\n";
        return 2;
    }

    bool anyDesktop = false;
    bool ok = true;
    if (const auto gsettings = findProgram("gsettings")) {
        Gnome gnome(*gsettings);
        if (gnome.available()) {
            anyDesktop = true;
            ok = gnome.apply(*options) && ok;
        }
    }
    std::optional<std::string> kwriteconfig = findProgram("kwriteconfig6");
    if (!kwriteconfig) {
        kwriteconfig = findProgram("kwriteconfig5");
    }
    if (kwriteconfig) {
        anyDesktop = true;
        ok = Kde(*kwriteconfig).apply(*options) && ok;
        // Running KDE programs re-read their proxy settings on this signal.
        const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (const auto dbusSend = findProgram("dbus-send"); dbusSend && bus && *bus) {
            run(*dbusSend,
                {"--type=signal", "/KIO/Scheduler",
                 "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
                true);
        }
    }
    if (!anyDesktop) {
        std::cerr << "proxy-helper: neither gsettings (org.gnome.system.proxy) nor "
                     "kwriteconfig5/6 found: no desktop proxy settings to change\n";
        return 3;
    }
    return ok ? 0 : 1;
}
