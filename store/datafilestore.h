// The registrations in a TAB-delimited data file, the store that needs no server: the
// whole file is read at start and the whole table written at close, carefully, under the
// file's lock, which one window at a time holds.
#pragma once

#include <memory>
#include <string>

#include "base/datafilelock.h"
#include "store/datafileguard.h"
#include "store/store.h"

class TDataFileStore : public TRegistrationStore, public TRegistrationFile {
public:
    explicit TDataFileStore(std::string fileName);

    std::string Title() const override { return FFileName; }
    // Takes the file's lock and reads the file. Another holder of the lock, a file that is
    // there but cannot be read, or one whose records cannot fit in the memory available,
    // makes the store read-only (told through the notices). A
    // load that leaves something out keeps the file under a backup name and says where,
    // before anything can write the table over it. A missing file raises its error and
    // leaves the table open and empty, to be written at close.
    void Open(TdxMemData& table) override;
    // Writes every record of the table (as its filter lets through) over the file, once the
    // file read in part at start is kept, and a version that another program wrote since
    // the load is kept under the backup name too (and told).
    void Close(TdxMemData& table) override;

    bool ReadOnly() const override { return FReadOnly; }
    TRegistrationFile* AsFile() override { return this; }
    std::string FileName() const override { return FFileName; }
    std::string BackupFileName() const override { return FBackupFileName; }
    void MoveToFile(const std::string& fileName) override;

private:
    void OpenReadOnly(TdxMemData& table, const AnsiString& reason);
    // Keeps the file under a new backup name beside it; raises when it cannot.
    void KeepDataFile();
    void TellWhereDataFileIsKept();
    // The file on disk is not what was loaded or last written: it is kept and told.
    void KeepChangedDataFile();

    std::string FFileName;
    // Held from start to exit, so that no other window or tool writes the file.
    std::unique_ptr<TDataFileLock> FLock;
    bool FReadOnly = false;
    // The file was not read in full and is not yet kept elsewhere: it must be before the
    // table is written over it.
    bool FKeepPending = false;
    // Whether the file read at open, or written since, is UTF-8: the first save that turns
    // a Windows-1252 file into UTF-8 tells the operator.
    bool FFileUtf8 = false;
    std::string FBackupFileName;
    AnsiString FDropped;
    // The file as it was loaded or last written.
    TFileStamp FStamp;
};

// What a load into `table` left out, in words ("RegKey values longer than 20 characters
// were cut (record 3)"; parts joined by "; "), for a warning or a refusal.
AnsiString DescribeLoadReport(const TdxLoadReport& report, const TdxMemData& table);
