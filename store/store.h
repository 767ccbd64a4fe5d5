// Where the registrations live between runs, as the window sees it: a store fills the
// registration table, learns of every post and delete, keeps them, and brings in the
// changes of other operators. The data file (store/datafilestore.h) and the PostgreSQL
// store (store/pgstore.h) are its two kinds; the window knows only this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memdata/dxmdaset.h"
#include "store/registration.h"

// A write that another operator's change made void: what the operator typed, and the
// registration as the store now holds it (none when it was deleted).
struct TStoreConflict {
    bool Delete = false;  // the write was a delete, not a post
    TRegistrationValues Typed;
    std::optional<TRegistrationValues> Current;
};
// Asked after the table shows the current state of the registration: true puts the typed
// values back into the record being edited (or into a new record when the registration is
// gone), to be posted again or cancelled. Not asked for a delete, which leaves nothing typed.
using TStoreConflictEvent = std::function<bool(const TStoreConflict& Conflict)>;

// What a store tells the operator on its way (Windows-1252 texts). Its failures that the
// session goes past go to ApplicationHandleException, as every component's do.
struct TStoreNotices {
    // The table only shows the registrations from now on; `Reason` says why.
    std::function<void(const AnsiString& Reason)> ReadOnly;
    // Something the operator must know, such as where the file read at start is kept.
    std::function<void(const AnsiString& Text)> Warning;
    // News for the status bar that need no answer, such as a row that cannot be shown.
    std::function<void(const AnsiString& Text)> Status;
};

class TRegistrationFile;

class TRegistrationStore {
public:
    virtual ~TRegistrationStore() = default;

    // What the window shows as its store: the data file's name, or the database and its
    // server. Never a password.
    virtual std::string Title() const = 0;

    // Fills `table` (open, with the registration's six fields) with every registration and
    // follows its posts and deletes from then on. Raises the store's error when it cannot.
    virtual void Open(TdxMemData& table) = 0;
    // At the end of a session: whatever the store does not yet hold is written. Raises the
    // store's error, whose message tells why, when it cannot; nothing is lost then: the
    // table stays as it is, and Close may be called again (after a file's MoveToFile, say).
    virtual void Close(TdxMemData& table) = 0;

    // The store only shows its registrations: another program writes them, or they could
    // not be read. The table is read-only and Close writes nothing.
    virtual bool ReadOnly() const { return false; }
    // Several operators work on the store at once: the window names it in its title and
    // looks for their changes.
    virtual bool Shared() const { return false; }
    // The store as the file it keeps its registrations in, which Close writes; null for a
    // store that takes every post and delete at once.
    virtual TRegistrationFile* AsFile() { return nullptr; }
    const TRegistrationFile* AsFile() const { return const_cast<TRegistrationStore*>(this)->AsFile(); }

    // The registrations the store holds that the table leaves out because it cannot show
    // them, each as why, in the order of the store's keys.
    virtual std::vector<std::string> LeftOut() const { return {}; }

    // Brings the changes that other operators made into the table; true when it changed.
    // Nothing happens while the table is being edited: the changes wait until it is not.
    virtual bool Refresh(TdxMemData& /*table*/) { return false; }
    // The store can be reached; false after a lost connection until the next write
    // reaches it again.
    virtual bool Connected() const { return true; }

    void SetOnConflict(TStoreConflictEvent handler) { FOnConflict = std::move(handler); }
    const TStoreConflictEvent& OnConflict() const { return FOnConflict; }
    void SetNotices(TStoreNotices notices) { FNotices = std::move(notices); }
    const TStoreNotices& Notices() const { return FNotices; }

private:
    TStoreConflictEvent FOnConflict;
    TStoreNotices FNotices;
};

// What a store that keeps its registrations in one file offers beyond the store: Close
// writes the whole table to the file (unless the store is read-only), so what was posted
// since Open is not yet kept, and a close that failed can be sent to another file.
class TRegistrationFile {
public:
    virtual ~TRegistrationFile() = default;
    // The file the registrations are kept in.
    virtual std::string FileName() const = 0;
    // Where the file as it was at start is kept, once it had to be; empty otherwise.
    virtual std::string BackupFileName() const = 0;
    // From now on Close writes to `fileName` (for a save elsewhere after a close failed),
    // whose lock is taken first. Raises when another program holds that file or when the
    // store is read-only.
    virtual void MoveToFile(const std::string& fileName) = 0;
};

// A registration table as the window has it (dxMemData1 with the six string fields), open
// and empty, for the subcommands and the tests; its component owns the table and fields.
struct TRegistrationTable {
    TRegistrationTable();
    TComponent Owner{nullptr};
    TdxMemData* Table = nullptr;
};

// The values of the registration fields of the table's current record.
TRegistrationValues CurrentValues(TdxMemData& table);
// Writes the values into the registration fields of the record being edited or inserted;
// an empty value leaves its field null.
void SetCurrentValues(TdxMemData& table, const TRegistrationValues& values);
// What the operator is told of a conflict; `typedKept` when the typed values are back in
// the table, to be posted again.
std::string ConflictMessage(const TStoreConflict& conflict, bool typedKept);
