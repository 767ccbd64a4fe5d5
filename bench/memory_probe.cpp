// Loads one data file into one implementation and prints the process's peak resident
// memory. One process per measurement, so that nothing else has touched the heap:
//
//     quillmar_bench_memory engine|sqlite|raw FILE
//
// prints "records=N start_kb=K peak_kb=P rss_kb=R".
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/engine_table.h"
#include "bench/raw_floor.h"
#include "bench/sqlite_reference.h"

namespace {

// A "Vm..." line of /proc/self/status, in kilobytes.
long StatusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

long PeakKilobytes() { return StatusKilobytes("VmHWM"); }

// Prints the result and ends at once: tearing the table down measures nothing.
[[noreturn]] void Report(long records, long start) {
    // The peak, then what stays resident once the load's transient buffers are handed
    // back to the system: what the table itself holds.
    const long peak = PeakKilobytes();
    ::malloc_trim(0);
    std::printf("records=%ld start_kb=%ld peak_kb=%ld rss_kb=%ld\n", records, start, peak, StatusKilobytes("VmRSS"));
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " engine|sqlite|raw FILE\n";
        return 2;
    }
    const std::string impl = argv[1], file = argv[2];
    const long start = PeakKilobytes();
    long records = 0;
    try {
        if (impl == "engine") {
            auto table = bench::MakeEngineTable();
            table->Table->LoadFromDelimitedFile(file);
            records = table->Table->RecordCount();
            Report(records, start);
        } else if (impl == "sqlite") {
            bench::SqliteTable table;
            table.Load(file);
            records = static_cast<long>(table.Count());
            Report(records, start);
        } else if (impl == "raw") {
            bench::RawTable table;
            bench::RawLoad(file, table);
            records = static_cast<long>(table.Rows.size());
            Report(records, start);
        } else {
            std::cerr << "unknown implementation " << impl << "\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << impl << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
