/*
 * Defines the benchmark workloads that time the same table operations on three implementations:
 * the engine's in-memory dataset, an SQLite table and plain vectors of records. SelectRecordCount
 * must run first. It generates the data files and draws the search keys, samples and expected
 * answers into one shared Context. Every workload then asks Engine, Sqlite or Raw for a table of
 * the kind it needs; these reuse the loaded table when its kind and order fit and reload it
 * otherwise. Timed workloads book only the operation itself, undo its effect outside the timing
 * and check the result after the loop, throwing through Fail. RunWorkload turns any exception into
 * a skipped run and drops the table that may be left half-edited.
 */
#include "bench/workloads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "dataset/datasource.h"

namespace bench {

// Gives the lower-case name of each implementation; any value outside the three cases falls
// through to "?".
const char* ImplName(Impl impl) {
    switch (impl) {
        case Impl::Engine: return "engine";
        case Impl::Sqlite: return "sqlite";
        case Impl::Raw: return "raw";
    }
    return "?";
}

namespace {

using Clock = std::chrono::steady_clock;

// Directory for the generated data files and the save output; SelectRecordCount reads it only when
// it builds a new context.
std::string gDataDirectory = "bench-data";

// What each kind of table holds; a request for another kind frees the table first.
enum class Kind { None, Plain, CustomerNo, Licence };

// Everything a record count needs, built once by SelectRecordCount and shared by all workloads:
// the file paths, the keys and expected answers, and at most one loaded table per implementation,
// each with the kind and order it is in.
struct Context {
    // The record count the files were generated for; the table loaders check their record counts
    // against it.
    size_t N = 0;
    std::string File, FileCustomerNo, Output;
    // Keys drawn from the generated records: surnames, e-mail prefixes, RegKeys and 0-based record
    // positions, all known to be present.
    WorkloadKeys Keys;
    // The same surnames, prefixes and RegKeys as Keys, wrapped as Variant for the engine's Locate
    // and Lookup, in the same order so that an index k means the same key in both.
    std::vector<Variant> SurnameKeys, PrefixKeys, RegKeyKeys;
    std::vector<std::string> ExpectedEmails;  // per RegKeyKeys entry
    std::vector<RawRecord> Samples;           // values for new records
    size_t CountA = 0, CountB = 0;            // records of the two filter products

    // Cleared before a new engine table is made, so a failure while making it leaves None and
    // forces a fresh build on the next request.
    Kind EngineKind = Kind::None;
    bool EngineSorted = false;  // the physical order has been changed by a sort
    std::unique_ptr<EngineTable> Engine;

    Kind SqliteKind = Kind::None;
    // True once reg_surname has been created on the current SQLite table; it is cleared whenever
    // the table is loaded again.
    bool SqliteSurnameIndex = false;
    std::unique_ptr<SqliteTable> Sqlite;

