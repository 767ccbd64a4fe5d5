// Where the registrations live between runs, as the window sees it: a store fills the
// registration table, learns of every post and delete, and brings in the changes of other
// operators. The data file and the PostgreSQL store are its two kinds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

class TRegistrationStore {
public:
    virtual ~TRegistrationStore() = default;

    // What the window shows as its store: the data file's name, or the database and its
    // server. Never a password.
    virtual std::string Title() const = 0;

    // Fills `table` (open, with the registration's six fields) with every registration and
    // follows its posts and deletes from then on. Raises the store's error when it cannot.
    virtual void Open(TdxMemData& table) = 0;
    // At the end of a session: whatever the store does not yet hold is written.
    virtual void Close(TdxMemData& table) = 0;

    // Brings the changes that other operators made into the table; true when it changed.
    // Nothing happens while the table is being edited: the changes wait until it is not.
    virtual bool Refresh(TdxMemData& /*table*/) { return false; }
    // The store can be reached; false after a lost connection until the next write
    // reaches it again.
    virtual bool Connected() const { return true; }

    void SetOnConflict(TStoreConflictEvent handler) { FOnConflict = std::move(handler); }
    const TStoreConflictEvent& OnConflict() const { return FOnConflict; }

private:
    TStoreConflictEvent FOnConflict;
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
