// The raw floor: what the workloads cost with nothing but the standard library, the
// least that any table could spend on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/registrations.h"

namespace bench {

using RawRecord = std::array<std::string, kRegFieldCount>;

struct RawTable {
    std::vector<RawRecord> Rows;
    std::vector<int32_t> CustomerNos;  // filled when the file has the seventh column
};

// Reads the whole file and splits it into per-field strings, one record per line.
void RawLoad(const std::string& path, RawTable& table);
// Joins the values with TAB and CR LF into one text and writes it in one write.
void RawSave(const RawTable& table, const std::string& path);
// The same text, saved so that a crash never leaves a half-written file: written to a
// temporary file beside the target, flushed to disk, renamed over the target, and the
// rename flushed too.
void RawSaveCrashSafe(const RawTable& table, const std::string& path);

}  // namespace bench
