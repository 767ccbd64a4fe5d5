/*
 * Times each code-page workload on three sides at each record count: the Windows-1252 table, the
 * UTF-8 table over the same Windows-1252 file, and the UTF-8 table over a UTF-8 file. One global
 * State holds a count's files, search keys and at most one loaded table. Select rebuilds the State
 * when the count changes, after the other workloads' tables are released. Runs that leave the
 * table in file order reuse it through TableOf, and runs that reorder it drop it.
 * CollectCodePageRun takes the reporter's runs under the codepage_ prefix and keeps the fastest
 * per workload, count and side; PrintCodePageTable prints them against the Windows-1252 side.
 */
#include "bench/codepage_bench.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/ansistring.h"
#include "bench/codepages.h"
#include "bench/engine_table.h"
#include "bench/report.h"
#include "bench/workloads.h"

namespace bench {

namespace {

// Search keys for one side. Each side keeps its own, because the sides differ in their data or its
// encoding.
struct Keys {
    std::vector<Variant> Surnames;        // present values, in the table's code page
    std::vector<Variant> EmailPrefixes;   // leading parts of present addresses, in capitals
};

// What one record count's code-page runs share: the files, the keys and one table at a time.
struct State {
    // The count this state belongs to; Select builds a new state when a run asks for another
    // count.
    size_t N = 0;
    std::string Cp1252File, Utf8File, Output;
    Keys Cp1252Keys, Utf8Keys, Utf8FileKeys;
    // The side Table was loaded for; TableOf loads again when a run asks for another side.
    Side TableSide = Side::Cp1252;
    std::unique_ptr<EngineTable> Table;
};
std::unique_ptr<State> gState;

// For the UTF-8 table over the Windows-1252 file, the surnames are converted to UTF-8 so a key
// matches the text in that table's code page.
Keys KeysOf(const std::vector<Registration>& records, bool toUtf8) {
    const WorkloadKeys drawn = DrawWorkloadKeys(records);
    Keys keys;
    for (const std::string& s : drawn.Surnames) keys.Surnames.emplace_back(toUtf8 ? Cp1252ToUtf8(s) : s);
    for (std::string s : drawn.EmailPrefixes) {
        // Addresses are ASCII: the capitals make the case-insensitive search fold every one.
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        keys.EmailPrefixes.emplace_back(s);
    }
    return keys;
}

// Returns the state for n, building it on the first run at a new count; runs at one count share
// its files, keys and table.
State& Select(size_t n) {
    if (gState && gState->N == n) return *gState;
    // The other workloads' tables go first: one table of this size at a time.
    ReleaseTables();
    // The old state and its table go before the new one is built, so tables of two counts are not
    // held together.
    gState.reset();
    auto s = std::make_unique<State>();
    s->N = n;
    s->Cp1252File = SideFile(DataDirectory(), n, Side::Cp1252);
    s->Utf8File = SideFile(DataDirectory(), n, Side::Utf8File);
    s->Output = DataDirectory() + "/saved-codepage-" + std::to_string(n) + ".dat";
    // Three key sets: Windows-1252 surnames, the same surnames in UTF-8, and those of the UTF-8
    // file's own records.
    s->Cp1252Keys = KeysOf(GenerateRegistrations(n), false);
    s->Utf8Keys = KeysOf(GenerateRegistrations(n), true);
    s->Utf8FileKeys = KeysOf(GenerateUtf8Registrations(n), false);
    gState = std::move(s);
    return *gState;
}

const std::string& FileOf(const State& s, Side side) { return side == Side::Utf8File ? s.Utf8File : s.Cp1252File; }
const Keys& KeysFor(const State& s, Side side) {
    return side == Side::Cp1252 ? s.Cp1252Keys : side == Side::Utf8 ? s.Utf8Keys : s.Utf8FileKeys;
}

// The exception reaches the lambda in RegisterCodePageBenchmarks and becomes the run's error.
void Fail(const std::string& what) { throw std::runtime_error(what); }

std::unique_ptr<EngineTable> LoadedTable(const State& s, Side side) {
    // The Windows-1252 side gets a Windows-1252 table; both other sides get a UTF-8 table.
    auto t = MakeEngineTable(false, false, side == Side::Cp1252 ? cpWindows1252 : cpUtf8);
    t->Table->LoadFromDelimitedFile(FileOf(s, side));
    if (static_cast<size_t>(t->Table->RecordCount()) != s.N) Fail("the table holds the wrong number of records");
    return t;
}

// The table of `side` in file order, loaded once for the runs that do not change it.
EngineTable& TableOf(State& s, Side side) {
    // A sorted table is no longer in file order, so it is loaded again, as is a table of another
    // side or a missing one.
    if (!s.Table || s.TableSide != side || !s.Table->Table->SortedField().empty()) {
        s.Table.reset();
        s.Table = LoadedTable(s, side);
        s.TableSide = side;
    }
    return *s.Table;
}

void Load(benchmark::State& state, State& s, Side side) {
    // Only LoadFromDelimitedFile is timed. Dropping the previous table, making the new one and the
    // checks all run with the clock paused.
    for (auto _ : state) {
        state.PauseTiming();
        s.Table.reset();
        auto t = MakeEngineTable(false, false, side == Side::Cp1252 ? cpWindows1252 : cpUtf8);
        state.ResumeTiming();
        t->Table->LoadFromDelimitedFile(FileOf(s, side));
        state.PauseTiming();
        if (static_cast<size_t>(t->Table->RecordCount()) != s.N) Fail("the load holds the wrong number of records");
        // Only the UTF-8 file side may be read as UTF-8; the other two sides read the Windows-1252
        // file.
        if (t->Table->LastFileUtf8() != (side == Side::Utf8File)) Fail("the load read the file in the wrong code page");
        // The table just loaded is in file order, so later runs of this side reuse it.
        s.Table = std::move(t);
        s.TableSide = side;
        state.ResumeTiming();
    }
}

void Save(benchmark::State& state, State& s, Side side) {
    EngineTable& t = TableOf(s, side);
    // Every iteration overwrites the same output file, and only the last one is compared, after
    // the clock stops.
    for (auto _ : state) t.Table->SaveToDelimitedFile(s.Output);
    // Loaded and saved unchanged, every table writes the file it read, byte for byte.
    if (ReadFile(s.Output) != ReadFile(FileOf(s, side))) Fail("the saved file differs from the loaded one");
    std::filesystem::remove(s.Output);
}

void Sort(benchmark::State& state, State& s, Side side, bool caseInsensitive) {
    EngineTable& t = TableOf(s, side);
    TdxMemData* table = t.Table;
    // The sort options are set once, before timing starts.
    table->SetSortOptions(caseInsensitive ? TdxSortOptions{soCaseInsensitive} : TdxSortOptions{});
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting on RegKey with the clock paused makes each timed sort on Surname start from an
        // unrelated order instead of the previous iteration's result.
        table->SetSortedField("RegKey");  // an order unrelated to the surnames
        state.ResumeTiming();
        table->SetSortedField("Surname");
    }
    // Clearing the sort empties SortedField, so TableOf alone could no longer tell the rows were
    // reordered.
    table->SetSortedField("");
    table->SetSortOptions({});
    s.Table.reset();  // the file order is gone
}

void Locate(benchmark::State& state, State& s, Side side) {
    EngineTable& t = TableOf(s, side);
    const Keys& keys = KeysFor(s, side);
    // The table is sorted on Surname once, before the timed loop.
    t.Table->SetSortedField("Surname");
    size_t i = 0, found = 0;
    // The keys are used in turn and wrap around: with 1000 keys the 1001st iteration uses the
    // first again. found counts the Locates that succeed.
    for (auto _ : state) found += t.Table->Locate("Surname", keys.Surnames[i++ % keys.Surnames.size()], {});
    s.Table.reset();
    // Every key is a present value, so any miss fails the run.
    if (found != i) Fail("Locate missed " + std::to_string(i - found) + " present surnames");
}

void LocateCaseInsensitive(benchmark::State& state, State& s, Side side) {
    EngineTable& t = TableOf(s, side);
    const Keys& keys = KeysFor(s, side);
    size_t i = 0, found = 0;
    for (auto _ : state)
        found += t.Table->Locate("EmailAddress", keys.EmailPrefixes[i++ % keys.EmailPrefixes.size()],
                                 {loCaseInsensitive, loPartialKey});
    if (found != i) Fail("Locate missed " + std::to_string(i - found) + " present address prefixes");
}

struct CodePageWorkload {
    const char* Id;
    const char* Title;
    void (*Run)(benchmark::State&, State&, Side);
};

// The Sort variants are captureless lambdas, which convert to the function pointer that Run holds.
const CodePageWorkload kCodePageWorkloads[] = {
    {"load", "Load the data file", Load},
    {"save", "Save the data file", Save},
    {"sort", "Full re-sort on Surname", [](benchmark::State& st, State& s, Side side) { Sort(st, s, side, false); }},
    {"sort_ci", "Full re-sort on Surname, case-insensitive",
     [](benchmark::State& st, State& s, Side side) { Sort(st, s, side, true); }},
    {"locate", "Locate on the sort field", Locate},
    {"locate_ci", "Locate off it, partial key, case-insensitive", LocateCaseInsensitive},
};

// Best seconds per operation by workload, record count and side.
std::map<std::string, std::map<size_t, std::map<Side, double>>> gResults;
// Messages of the failed code-page runs, in the order they were reported.
std::vector<std::string> gErrors;

// The prefix lets CollectCodePageRun tell these runs apart from the main workloads in the shared
// reporter.
constexpr std::string_view kPrefix = "codepage_";

}  // namespace

