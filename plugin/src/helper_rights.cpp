#include "helper_rights.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

HelperRights::Outcome refused(const QString &problem) {
    return {false, problem};
}

QString systemError(const QString &what) {
    return what + ": " + QString::fromLocal8Bit(std::strerror(errno));
}

/// Execute where read is allowed; never set-id bits.
mode_t executableMode(mode_t mode) {
    mode &= 0777;
    mode |= S_IXUSR;
    if (mode & S_IRGRP) {
        mode |= S_IXGRP;
    }
    if (mode & S_IROTH) {
        mode |= S_IXOTH;
    }
    return mode;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

HelperRights::Outcome HelperRights::restoreExecuteBits(const QString &folder, const QString &name) {
    const QByteArray folderPath = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(name);
    const QString helperPath = folder + u'/' + name;
    const uid_t user = geteuid();

    struct stat link {};
    if (::lstat(folderPath.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return refused(folder + " is a symbolic link");
    }
    // O_NOFOLLOW refuses a folder swapped for a symbolic link since; the checks below run on
    // what was opened, not on a path that could change meanwhile.
    const Descriptor dir(
        ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        return refused(systemError("cannot open " + folder));
    }
    struct stat folderInfo {};
    if (::fstat(dir.get(), &folderInfo) != 0) {
        return refused(systemError("cannot read " + folder));
    }
    if (folderInfo.st_uid != user) {
        return refused(folder + " belongs to another user; its owner or the package must "
                                "make proxy-helper executable");
    }
    if ((folderInfo.st_mode & S_IWOTH) != 0) {
        // Anyone could put another program in the helper's place.
        return refused(folder + " is writable by every user");
    }

    struct stat info {};
    if (::fstatat(dir.get(), fileName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return refused(systemError("cannot find " + helperPath));
    }
    if (S_ISLNK(info.st_mode)) {
        return refused(helperPath + " is a symbolic link");
    }
    if (!S_ISREG(info.st_mode)) {
        return refused(helperPath + " is not a regular file");
    }
    if (info.st_uid != user) {
        return refused(helperPath + " belongs to another user");
    }
    // fchmodat refuses a symbolic link put in the helper's place after the check above.
    if (::fchmodat(dir.get(), fileName.constData(), executableMode(info.st_mode),
                   AT_SYMLINK_NOFOLLOW) != 0) {
        return refused(systemError("cannot make " + helperPath + " executable"));
    }
    return {true, {}};
}
