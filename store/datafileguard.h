// What the data file's store checks around a load and a save: whether the file
// on disk is still the one it loaded, and whether its records can fit in memory at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What tells one version of a file from another: where it is stored (device and inode),
// its size and its modification time.
struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedSeconds = 0;
    long ModifiedNanoseconds = 0;

    // The stamp of the file a name leads to now; no file (or no stat) gives Exists false.
    static TFileStamp Of(const std::string& fileName);
    bool operator==(const TFileStamp&) const = default;
};

// The memory the machine can give a program now without swapping, from MemAvailable in
// /proc/meminfo; none when that cannot be read.
std::optional<uint64_t> AvailableMemory();
// Gives AvailableMemory's answer instead of the machine, for a test; an empty hook
// measures again.
void SetAvailableMemoryHook(std::function<std::optional<uint64_t>()> hook);

// What the window's table needs in memory for a data file of `fileBytes` bytes in
// `lines` lines, with some room to spare: the text read in, and a record for each line.
uint64_t MemoryForDataFile(uint64_t fileBytes, uint64_t lines);

// The reason why `fileName` must not be loaded, when its records cannot fit in
// `available` bytes of memory (by default what the machine has now); none when they can,
// or when the file or the memory cannot be measured. Reads the file's lines only when its
// size alone does not decide.
std::optional<std::string> DataFileTooLarge(const std::string& fileName,
                                            std::optional<uint64_t> available = AvailableMemory());
