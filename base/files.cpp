#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/classes.h"
#include "base/sysutils.h"

std::string LinkTarget(const std::string& fileName) {
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(fileName.c_str(), resolved)) return resolved;
    }
    return fileName;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// Makes a new or renamed name in `folder` durable.
bool FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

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
