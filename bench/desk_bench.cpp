// The registration window's desk at work on the benchmark's registrations: a search
// text's filter rebuild, the search as the window runs it for a keystroke, the list's
// page of rows and its first paint, a heading click's sort, and the data file's load at
// start and save at close. The window is the real one, on Qt's offscreen platform, over the
// data file of each record count, three times: on a Windows-1252 table (as the window was
// until its table became UTF-8), on its UTF-8 table over the same Windows-1252 file, and on
// its UTF-8 table over a UTF-8 file that holds names in other scripts.
//
//     quillmar_desk_bench [--sizes=10000,100000,1000000] [--data-dir=DIR]
//                         [benchmark options such as --benchmark_min_time=0.1]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/uRegDB.h"
#include "bench/codepages.h"
#include "bench/registrations.h"
#include "bench/report.h"
#include "store/datafilestore.h"

namespace {

namespace fs = std::filesystem;
using bench::kSides;
using bench::Side;
using bench::SideId;

std::string gDataDirectory = "bench-data";
std::vector<size_t> gSizes = {10000, 100000, 1000000};

// The search texts, taken in turn so that every run is a new search: common name parts
// that match a few per cent of the records each, one of them with a Windows-1252 letter.
const char* const kSearchTexts[] = {"son", "M\xDCLL", "ann", "@web."};

// One window over the data file of `count` records, in a folder of its own.
class Desk {
public:
    Desk(size_t count, Side side) {
        // Absolute: the copy below is made once the window's folder is the current one.
        const fs::path file = fs::absolute(bench::SideFile(gDataDirectory, count, side));
        FFolder = fs::absolute(gDataDirectory) / ("desk-" + std::to_string(count));
        fs::create_directories(FFolder);
        const fs::path data = FFolder / DefaultDataFileName;
        std::error_code ignored;
        fs::remove(data, ignored);
        fs::copy_file(file, data);
        FPrevious = fs::current_path();
        fs::current_path(FFolder);
        Application->CreateForm(FForm);
        if (side == Side::Cp1252) {
            // The same window on a Windows-1252 table: its fields, boxes and search follow
            // the table's code page.
            TdxMemData* table = FForm->dxMemData1;
            table->Close();
            table->SetCodePage(cpWindows1252);
            table->Open();
            table->LoadFromDelimitedFile(data.string());
        }
        FForm->Show();
        QApplication::processEvents();
        // A second copy of the file for the load and save at start and close, with a store
        // of its own.
        FCopy = (FFolder / "copy.dat").string();
        fs::copy_file(file, FCopy);
    }
    const std::string& Copy() const { return FCopy; }
    ~Desk() {
        // The file stays as it was: the benchmark changes nothing worth writing.
        FForm->SetOnCloseQuery(nullptr);
        delete FForm;
        fs::current_path(FPrevious);
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
    TForm1* Form() const { return FForm; }

private:
    fs::path FFolder, FPrevious;
    std::string FCopy;
    TForm1* FForm = nullptr;
};

std::unique_ptr<Desk> gDesk;
size_t gDeskCount = 0;
Side gSide = Side::Utf8, gDeskSide = Side::Utf8;

TForm1* FormFor(size_t count) {
    if (gDeskCount != count || gDeskSide != gSide) {
        gDesk.reset();
        gDesk = std::make_unique<Desk>(count, gSide);
        gDeskCount = count;
        gDeskSide = gSide;
    }
    return gDesk->Form();
}

void EndSearch(TForm1* form) {
    form->SearchEdit->SetText("");
    form->SearchTimer->SetEnabled(false);
    form->Search("");
}

// The table's filter rebuild for a search text: the handler of the window's search asked
// about every record, or, with `stored`, its form that reads the stored values directly.
void RebuildFilter(benchmark::State& state, size_t count, bool stored) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TdxMemData* table = form->dxMemData1;
    TRegistrationSearch search;
    search.SetFields({form->dxMemData1ProductID, form->dxMemData1ProductName, form->dxMemData1FirstName,
                      form->dxMemData1Surname, form->dxMemData1EmailAddress, form->dxMemData1RegKey});
    table->DisableControls();
    size_t turn = 0;
    for (auto _ : state) {
        search.SetText(kSearchTexts[turn++ % std::size(kSearchTexts)]);
        if (stored)
            table->SetOnFilterRecord(search.Handler(), search.StoredFilter());
        else
            table->SetOnFilterRecord(search.Handler());
        benchmark::DoNotOptimize(table->RecordCount());
    }
    table->SetOnFilterRecord(nullptr);
    table->EnableControls();
}

// The first search after the records came in: each record's key is made from its stored
// values (folded once), then the rebuild reads the keys.
void FirstStoredRebuild(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TdxMemData* table = form->dxMemData1;
    table->DisableControls();
    size_t turn = 0;
    for (auto _ : state) {
        TRegistrationSearch search;
        search.SetFields({form->dxMemData1ProductID, form->dxMemData1ProductName, form->dxMemData1FirstName,
                          form->dxMemData1Surname, form->dxMemData1EmailAddress, form->dxMemData1RegKey});
        search.SetText(kSearchTexts[turn++ % std::size(kSearchTexts)]);
        table->SetOnFilterRecord(search.Handler(), search.StoredFilter());
        benchmark::DoNotOptimize(table->RecordCount());
        table->SetOnFilterRecord(nullptr);
        state.counters["key bytes per record"] =
            static_cast<double>(search.KeyBytes()) / static_cast<double>(std::max<size_t>(search.KeyCount(), 1));
    }
    table->EnableControls();
}

void FilterRebuild(benchmark::State& state, size_t count) { RebuildFilter(state, count, false); }
void StoredFilterRebuild(benchmark::State& state, size_t count) { RebuildFilter(state, count, true); }

// A keystroke's search once the typing pauses: the rebuild, the list's rows and the count,
// for texts taken in turn from `texts`.
template <size_t N>
void SearchEach(benchmark::State& state, size_t count, const char* const (&texts)[N]) {
    TForm1* form = FormFor(count);
    size_t turn = 0;
    int64_t matches = 0;
    for (auto _ : state) {
        form->Search(texts[turn++ % N]);
        form->DBGrid1->View()->viewport()->grab();
        matches += form->DBGrid1->RowCount();
    }
    state.counters["matches"] = benchmark::Counter(static_cast<double>(matches) / static_cast<double>(turn));
    EndSearch(form);
}

void WindowSearch(benchmark::State& state, size_t count) { SearchEach(state, count, kSearchTexts); }
// Two words, each to stand in some field.
void TwoWordSearch(benchmark::State& state, size_t count) {
    static const char* const kTwoWords[] = {"ann son", "mü" "ller web", "ma de", "son @web."};
    SearchEach(state, count, kTwoWords);
}

// The first keystroke of a search: one letter, held by a large part of the records.
void FirstLetterSearch(benchmark::State& state, size_t count) {
    static const char* const kLetters[] = {"m", "e", "s", "a"};
    SearchEach(state, count, kLetters);
}

// The next keystroke of a word being typed: a text that holds the one before it, so that
// only the records that held that one are read.
void TypingSearch(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    int64_t matches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form->Search("ma");
        state.ResumeTiming();
        form->Search("mar");
        form->DBGrid1->View()->viewport()->grab();
        matches += form->DBGrid1->RowCount();
    }
    state.counters["matches"] =
        benchmark::Counter(static_cast<double>(matches) / static_cast<double>(state.iterations()));
    EndSearch(form);
}

