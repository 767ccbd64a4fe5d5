#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/textfiles.h"
#include "base/sysutils.h"

std::string FollowedName(const std::string& fileName, std::string& refusal) {
    refusal.clear();
    struct stat link {};
    if (::lstat(fileName.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return fileName;
    // Someone else's link in a folder that others than we can write may have been planted
    // there to make us read, lock, remove or write a file of ours.
    struct stat folder {};
    const uid_t self = ::geteuid();
    if (link.st_uid != self && ::stat(FolderOf(fileName).c_str(), &folder) == 0 &&
        (folder.st_uid != self || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        refusal = fileName + " is a link that another user made in a folder others can write; it is not followed.";
        return {};
    }
    char resolved[PATH_MAX];
    if (!::realpath(fileName.c_str(), resolved)) {
        refusal = fileName + " is a link to a file that does not exist.";
        return {};
    }
    return resolved;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// Makes a new or renamed name in `folder` durable. A folder we may not open for reading
// cannot be flushed by us; only a flush that fails is a failure.
bool FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Closes a descriptor on every path out.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder as the operator would look for it: absolute where it can be.
std::string FolderForDisplay(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

// What an error number means for a save, in an operator's words.
std::string SaveFailureReason(int error, const std::string& folder) {
    switch (error) {
        case EACCES:
        case EPERM: return "The folder " + FolderForDisplay(folder) + " cannot be written.";
        case EROFS: return "The folder " + FolderForDisplay(folder) + " is on a disk that can only be read.";
        case ENOSPC:
        case EDQUOT: return "The disk is full.";
        case ENOENT:
        case ENOTDIR: return "The folder " + folder + " does not exist.";
        case EIO: return "The disk reported an error.";
        default: return std::string(std::strerror(error)) + ".";
    }
}

// The name of a save's new file before it takes the old one's place; RemoveStaleSaveFiles
// knows it by this form.
constexpr std::string_view kNewFileInfix = ".new-";
constexpr size_t kNewFileRandom = 6;  // the characters mkstemp fills in

}  // namespace

void WriteFileAtomically(const std::string& fileName, std::string_view text) {
    const std::string createError = Format(Msg::FCreateError, {fileName});
    auto refuse = [&](const std::string& reason) { throw EFCreateError(createError, reason); };
    std::string refusal;
    const std::string target = FollowedName(fileName, refusal);
    if (target.empty()) refuse(refusal);
    const std::string folder = FolderOf(target);
    if (FileFaults().Create && !FileFaults().Create(target)) throw EFCreateError(createError);

    struct stat old {};
    const bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && S_ISDIR(old.st_mode)) refuse(fileName + " is a folder.");
    if (hadOld && !S_ISREG(old.st_mode)) refuse(fileName + " is a device, a pipe or a socket, not a file; it is never replaced.");
    // A file we may not write is not replaced behind its owner's back, though the folder
    // would let us rename over it.
    if (hadOld && ::access(target.c_str(), W_OK) != 0) {
        if (errno == EROFS) refuse(SaveFailureReason(EROFS, folder));
        refuse("The file " + fileName + " may not be written (its permissions do not allow it).");
    }

    std::string temp = target + std::string(kNewFileInfix) + std::string(kNewFileRandom, 'X');
    FdGuard file;
    file.fd = ::mkstemp(temp.data());
    if (file.fd < 0) refuse(SaveFailureReason(errno, folder));
    bool committed = false;
    struct TempRemover {
        const std::string& path;
        bool& committed;
        ~TempRemover() {
            if (!committed) ::unlink(path.c_str());
        }
    } remover{temp, committed};
    auto writeFailed = [&](int error) { throw EWriteError(Msg::WriteError, SaveFailureReason(error, folder)); };

    // mkstemp makes the file ours and private: give it the old file's owner, group and
    // mode (owner first: a change of owner clears the set-id bits), or the usual mode.
    mode_t mode = 0;
    if (hadOld) {
        if (::fchown(file.fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] int groupOnly = ::fchown(file.fd, static_cast<uid_t>(-1), old.st_gid);
        }
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(file.fd, mode);

    size_t written = 0;
    while (written < text.size()) {
        if (FileFaults().Write && !FileFaults().Write(written)) throw EWriteError(Msg::WriteError);
        ssize_t n = ::write(file.fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeFailed(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (FileFaults().Write && !FileFaults().Write(written)) throw EWriteError(Msg::WriteError);
    if (::fsync(file.fd) != 0) writeFailed(errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) writeFailed(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) refuse(SaveFailureReason(errno, folder));
    committed = true;
    // The rename itself must reach the disk before the save counts as done.
    if (!FlushFolder(folder)) writeFailed(errno);
}

void RemoveStaleSaveFiles(const std::string& fileName) {
    std::string refusal;
    const std::string target = FollowedName(fileName, refusal);
    if (target.empty()) return;
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + std::string(kNewFileInfix);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kNewFileRandom || name.substr(0, prefix.size()) != prefix) continue;
        bool random = true;
        for (char c : name.substr(prefix.size()))
            random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        struct stat st {};
        if (random && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool WriteNewFile(const std::string& name, const std::string& bytes, mode_t mode) {
    const std::string createError = Format(Msg::FCreateError, {name});
    if (FileFaults().Create && !FileFaults().Create(name)) throw EFCreateError(createError);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw EFCreateError(createError);
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        if (FileFaults().Write && !FileFaults().Write(written)) {
            ok = false;
            break;
        }
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && FlushFolder(FolderOf(name));
    if (!ok) {
        ::unlink(name.c_str());
        throw EWriteError(Msg::WriteError);
    }
    return true;
}

std::string BackupName(const std::string& fileName, int attempt) {
    return attempt == 1 ? fileName + ".bak" : fileName + ".bak" + std::to_string(attempt);
}

std::string KeepUnderBackupName(const std::string& fileName) {
    struct stat original {};
    if (::stat(fileName.c_str(), &original) != 0) {
        if (errno == ENOENT) return {};
        throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    }
    if (!S_ISREG(original.st_mode)) return {};
    std::string bytes;
    bool readable = true;
    try {
        bytes = ReadWholeFile(fileName);
    } catch (const EStreamError&) {
        readable = false;
    }
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = BackupName(fileName, attempt);
        if (readable) {
            if (WriteNewFile(name, bytes, original.st_mode & 0666)) return name;
            continue;
        }
        if (::linkat(AT_FDCWD, fileName.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (!FlushFolder(FolderOf(name))) throw EWriteError(Msg::WriteError);
            return name;
        }
        if (errno != EEXIST) throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    }
    throw EFCreateError(Format(Msg::FCreateError, {BackupName(fileName, 1)}));
}