    Kind RawKind = Kind::None;
    // True once the rows have been stable-sorted on Surname; a later request for an unsorted table
    // reloads it.
    bool RawSorted = false;
    std::unique_ptr<RawTable> Raw;
    // One blob slot per raw row, sized only when the raw table is of the Licence kind.
    std::vector<std::shared_ptr<const std::string>> RawBlobs;
};

// Null until SelectRecordCount runs; Ctx throws logic_error rather than hand out a missing
// context.
std::unique_ptr<Context> gContext;

Context& Ctx() {
    if (!gContext) throw std::logic_error("no record count selected");
    return *gContext;
}

void Fail(const std::string& what) { throw std::runtime_error(what); }

// Chooses what Now measures; set through SetProcessorTime before the runs.
bool gProcessorTime = false;

// Extra measurements beside the timings, such as index memory per record; ExtraResults exposes
// them.
std::vector<ExtraResult> gExtraResults;

// Keeps a single entry per (id, n, implementation). A second call for the same triple overwrites
// the value, so after many iterations the entry holds the last one. The search is linear over all
// entries.
void Record(const char* id, size_t n, Impl impl, double value) {
    for (ExtraResult& r : gExtraResults)
        if (r.Id == id && r.N == n && r.Which == impl) {
            r.Value = value;
            return;
        }
    gExtraResults.push_back({id, n, impl, value});
}

// The bytes the process's allocator has handed out and not had back.
int64_t HeapInUse() {
    // In glibc's mallinfo2, uordblks counts the bytes of allocated chunks and hblkhd the bytes in
    // separately mapped blocks; their sum covers large allocations too.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Now, in seconds: the running thread's processor time or the wall clock.
double Now() {
    // Thread processor time leaves out the time the thread spends waiting or descheduled, which
    // wall time includes.
    if (gProcessorTime) {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        // For example, tv_sec 2 and tv_nsec 500000000 give 2.5 seconds.
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    // The steady clock is used because it never steps backwards, so the difference of two readings
    // is never negative.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Runs `op` and books its time as the iteration's time (manual timing), so that setup
// and undo around it stay out of the result.
template <typename Op>
void Timed(benchmark::State& state, Op&& op) {
    const double start = Now();
    op();
    // Only differences of Now are used, so the clock's zero point does not matter.
    state.SetIterationTime(Now() - start);
}

// --- Tables -------------------------------------------------------------------------

const std::string& FileFor(Context& c, Kind kind) {
    // Both Plain and Licence tables load the plain file; only CustomerNo has its own file with the
    // integer column.
    return kind == Kind::CustomerNo ? c.FileCustomerNo : c.File;
}

// The engine table of `kind`, loaded from its file and sorted on `sortedField`: "" for
// the file order, none for whatever order it has.
EngineTable& Engine(Kind kind, const char* sortedField) {
    // The three cases for sortedField: null keeps the current order, "" asks for file order, and a
    // field name sorts on it.
    Context& c = Ctx();
    bool wantFileOrder = sortedField && !*sortedField;
    // Setting the sorted field back to "" is not relied on to restore file order: a table that has
    // been sorted is loaded again from the file.
    if (c.EngineKind != kind || (wantFileOrder && c.EngineSorted)) {
        c.Engine.reset();
        c.EngineKind = Kind::None;
        c.Engine = MakeEngineTable(kind == Kind::CustomerNo, kind == Kind::Licence);
        // The kind is set before the load. If the load throws, RunWorkload's DropEngine clears it
        // again.
        c.EngineKind = kind;
        c.EngineSorted = false;
        c.Engine->Table->LoadFromDelimitedFile(FileFor(c, kind));
        // The loaded count must equal the generated count N; anything else aborts the workload.
        if (static_cast<size_t>(c.Engine->Table->RecordCount()) != c.N)
            Fail("the table holds " + std::to_string(c.Engine->Table->RecordCount()) + " records after loading " +
                 std::to_string(c.N));
    }
    // The comparison avoids a re-sort when the table is already sorted on the field; only a
    // non-empty field marks the physical order as changed.
    if (sortedField && c.Engine->Table->SortedField() != sortedField) {
        c.Engine->Table->SetSortedField(sortedField);
        if (*sortedField) c.EngineSorted = true;
    }
    return *c.Engine;
}

// Frees the engine table and marks the kind None, so the next Engine call loads it afresh from the
// file.
void DropEngine() {
    Context& c = Ctx();
    c.Engine.reset();
    c.EngineKind = Kind::None;
}

SqliteTable& Sqlite(Kind kind, bool surnameIndex = false) {
    Context& c = Ctx();
    // The kind is set only after Load returns, so a failing load leaves None and the next call
    // loads again.
    if (c.SqliteKind != kind) {
        c.Sqlite.reset();
        c.SqliteKind = Kind::None;
        c.Sqlite = std::make_unique<SqliteTable>();
        c.Sqlite->Load(FileFor(c, kind));
        c.SqliteSurnameIndex = false;
        c.SqliteKind = kind;
        // The Licence kind is the plain file with a licence column added after the load.
        if (kind == Kind::Licence) c.Sqlite->AddLicenceColumn();
    }
    // The Surname index is created lazily and at most once per loaded table; the flag records it.
    if (surnameIndex && !c.SqliteSurnameIndex) {
        c.Sqlite->CreateIndex("reg_surname", "Surname");
        c.SqliteSurnameIndex = true;
    }
    return *c.Sqlite;
}

bool LessBySurname(const RawRecord& a, const RawRecord& b) { return a[kSurname] < b[kSurname]; }

RawTable& Raw(Kind kind, bool sorted = false) {
    Context& c = Ctx();
    // A sorted table is reloaded when file order is wanted, since the rows were rearranged in
    // place.
    if (c.RawKind != kind || (!sorted && c.RawSorted)) {
        c.Raw.reset();
        c.RawBlobs.clear();
        c.RawKind = Kind::None;
        c.Raw = std::make_unique<RawTable>();
        // As with SQLite, the kind is recorded only after RawLoad succeeds.
        RawLoad(FileFor(c, kind), *c.Raw);
        c.RawKind = kind;
        c.RawSorted = false;
        if (kind == Kind::Licence) c.RawBlobs.resize(c.Raw->Rows.size());
    }
    if (sorted && !c.RawSorted) {
        // stable_sort keeps rows with equal surnames in file order, so repeated sorts of a fresh
        // load give the same row order.
        std::stable_sort(c.Raw->Rows.begin(), c.Raw->Rows.end(), LessBySurname);
        c.RawSorted = true;
    }
    return *c.Raw;
}

void SameFileOrFail(const std::string& written, const std::string& original) {
    // Compares the whole contents byte for byte. Fail throws before the remove, so a differing
    // output file stays on disk.
    if (ReadFile(written) != ReadFile(original)) Fail("the saved file differs from the loaded one");
    std::filesystem::remove(written);
}

// --- Load and save ------------------------------------------------------------------

// Each load goes into an empty table, as the program's own load at start-up does; making
// the empty table and dropping the old records stay out of the time.
void LoadEngine(benchmark::State& state) {
    // The table is rebuilt before each timed load; only LoadFromDelimitedFile is booked.
    Context& c = Ctx();
    for (auto _ : state) {
        c.Engine.reset();
        c.EngineKind = Kind::None;
        c.Engine = MakeEngineTable();
        c.EngineKind = Kind::Plain;
        c.EngineSorted = false;
        Timed(state, [&] { c.Engine->Table->LoadFromDelimitedFile(c.File); });
    }
    // The null test covers a loop that never ran; otherwise the last load must hold exactly N
    // records.
    if (!c.Engine || static_cast<size_t>(c.Engine->Table->RecordCount()) != c.N)
        Fail("the table holds the wrong number of records after the load");
}

void LoadSqlite(benchmark::State& state) {
    Context& c = Ctx();
    // Sqlite makes and loads the table first, so the loop always has a table to drop and reload.
    SqliteTable& s = Sqlite(Kind::Plain);
    for (auto _ : state) {
        s.Drop();
        Timed(state, [&] { s.Load(c.File); });
    }
    // Dropping the table in the loop also removes any index, so the flag is cleared and a later
    // request for the Surname index builds it again.
    c.SqliteSurnameIndex = false;
    if (static_cast<size_t>(s.Count()) != c.N) Fail("SQLite holds the wrong number of rows");
}

void LoadRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    for (auto _ : state) {
        // Assigning a fresh RawTable empties the rows untimed; the kind stays Plain, so the loaded
        // result is reused by later workloads.
        r = RawTable();
        Timed(state, [&] { RawLoad(c.File, r); });
    }
    if (r.Rows.size() != c.N) Fail("the raw load holds the wrong number of rows");
}

void SaveEngine(benchmark::State& state) {
    Context& c = Ctx();
    // File order is required so that the saved file can match the source byte for byte.
    EngineTable& e = Engine(Kind::Plain, "");
    // These loops have no Timed call: each iteration is the whole save, and the output file is
    // overwritten every time.
    for (auto _ : state) e.Table->SaveToDelimitedFile(c.Output);
    SameFileOrFail(c.Output, c.File);
}

void SaveSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    // The saved output must equal the generated file, which proves the round trip after the loop.
    for (auto _ : state) s.Save(c.Output);
    SameFileOrFail(c.Output, c.File);
}

void SaveRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    for (auto _ : state) RawSave(r, c.Output);
    SameFileOrFail(c.Output, c.File);
}

// The engine's save against a raw save that is as crash-safe as the engine's own.
void SaveCrashSafeRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    // Same check as the other saves: the crash-safe save must still write exactly the source
    // bytes.
    for (auto _ : state) RawSaveCrashSafe(r, c.Output);
    SameFileOrFail(c.Output, c.File);
}

// --- Editing in a loaded table ------------------------------------------------------

void SetValues(EngineTable& e, const RawRecord& values) {
    // Copies every field as a string in field order; the caller must have the table in Append,
    // Insert or Edit state.
    for (int f = 0; f < kRegFieldCount; ++f) e.Fields[f]->SetAsString(values[f]);
}

RawRecord GetValues(EngineTable& e) {
    RawRecord values;
    // Reads the current record's fields as strings in the same order that SetValues writes them.
    for (int f = 0; f < kRegFieldCount; ++f) values[f] = e.Fields[f]->AsString();
    return values;
}

// Fails with the actual and expected counts and the `when` text, for example "after an append".
void CountOrFail(TdxMemData* table, size_t expected, const char* when) {
    if (static_cast<size_t>(table->RecordCount()) != expected)
        Fail(std::string("the table holds ") + std::to_string(table->RecordCount()) + " records " +
             when + ", not " + std::to_string(expected));
}

void AppendEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    size_t i = 0;
    for (auto _ : state) {
        // Samples holds at most 4096 records; the index wraps around, so long runs reuse them.
        const RawRecord& values = c.Samples[i++ % c.Samples.size()];
        Timed(state, [&] {
            e.Table->Append();
            SetValues(e, values);
            e.Table->Post();
        });
        // Only the first iteration is checked: the count must be N+1 and the current record must
        // read back the values just set.
        if (i == 1) {
            CountOrFail(e.Table, c.N + 1, "after an append");
            if (GetValues(e) != values) Fail("the appended record reads back other values");
        }
        // Untimed undo: the record current after the post is deleted, so each iteration starts
        // from N records.
        e.Table->Delete();
    }
    CountOrFail(e.Table, c.N, "after the appends were deleted");
}

void AppendSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    size_t i = 0;
    for (auto _ : state) {
        const RawRecord& values = c.Samples[i++ % c.Samples.size()];
        int64_t rowid = 0;
        // Insert returns the new rowid, which the untimed Delete uses to undo the append.
        Timed(state, [&] { rowid = s.Insert(values); });
        s.Delete(rowid);
    }
}

void AppendRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    size_t i = 0;
    for (auto _ : state) {
        const RawRecord& values = c.Samples[i++ % c.Samples.size()];
        Timed(state, [&] { r.Rows.push_back(values); });
        // pop_back removes the row just pushed, keeping the table at N rows.
        r.Rows.pop_back();
    }
}

void InsertMiddleEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    // RecNo is 1-based: N=1000 gives 500, and N=1 gives 1 through the max, so the position is
    // never 0.
    const int middle = static_cast<int>(std::max<size_t>(c.N / 2, 1));
    size_t i = 0;
    for (auto _ : state) {
        const RawRecord& values = c.Samples[i++ % c.Samples.size()];
        // Positioning is untimed; Insert places the new record at the current position.
        e.Table->SetRecNo(middle);
        Timed(state, [&] {
            e.Table->Insert();
            SetValues(e, values);
            e.Table->Post();
        });
        if (i == 1) {
            CountOrFail(e.Table, c.N + 1, "after an insert");
            // The inserted record must take the record number of the position it was inserted at.
            if (e.Table->RecNo() != middle) Fail("the inserted record is not in the middle");
        }
        e.Table->Delete();
    }
    CountOrFail(e.Table, c.N, "after the inserts were deleted");
}

// Uses the same insert-and-delete loop as AppendSqlite.
void InsertMiddleSqlite(benchmark::State& state) {
    // SQLite keeps no physical order of its own: a new row is a plain insert.
    AppendSqlite(state);
}

void InsertMiddleRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    // A 0-based index: N=1000 inserts before row 500; N=1 inserts at the front.
    const size_t middle = c.N / 2;
    size_t i = 0;
    for (auto _ : state) {
        const RawRecord& values = c.Samples[i++ % c.Samples.size()];
        Timed(state, [&] { r.Rows.insert(r.Rows.begin() + static_cast<ptrdiff_t>(middle), values); });
        // Erasing at the same index removes the row just inserted.
        r.Rows.erase(r.Rows.begin() + static_cast<ptrdiff_t>(middle));
    }
}

void DeleteEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    size_t i = 0;
    for (auto _ : state) {
        // Positions are 0-based, so 1 is added to get the 1-based RecNo.
        const int recNo = static_cast<int>(c.Keys.Positions[i++ % c.Keys.Positions.size()]) + 1;
        e.Table->SetRecNo(recNo);
        // The values are read untimed before the delete so that the record can be rebuilt
        // afterwards.
        RawRecord values = GetValues(e);
        Timed(state, [&] { e.Table->Delete(); });
        if (i == 1) CountOrFail(e.Table, c.N - 1, "after a delete");
        // Put the record back where it was.
        if (recNo <= e.Table->RecordCount()) {
            e.Table->SetRecNo(recNo);
            e.Table->Insert();
        } else {
            e.Table->Append();
        }
        SetValues(e, values);
        e.Table->Post();
    }
    CountOrFail(e.Table, c.N, "after the deleted records were put back");
}

void DeleteSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    size_t i = 0;
    for (auto _ : state) {
        // Position p is taken as rowid p+1, and the row is put back under that same rowid.
        int64_t rowid = c.Keys.Positions[i++ % c.Keys.Positions.size()] + 1;
        RawRecord values = s.Row(rowid);
        Timed(state, [&] { s.Delete(rowid); });
        s.Insert(values, rowid);
    }
    if (static_cast<size_t>(s.Count()) != c.N) Fail("SQLite lost rows");
}

void DeleteRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    size_t i = 0;
    for (auto _ : state) {
        auto at = r.Rows.begin() + c.Keys.Positions[i++ % c.Keys.Positions.size()];
        // The record is moved out before the erase, and its values are inserted back at the
        // iterator erase returns, which is the same slot.
        RawRecord values = std::move(*at);
        Timed(state, [&] { at = r.Rows.erase(at); });
        r.Rows.insert(at, std::move(values));
    }
}

// One by one, a tenth of the table's size (100,000 at a million records) new records go
// into the table sorted on Surname, each with its own post; the whole run is one
// iteration. The table is made again afterwards.
size_t SortedInsertCount(const Context& c) { return std::max<size_t>(std::min<size_t>(c.N / 10, 100000), 1); }

void InsertSortedEngine(benchmark::State& state) {
    Context& c = Ctx();
    const size_t count = SortedInsertCount(c);
    for (auto _ : state) {
        // The table is dropped at the end of each iteration, so this loads it from the file and
        // sorts it on Surname again, outside the timed part.
        EngineTable& e = Engine(Kind::Plain, "Surname");
        Timed(state, [&] {
            for (size_t i = 0; i < count; ++i) {
                e.Table->Append();
                SetValues(e, c.Samples[i % c.Samples.size()]);
                e.Table->Post();
            }
        });
        // The table must now hold N plus the inserted records; DropEngine then discards it instead
        // of deleting them one by one.
        CountOrFail(e.Table, c.N + count, "after the sorted inserts");
        DropEngine();
    }
}

void InsertSortedSqlite(benchmark::State& state) {
    Context& c = Ctx();
    const size_t count = SortedInsertCount(c);
    // The second argument asks for the Surname index, so every insert also keeps that index
    // ordered.
    SqliteTable& s = Sqlite(Kind::Plain, true);
    std::vector<int64_t> rowids;
    for (auto _ : state) {
        rowids.clear();
        Timed(state, [&] {
            for (size_t i = 0; i < count; ++i) rowids.push_back(s.Insert(c.Samples[i % c.Samples.size()]));
        });
        // The rowids collected in the timed part are deleted untimed, bringing the table back to N
        // rows.
        for (int64_t rowid : rowids) s.Delete(rowid);
    }
    if (static_cast<size_t>(s.Count()) != c.N) Fail("SQLite lost rows");
}