// The list model's work for a page of rows at a place anywhere in the table: every cell
// of the rows on screen, read afresh.
void GridPage(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TDBGrid* grid = form->DBGrid1;
    QAbstractItemModel* model = grid->Model();
    bench::Random random(42);
    int64_t rows = 0;
    for (auto _ : state) {
        grid->InvalidateRows();
        grid->SetTopRow(static_cast<int>(random.Below(static_cast<uint32_t>(grid->RowCount()))));
        const int top = grid->TopRow();
        const int last = std::min(top + grid->VisibleRowCount(), grid->RowCount());
        for (int row = top; row < last; ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                benchmark::DoNotOptimize(model->data(model->index(row, column)));
        rows += last - top;
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}

// The list's paint of a page it has not read yet, as a scroll to a new place shows it.
void GridPaint(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TDBGrid* grid = form->DBGrid1;
    bench::Random random(7);
    for (auto _ : state) {
        grid->InvalidateRows();
        grid->SetTopRow(static_cast<int>(random.Below(static_cast<uint32_t>(grid->RowCount()))));
        grid->View()->viewport()->grab();
    }
}

// A click on the Surname heading: an index in the language's collation, up and down in
// turn.
void HeadingSort(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TColumn* surname = form->DBGrid1->Columns().Find("Surname");
    for (auto _ : state) {
        form->DBGrid1TitleClick(surname);
        form->DBGrid1->View()->viewport()->grab();
    }
}

// The data file's load at start: the store takes the file's lock and reads it into the
// window's table, the list and boxes following.
void StoreLoad(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    for (auto _ : state) {
        TDataFileStore store(gDesk->Copy());
        store.Open(*form->dxMemData1);
        QApplication::processEvents();
        state.PauseTiming();
        if (static_cast<size_t>(form->dxMemData1->RecordCount()) != count) {
            state.SkipWithError("the load holds the wrong number of records");
            break;
        }
        state.ResumeTiming();
    }
}

// The save at close: the store writes the table over its file, carefully.
void StoreSave(benchmark::State& state, size_t count) {
    TForm1* form = FormFor(count);
    EndSearch(form);
    TDataFileStore store(gDesk->Copy());
    store.Open(*form->dxMemData1);
    for (auto _ : state) store.Close(*form->dxMemData1);
}

struct Workload {
    const char* Id;
    const char* Title;
    void (*Run)(benchmark::State&, size_t);
};

const Workload kWorkloads[] = {
    {"filter", "Search: filter rebuild for a text, six fields", FilterRebuild},
    {"filter_stored", "Search: the same rebuild reading the stored values", StoredFilterRebuild},
    {"filter_first", "Search: the first rebuild, each record's key made", FirstStoredRebuild},
    {"search", "Search in the window: rebuild, list and count", WindowSearch},
    {"words", "Search in the window, two words (\"ann son\", ...)", TwoWordSearch},
    {"letter", "Search in the window, a first letter (\"m\", \"e\", \"s\", \"a\")", FirstLetterSearch},
    {"typing", "Search in the window, next keystroke (\"ma\" to \"mar\")", TypingSearch},
    {"page", "List: the model's work for a page of rows", GridPage},
    {"paint", "List: paint of a page not read yet", GridPaint},
    {"sort", "List: heading click, an index on Surname in the collation", HeadingSort},
    {"load", "Data file: the load at start, through its store", StoreLoad},
    {"save", "Data file: the save at close, through its store", StoreSave},
};

struct Result {
    double Seconds = 0, Processor = 0;
    std::string Note;
};
std::map<std::string, std::map<size_t, std::map<std::string, Result>>> gResults;

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            std::stringstream in(run.run_name.function_name);
            std::string id, side, count;
            std::getline(in, id, '/');
            std::getline(in, side, '/');
            std::getline(in, count, '/');
            Result& r = gResults[id][std::stoul(count)][side];
            // Of repeated runs (--benchmark_repetitions) the fastest counts: other work on the
            // machine only ever adds time.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (r.Seconds > 0 && seconds >= r.Seconds) continue;
            r.Seconds = seconds;
            r.Processor = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters) {
                char text[64];
                std::snprintf(text, sizeof text, "%.0f %s", counter.value, name.c_str());
                r.Note = text;
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            gSizes.clear();
            std::stringstream in(argv[i] + 8);
            for (std::string n; std::getline(in, n, ',');) gSizes.push_back(std::stoul(n));
        } else if (std::strncmp(argv[i], "--data-dir=", 11) == 0) {
            gDataDirectory = argv[i] + 11;
        } else {
            args.push_back(argv[i]);
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::create_directories(gDataDirectory);
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    // A box would wait for a person; the benchmark answers it.
    SetMessageBoxHook([](const TMessageBoxRequest& request) {
        std::cerr << "box: " << request.Text << "\n";
        return mrOk;
    });

    // One window at a time: every workload on one side's window, then the next side's.
    for (size_t count : gSizes)
        for (Side side : kSides)
            for (const Workload& w : kWorkloads)
                benchmark::RegisterBenchmark((std::string(w.Id) + "/" + SideId(side) + "/" + std::to_string(count)).c_str(),
                                             [w, count, side](benchmark::State& state) {
                                                 gSide = side;
                                                 w.Run(state, count);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gDesk.reset();
    benchmark::Shutdown();

    // Wall clock on each side; the UTF-8 table's processor time and counter, and the ratios
    // to the Windows-1252 table.
    std::cout << "\n| workload | records | Windows-1252 table | UTF-8 table | UTF-8 / Windows-1252 | UTF-8 table, "
                 "UTF-8 file | UTF-8 file / Windows-1252 | UTF-8 table, processor | |\n"
                 "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const Workload& w : kWorkloads)
        for (size_t count : gSizes) {
            auto it = gResults[w.Id].find(count);
            if (it == gResults[w.Id].end()) continue;
            const auto& sides = it->second;
            const auto cell = [&](Side side) {
                auto r = sides.find(SideId(side));
                return r == sides.end() ? std::string("–") : bench::FormatTime(r->second.Seconds);
            };
            const auto ratio = [&](Side side) -> std::string {
                auto r = sides.find(SideId(side));
                auto base = sides.find(SideId(Side::Cp1252));
                if (r == sides.end() || base == sides.end() || base->second.Seconds <= 0) return "–";
                char text[32];
                std::snprintf(text, sizeof text, "%.2f×", r->second.Seconds / base->second.Seconds);
                return text;
            };
            const auto utf8 = sides.find(SideId(Side::Utf8));
            std::cout << "| " << w.Title << " | " << GroupedDigits(static_cast<int64_t>(count)) << " | "
                      << cell(Side::Cp1252) << " | " << cell(Side::Utf8) << " | " << ratio(Side::Utf8) << " | "
                      << cell(Side::Utf8File) << " | " << ratio(Side::Utf8File) << " | "
                      << (utf8 == sides.end() ? "–" : bench::FormatTime(utf8->second.Processor)) << " | "
                      << (utf8 == sides.end() ? "" : utf8->second.Note) << " |\n";
        }
    return 0;
}
