// The registration-table benchmarks: every workload on the table engine, on SQLite and
// on the raw floor at each record count, then the peak memory per record measured in a
// separate process per implementation and count, then one table of results and ratios,
// then the code-page table (bench/codepage_bench.h); --benchmark_filter=codepage runs only
// the code-page workloads.
//
//     quillmar_bench [--sizes=10000,100000,1000000] [--data-dir=DIR] [--no-memory]
//                    [--processor-time] [benchmark options such as --benchmark_min_time=0.1]
//
// --processor-time books the processor time of the running thread instead of the wall
// clock: a write's wait for the disk is then left out, and so is the time other work on
// the machine takes the processor away. With --benchmark_repetitions=N the fastest of the
// N runs is shown.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <vector>

#include "bench/codepage_bench.h"
#include "bench/report.h"
#include "bench/workloads.h"

namespace {

using bench::FormatTime;
using bench::Grouped;

using bench::Impl;

// One measurement for a workload, record count and implementation. Valid false with Error set
// marks a failed run, which the table shows as "failed".
struct Result {
    double Value = 0;  // seconds per operation, or bytes per record
    bool Valid = false;
    std::string Error;
};

// Results by workload id, record count and implementation.
std::map<std::string, std::map<size_t, std::map<Impl, Result>>> gResults;

// Finds the workload by id in bench::Workloads(); an unknown id counts as timed by the framework.
bool IsManual(const std::string& id) {
    for (const bench::Workload& w : bench::Workloads())
        if (id == w.Id) return w.ManualTime;
    return false;
}

// Shows the usual progress lines on stderr and keeps every run's time per operation.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // The framework calls this after each benchmark's runs; each run's name is split to find its
    // slot in gResults.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // CollectCodePageRun claims every name with its prefix. Aggregate runs, such as the
            // mean of repetitions, are left out, so only single runs are booked.
            if (bench::CollectCodePageRun(run) || run.run_type != Run::RT_Iteration) continue;
            // Names are "workload/implementation/count", with the framework's suffixes after.
            std::string name = run.run_name.function_name;
            std::vector<std::string> parts;
            std::stringstream in(name);
            for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
            // A name with fewer than three parts is not one main registered, so it is passed over.
            if (parts.size() < 3) continue;
            // Any implementation name other than "engine" or "sqlite" is booked as the raw floor.
            Impl impl = parts[1] == "engine" ? Impl::Engine : parts[1] == "sqlite" ? Impl::Sqlite : Impl::Raw;
            // operator[] creates the slot, so a run that errored still leaves an entry, which the
            // table shows as failed instead of missing.
            Result& r = gResults[parts[0]][std::stoul(parts[2])][impl];
            if (run.error_occurred) {
                r.Error = run.error_message;
                r.Valid = false;
            } else if (run.iterations > 0) {
                // A manually timed workload books its own clock; the others are timed by the
                // framework in both clocks.
                const bool manual = IsManual(parts[0]);
                // With UseManualTime the framework reports the workload's own clock in the
                // real-time field, so a manual workload reads that field even under
                // --processor-time.
                const double time =
                    bench::ProcessorTime() && !manual ? run.cpu_accumulated_time : run.real_accumulated_time;
                // Of repeated runs (--benchmark_repetitions) the fastest counts: other work on
                // the machine only ever adds time.
                const double value = time / static_cast<double>(run.iterations);
                if (!r.Valid || value < r.Value) r.Value = value;
                r.Valid = true;
            }
        }
    }
};

