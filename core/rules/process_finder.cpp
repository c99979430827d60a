#include "rules/process_finder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/socket_table.h"

namespace core {

namespace {
/// True when process `pid` (a /proc entry) holds the socket whose link reads `needle`.
bool holds(int proc, const char *pid, std::string_view needle) {
    std::string fd_path = std::string(pid) + "/fd";
    int fd_dir = openat(proc, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0)
        return false;
    DIR *fds = fdopendir(fd_dir);
    if (!fds) {
        close(fd_dir);
        return false;
    }
    bool found = false;
    char target[64];
    while (!found) {
        dirent *f = readdir(fds);
        if (!f)
            break;
        if (f->d_name[0] == '.')
            continue; // "." and ".." are not descriptors
        ssize_t n = readlinkat(fd_dir, f->d_name, target, sizeof target);
        found = n == static_cast<ssize_t>(needle.size()) && needle == std::string_view(target, n);
    }
    closedir(fds);
    return found;
}

std::string executable_of(int proc, const std::string &pid) {
    char exe[PATH_MAX];
    ssize_t n = readlinkat(proc, (pid + "/exe").c_str(), exe, sizeof exe);
    return n > 0 ? std::string(exe, n) : std::string();
}

/// Programs that open one connection usually open more: the processes found last are looked
/// at first, before the walk over every process.
class RecentOwners {
public:
    std::array<std::string, 4> list() {
        std::lock_guard lock(mutex_);
        return pids_;
    }
    void note(const std::string &pid) {
        std::lock_guard lock(mutex_);
        auto it = std::find(pids_.begin(), pids_.end(), pid);
        if (it == pids_.end())
            it = pids_.end() - 1; // the oldest makes room
        std::rotate(pids_.begin(), it, it + 1);
        pids_.front() = pid;
    }

private:
    std::mutex mutex_;
    std::array<std::string, 4> pids_;
};
RecentOwners recent_owners;
} // namespace

std::string ProcessFinder::find(const Metadata &md) {
    if (!md.source_ip.is_loopback() && md.source_ip.to_string() != "::ffff:127.0.0.1")
        return {}; // only local clients have a process here
    auto socket = find_client_socket(md);
    if (!socket)
        return {};
    const std::string needle = "socket:[" + socket->inode + "]";
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return {};
    std::string owner;
    for (const auto &pid : recent_owners.list())
        if (!pid.empty() && holds(proc, pid.c_str(), needle)) {
            owner = pid;
            break;
        }
    // Then every process: first those running as the socket's user (the usual owner), then
    // the rest (a program that changed its user after opening the socket).
    for (int pass = 0; pass < 2 && owner.empty(); ++pass) {
        int copy = dup(proc);
        DIR *all = copy >= 0 ? fdopendir(copy) : nullptr;
        if (!all) {
            if (copy >= 0)
                close(copy);
            break;
        }
        rewinddir(all); // the copy shares its position with `proc`, which the last pass moved
        while (dirent *e = readdir(all)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            struct stat st;
            if (fstatat(proc, e->d_name, &st, 0) != 0 || (st.st_uid == socket->uid) != (pass == 0))
                continue;
            if (holds(proc, e->d_name, needle)) {
                owner = e->d_name;
                break;
            }
        }
        closedir(all);
    }
    std::string path;
    if (!owner.empty()) {
        recent_owners.note(owner);
        path = executable_of(proc, owner);
    }
    close(proc);
    return path;
}

} // namespace core
