/*
 * Reads a secrets file whole, but only after checks made on the open descriptor itself: it must be
 * a regular file, owned by the effective user, with no group or other permission bits, and no
 * longer than the limit. Because the checks use fstat on the descriptor rather than the name, the
 * file that is checked is the file that is read. Each failure raises ESecretFileError naming the
 * file.
 */
#include "base/secretfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string ReadSecretFile(const std::string& fileName, size_t maxBytes) {
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the name is a symbolic link,
    // which gets its own message below.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) throw ESecretFileError(fileName + " is a symbolic link; a secrets file must be the file itself.");
        throw ESecretFileError(fileName + " cannot be read: " + std::strerror(error) + ".");
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ESecretFileError(fileName + " is not a regular file.");
    if (st.st_uid != ::geteuid()) throw ESecretFileError(fileName + " belongs to another user.");
    // 077 covers every group and other bit, so 0640 is refused (040 is set) while 0600 and 0400
    // pass.
    if ((st.st_mode & 077) != 0)
        throw ESecretFileError(fileName + " may be read or written by other users; make it private with chmod 600.");
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) throw ESecretFileError(fileName + " is too long for a secrets file.");
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ESecretFileError(fileName + " cannot be read: " + std::strerror(errno) + ".");
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<size_t>(got));
        // The size is checked again while reading because the file may have grown since fstat; the
        // read stops at the first chunk that passes the limit.
        if (contents.size() > maxBytes) throw ESecretFileError(fileName + " is too long for a secrets file.");
    }
    return contents;
}
