// The workloads, each measured on the table engine, on SQLite and on the raw floor, and
// the state they share for one record count.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "bench/engine_table.h"
#include "bench/raw_floor.h"
#include "bench/registrations.h"
#include "bench/sqlite_reference.h"

namespace bench {

enum class Impl { Engine, Sqlite, Raw };
constexpr Impl kImpls[] = {Impl::Engine, Impl::Sqlite, Impl::Raw};
const char* ImplName(Impl impl);

struct Workload {
    const char* Id;
    const char* Title;
    bool ManualTime;
    // One body per implementation; each runs the whole benchmark loop. An implementation
    // with no counterpart has none.
    void (*Engine)(benchmark::State&);
    void (*Sqlite)(benchmark::State&);
    void (*Raw)(benchmark::State&);
};

// In the order they run for each record count: the order keeps one table of each kind
// alive at a time.
const std::vector<Workload>& Workloads();

// Whether the timed parts of the workloads are measured in processor time of the running
// thread instead of wall-clock time: steadier figures on a machine that others load.
void SetProcessorTime(bool value);
bool ProcessorTime();

// Where the data files live and which record count the next benchmarks work on.
void SetDataDirectory(const std::string& directory);
const std::string& DataDirectory();
void SelectRecordCount(size_t count);
// Runs one workload's benchmark loop on one implementation at `count` records; an error
// marks the run as skipped with the error's text.
void RunWorkload(benchmark::State& state, size_t count, const Workload& workload, Impl impl);
// Figures a workload measures beside its time (the memory an index keeps, per record),
// by workload id, record count and implementation.
struct ExtraResult {
    std::string Id;
    size_t N;
    Impl Which;
    double Value;
};
const std::vector<ExtraResult>& ExtraResults();
// Frees every table of the current record count.
void ReleaseTables();

}  // namespace bench
