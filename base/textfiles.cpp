/*
 * Reads whole files and converts text to and from lines. ReadWholeFile resolves the name through
 * FollowedName, opens it non-blocking, accepts only a regular file, takes a shared flock without
 * waiting, then reads to the end. TLineSplitter hands out views into the text up to its first NUL,
 * caching the next CR and LF positions so each is searched for once. TStringList fills itself
 * through the splitter and writes every line back ending in CR LF, saving through
 * WriteFileAtomically.
 */
#include "base/textfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"

// ---------------------------------------------------------------------------------------
// Files

TFileFaults& FileFaults() {
    // A function-local static, built on first call and shared by every caller.
    static TFileFaults faults;
    return faults;
}

namespace {

// Closes a descriptor on every path out.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string ReadWholeFile(const std::string& fileName) {
    std::string refusal;
    const std::string target = FollowedName(fileName, refusal);
    // A refused link carries the refusal from FollowedName as the error's Reason.
    if (target.empty()) throw EFOpenError(Format(Msg::FOpenError, {fileName}), refusal);
    FdGuard file;
    // Non-blocking open, so that a pipe or device under the name cannot hang the load;
    // only a regular file is read.
    file.fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    // Shared with other readers; a writer holding the exclusive lock keeps us out.
    if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0)
        throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    std::string data;
    // Reserves the size stat gave; the loop still reads to the real end, whatever the file holds
    // by then.
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Msg::ReadError);
        }
        if (n == 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

// ---------------------------------------------------------------------------------------
// TStringList

const AnsiString& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FLines[static_cast<size_t>(index)];
}

// The text is cut at its first NUL; FHadNul records that one was there.
TLineSplitter::TLineSplitter(std::string_view text) : FText(text.substr(0, text.find('\0'))) {
    FHadNul = FText.size() < text.size();
    FNextCr = FText.find('\r');
    FNextLf = FText.find('\n');
}

// Examples: "a\nb\0c" gives 2 lines before the NUL and no fresh line, so 2; "a\n\0" gives 1 + 1 =
// 2; "\0x" gives 0 + 1 = 1.
int TLineSplitter::NulLine() const {
    if (!FHadNul) return 0;
    // The lines before the NUL, and the NUL's own one, which a line end just before it
    // starts anew.
    int lines = 0;
    TLineSplitter before(FText);
    for (std::string_view line; before.Next(line);) ++lines;
    const bool freshLine = FText.empty() || FText.back() == '\r' || FText.back() == '\n';
    return freshLine ? lines + 1 : lines;
}

bool TLineSplitter::Next(std::string_view& line) {
    const size_t n = FText.size();
    if (FStart >= n) return false;
    // A cached position below FStart has been passed, so the search starts again from FStart; npos
    // is never below FStart, so a character that is missing is searched for only once.
    if (FNextCr < FStart) FNextCr = FText.find('\r', FStart);
    if (FNextLf < FStart) FNextLf = FText.find('\n', FStart);
    size_t end = std::min({FNextCr, FNextLf, n});
    line = FText.substr(FStart, end - FStart);
    // CR LF is consumed as one line end, so "a\r\nb" gives "a" and "b"; a final line end sets
    // FStart to the end, so "a\n" gives only "a".
    if (end < n) end += (FText[end] == '\r' && end + 1 < n && FText[end + 1] == '\n') ? 2 : 1;
    FStart = end;
    return true;
}

void TStringList::SetText(std::string_view text) {
    FLines.clear();
    TLineSplitter lines(text);
    for (std::string_view line; lines.Next(line);) FLines.emplace_back(line);
}

std::string TStringList::Text() const {
    size_t total = 0;
    // Each line adds 2 bytes for its CR LF.
    for (const auto& line : FLines) total += line.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& line : FLines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void TStringList::LoadFromFile(const std::string& fileName) { SetText(ReadWholeFile(fileName)); }

void TStringList::SaveToFile(const std::string& fileName) const {
    WriteFileAtomically(fileName, Text());
}