void RegisterCodePageBenchmarks(const std::vector<size_t>& sizes) {
    for (size_t n : sizes)
        for (const CodePageWorkload& w : kCodePageWorkloads)
            for (Side side : kSides) {
                const std::string name = std::string(kPrefix) + w.Id + "/" + SideId(side) + "/" + std::to_string(n);
                // w refers to an element of the static kCodePageWorkloads array, which outlives
                // every run.
                benchmark::RegisterBenchmark(name.c_str(), [&w, side, n](benchmark::State& state) {
                    try {
                        w.Run(state, Select(n), side);
                    } catch (const std::exception& e) {
                        state.SkipWithError(e.what());
                        // After a failure the table may be partly changed, so it is dropped and
                        // the next run loads it fresh.
                        if (gState) gState->Table.reset();
                    }
                })->Unit(benchmark::kMillisecond);
            }
}

bool CollectCodePageRun(const benchmark::BenchmarkReporter::Run& run) {
    const std::string name = run.run_name.function_name;
    // Returns false for other names, so the main reporter books them. Every name with the prefix
    // returns true, aggregates and errors included, so the main reporter skips them.
    if (name.rfind(kPrefix, 0) != 0) return false;
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) return true;
    std::vector<std::string> parts;
    std::stringstream in(name.substr(kPrefix.size()));
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.size() < 3) return true;
    if (run.error_occurred) {
        gErrors.push_back(name + ": " + run.error_message);
        return true;
    }
    if (run.iterations == 0) return true;
    // An unrecognised side id is booked as Windows-1252.
    Side side = Side::Cp1252;
    for (Side s : kSides)
        if (parts[1] == SideId(s)) side = s;
    // These workloads are timed by the framework, so the clock follows --processor-time.
    const double time = (ProcessorTime() ? run.cpu_accumulated_time : run.real_accumulated_time) /
                        static_cast<double>(run.iterations);
    auto& results = gResults[parts[0]][std::stoul(parts[2])];
    // Of repeated runs the fastest counts: other work on the machine only ever adds time.
    if (!results.count(side) || time < results[side]) results[side] = time;
    return true;
}

