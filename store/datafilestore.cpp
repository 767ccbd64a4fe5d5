#include "store/datafilestore.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "base/displaypath.h"
#include "base/files.h"
#include "base/textfiles.h"

namespace {

// A file, or a link to one, that holds data; a folder of that name holds no records.
bool DataFileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TDataFileStore::TDataFileStore(std::string fileName) : FFileName(std::move(fileName)) {}

void TDataFileStore::Open(TdxMemData& table) {
    FLock = std::make_unique<TDataFileLock>(FFileName);
    if (!FLock->Acquired()) {
        const AnsiString reason = FLock->Reason();
        FLock.reset();
        OpenReadOnly(table, reason);
    }
    // Taken before the reading: a change while it reads is a change too.
    FStamp = TFileStamp::Of(FFileName);
    if (const std::optional<std::string> tooLarge = DataFileTooLarge(FFileName)) {
        if (!FReadOnly) OpenReadOnly(table, PathForDisplay(*tooLarge));
        return;
    }
    TdxLoadReport report;
    try {
        table.LoadFromDelimitedFile(FFileName, report);
    } catch (const std::exception& error) {
        const bool notOpened = dynamic_cast<const EFOpenError*>(&error) != nullptr;
        // A missing file has nothing in it to lose: the table stays open and empty and the
        // next close creates the file.
        if (notOpened && !DataFileExists(FFileName)) throw;
        // The window that holds the file keeps it; this one writes nothing.
        if (FReadOnly) throw;
        // One that is there but cannot be read (locked by another program, no right to
        // read it) must not be written over with an empty table.
        if (notOpened) {
            ApplicationHandleException(error);
            OpenReadOnly(table, Format("%s is there but cannot be read.", {FFileName}));
            return;
        }
        // One whose reading stopped on a bad line holds records the table does not.
        FKeepPending = true;
        ApplicationHandleException(error);
        // A close answered meanwhile has kept it already.
        if (!FKeepPending) return;
        try {
            KeepDataFile();
        } catch (const std::exception&) {
            // Tried again before the table is written over the file.
        }
        TellWhereDataFileIsKept();
        return;
    }
    FFileUtf8 = table.LastFileUtf8();
    if (!report.Empty() && !FReadOnly) {
        // The table holds less than the file: keep the file before any close can write
        // the table over it.
        FKeepPending = true;
        FDropped = DescribeLoadReport(report, table);
        try {
            KeepDataFile();
        } catch (const std::exception&) {
            // Tried again before the table is written over the file.
        }
        TellWhereDataFileIsKept();
    }
    table.Refresh();
}

void TDataFileStore::Close(TdxMemData& table) {
    if (FReadOnly) return;
    // Whoever else may write the file must meet the same lock before this one writes.
    if (FLock && !FLock->Confirm()) throw EFCreateError(Format(Msg::FCreateError, {FFileName}), FLock->Reason());
    if (FKeepPending) {
        KeepDataFile();
        if (!FBackupFileName.empty()) TellWhereDataFileIsKept();
    }
    KeepChangedDataFile();
    table.SaveToDelimitedFile(FFileName);
    FStamp = TFileStamp::Of(FFileName);
    if (table.LastFileUtf8() && !FFileUtf8 && Notices().Warning)
        Notices().Warning(Format("%s now holds names that the Western code page (Windows-1252) cannot hold and is "
                                 "written as UTF-8; versions of Quillmar before this one will misread it.",
                                 {PathForDisplay(FFileName)}));
    FFileUtf8 = table.LastFileUtf8();
}

void TDataFileStore::KeepChangedDataFile() {
    const TFileStamp now = TFileStamp::Of(FFileName);
    if (!now.Exists || now == FStamp) return;
    const std::string kept = KeepUnderBackupName(FFileName);
    FStamp = now;
    if (kept.empty() || !Notices().Warning) return;
    Notices().Warning(Format("The data file %s was changed by another program after this window read it. That "
                             "version is kept unchanged as \"%s\"; the records shown here are written to %s.",
                             {PathForDisplay(FFileName), PathForDisplay(std::filesystem::absolute(kept).string()),
                              PathForDisplay(FFileName)}));
}

void TDataFileStore::MoveToFile(const std::string& fileName) {
    if (FReadOnly) throw Exception("The registrations of " + FFileName + " are shown read-only and written nowhere");
    // Another name of the same file: its lock is held here already.
    std::error_code error;
    if (std::filesystem::equivalent(fileName, FFileName, error)) return;
    auto lock = std::make_unique<TDataFileLock>(fileName);
    if (!lock->Acquired()) throw Exception(lock->Reason());
    FLock = std::move(lock);
    FFileName = fileName;
    // What is there now was chosen to be written over.
    FStamp = TFileStamp::Of(FFileName);
    // The file read at start is not written over any more, so it needs no backup.
    FKeepPending = false;
}

void TDataFileStore::OpenReadOnly(TdxMemData& table, const AnsiString& reason) {
    FReadOnly = true;
    table.SetReadOnly(true);
    if (Notices().ReadOnly) Notices().ReadOnly(reason);
}

void TDataFileStore::KeepDataFile() {
    FBackupFileName = KeepUnderBackupName(FFileName);
    FKeepPending = false;
}

void TDataFileStore::TellWhereDataFileIsKept() {
    if (!Notices().Warning) return;
    AnsiString text = Format("The data file %s was not read in full", {FFileName});
    text += FDropped.empty() ? ". " : ": " + FDropped + ". ";
    if (!FKeepPending && !FBackupFileName.empty()) {
        const std::string path = std::filesystem::absolute(FBackupFileName).string();
        text += "It is kept unchanged as \"" + PathForDisplay(path) +
                "\"; closing the window writes the records shown here to " + FFileName + ".";
    } else if (FKeepPending) {
        text += "It could not be kept under a backup name yet; this is tried again before "
                "closing the window writes the records shown here to it.";
    } else {
        return;
    }
    Notices().Warning(text);
}

AnsiString DescribeLoadReport(const TdxLoadReport& report, const TdxMemData& table) {
    auto records = [](const TdxLoadReport::TDropped& d) {
        std::string text = d.Count == 1 ? "record " : "records ";
        for (size_t i = 0; i < d.FirstRecords.size(); ++i)
            text += (i == 0 ? "" : i + 1 == d.FirstRecords.size() && d.Count == static_cast<int>(i + 1) ? " and " : ", ") +
                    std::to_string(d.FirstRecords[i]);
        const int more = d.Count - static_cast<int>(d.FirstRecords.size());
        if (more > 0) text += " and " + std::to_string(more) + " more, " + std::to_string(d.Count) + " in all";
        return text;
    };
    std::vector<std::string> parts;
    if (report.StoppedAtLine > 0)
        parts.push_back("a NUL byte in line " + std::to_string(report.StoppedAtLine) +
                        " ended the reading, and nothing after it was read");
    if (report.NoFieldMatched) parts.push_back("its header line names none of the window's fields");
    for (const auto& d : report.CutValues) {
        const TField* field = table.FindField(d.Name);
        parts.push_back(d.Name + " values longer than " + std::to_string(field ? field->Size() : 0) +
                        " characters were cut (" + records(d) + ")");
    }
    for (const auto& d : report.UnmatchedColumns)
        parts.push_back("the column \"" + d.Name + "\" names no field and its values were left out (" + records(d) + ")");
    if (report.CutLines.Count > 0)
        parts.push_back("lines longer than 1000 characters after their first TAB were cut (" + records(report.CutLines) + ")");
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i];
    return text;
}