std::string FormatBytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// Fewer decimals as the ratio grows: 123.4 prints as "123×", 12.34 as "12.3×" and 1.234 as
// "1.23×".
std::string FormatRatio(double ratio) {
    char text[32];
    if (ratio >= 100)
        std::snprintf(text, sizeof text, "%.0f×", ratio);
    else if (ratio >= 10)
        std::snprintf(text, sizeof text, "%.1f×", ratio);
    else
        std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

// These rows hold bytes per record, not seconds, and are formatted as bytes.
bool IsBytes(const std::string& id) { return id == "memory" || id == "resident" || id == "index_memory"; }

// Returns null when that workload, count and implementation has no entry. The table shows that as
// "–", while a failed run has an entry and shows as failed.
const Result* Find(const std::string& id, size_t n, Impl impl) {
    auto w = gResults.find(id);
    if (w == gResults.end()) return nullptr;
    auto s = w->second.find(n);
    if (s == w->second.end()) return nullptr;
    auto i = s->second.find(impl);
    return i == s->second.end() ? nullptr : &i->second;
}

// --- Peak memory, one process each ----------------------------------------------------

std::string ProbePath() {
    // /proc/self/exe names the running binary, and the probe is the executable beside it. If the
    // link cannot be read, the path is empty and the probe is looked for under its bare name.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "quillmar_bench_memory").string();
}

// Single quotes for the shell, with each quote inside written as '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each implementation and count loads in a child process of its own. The peak it reports belongs
// to that load alone, not to everything this process has built.
void MeasureMemory(const std::vector<size_t>& sizes) {
    const std::string probe = ProbePath();
    for (size_t n : sizes) {
        // Makes sure the data file for n exists before any child reads it.
        const std::string file = bench::EnsureRegistrationFile(bench::DataDirectory(), n, false);
        for (Impl impl : bench::kImpls) {
            Result& r = gResults["memory"][n][impl];
            Result& resident = gResults["resident"][n][impl];
            // 2>&1 brings the probe's error messages into the pipe, so a failure reports what the
            // probe said.
            std::string command = Quoted(probe) + " " + bench::ImplName(impl) + " " + Quoted(file) + " 2>&1";
            std::FILE* pipe = ::popen(command.c_str(), "r");
            std::string output;
            if (pipe) {
                char buffer[512];
                while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
                int status = ::pclose(pipe);
                long records = 0, start = 0, peak = 0, rss = 0;
                // A result counts only when the probe exits with 0, prints all four fields in this
                // order and loaded exactly n records.
                if (status == 0 &&
                    std::sscanf(output.c_str(), "records=%ld start_kb=%ld peak_kb=%ld rss_kb=%ld", &records, &start,
                                &peak, &rss) == 4 &&
                    static_cast<size_t>(records) == n) {
                    // Kilobytes become bytes per record: a peak of 200000 kB over 1000000 records
                    // is 204.8 B per record.
                    r.Value = static_cast<double>(peak) * 1024.0 / static_cast<double>(n);
                    r.Valid = true;
                    resident.Value = static_cast<double>(rss) * 1024.0 / static_cast<double>(n);
                    resident.Valid = true;
                } else {
                    // Trailing newlines are stripped so the message fits on one line of the
                    // failure list.
                    r.Error = output.empty() ? "the memory probe failed" : output;
                    while (!r.Error.empty() && r.Error.back() == '\n') r.Error.pop_back();
                    resident.Error = r.Error;
                }
            }
            // Progress goes to stderr, leaving stdout to the tables.
            std::cerr << "memory/" << bench::ImplName(impl) << "/" << n << ": "
                      << (r.Valid ? FormatBytes(r.Value) + " per record" : r.Error) << "\n";
        }
    }
}

// --- The table --------------------------------------------------------------------------

std::string Machine() {
    // The processor name is taken from the first "model name" line of /proc/cpuinfo.
    std::string cpu = "unknown processor";
    if (std::FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                // colon + 2 skips the colon and the space after it.
                if (colon) cpu = colon + 2;
                while (!cpu.empty() && (cpu.back() == '\n' || cpu.back() == ' ')) cpu.pop_back();
                break;
            }
        std::fclose(f);
    }
    long memory = 0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        // MemTotal is read as the first line of /proc/meminfo, in kB; dividing by 1024 twice below
        // gives GiB.
        if (std::fscanf(f, "MemTotal: %ld kB", &memory) != 1) memory = 0;
        std::fclose(f);
    }
    struct utsname u {};
    ::uname(&u);
    // Other work on the machine slows every column alike; the load average says how busy it was.
    double load[3] = {0, 0, 0};
    // getloadavg returns -1 when it cannot tell, and the averages then print as zeros.
    if (::getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = 0;
    char text[768];
    std::snprintf(text, sizeof text, "%s, %ld cores, %.0f GiB, %s %s; load average at the end %.2f %.2f %.2f",
                  cpu.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), static_cast<double>(memory) / (1024.0 * 1024.0),
                  u.sysname, u.release, load[0], load[1], load[2]);
    return text;
}