void InsertSortedRaw(benchmark::State& state) {
    // The floor of an ordered table: a balanced tree of the surnames.
    Context& c = Ctx();
    const size_t count = SortedInsertCount(c);
    RawTable& r = Raw(Kind::Plain);
    for (auto _ : state) {
        std::multimap<std::string, uint32_t> order;
        // The tree of existing surnames is built untimed in every iteration, so each timed run
        // inserts into a tree of N entries.
        for (size_t i = 0; i < r.Rows.size(); ++i) order.emplace(r.Rows[i][kSurname], static_cast<uint32_t>(i));
        Timed(state, [&] {
            for (size_t i = 0; i < count; ++i)
                order.emplace(c.Samples[i % c.Samples.size()][kSurname], static_cast<uint32_t>(c.N + i));
        });
        // A multimap keeps duplicate surnames, so its size must be exactly N plus the inserted
        // count.
        if (order.size() != c.N + count) Fail("the raw order lost entries");
    }
}

// --- Filtering ----------------------------------------------------------------------

void FilterEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    // The handler reads the ProductID field of the record the table is testing.
    TStringField* product = e.Fields[kProductID];
    // Builds a filter handler that accepts a record when its ProductID equals `wanted`; the string
    // is captured by value and outlives the call.
    auto accepting = [product](std::string wanted) {
        return [product, wanted](TDataSet*, bool& accept) { accept = product->AsString() == wanted; };
    };
    TFilterRecordEvent a = accepting(kFilterProductA), b = accepting(kFilterProductB);
    bool flip = false;
    for (auto _ : state) {
        // Alternating between the A and B handlers makes every assignment a change of filter.
        e.Table->SetOnFilterRecord(flip ? b : a);
        flip = !flip;
    }
    e.Table->SetOnFilterRecord(a);
    // With handler A in place the visible count must equal CountA, counted from the generated
    // records.
    size_t visible = static_cast<size_t>(e.Table->RecordCount());
    // The filter is removed so that later workloads see every record.
    e.Table->SetOnFilterRecord(nullptr);
    if (visible != c.CountA)
        Fail("the filter shows " + std::to_string(visible) + " records, not " + std::to_string(c.CountA));
}

void FilterSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    std::vector<int64_t> rowids;
    bool flip = false;
    for (auto _ : state) {
        // SelectProduct fills the rowids of the matching rows, and its return value is compared
        // with CountA after the loop.
        s.SelectProduct(flip ? kFilterProductB : kFilterProductA, rowids);
        flip = !flip;
    }
    if (s.SelectProduct(kFilterProductA, rowids) != c.CountA) Fail("SQLite selects the wrong rows");
}

void FilterRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain);
    std::vector<uint32_t> visible;
    bool flip = false;
    for (auto _ : state) {
        const std::string wanted = flip ? kFilterProductB : kFilterProductA;
        visible.clear();
        for (size_t i = 0; i < r.Rows.size(); ++i)
            if (r.Rows[i][kProductID] == wanted) visible.push_back(static_cast<uint32_t>(i + 1));
        // DoNotOptimize keeps the compiler from dropping the scan whose result is never read.
        benchmark::DoNotOptimize(visible.data());
        flip = !flip;
    }
    (void)c;
}

// --- Sorting ------------------------------------------------------------------------

template <typename Read>
void SortedOrFail(TdxMemData* table, Read read) {
    // The first stretch of records and the last must follow one another in order.
    table->First();
    // The first record is compared with itself, then each of the first 2000 records with the one
    // before; the middle of a large table is not checked.
    auto previous = read();
    for (int i = 0; i < 2000 && !table->Eof(); ++i, table->Next()) {
        auto value = read();
        if (value < previous) Fail("the records are not in order after the sort");
        previous = value;
    }
    table->Last();
    // The last record is compared only with the last one checked; on a table of 2000 records or
    // fewer that is the same record.
    if (read() < previous) Fail("the last record is out of order after the sort");
}

void SortSurnameEngine(benchmark::State& state) {
    // Null accepts the table in whatever order it is in, since each iteration sets the order
    // itself.
    EngineTable& e = Engine(Kind::Plain, nullptr);
    for (auto _ : state) {
        // Untimed, so the timed sort on Surname always starts from the RegKey order.
        e.Table->SetSortedField("RegKey");  // an order unrelated to the surnames
        Timed(state, [&] { e.Table->SetSortedField("Surname"); });
    }
    // The sort was set directly on the table rather than through Engine, so the physical-order
    // flag is set here to make a later request for file order reload the table.
    Ctx().EngineSorted = true;
    TStringField* surname = e.Fields[kSurname];
    SortedOrFail(e.Table, [surname] { return surname->AsString(); });
}

void SortSurnameSqlite(benchmark::State& state) {
    SqliteTable& s = Sqlite(Kind::Plain);
    for (auto _ : state) {
        // Building an index sorts the column; dropping it untimed lets the next iteration build it
        // from nothing.
        Timed(state, [&] { s.CreateIndex("sort_bench", "Surname"); });
        s.DropIndex("sort_bench");
    }
}

void SortSurnameRaw(benchmark::State& state) {
    RawTable& r = Raw(Kind::Plain);
    std::vector<std::string> keys;
    for (auto _ : state) {
        keys.clear();
        // The surnames are copied untimed in every iteration, so each timed sort starts from file
        // order.
        for (const RawRecord& rec : r.Rows) keys.push_back(rec[kSurname]);
        Timed(state, [&] { std::sort(keys.begin(), keys.end()); });
    }
}

void SortIntegerEngine(benchmark::State& state) {
    // The CustomerNo kind comes from the file with the integer column.
    EngineTable& e = Engine(Kind::CustomerNo, nullptr);
    for (auto _ : state) {
        e.Table->SetSortedField("RegKey");
        Timed(state, [&] { e.Table->SetSortedField("CustomerNo"); });
    }
    Ctx().EngineSorted = true;
    TIntegerField* number = e.CustomerNo;
    // Integers compare numerically here, so the order check does not depend on string order.
    SortedOrFail(e.Table, [number] { return number->AsInteger(); });
}

void SortIntegerSqlite(benchmark::State& state) {
    SqliteTable& s = Sqlite(Kind::CustomerNo);
    for (auto _ : state) {
        Timed(state, [&] { s.CreateIndex("sort_bench", "CustomerNo"); });
        s.DropIndex("sort_bench");
    }
}

