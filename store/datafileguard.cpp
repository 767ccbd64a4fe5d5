#include "store/datafileguard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Measured with the window's six fields: a load takes about 2 bytes per byte of the file
// (the text read in and its lines) and 160 bytes per line (the record in the engine's
// store and the loader's list entry), at its peak. The close's write builds the file's text
// once more; half as much again is left for the allocator.
constexpr uint64_t kBytesPerFileByte = 3;
constexpr uint64_t kBytesPerLine = 256;
// The program, Qt and the window need this much besides.
constexpr uint64_t kProgramBytes = 64ull << 20;

// One decimal of gigabytes or megabytes, for the message.
std::string SizeInWords(uint64_t bytes) {
    char text[32];
    if (bytes >= (1ull << 30)) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
    else std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1ull << 20));
    return text;
}

// The lines of the file, counted as the loader counts them (a last line without a line
// break is a line); none when it cannot be read.
std::optional<uint64_t> CountLines(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    uint64_t lines = 0;
    char last = '\n';
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + n - p)));
             ++p)
            ++lines;
        last = buffer[static_cast<size_t>(n) - 1];
    }
    ::close(fd);
    return lines + (last != '\n' ? 1 : 0);
}

}  // namespace

TFileStamp TFileStamp::Of(const std::string& fileName) {
    TFileStamp stamp;
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedSeconds = st.st_mtim.tv_sec;
    stamp.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    return stamp;
}

namespace {

std::function<std::optional<uint64_t>()>& MemoryHook() {
    static std::function<std::optional<uint64_t>()> hook;
    return hook;
}

}  // namespace

void SetAvailableMemoryHook(std::function<std::optional<uint64_t>()> hook) { MemoryHook() = std::move(hook); }

std::optional<uint64_t> AvailableMemory() {
    if (MemoryHook()) return MemoryHook()();
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file) return std::nullopt;
    char line[256];
    std::optional<uint64_t> available;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
            available = static_cast<uint64_t>(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(file);
    return available;
}

uint64_t MemoryForDataFile(uint64_t fileBytes, uint64_t lines) {
    return kProgramBytes + fileBytes * kBytesPerFileByte + lines * kBytesPerLine;
}

std::optional<std::string> DataFileTooLarge(const std::string& fileName, std::optional<uint64_t> available) {
    struct stat st {};
    if (!available || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<uint64_t>(st.st_size);
    auto refusal = [&](uint64_t needed) {
        return fileName + " is too large for the memory this computer has free: its records would need about " +
               SizeInWords(needed) + ", and " + SizeInWords(*available) +
               " are available. The file is left as it is; close other programs and start again.";
    };
    // Without reading: even as one line it would not fit.
    if (MemoryForDataFile(size, 1) > *available) return refusal(MemoryForDataFile(size, 1));
    const std::optional<uint64_t> lines = CountLines(fileName);
    if (!lines) return std::nullopt;
    const uint64_t needed = MemoryForDataFile(size, *lines);
    if (needed > *available) return refusal(needed);
    return std::nullopt;
}