// Prints the results as a Markdown table, one row per workload and count, then the goals, then the
// failed runs.
void PrintTable(const std::vector<size_t>& sizes, bool withMemory) {
    std::cout << "\nMachine: " << Machine() << "\n";
    std::cout << "Times: " << (bench::ProcessorTime() ? "processor time of the running thread" : "wall clock")
              << "\n\n";
    std::cout << "| workload | records | engine | SQLite | raw floor | engine / SQLite | engine / floor |\n";
    std::cout << "|---|--:|--:|--:|--:|--:|--:|\n";
    // Rows follow workload order, then the index memory row, then the two memory rows only when
    // they were measured.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const bench::Workload& w : bench::Workloads()) rows.emplace_back(w.Id, w.Title);
    rows.emplace_back("index_memory", "Memory an index on Surname keeps, per record");
    if (withMemory) {
        rows.emplace_back("memory", "Peak memory per record");
        rows.emplace_back("resident", "Resident memory after the load, per record");
    }
    std::vector<std::string> errors;
    for (const auto& [id, title] : rows) {
        for (size_t n : sizes) {
            // Records each failure's message as a side effect, so the failed runs are listed in
            // the order their cells were printed.
            auto cell = [&](Impl impl) -> std::string {
                const Result* r = Find(id, n, impl);
                if (!r) return "–";
                if (!r->Valid) {
                    errors.push_back(id + "/" + bench::ImplName(impl) + "/" + std::to_string(n) + ": " + r->Error);
                    return "failed";
                }
                return IsBytes(id) ? FormatBytes(r->Value) : FormatTime(r->Value);
            };
            // Engine time over the other implementation's time: 3 ms against 6 ms prints "0.50×",
            // meaning the engine took half as long.
            auto ratio = [&](Impl other) -> std::string {
                const Result* e = Find(id, n, Impl::Engine);
                const Result* o = Find(id, n, other);
                // A missing, failed or zero value gives "–" instead of a ratio.
                if (!e || !o || !e->Valid || !o->Valid || o->Value <= 0) return "–";
                return FormatRatio(e->Value / o->Value);
            };
            // A row with no entry in any column, such as a workload not run at this count, is left
            // out.
            if (!Find(id, n, Impl::Engine) && !Find(id, n, Impl::Sqlite) && !Find(id, n, Impl::Raw)) continue;
            std::cout << "| " << title << " | " << Grouped(n) << " | " << cell(Impl::Engine) << " | "
                      << cell(Impl::Sqlite) << " | " << cell(Impl::Raw) << " | " << ratio(Impl::Sqlite) << " | "
                      << ratio(Impl::Raw) << " |\n";
        }
    }

    // The goals, on the largest record count measured.
    const size_t n = sizes.back();
    // Gives NaN for a missing or failed value. NaN carries through each division below and marks
    // the goal "not measured".
    auto value = [&](const char* id, Impl impl) -> double {
        const Result* r = Find(id, n, impl);
        return r && r->Valid ? r->Value : NAN;
    };
    struct Goal {
        std::string What, Measured, Target;
        double Value, Limit;
    };
    // The engine's load time, shared by the first two goals.
    const double load = value("load", Impl::Engine);
    const auto versusSqlite = [&](const char* id) { return value(id, Impl::Engine) / value(id, Impl::Sqlite); };
    // Time goals hold microseconds (seconds × 1e6), so their limits are in µs: the 10 ms switch
    // has the limit 10000.
    std::vector<Goal> goals = {
        {"load / SQLite's load", "", "≤ 0.7×", load / value("load", Impl::Sqlite), 0.7},
        {"load / raw floor", "", "≤ 4×", load / value("load", Impl::Raw), 4},
        {"save / crash-safe raw save", "", "≤ 1.5×",
         value("save_crash_safe", Impl::Engine) / value("save_crash_safe", Impl::Raw), 1.5},
        {"Insert in the middle", "", "≤ 20 µs", value("insert", Impl::Engine) * 1e6, 20},
        {"Insert in the middle / SQLite's INSERT", "", "≤ 1×", versusSqlite("insert"), 1},
        {"Delete a record", "", "≤ 20 µs", value("delete", Impl::Engine) * 1e6, 20},
        {"Delete a record / SQLite's DELETE", "", "≤ 1×", versusSqlite("delete"), 1},
        {"Edit Surname with reposition", "", "≤ 20 µs", value("edit_reposition", Impl::Engine) * 1e6, 20},
        {"Edit Surname with reposition / SQLite's UPDATE", "", "≤ 1×", versusSqlite("edit_reposition"), 1},
        {"Full re-sort on Surname / SQLite's CREATE INDEX", "", "≤ 1×", versusSqlite("sort_surname"), 1},
        {"Locate on the sort field", "", "≤ 5 µs", value("locate_sorted", Impl::Engine) * 1e6, 5},
        {"Locate on the sort field / SQLite's indexed SELECT", "", "≤ 1×", versusSqlite("locate_sorted"), 1},
        {"Build an index / SQLite's CREATE INDEX", "", "≤ 1×", versusSqlite("index_build"), 1},
        {"Post with three indexes / SQLite's UPDATE with three", "", "≤ 2×", versusSqlite("index_post"), 2},
        {"Switch the active index", "", "≤ 10 ms", value("index_switch", Impl::Engine) * 1e6, 10000},
        {"Memory an index keeps, per record", "", "≤ 8 B", value("index_memory", Impl::Engine), 8},
    };
    std::cout << "\nGoals at " << Grouped(n) << " records:\n\n";
    std::cout << "| goal | measured | target | met |\n|---|--:|--:|---|\n";
    for (Goal& g : goals) {
        bool known = !std::isnan(g.Value);
        // A goal's kind is read from its target text: µs or ms means a time, " B" means bytes, and
        // anything else is a ratio.
        const bool time = g.Target.find("µs") != std::string::npos || g.Target.find("ms") != std::string::npos;
        const bool bytes = g.Target.find(" B") != std::string::npos;
        // Times go back to seconds for FormatTime: a Value of 15 is passed as 1.5e-5.
        std::string measured = !known ? "–"
                               : time  ? FormatTime(g.Value * 1e-6)
                               : bytes ? FormatBytes(g.Value)
                                       : FormatRatio(g.Value);
        // A goal is met at or under its limit, so an insert of 15 µs against 20 is "yes".
        std::cout << "| " << g.What << " | " << measured << " | " << g.Target << " | "
                  << (!known ? "not measured" : g.Value <= g.Limit ? "yes" : "no") << " |\n";
    }
    if (!errors.empty()) {
        std::cout << "\nFailed runs:\n";
        for (const std::string& e : errors) std::cout << "- " << e << "\n";
    }
}

