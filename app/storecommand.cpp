#include "app/storecommand.h"

#include <functional>

#include "base/datafilelock.h"
#include "store/datafilestore.h"
#include "store/pgstore.h"

namespace {

// Runs a subcommand: its text for `out`, its failure for `err`, and the exit status.
int Run(std::string& out, std::string& err, const std::function<std::string()>& body) {
    try {
        out = body() + "\n";
        return 0;
    } catch (const std::exception& error) {
        err = std::string(error.what()) + "\n";
        return 1;
    }
}

}  // namespace

std::unique_ptr<TRegistrationStore> ConnectStore(const std::string& connectionString) {
    return std::make_unique<TPgStore>(connectionString);
}

int RunStoreInit(const std::string& connectionString, std::string& out, std::string& err) {
    return Run(out, err, [&] {
        TPgConnection connection(connectionString);
        const bool created = connection.Init();
        return (created ? "Prepared the registrations in " : "The registrations are ready already in ") +
               connection.Description();
    });
}

int RunStoreImport(const std::string& connectionString, const std::string& fileName, std::string& out,
                   std::string& err) {
    return Run(out, err, [&] {
        TPgConnection connection(connectionString);
        connection.CheckSchema();
        TRegistrationTable source;
        TdxLoadReport report;
        source.Table->LoadFromDelimitedFile(fileName, report);
        // What the table could not take would be lost on the way into the store.
        if (!report.Empty())
            throw EStoreError("The data file " + fileName + " cannot be brought in as it is: " +
                              DescribeLoadReport(report, *source.Table) + ". Nothing was imported");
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
    return Run(out, err, [&] {
        TDataFileLock lock(fileName);
        if (!lock.Acquired()) throw EStoreError(lock.HeldElsewhereMessage());
        TPgStore store(connectionString);
        TRegistrationTable target;
        store.Open(*target.Table);
        store.Close(*target.Table);
        target.Table->SaveToDelimitedFile(fileName);
        return "Exported " + IntToStr(target.Table->RecordCount()) + " registrations from " +
               store.Title().substr(std::string("PostgreSQL ").size()) + " to " + fileName;
    });
}
