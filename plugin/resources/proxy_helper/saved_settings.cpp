/*
 * Stores a SavedSettings copy in a line-based text file and reads it back. write builds the whole
 * text in memory, then replaces the target file in one rename. read loads the file up to a size
 * limit and checks every line; any bad line rejects the whole file, and a missing file gives no
 * copy and no error. A setting line looks like "gnome", tab, "org.gnome.system.proxy", tab,
 * "mode", tab, "='manual'".
 */
#include "saved_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

// One setting a line, fields separated by tabs:
//   <desktop> TAB <scope> TAB <key> TAB =<value>    (value escaped: \\ \t \n \r)
//   <desktop> TAB <scope> TAB <key> TAB -           (the key was not set)
// after a header line and a line "port <http> <socks>".

namespace {

// The first line must equal this exactly; otherwise read refuses the file.
const char *const header = "orvanta-desktop-proxy-settings 1";
// Caps what read accepts at 256 KiB, so a wrong path cannot pull in an arbitrarily large file.
constexpr size_t maxFileSize = 256 * 1024;

// Keeps tabs and line breaks in a value from splitting its line. For example, a tab inside becomes
// a backslash followed by 't'.
std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escape. A trailing lone backslash or an unknown escape such as "\x" makes the whole
// value, and so the file, invalid.
std::optional<std::string> unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Empty fields are kept and there is always at least one: "a\t\tb" gives "a", "", "b", and ""
// gives one empty field. When find returns npos, substr takes the rest of the line.
std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

std::optional<std::string> readWhole(const std::string &path, std::string &error, bool &missing) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a nonexistent file counts as missing; every other failure stays an error.
        missing = errno == ENOENT;
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        // Checked after each chunk, so reading stops soon after the limit is passed.
        if (text.size() > maxFileSize) {
            error = path + ": too large for saved proxy settings";
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return text;
}

// Loops over short writes; a zero-byte write counts as failure, so the loop cannot spin forever.
bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace

std::optional<SavedSettings> SavedSettings::read(const std::string &path, std::string &error) {
    bool missing = false;
    const std::optional<std::string> text = readWhole(path, error, missing);
    if (!text) {
        if (missing) {
            // A missing copy is normal, so the caller gets no copy and no error message.
            error.clear();
        }
        return std::nullopt;
    }
    std::vector<std::string> lines = split(*text, '\n');
    // Text that ends in a newline splits into a final empty line, which is dropped here.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    const auto malformed = [&](const std::string &why) {
        error = path + ": not a copy of proxy settings (" + why + ")";
        return std::nullopt;
    };
    // The header and the port line are both required; a file with only the header is rejected.
    if (lines.size() < 2 || lines[0] != header) {
        return malformed("no header");
    }
    // Ports are split on single spaces and kept as text; they are not checked as numbers here.
    const std::vector<std::string> port = split(lines[1], ' ');
    if (port.size() != 3 || port[0] != "port") {
        return malformed("no port line");
    }
    SavedSettings saved;
    saved.httpPort = port[1];
    saved.sockPort = port[2];
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        // Exactly four fields are required, with a non-empty desktop and value field; scope and
        // key may be empty.
        if (fields.size() != 4 || fields[0].empty() || fields[3].empty()) {
            return malformed("line " + std::to_string(i + 1));
        }
        Setting setting{fields[1], fields[2], std::nullopt};
        // "=" followed by nothing is a set but empty value, which differs from "-" (not set).
        if (fields[3][0] == '=') {
            setting.value = unescape(fields[3].substr(1));
            if (!setting.value) {
                return malformed("line " + std::to_string(i + 1));
            }
        } else if (fields[3] != "-") {
            return malformed("line " + std::to_string(i + 1));
        }
        // Settings are grouped by desktop in file order; a repeated key is appended, and
        // findSetting returns the first match.
        saved.desktops[fields[0]].push_back(std::move(setting));
    }
    return saved;
}

bool SavedSettings::write(const std::string &path, std::string &error) const {
    std::ostringstream text;
    // Ports are written as given, so read returns the same text.
    text << header << "\nport " << httpPort << ' ' << sockPort << '\n';
    for (const auto &[desktop, settings] : desktops) {
        for (const Setting &setting : settings) {
            text << desktop << '\t' << setting.scope << '\t' << setting.key << '\t'
                 << (setting.value ? "=" + escape(*setting.value) : std::string("-")) << '\n';
        }
    }
    // Written beside the target and renamed over it: a crash leaves the old copy or the new
    // one, never half of one.
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file. The temporary file sits in the target's
    // directory, so the rename stays on one filesystem.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The file is limited to owner read and write, and its contents are flushed to disk before the
    // rename makes it the copy.
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text.str()) && fsync(fd) == 0;
    // Kept because close can overwrite errno before the message is built.
    const int savedErrno = errno;
    // The rename runs only after a clean write and close; on any failure the temporary file is
    // removed and the old copy stays.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(written ? errno : savedErrno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
