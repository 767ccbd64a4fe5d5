/*
 * Runs the shared store's init, import and export subcommands on a PostgreSQL connection string;
 * each body goes through Run, which turns its text or its exception into `out` or `err` and an
 * exit status. Import picks its path from the file's bytes. A file that is not tab-delimited is
 * planned against the stored rows through TStoreRegistrations, and only its new rows are inserted.
 * Any other file is loaded whole into a registration table and inserted in one call. Export saves
 * the store's rows to the data file under that file's lock, and a warning about rows the store
 * left out turns success into ExitRowsRefused.
 */
#include "app/storecommand.h"

#include <functional>

#include "app/commandline.h"
#include "app/rescue.h"

#include "base/datafilelock.h"
#include "base/textfiles.h"
#include "exchange/import.h"
#include "store/datafilestore.h"
#include "store/pgstore.h"

namespace {

// Runs a subcommand: its text for `out`, its failure for `err`, and the exit status.
int Run(std::string& out, std::string& err, const std::function<std::string()>& body) {
    try {
        // When the body throws, `out` keeps whatever it held, and only `err` gets the failure
        // text.
        out = body() + "\n";
        return ExitOk;
    } catch (const std::exception& error) {
        err = FailureText(error) + "\n";
        return ExitStatusOf(error);
    }
}

// The registrations of the store, as the import compares new rows with them; the rows it
// adds go in with one transaction.
class TStoreRegistrations : public TRegistrationRecords {
public:
    // The connection is held by reference, so it must outlive this object.
    explicit TStoreRegistrations(TPgConnection& connection) : FConnection(connection) {}
    void ForEach(const std::function<void(const TRegistrationValues&)>& visit) override {
        TRegistrationValues values;
        FConnection.LoadAll([&](const TPgConnection::TStoredTexts& row) {
            // One TRegistrationValues is reused for every row, so `visit` must copy what it keeps
            // before the next row overwrites it.
            for (size_t f = 0; f < values.size(); ++f) values[f].assign(row.Values[f]);
            visit(values);
        });
    }
    void Add(const std::vector<TRegistrationValues>& registrations) override {
        // An empty plan makes no insert at all.
        if (!registrations.empty()) FConnection.InsertAll(registrations);
    }

private:
    TPgConnection& FConnection;
};

}  // namespace

// The text is empty when the store left nothing out. For two reasons it reads "Quillmar: warning:
// 2 registrations of the store…:", then one indented line per reason and a final newline.
std::string StoredRowsLeftOutText(const TRegistrationStore& store) {
    const std::vector<std::string> reasons = store.LeftOut();
    if (reasons.empty()) return {};
    std::string text = "Quillmar: warning: " + std::to_string(reasons.size()) +
                       (reasons.size() == 1 ? " registration" : " registrations") +
                       " of the store cannot be shown and are left out of what is written here; the store "
                       "keeps them as they are:";
    for (const std::string& reason : reasons) text += "\n  " + reason;
    return text + "\n";
}

std::unique_ptr<TRegistrationStore> ConnectStore(const std::string& connectionString,
                                                 const std::function<void(std::chrono::milliseconds)>& whileWaiting) {
    auto store = std::make_unique<TPgStore>(connectionString, whileWaiting);
    // Beside the rescue files: the user's own, private folder.
    store->SetGivenUpFile(StateFile("given-up-registrations"));
    return store;
}

// `created` picks the wording: a fresh schema gives "Prepared the registrations in …", and an
// existing one gives "…ready already in …".
int RunStoreInit(const std::string& connectionString, std::string& out, std::string& err) {
    return Run(out, err, [&] {
        TPgConnection connection(connectionString);
        const bool created = connection.Init();
        return (created ? "Prepared the registrations in " : "The registrations are ready already in ") +
               connection.Description();
    });
}

int RunStoreImport(const std::string& connectionString, const std::string& fileName, bool dryRun,
                   std::string& out, std::string& err) {
    std::string bytes;
    // If the file cannot be read, `bytes` stays empty, so the data-file path below loads it and
    // reports why it failed.
    try {
        bytes = ReadWholeFile(fileName);
    } catch (const std::exception&) {
        // Not comma-separated then: the data file's load below says why it cannot be read.
    }
    // An empty file and a tab-delimited file both take the data-file path.
    if (!bytes.empty() && ImportDelimiter(bytes) != '\t') {
        bool refused = false;
        const int status = Run(out, err, [&] {
            TPgConnection connection(connectionString);
            connection.CheckSchema();
            TStoreRegistrations stored(connection);
            const TImportPlan plan = PlanImport(bytes, stored);
            // A dry run still plans, so its summary tells what would be added or refused.
            if (!dryRun) stored.Add(plan.Added);
            refused = plan.LeftRowsOut();
            return plan.Summary() + (dryRun ? " (dry run: nothing was written)" : "");
        });
        // Refused rows only change a successful status. A failure keeps its own status.
        return status == ExitOk && refused ? ExitRowsRefused : status;
    }
    // Only the comma-separated path plans row by row, so a dry run has nothing to show for a data
    // file.
    if (dryRun) {
        err = "--dry-run tells about the import of a comma-separated file; a data file goes into a store "
              "whole or not at all\n";
        return ExitUsage;
    }
    return Run(out, err, [&] {
        TPgConnection connection(connectionString);
        connection.CheckSchema();
        TRegistrationTable source;
        TdxLoadReport report;
        auto refuse = [&](const std::string& why) {
            throw ECommandFailure(ExitReadInPart, "The data file " + fileName + " cannot be brought in as it is: " +
                                                      why + ". Nothing was imported");
        };
        try {
            source.Table->LoadFromDelimitedFile(fileName, report);
        } catch (const EStreamError&) {
            throw;
        } catch (const std::exception& error) {
            refuse(error.what());
        }
        // What the table could not take would be lost on the way into the store.
        if (!report.Empty()) refuse(DescribeLoadReport(report, *source.Table));
        std::vector<TRegistrationValues> rows;
        rows.reserve(static_cast<size_t>(source.Table->RecordCount()));
        for (source.Table->First(); !source.Table->Eof(); source.Table->Next())
            rows.push_back(CurrentValues(*source.Table));
        connection.InsertAll(rows);
        return "Imported " + IntToStr(static_cast<int64_t>(rows.size())) + " registrations from " + fileName +
               " into " + connection.Description();
    });
}

int RunStoreExport(const std::string& connectionString, const std::string& fileName, std::string& out,
                   std::string& err) {
    std::string leftOut;
    const int status = Run(out, err, [&] {
        // The lock lasts until the lambda returns, which covers the file's save.
        TDataFileLock lock(fileName);
        if (!lock.Acquired()) throw ECommandFailure(ExitDataFileBusy, lock.Reason());
        TPgStore store(connectionString);
        TRegistrationTable target;
        // Opening fills the table from the store. It is closed again before the table is written
        // to the file.
        store.Open(*target.Table);
        store.Close(*target.Table);
        target.Table->SaveToDelimitedFile(fileName);
        // LeftOut is read only after the open, which is when it is known.
        leftOut = StoredRowsLeftOutText(store);
        return "Exported " + IntToStr(target.Table->RecordCount()) + " registrations from " +
               store.Title().substr(std::string("PostgreSQL ").size()) + " to " + fileName;
    });
    // The left-out warning replaces `err` and sets ExitRowsRefused only when the export succeeded.
    if (status != ExitOk || leftOut.empty()) return status;
    err = leftOut;
    return ExitRowsRefused;
}