void SortIntegerRaw(benchmark::State& state) {
    RawTable& r = Raw(Kind::CustomerNo);
    std::vector<int32_t> keys;
    for (auto _ : state) {
        // Copied from the loaded numbers untimed, so each sort starts unsorted.
        keys = r.CustomerNos;
        Timed(state, [&] { std::sort(keys.begin(), keys.end()); });
    }
}

// --- Searching ----------------------------------------------------------------------

void LocateSortedEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "Surname");
    size_t i = 0, found = 0;
    // Locate returns whether it found the key; every key was drawn from the data, so all must be
    // found.
    for (auto _ : state) found += e.Table->Locate("Surname", c.SurnameKeys[i++ % c.SurnameKeys.size()], {});
    // i is the iteration count, so i - found is the number of misses.
    if (found != i) Fail("Locate missed " + std::to_string(i - found) + " present surnames");
}

void LocateSortedSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain, true);
    size_t i = 0, found = 0;
    // FindSurname returning non-zero counts as a hit; the surname index was requested above.
    for (auto _ : state) found += s.FindSurname(c.Keys.Surnames[i++ % c.Keys.Surnames.size()]) != 0;
    if (found != i) Fail("SQLite missed present surnames");
}

void LocateSortedRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain, true);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string& key = c.Keys.Surnames[i++ % c.Keys.Surnames.size()];
        // The rows are sorted on Surname, so lower_bound finds the first row not less than the
        // key; it is a hit only when that row's surname equals the key.
        auto at = std::lower_bound(r.Rows.begin(), r.Rows.end(), key,
                                   [](const RawRecord& rec, const std::string& k) { return rec[kSurname] < k; });
        found += at != r.Rows.end() && (*at)[kSurname] == key;
    }
    if (found != i) Fail("the raw search missed present surnames");
}

// The rows a list shows around the found record: a data link asks for this many buffers.
constexpr int kListRows = 25;

// Locate on the sort field while a list of kListRows rows watches the table, as in the
// window: the framework fetches a buffer for every row around the record found.
void LocateListedEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "Surname");
    // The source and link live on the stack for this workload only, attaching a watcher to the
    // table for the duration of the loop.
    TDataSource source(nullptr);
    source.SetDataSet(e.Table);
    TDataLink list;
    list.SetDataSource(&source);
    list.SetBufferCount(kListRows);
    size_t i = 0, found = 0;
    for (auto _ : state) found += e.Table->Locate("Surname", c.SurnameKeys[i++ % c.SurnameKeys.size()], {});
    // The link is detached before the check, so a failure is thrown with the table no longer
    // linked.
    list.SetDataSource(nullptr);
    if (found != i) Fail("Locate missed " + std::to_string(i - found) + " present surnames");
}

void LocateListedSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain, true);
    std::vector<RawRecord> rows;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string& key = c.Keys.Surnames[i++ % c.Keys.Surnames.size()];
        // A hit needs at least one row back, and its first row must carry the searched surname.
        found += s.ReadSurnamePage(key, kListRows, rows) > 0 && rows[0][kSurname] == key;
    }
    if (found != i) Fail("SQLite missed present surnames");
}

void LocatePartialEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "Surname");
    size_t i = 0, found = 0;
    for (auto _ : state)
        found += e.Table->Locate("EmailAddress", c.PrefixKeys[i++ % c.PrefixKeys.size()], {loPartialKey});
    if (found != i) Fail("Locate missed " + std::to_string(i - found) + " present address prefixes");
}

void LocatePartialSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain, true);
    size_t i = 0, found = 0;
    for (auto _ : state)
        found += s.FindEmailPrefix(c.Keys.EmailPrefixes[i++ % c.Keys.EmailPrefixes.size()]) != 0;
    if (found != i) Fail("SQLite missed present address prefixes");
}

void LocatePartialRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain, true);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string& key = c.Keys.EmailPrefixes[i++ % c.Keys.EmailPrefixes.size()];
        for (const RawRecord& rec : r.Rows)
            if (rec[kEmailAddress].compare(0, key.size(), key) == 0) {
                ++found;
                break;
            }
    }
    if (found != i) Fail("the raw scan missed present address prefixes");
}

void LookupEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "Surname");
    size_t i = 0, wrong = 0;
    for (auto _ : state) {
        size_t k = i++ % c.RegKeyKeys.size();
        // Finds a record whose RegKey matches and returns its EmailAddress, or null when there is
        // none; a null counts as wrong.
        Variant v = e.Table->Lookup("RegKey", c.RegKeyKeys[k], "EmailAddress");
        wrong += v.IsNull() || v.AsString() != c.ExpectedEmails[k];
    }
    if (wrong) Fail("Lookup gave " + std::to_string(wrong) + " wrong addresses");
}

void LookupSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain, true);
    size_t i = 0, wrong = 0;
    for (auto _ : state) {
        // Keys.RegKeys and RegKeyKeys share their order, so k indexes ExpectedEmails for both.
        size_t k = i++ % c.Keys.RegKeys.size();
        wrong += s.LookupEmailByRegKey(c.Keys.RegKeys[k]) != c.ExpectedEmails[k];
    }
    if (wrong) Fail("SQLite gave wrong addresses");
}

void LookupRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain, true);
    size_t i = 0, wrong = 0;
    for (auto _ : state) {
        size_t k = i++ % c.Keys.RegKeys.size();
        const std::string& key = c.Keys.RegKeys[k];
        // Stays empty when no row has the key, which then counts as wrong.
        std::string result;
        for (const RawRecord& rec : r.Rows)
            if (rec[kRegKey] == key) {
                result = rec[kEmailAddress];
                break;
            }
        wrong += result != c.ExpectedEmails[k];
    }
    if (wrong) Fail("the raw scan gave wrong addresses");
}

void EditRepositionEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "Surname");
    TStringField* surname = e.Fields[kSurname];
    size_t i = 0;
    for (auto _ : state) {
        // The record and the new surname are chosen independently: the position by i, the surname
        // by (i*7919+13) modulo the count. With 1000 surnames, i = 0, 1, 2 give 13, 932 and 851.
        const int recNo = static_cast<int>(c.Keys.Positions[i % c.Keys.Positions.size()]) + 1;
        const std::string& value = c.Keys.Surnames[(i * 7919 + 13) % c.Keys.Surnames.size()];
        ++i;
        e.Table->SetRecNo(recNo);
        // The old surname is saved untimed to restore the record after the measurement.
        std::string old = surname->AsString();
        Timed(state, [&] {
            e.Table->Edit();
            surname->SetAsString(value);
            e.Table->Post();
        });
        // After the post the edited record must still be current, wherever the new surname placed
        // it.
        if (surname->AsString() != value) Fail("the edited record is not current after the post");
        // On the first iteration only, the neighbours are checked: the prior surname must not be
        // greater and the next must not be smaller. The cursor is stepped back afterwards.
        if (i == 1) {
            int at = e.Table->RecNo();
            if (at > 1) {
                e.Table->Prior();
                if (value < surname->AsString()) Fail("the edited record stands after a greater surname");
                e.Table->Next();
            }
            if (at < e.Table->RecordCount()) {
                e.Table->Next();
                if (surname->AsString() < value) Fail("the edited record stands before a smaller surname");
                e.Table->Prior();
            }
            if (surname->AsString() != value) Fail("lost the edited record");
        }
        // Untimed restore, which moves the record back to its old place in the order.
        e.Table->Edit();
        surname->SetAsString(old);
        e.Table->Post();
    }
}

void EditRepositionSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain, true);
    size_t i = 0;
    for (auto _ : state) {
        int64_t rowid = c.Keys.Positions[i % c.Keys.Positions.size()] + 1;
        const std::string& value = c.Keys.Surnames[(i * 7919 + 13) % c.Keys.Surnames.size()];
        ++i;
        // The old surname is read untimed and written back after the timed update.
        std::string old = s.Row(rowid)[kSurname];
        Timed(state, [&] { s.SetSurname(rowid, value); });
        s.SetSurname(rowid, old);
    }
}

void EditRepositionRaw(benchmark::State& state) {
    Context& c = Ctx();
    RawTable& r = Raw(Kind::Plain, true);
    // Sets a row's surname and moves the row to its place in the order, returning its new index.
    // With surnames A C E G, from 0 and D, lower_bound gives index 2; since 2 > 0, rotating [0,2)
    // gives C D E G and returns 1. From 3 with B, lower_bound gives 1; rotating [1,4) gives A B C
    // E and returns 1.
    auto move = [&r](size_t from, const std::string& value) {
        r.Rows[from][kSurname] = value;
        auto at = r.Rows.begin() + static_cast<ptrdiff_t>(from);
        auto to = std::lower_bound(r.Rows.begin(), r.Rows.end(), value,
                                   [](const RawRecord& rec, const std::string& k) { return rec[kSurname] < k; });
        if (to > at)
            std::rotate(at, at + 1, to);
        else
            std::rotate(to, at, at + 1);
        // When the row moves forward, the elements between it and `to` shift left by one, so it
        // lands at to-1; when it moves back, it lands at `to`.
        return static_cast<size_t>((to > at ? to - 1 : to) - r.Rows.begin());
    };
    size_t i = 0;
    for (auto _ : state) {
        size_t from = c.Keys.Positions[i % c.Keys.Positions.size()];
        const std::string& value = c.Keys.Surnames[(i * 7919 + 13) % c.Keys.Surnames.size()];
        ++i;
        std::string old = r.Rows[from][kSurname];
        size_t to = 0;
        Timed(state, [&] { to = move(from, value); });
        // Untimed: the row is moved back from its new index with its old surname.
        move(to, old);
    }
}

// --- Indexes ------------------------------------------------------------------------

// An index on Surname built on the table in file order, against SQLite's CREATE INDEX
// and a sort of the record numbers by surname; the memory the index keeps goes into the
// results beside it.
void IndexBuildEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    for (auto _ : state) {
        // The heap difference around AddIndex, divided by N, is recorded as bytes per record; for
        // example 8,000,000 bytes at N=1,000,000 gives 8.0.
        const int64_t before = HeapInUse();
        Timed(state, [&] { e.Table->AddIndex("bench_surname", "Surname"); });
        Record("index_memory", c.N, Impl::Engine, static_cast<double>(HeapInUse() - before) / static_cast<double>(c.N));
        // Deleting the index untimed lets every iteration build it from nothing; the recorded
        // figure is that of the last iteration.
        e.Table->DeleteIndex("bench_surname");
    }
}

void IndexBuildSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    for (auto _ : state) {
        // MemoryUsed is a static on SqliteTable, read on either side of CREATE INDEX.
        const int64_t before = SqliteTable::MemoryUsed();
        Timed(state, [&] { s.CreateIndex("build_bench", "Surname"); });
        Record("index_memory", c.N, Impl::Sqlite,
               static_cast<double>(SqliteTable::MemoryUsed() - before) / static_cast<double>(c.N));
        s.DropIndex("build_bench");
    }
}

void IndexBuildRaw(benchmark::State& state) {
    RawTable& r = Raw(Kind::Plain);
    std::vector<uint32_t> order(r.Rows.size());
    for (auto _ : state) {
        // The order is reset to identity untimed, so every sort starts from file order.
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        Timed(state, [&] {
            std::sort(order.begin(), order.end(),
                      [&](uint32_t a, uint32_t b) { return r.Rows[a][kSurname] < r.Rows[b][kSurname]; });
        });
    }
}

// The three indexed fields of the post: each index on one of them.
constexpr RegField kIndexedFields[] = {kFirstName, kSurname, kEmailAddress};

// Removes the workload's indexes however it ends, so that the next workloads find the
// table as they expect.
struct IndexesOnEngine {
    explicit IndexesOnEngine(EngineTable& e) : Table(e.Table) {
        for (RegField f : kIndexedFields) Table->AddIndex(std::string("bench_") + kRegFieldNames[f], kRegFieldNames[f]);
    }
    ~IndexesOnEngine() {
        try {
            Table->SetIndexName("");
            for (RegField f : kIndexedFields) Table->DeleteIndex(std::string("bench_") + kRegFieldNames[f]);
        } catch (const std::exception&) {
            DropEngine();  // a failed workload left it in the middle of something
        }
    }
    TdxMemData* Table;
};

// A post that changes FirstName, Surname and EmailAddress of a record with an index on
// each of them, the Surname index active (the record moves in every index), against one
// UPDATE of the three columns with an index on each.
void IndexPostEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    IndexesOnEngine indexes(e);
    // With Surname active, a changed surname moves the record in the active order as well as in
    // the other two indexes.
    e.Table->SetIndexName("bench_Surname");
    size_t i = 0;
    for (auto _ : state) {
        const int recNo = static_cast<int>(c.Keys.Positions[i % c.Keys.Positions.size()]) + 1;
        // The sample index is scattered with the same (i*7919+13) formula as in edit_reposition.
        const RawRecord& sample = c.Samples[(i * 7919 + 13) % c.Samples.size()];
        ++i;
        e.Table->SetRecNo(recNo);
        // The whole record is read untimed, but only the three indexed fields are written back
        // afterwards.
        const RawRecord old = GetValues(e);
        Timed(state, [&] {
            e.Table->Edit();
            for (RegField f : kIndexedFields) e.Fields[f]->SetAsString(sample[f]);
            e.Table->Post();
        });
        // The edited record must be current after the post, read through its new surname.
        if (e.Fields[kSurname]->AsString() != sample[kSurname]) Fail("the edited record is not current after the post");
        e.Table->Edit();
        for (RegField f : kIndexedFields) e.Fields[f]->SetAsString(old[f]);
        e.Table->Post();
    }
}

void IndexPostSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Plain);
    // One index per changed column, created once before the loop and dropped after it.
    for (RegField f : kIndexedFields) s.CreateIndex(std::string("post_") + kRegFieldNames[f], kRegFieldNames[f]);
    size_t i = 0;
    for (auto _ : state) {
        const int64_t rowid = c.Keys.Positions[i % c.Keys.Positions.size()] + 1;
        const RawRecord& sample = c.Samples[(i * 7919 + 13) % c.Samples.size()];
        ++i;
        const RawRecord old = s.Row(rowid);
        // SetNames writes the three columns in one call; the next line restores the old values
        // untimed.
        Timed(state, [&] { s.SetNames(rowid, sample[kFirstName], sample[kSurname], sample[kEmailAddress]); });
        s.SetNames(rowid, old[kFirstName], old[kSurname], old[kEmailAddress]);
    }
    for (RegField f : kIndexedFields) s.DropIndex(std::string("post_") + kRegFieldNames[f]);
}

// The active index switched between two of three, the cursor on a record in the middle.
void IndexSwitchEngine(benchmark::State& state) {
    Context& c = Ctx();
    EngineTable& e = Engine(Kind::Plain, "");
    IndexesOnEngine indexes(e);
    e.Table->SetIndexName("bench_Surname");
    // The cursor is placed at the middle record in Surname order, and its RegKey identifies it
    // through the switches.
    e.Table->SetRecNo(static_cast<int>(std::max<size_t>(c.N / 2, 1)));
    const std::string current = e.Fields[kRegKey]->AsString();
    bool flip = false;
    for (auto _ : state) {
        // The first switch goes to EmailAddress, and from then on the two alternate.
        e.Table->SetIndexName(flip ? "bench_Surname" : "bench_EmailAddress");
        flip = !flip;
    }
    // After any number of switches the same record must still be current.
    if (e.Fields[kRegKey]->AsString() != current) Fail("the switch lost the current record");
}

// --- Blobs --------------------------------------------------------------------------

const std::string& Licence() {
    // Built on the first call and kept for the rest of the run; C++ makes this function-local
    // static initialization happen once.
    static const std::string blob = LicenceBlob();
    return blob;
}

void WriteLicence(EngineTable& e) {
    // The current record goes into edit state, the blob stream is written, and the record is
    // posted.
    e.Table->Edit();
    {
        // The block ends the stream's life before Post is called.
        std::unique_ptr<TStream> stream = e.Table->CreateBlobStream(e.Licence, bmWrite);
        if (!stream) Fail("no blob stream");
        stream->WriteBuffer(Licence().data(), static_cast<int32_t>(Licence().size()));
    }
    e.Table->Post();
}

std::string ReadLicence(EngineTable& e, std::string& into) {
    std::unique_ptr<TStream> stream = e.Table->CreateBlobStream(e.Licence, bmRead);
    if (!stream) Fail("no blob stream");
    // Sized from the stream, so the string ends up exactly the stored length.
    into.resize(static_cast<size_t>(stream->Size()));
    stream->ReadBuffer(into.data(), static_cast<int32_t>(into.size()));
    // Returns a copy of `into`, which also keeps the bytes read for reuse by the caller.
    return into;
}

EngineTable& LicenceTable() {
    Context& c = Ctx();
    // File order, and the Licence flag given to MakeEngineTable provides the Licence field.
    EngineTable& e = Engine(Kind::Licence, "");
    // The middle record (at least 1) is the one every blob read and write uses.
    e.Table->SetRecNo(static_cast<int>(std::max<size_t>(c.N / 2, 1)));
    return e;
}

void BlobWriteEngine(benchmark::State& state) {
    EngineTable& e = LicenceTable();
    // Each iteration edits, writes and posts the same record, overwriting the previous blob.
    for (auto _ : state) WriteLicence(e);
    std::string back;
    if (ReadLicence(e, back) != Licence()) Fail("the blob reads back other bytes");
}

void BlobReadEngine(benchmark::State& state) {
    EngineTable& e = LicenceTable();
    // Written once, untimed, so that every read returns the whole blob.
    WriteLicence(e);
    std::string back;
    for (auto _ : state) {
        ReadLicence(e, back);
        benchmark::DoNotOptimize(back.data());
    }
    if (back != Licence()) Fail("the blob reads back other bytes");
}

void BlobWriteSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Licence);
    // Taken as the rowid of the middle row, at least 1.
    int64_t rowid = static_cast<int64_t>(std::max<size_t>(c.N / 2, 1));
    for (auto _ : state) s.WriteLicence(rowid, Licence());
    std::string back;
    s.ReadLicence(rowid, back);
    if (back != Licence()) Fail("SQLite reads back other bytes");
}

void BlobReadSqlite(benchmark::State& state) {
    Context& c = Ctx();
    SqliteTable& s = Sqlite(Kind::Licence);
    int64_t rowid = static_cast<int64_t>(std::max<size_t>(c.N / 2, 1));
    s.WriteLicence(rowid, Licence());
    std::string back;
    for (auto _ : state) {
        s.ReadLicence(rowid, back);
        benchmark::DoNotOptimize(back.data());
    }
    if (back != Licence()) Fail("SQLite reads back other bytes");
}

void BlobWriteRaw(benchmark::State& state) {
    Context& c = Ctx();
    // Called for its side effect of a Licence-kind raw table, which sizes RawBlobs to the row
    // count.
    Raw(Kind::Licence);
    // A 0-based index into RawBlobs, the middle slot; the reference stays valid while the vector
    // is not resized.
    auto& slot = c.RawBlobs[c.N / 2];
    for (auto _ : state) {
        // Each iteration copies the blob into a new string and releases the one before.
        slot = std::make_shared<const std::string>(Licence());
        benchmark::DoNotOptimize(slot.get());
    }
}

void BlobReadRaw(benchmark::State& state) {
    Context& c = Ctx();
    Raw(Kind::Licence);
    auto& slot = c.RawBlobs[c.N / 2];
    // The slot is filled once before the loop; each iteration copies its bytes out.
    slot = std::make_shared<const std::string>(Licence());
    std::string back;
    for (auto _ : state) {
        back.resize(slot->size());
        std::memcpy(back.data(), slot->data(), slot->size());
        benchmark::DoNotOptimize(back.data());
    }
}

}  // namespace

