// The shared store against the data file: the start of the registration table from each
// (connect, schema check and one COPY, against reading the TAB-delimited file), a post's
// round trip through the store (an edit, an insert, a delete, each in its own transaction),
// how soon another operator's table shows a change, and the floor under a post (the same
// update through libpq alone, a round trip without a commit); and what holds the window's
// events longest: a look at the store while another client's update of every row comes in
// (each look is one event of the window's loop), and the pause between the events that a
// post answers while the server says nothing (through a proxy that holds every byte). Runs
// against the server that bench/run-store starts; prints one table.
//
//     quillmar_store_bench [--sizes=100000,1000000] [--data-dir=DIR] [--posts=N]
//                          [--starts=N] [--start-only] [--reuse-database]
//
// --starts=N takes the median of N starts from each (3); --start-only measures the start
// alone; --reuse-database keeps a database of the right size from an earlier run against
// the same server (to compare two builds of the program side by side).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "bench/engine_table.h"
#include "bench/registrations.h"
#include "bench/report.h"
#include "store/pgstore.h"
#include "tests/store/proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's resident memory now, in bytes.
double ResidentMemory() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atof(line + 6);
    std::fclose(status);
    return kib * 1024;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// A database of its own per record count, with the schema and the generated records.
std::string PrepareDatabase(size_t count, const std::vector<bench::Registration>& records, bool reuse) {
    const std::string name = "quillmar_bench_" + std::to_string(count);
    const std::string conninfo = "dbname=" + name;
    if (reuse) {
        PGconn* kept = PQconnectdb(conninfo.c_str());
        PGresult* rows = PQstatus(kept) == CONNECTION_OK ? PQexec(kept, "SELECT count(*) FROM quillmar_registrations") : nullptr;
        const bool whole = PQresultStatus(rows) == PGRES_TUPLES_OK && std::to_string(count) == PQgetvalue(rows, 0, 0);
        PQclear(rows);
        PQfinish(kept);
        if (whole) return conninfo;
    }
    PGconn* admin = PQconnectdb("dbname=postgres");
    if (PQstatus(admin) != CONNECTION_OK) {
        std::fprintf(stderr, "no server: %s", PQerrorMessage(admin));
        std::exit(1);
    }
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name).c_str()));
    PQclear(PQexec(admin, ("CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0").c_str()));
    PQfinish(admin);
    TPgConnection connection(conninfo);
    connection.Init();
    std::vector<TRegistrationValues> rows;
    rows.reserve(records.size());
    for (const bench::Registration& r : records) {
        TRegistrationValues values;
        // The generated values are Windows-1252, as in the data file; the store holds UTF-8.
        for (int f = 0; f < kRegistrationFieldCount; ++f)
            values[static_cast<size_t>(f)] = Cp1252ToUtf8(r.Values[static_cast<size_t>(f)]);
        rows.push_back(std::move(values));
    }
    connection.InsertAll(rows);
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PQclear(PQexec(conn, "VACUUM ANALYZE quillmar_registrations"));
    PQfinish(conn);
    return conninfo;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes{100000, 1000000};
    std::string dataDir = "bench-data";
    int posts = 2000;
    int starts = 3;
    bool startOnly = false, reuse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (size_t pos = 8; pos < arg.size();) {
                const size_t comma = arg.find(',', pos);
                sizes.push_back(std::stoul(arg.substr(pos, comma - pos)));
                pos = comma == std::string::npos ? arg.size() : comma + 1;
            }
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            dataDir = arg.substr(11);
        } else if (arg.rfind("--posts=", 0) == 0) {
            posts = std::stoi(arg.substr(8));
        } else if (arg.rfind("--starts=", 0) == 0) {
            starts = std::max(1, std::stoi(arg.substr(9)));
        } else if (arg == "--start-only") {
            startOnly = true;
        } else if (arg == "--reuse-database") {
            reuse = true;
        }
    }
    std::filesystem::create_directories(dataDir);

    std::printf("| workload | records | data file | PostgreSQL store | store / data file |\n");
    std::printf("|---|--:|--:|--:|--:|\n");
    for (const size_t count : sizes) {
        std::fprintf(stderr, "%zu records: generating and importing\n", count);
        const std::vector<bench::Registration> records = bench::GenerateRegistrations(count);
        const std::string file = bench::EnsureRegistrationFile(dataDir, count, false);
        const std::string conninfo = PrepareDatabase(count, records, reuse);

        // The start: an empty registration table filled from each, in turn.
        std::vector<double> fileStarts, storeStarts;
        for (int run = 0; run < starts; ++run) {
            {
                auto table = bench::MakeEngineTable();
                const auto start = Clock::now();
                table->Table->LoadFromDelimitedFile(file);
                fileStarts.push_back(Seconds(start));
            }
            {
                auto table = bench::MakeEngineTable();
                const auto start = Clock::now();
                TPgStore store(conninfo);
                store.Open(*table->Table);
                storeStarts.push_back(Seconds(start));
                if (table->Table->RecordCount() != static_cast<int>(count)) {
                    std::fprintf(stderr, "the store held %d records\n", table->Table->RecordCount());
                    return 1;
                }
            }
        }
        for (size_t run = 0; run < fileStarts.size(); ++run)
            std::fprintf(stderr, "start %zu: data file %.3f s, store %.3f s\n", run + 1, fileStarts[run], storeStarts[run]);
        const double fileStart = Median(fileStarts), storeStart = Median(storeStarts);
        std::printf("| Start: fill the table | %s | %s | %s | %.2f× |\n", bench::Grouped(count).c_str(),
                    bench::FormatTime(fileStart).c_str(), bench::FormatTime(storeStart).c_str(), storeStart / fileStart);
        std::fflush(stdout);
        if (startOnly) continue;

        // Round trips of posts and deletes through the store, on the loaded table.
        auto table = bench::MakeEngineTable();
        TPgStore store(conninfo);
        store.Open(*table->Table);
        TdxMemData& t = *table->Table;
        TField* surname = t.FieldByName("Surname");
        std::vector<double> edits, inserts, deletes;
        for (int i = 0; i < posts; ++i) {
            t.SetRecNo(1 + static_cast<int>((static_cast<size_t>(i) * 7919) % count));
            t.Edit();
            surname->SetAsString(i % 2 ? "Østergård" : "Smith");
            auto start = Clock::now();
            t.Post();
            edits.push_back(Seconds(start));
        }
        for (int i = 0; i < posts / 4; ++i) {
            t.Append();
            t.FieldByName("ProductID")->SetAsString("BENCH");
            surname->SetAsString("Inserted");
            auto start = Clock::now();
            t.Post();
            inserts.push_back(Seconds(start));
            start = Clock::now();
            t.Delete();
            deletes.push_back(Seconds(start));
        }
        auto row = [&](const char* title, const std::vector<double>& times) {
            std::printf("| %s: median, 99th percentile | %s | | %s, %s | |\n", title, bench::Grouped(count).c_str(),
                        bench::FormatTime(Median(times)).c_str(), bench::FormatTime(Percentile(times, 0.99)).c_str());
        };
        row("Post an edit", edits);
        row("Post a new record", inserts);
        row("Delete a record", deletes);

        // Another operator's edit, from its post to this table showing it.
        auto other = bench::MakeEngineTable();
        TPgStore otherStore(conninfo);
        otherStore.Open(*other->Table);
        std::vector<double> seen;
        for (int i = 0; i < 50; ++i) {
            other->Table->SetRecNo(1 + i);
            other->Table->Edit();
            other->Table->FieldByName("Surname")->SetAsString("Seen" + std::to_string(i));
            other->Table->Post();
            const auto start = Clock::now();
            // The window looks every 100 ms; here it looks as often as it can.
            while (!store.Refresh(t)) std::this_thread::sleep_for(std::chrono::microseconds(100));
            seen.push_back(Seconds(start));
        }
        row("Another operator's edit shown", seen);

        // Another client updates every row in one statement; the window looks again at once
        // while changes wait, and each look is one event of its loop.
        {
            PGconn* client = PQconnectdb(conninfo.c_str());
            PQclear(PQexec(client, "UPDATE quillmar_registrations SET surname = 'Burst'"));
            PQfinish(client);
            const double memoryBefore = ResidentMemory();
            // The window answers its events between looks and, inside a look that waits
            // for the server, at each call of the wait hook: the longest time without either.
            double longest = 0;
            auto lastEvent = Clock::now();
            store.Connection().SetWaitHook([&](std::chrono::milliseconds) {
                longest = std::max(longest, Seconds(lastEvent));
                lastEvent = Clock::now();
            });
            size_t looks = 0;
            const auto start = Clock::now();
            auto lastChange = start;
            for (;;) {
                lastEvent = Clock::now();
                const bool changed = store.Refresh(t);
                longest = std::max(longest, Seconds(lastEvent));
                ++looks;
                if (changed || store.MoreWaiting()) lastChange = Clock::now();
                else if (std::chrono::duration<double>(Clock::now() - lastChange).count() > 1.0) break;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            store.Connection().SetWaitHook(nullptr);
            const double applied = std::chrono::duration<double>(lastChange - start).count();
            size_t shown = 0;
            for (t.First(); !t.Eof(); t.Next())
                if (surname->AsString() == "Burst") ++shown;
            if (shown != count) {
                std::fprintf(stderr, "the burst showed in %zu records\n", shown);
                return 1;
            }
            std::printf("| Another client's update of every row: the longest pause between events, all shown after | %s | | %s, %s "
                        "(%zu looks, resident memory +%.0f MB) | |\n",
                        bench::Grouped(count).c_str(), bench::FormatTime(longest).c_str(),
                        bench::FormatTime(applied).c_str(), looks, (ResidentMemory() - memoryBefore) / 1e6);
            std::fflush(stdout);
        }

        // A post while the server says nothing: the longest pause between the events that
        // the wait answers, until the post gives up (after a reply timeout of 3 s).
        {
            TestProxy proxy;
            auto stalledTable = bench::MakeEngineTable();
            TPgStore stalled(conninfo + " " + proxy.Address());
            // The proxy relays every connection on one thread, writing each through before
            // it reads the next: a range that waits its turn would hold the others up, so
            // this load goes through one connection.
            stalled.Connection().SetLoadRangeRows(0);
            stalled.Open(*stalledTable->Table);
            TdxMemData& s = *stalledTable->Table;
            auto last = Clock::now();
            double longestPause = 0;
            stalled.Connection().SetWaitHook([&](std::chrono::milliseconds) {
                longestPause = std::max(longestPause, Seconds(last));
                last = Clock::now();
            });
            stalled.Connection().SetReplyTimeout(std::chrono::seconds(3));
            proxy.SetMode(TestProxy::Mode::Hang);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s.First();
            s.Edit();
            s.FieldByName("Surname")->SetAsString("Stalled");
            const auto start = Clock::now();
            last = start;
            bool gaveUp = false;
            try {
                s.Post();
            } catch (const EStoreConnectionLost&) {
                gaveUp = true;
            }
            longestPause = std::max(longestPause, Seconds(last));
            const double waited = Seconds(start);
            proxy.SetMode(TestProxy::Mode::Pass);
            if (!gaveUp) {
                std::fprintf(stderr, "the post through a silent server did not give up\n");
                return 1;
            }
            s.Cancel();
            std::printf("| A post while the server says nothing: the longest pause between events, given up after "
                        "| %s | | %s, %s | |\n",
                        bench::Grouped(count).c_str(), bench::FormatTime(longestPause).c_str(),
                        bench::FormatTime(waited).c_str());
            std::fflush(stdout);
        }

        // The floor under a post: the store's update straight through libpq, without the
        // engine and its bookkeeping, and a round trip that commits nothing.
        PGconn* raw = PQconnectdb(conninfo.c_str());
        std::vector<double> rawUpdates, roundTrips;
        for (int i = 0; i < posts / 4; ++i) {
            const std::string id = std::to_string(1 + (static_cast<size_t>(i) * 7919) % count);
            const char* params[] = {id.c_str(), i % 2 ? "Raw" : "Floor"};
            auto start = Clock::now();
            PQclear(PQexecParams(raw,
                                 "UPDATE quillmar_registrations SET surname = $2, row_version = row_version + 1, "
                                 "changed_at = now(), changed_by = current_user WHERE id = $1 RETURNING row_version",
                                 2, nullptr, params, nullptr, nullptr, 0));
            rawUpdates.push_back(Seconds(start));
            start = Clock::now();
            PQclear(PQexec(raw, "SELECT 1"));
            roundTrips.push_back(Seconds(start));
        }
        PQfinish(raw);
        row("The same update straight through libpq", rawUpdates);
        row("A round trip that commits nothing", roundTrips);
        std::fflush(stdout);
    }
    return 0;
}
