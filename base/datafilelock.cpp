#include "base/datafilelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/sysutils.h"

namespace {

// The lock file's mode: every user who may write the data file must be able to open it,
// and a lock needs reading only; it holds nothing.
constexpr mode_t kLockFileMode = 0644;

// Opens the lock file, made when missing; -1 with `reason` set when it cannot be used. A
// link or anything but a regular file under its name is not used: the lock must never make
// us open or create something elsewhere.
int OpenLockFile(const std::string& name, std::string& reason) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | kFlags, kLockFileMode);
    // Made by us: open to every user whatever our umask, so that no other writer is kept
    // from the one lock.
    if (fd >= 0) ::fchmod(fd, kLockFileMode);
    else if (errno == EEXIST) fd = ::open(name.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) reason = "its lock file " + name + " is a link, which is not followed.";
        else if (error == ENOENT || error == ENOTDIR) reason = "the folder " + FolderOf(name) + " does not exist.";
        else if (error == EACCES) reason = "its lock file " + name + " cannot be made or opened (no permission).";
        else reason = "its lock file " + name + " cannot be made or opened: " + std::strerror(error) + ".";
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "its lock file " + name + " is not a plain file.";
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
    std::string refusal;
    const std::string target = FollowedName(dataFileName, refusal);
    if (target.empty()) return {};
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return "." + target + ".lock";
    return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
}

TDataFileLock::TDataFileLock(const std::string& dataFileName) : FDataFileName(dataFileName) {
    if (Take()) RemoveStaleSaveFiles(dataFileName);
}

bool TDataFileLock::Take() {
    auto refuse = [this](const std::string& why) {
        FReason = Format("%s cannot be locked against other Quillmar windows: ", {FDataFileName}) + why +
                  " It is not written.";
        return false;
    };
    std::string refusal;
    if (FollowedName(FDataFileName, refusal).empty()) return refuse(refusal);
    const std::string lockName = LockFileName(FDataFileName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string why;
        const int fd = OpenLockFile(lockName, why);
        if (fd < 0) return refuse(why);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                FReason = HeldElsewhereMessage();
                return false;
            }
            return refuse("the lock on " + lockName + " cannot be taken: " + std::strerror(error) + ".");
        }
        if (StillNamed(fd, lockName)) {
            if (FFd >= 0) ::close(FFd);
            FFd = fd;
            FReason.clear();
            return true;
        }
        ::close(fd);
    }
    return refuse("its lock file " + lockName + " is replaced again and again.");
}

bool TDataFileLock::Confirm() {
    if (FFd < 0) return false;
    const std::string lockName = LockFileName(FDataFileName);
    if (!lockName.empty() && StillNamed(FFd, lockName)) return true;
    if (Take()) return true;
    if (FReason == HeldElsewhereMessage())
        FReason = Format("The lock file of %s was removed while this window held it, and another Quillmar "
                         "window has the file open since; it is not written.",
                         {FDataFileName});
    // What was held is no lock any other writer meets.
    ::close(FFd);
    FFd = -1;
    return false;
}

TDataFileLock::~TDataFileLock() {
    if (FFd >= 0) ::close(FFd);
}

std::string TDataFileLock::HeldElsewhereMessage() const {
    return Format("%s is open in another Quillmar window.", {FDataFileName});
}