const std::vector<Workload>& Workloads() {
    // Each entry gives the id, title, a flag, and the engine, SQLite and raw functions. The flag
    // is true for exactly the workloads whose functions time themselves through Timed. A nullptr
    // marks an implementation the workload does not have.
    static const std::vector<Workload> list = {
        {"load", "Load the data file", true, LoadEngine, LoadSqlite, LoadRaw},
        {"save", "Save the data file", false, SaveEngine, SaveSqlite, SaveRaw},
        {"save_crash_safe", "Save, against a crash-safe raw save", false, SaveEngine, SaveSqlite,
         SaveCrashSafeRaw},
        {"append", "Append a record", true, AppendEngine, AppendSqlite, AppendRaw},
        {"insert", "Insert in the middle", true, InsertMiddleEngine, InsertMiddleSqlite, InsertMiddleRaw},
        {"delete", "Delete a record", true, DeleteEngine, DeleteSqlite, DeleteRaw},
        {"insert_sorted", "Inserts one by one into the sorted table, a tenth of its size", true, InsertSortedEngine,
         InsertSortedSqlite, InsertSortedRaw},
        {"filter", "Filter rebuild, handler reads ProductID", false, FilterEngine, FilterSqlite, FilterRaw},
        {"sort_surname", "Full re-sort on Surname", true, SortSurnameEngine, SortSurnameSqlite, SortSurnameRaw},
        {"locate_sorted", "Locate on the sort field", false, LocateSortedEngine, LocateSortedSqlite, LocateSortedRaw},
        {"locate_listed", "Locate on the sort field, a list of 25 rows watching", false, LocateListedEngine,
         LocateListedSqlite, nullptr},
        {"locate_partial", "Locate off it, partial key", false, LocatePartialEngine, LocatePartialSqlite,
         LocatePartialRaw},
        {"lookup", "Lookup RegKey -> EmailAddress", false, LookupEngine, LookupSqlite, LookupRaw},
        {"edit_reposition", "Edit Surname with reposition", true, EditRepositionEngine, EditRepositionSqlite,
         EditRepositionRaw},
        {"sort_integer", "Full re-sort on an integer field", true, SortIntegerEngine, SortIntegerSqlite,
         SortIntegerRaw},
        {"index_build", "Build an index on Surname", true, IndexBuildEngine, IndexBuildSqlite, IndexBuildRaw},
        {"index_post", "Post of three fields, an index on each", true, IndexPostEngine, IndexPostSqlite, nullptr},
        {"index_switch", "Switch the active index", false, IndexSwitchEngine, nullptr, nullptr},
        {"blob_write", "Blob write through a stream, 4 KB", false, BlobWriteEngine, BlobWriteSqlite,
         BlobWriteRaw},
        {"blob_read", "Blob read through a stream, 4 KB", false, BlobReadEngine, BlobReadSqlite, BlobReadRaw},
    };
    return list;
}

// Holds the values booked through Record, such as index_memory.
const std::vector<ExtraResult>& ExtraResults() { return gExtraResults; }

// Affects only measurements taken after the call, through Now.
void SetProcessorTime(bool value) { gProcessorTime = value; }
bool ProcessorTime() { return gProcessorTime; }

// Takes effect for the next context SelectRecordCount builds; a context that already exists keeps
// its paths.
void SetDataDirectory(const std::string& directory) { gDataDirectory = directory; }
const std::string& DataDirectory() { return gDataDirectory; }

void SelectRecordCount(size_t count) {
    // The same count keeps the context and every loaded table, so consecutive workloads at one
    // size reuse them.
    if (gContext && gContext->N == count) return;
    // The old context and its tables are freed before the new data is built.
    gContext.reset();
    auto c = std::make_unique<Context>();
    c->N = count;
    // Two files per count, the second with the CustomerNo column; their paths come from
    // EnsureRegistrationFile.
    c->File = EnsureRegistrationFile(gDataDirectory, count, false);
    c->FileCustomerNo = EnsureRegistrationFile(gDataDirectory, count, true);
    c->Output = gDataDirectory + "/saved-" + std::to_string(count) + ".dat";

    // The records are generated here to draw the keys and expected answers matching the files.
    std::vector<Registration> records = GenerateRegistrations(count);
    c->Keys = DrawWorkloadKeys(records);
    for (const std::string& s : c->Keys.Surnames) c->SurnameKeys.emplace_back(s);
    for (const std::string& s : c->Keys.EmailPrefixes) c->PrefixKeys.emplace_back(s);
    std::unordered_map<std::string, const std::string*> firstEmail;
    // Walking backwards makes earlier records overwrite later ones, so each RegKey maps to the
    // address of its first record. If records 3 and 7 share a key, 7 is stored first and 3
    // replaces it.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        firstEmail[it->Values[kRegKey]] = &it->Values[kEmailAddress];
    for (const std::string& s : c->Keys.RegKeys) {
        c->RegKeyKeys.emplace_back(s);
        // at() throws for a key that has no record, and RunWorkload reports that as a skipped run.
        c->ExpectedEmails.push_back(*firstEmail.at(s));
    }
    // The first records, at most 4096, serve as values for new and edited records.
    for (size_t i = 0; i < std::min<size_t>(records.size(), 4096); ++i) c->Samples.push_back(records[i].Values);
    for (const Registration& r : records) {
        // A bool adds as 0 or 1, so these count the records of each filter product.
        c->CountA += r.Values[kProductID] == kFilterProductA;
        c->CountB += r.Values[kProductID] == kFilterProductB;
    }
    gContext = std::move(c);
}

// Frees all loaded tables but keeps the keys, samples and counts. The sort and index flags are
// reset when a table is next loaded.
void ReleaseTables() {
    if (!gContext) return;
    gContext->Engine.reset();
    gContext->Sqlite.reset();
    gContext->Raw.reset();
    gContext->RawBlobs.clear();
    // None forces every implementation to load afresh on its next request.
    gContext->EngineKind = gContext->SqliteKind = gContext->RawKind = Kind::None;
}

void RunWorkload(benchmark::State& state, size_t count, const Workload& workload, Impl impl) {
    try {
        // Rebuilds the context only when the count differs from the current one.
        SelectRecordCount(count);
        switch (impl) {
            case Impl::Engine: workload.Engine(state); break;
            case Impl::Sqlite: workload.Sqlite(state); break;
            case Impl::Raw: workload.Raw(state); break;
        }
    } catch (const std::exception& e) {
        // The run is marked failed with the exception's text instead of ending the program.
        state.SkipWithError(e.what());
        // The table may be left in the middle of an edit: start the next one afresh.
        if (gContext && impl == Impl::Engine) DropEngine();
        // The SQLite table is discarded in the same way, so the next request loads it again.
        if (gContext && impl == Impl::Sqlite) {
            gContext->Sqlite.reset();
            gContext->SqliteKind = Kind::None;
        }
    }
}

}  // namespace bench
