/*
 * Builds TStream's Size, whole-buffer transfers and ReadAll on top of the three virtual primitives
 * Read, Write and Seek. TMemoryStream keeps its bytes in a std::string with a position that Seek
 * may move past the end. A write past the end grows the data, filling the gap with zero bytes.
 */
#include "base/streams.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Streams

int64_t TStream::Size() {
    // Seeks to the end to learn the size, then back to the saved position; this leaves the
    // position unchanged for any stream whose Seek returns the new position.
    const int64_t position = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A zero count succeeds without calling Read at all; any short read raises.
    if (count != 0 && Read(buffer, count) != count) throw EReadError(Msg::ReadError);
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(Msg::WriteError);
}

std::string TStream::ReadAll() {
    std::string out;
    char chunk[4096];
    for (;;) {
        int32_t n = Read(chunk, sizeof chunk);
        // Stops at the first read that returns zero or less, so a failing read ends the text
        // quietly rather than raising.
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // A position at or past the end reads nothing.
    if (count <= 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || FPosition < 0) return 0;
    // Writing 3 bytes at position 10 into 4 bytes of data resizes it to 13, and bytes 4..9 become
    // zero.
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    if (FData.size() < end) FData.resize(end, '\0');
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
    switch (origin) {
        // Positions are not clamped; Write refuses a negative one, and Read returns nothing past
        // the end.
        case soFromBeginning: FPosition = offset; break;
        case soFromCurrent: FPosition += offset; break;
        case soFromEnd: FPosition = static_cast<int64_t>(FData.size()) + offset; break;
        default: break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    // A negative size empties the data; a position past the new size is pulled back to it.
    FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (FPosition > size) FPosition = size;
}