void PrintCodePageTable(const std::vector<size_t>& sizes) {
    // Prints nothing when no code-page run took place, for instance when the benchmark filter
    // excluded them.
    if (gResults.empty() && gErrors.empty()) return;
    std::cout << "\nCode pages: the Windows-1252 table, the UTF-8 table over the same Windows-1252 file, and the "
                 "UTF-8 table over a UTF-8 file in which one customer in five has names in another script:\n\n";
    std::cout << "| workload | records | Windows-1252 table | UTF-8 table | UTF-8 / Windows-1252 | "
                 "UTF-8 table, UTF-8 file | UTF-8 file / Windows-1252 |\n";
    std::cout << "|---|--:|--:|--:|--:|--:|--:|\n";
    for (const CodePageWorkload& w : kCodePageWorkloads)
        for (size_t n : sizes) {
            auto row = gResults.find(w.Id);
            if (row == gResults.end() || !row->second.count(n)) continue;
            const auto& at = row->second.at(n);
            const auto cell = [&](Side side) { return at.count(side) ? FormatTime(at.at(side)) : std::string("–"); };
            const auto ratio = [&](Side side) -> std::string {
                // Each side is compared with the Windows-1252 column: 12 ms against 10 ms prints
                // "1.20×".
                if (!at.count(side) || !at.count(Side::Cp1252) || at.at(Side::Cp1252) <= 0) return "–";
                char text[32];
                std::snprintf(text, sizeof text, "%.2f×", at.at(side) / at.at(Side::Cp1252));
                return text;
            };
            std::cout << "| " << w.Title << " | " << Grouped(n) << " | " << cell(Side::Cp1252) << " | "
                      << cell(Side::Utf8) << " | " << ratio(Side::Utf8) << " | " << cell(Side::Utf8File) << " | "
                      << ratio(Side::Utf8File) << " |\n";
        }
    if (!gErrors.empty()) {
        std::cout << "\nFailed code-page runs:\n";
        for (const std::string& e : gErrors) std::cout << "- " << e << "\n";
    }
}

}  // namespace bench