// Reads comma-separated counts. Empty parts are skipped, so "10000,,100000" gives two counts; a
// part that is not a number makes std::stoul throw.
std::vector<size_t> ParseSizes(const std::string& text) {
    std::vector<size_t> sizes;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) sizes.push_back(std::stoul(part));
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // The framework removes its own options from argv first, so the loop below sees only this
    // program's; any other option ends the program with 2.
    benchmark::Initialize(&argc, argv);
    std::vector<size_t> sizes = {10000, 100000, 1000000};
    bool withMemory = true;
    std::error_code ec;
    // The data directory defaults to bench-data beside the binary, unless --data-dir replaces it.
    bench::SetDataDirectory(
        (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "bench-data").string());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0)
            sizes = ParseSizes(arg.substr(8));
        else if (arg.rfind("--data-dir=", 0) == 0)
            bench::SetDataDirectory(arg.substr(11));
        else if (arg == "--no-memory")
            withMemory = false;
        else if (arg == "--processor-time")
            bench::SetProcessorTime(true);
        else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    // An empty --sizes list leaves nothing to run or print.
    if (sizes.empty()) return 2;

    for (size_t n : sizes) {
        for (const bench::Workload& w : bench::Workloads()) {
            for (Impl impl : bench::kImpls) {
                // Only the implementations a workload has are registered.
                if (!(impl == Impl::Engine ? w.Engine : impl == Impl::Sqlite ? w.Sqlite : w.Raw)) continue;
                // CollectingReporter splits this "workload/implementation/count" name apart again,
                // so the two must agree.
                std::string name = std::string(w.Id) + "/" + bench::ImplName(impl) + "/" + std::to_string(n);
                auto* b = benchmark::RegisterBenchmark(name.c_str(), [&w, impl, n](benchmark::State& state) {
                    bench::RunWorkload(state, n, w, impl);
                });
                b->Unit(benchmark::kMicrosecond);
                // A manual workload books its own time, and the reporter reads that time from the
                // real-time field.
                if (w.ManualTime) b->UseManualTime();
            }
        }
    }
    // The code-page benchmarks are registered after the others, so they run after them.
    bench::RegisterCodePageBenchmarks(sizes);
    CollectingReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called only once every run has finished, before the memory probes start.
    bench::ReleaseTables();
    benchmark::Shutdown();
    // Values the workloads recorded outside the framework's runs join gResults as valid results.
    for (const bench::ExtraResult& extra : bench::ExtraResults()) {
        Result& r = gResults[extra.Id][extra.N][extra.Which];
        r.Value = extra.Value;
        r.Valid = true;
    }

    // Memory is probed after the benchmarks, in child processes, and the tables print once
    // everything is in.
    if (withMemory) MeasureMemory(sizes);
    PrintTable(sizes, withMemory);
    bench::PrintCodePageTable(sizes);
    return 0;
}
