// The code-page figures of the engine benchmark: the same workloads (load, save, sort,
// search) on a Windows-1252 table and on a UTF-8 table over the same data file, and on a
// UTF-8 table over a file that holds names in other scripts, side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {

// Registers the code-page benchmarks ("codepage_<workload>/<table>/<records>") for each
// record count, after the others.
void RegisterCodePageBenchmarks(const std::vector<size_t>& sizes);
// Keeps a code-page run's result; false for any other run.
bool CollectCodePageRun(const benchmark::BenchmarkReporter::Run& run);
// The table of the code-page results, when any ran.
void PrintCodePageTable(const std::vector<size_t>& sizes);

}  // namespace bench
