#include "base/datafilelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/sysutils.h"

namespace {

// Opens the lock file, made when missing. A link or anything but a regular file under its
// name is not used: the lock must never make us open or create something elsewhere.
int OpenLockFile(const std::string& name) {
    constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(name.c_str(), O_RDWR | kFlags, 0666);
    // A lock file of another user that we may only read locks as well.
    if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same file is still under the name: nobody removed or replaced the lock file between
// our open and our lock, which would leave us holding a lock no one else sees.
bool StillNamed(int fd, const std::string& name) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

std::string TDataFileLock::LockFileName(const std::string& dataFileName) {
    const std::string target = LinkTarget(dataFileName);
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return "." + target + ".lock";
    return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
}

TDataFileLock::TDataFileLock(const std::string& dataFileName) : FDataFileName(dataFileName) {
    const std::string lockName = LockFileName(dataFileName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = OpenLockFile(lockName);
        const bool onFolder = fd < 0;
        if (onFolder) fd = ::open(FolderOf(LinkTarget(dataFileName)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            FAcquired = true;  // nothing to lock, so nothing can hold it either
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            FAcquired = !heldElsewhere;
            return;
        }
        if (onFolder || StillNamed(fd, lockName)) {
            FFd = fd;
            FAcquired = true;
            RemoveStaleSaveFiles(dataFileName);
            return;
        }
        ::close(fd);
    }
    FAcquired = false;
}

TDataFileLock::~TDataFileLock() {
    if (FFd >= 0) ::close(FFd);
}

std::string TDataFileLock::HeldElsewhereMessage() const {
    return Format("%s is open in another Quillmar window.", {FDataFileName});
}
