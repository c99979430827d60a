#include "rules/process_finder.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace core {

namespace {
std::string find_inode(const char *table, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        fields >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        auto colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        unsigned long p = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (p == port && inode != "0")
            return inode;
    }
    return {};
}
} // namespace

std::string ProcessFinder::find(const Metadata &md) {
    if (!md.source_ip.is_loopback() && md.source_ip.to_string() != "::ffff:127.0.0.1")
        return {}; // only local clients have a process here
    std::string inode;
    const char *tables[2] = {md.network == Network::Udp ? "/proc/net/udp" : "/proc/net/tcp",
                             md.network == Network::Udp ? "/proc/net/udp6" : "/proc/net/tcp6"};
    for (const char *t : tables) {
        inode = find_inode(t, md.source_port);
        if (!inode.empty())
            break;
    }
    if (inode.empty())
        return {};
    std::string needle = "socket:[" + inode + "]";
    DIR *proc = opendir("/proc");
    if (!proc)
        return {};
    std::string result;
    while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
        DIR *fds = opendir(fd_dir.c_str());
        if (!fds)
            continue;
        while (dirent *f = readdir(fds)) {
            char target[PATH_MAX];
            std::string link = fd_dir + "/" + f->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            if (needle == target) {
                char exe[PATH_MAX];
                std::string exe_link = std::string("/proc/") + e->d_name + "/exe";
                ssize_t m = readlink(exe_link.c_str(), exe, sizeof exe - 1);
                if (m > 0)
                    result.assign(exe, m);
                break;
            }
        }
        closedir(fds);
        if (!result.empty())
            break;
    }
    closedir(proc);
    return result;
}

} // namespace core
