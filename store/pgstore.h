// The registrations in a PostgreSQL database shared by several operators: loaded in one
// COPY, every post and delete written through at once in its own transaction with the row
// version checked, and the changes of other operators brought in from the store's
// notifications.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/pgconnection.h"
#include "store/store.h"

class TPgStore : public TRegistrationStore, private TdxMemDataObserver {
public:
    // Connects and checks the schema: a database without it fails with the error that
    // names the init command.
    // `startHook` is called while the start waits for the server: the connection attempt,
    // the schema check, and Open's statements and load until EndStart (a start that answers
    // the events of its own small window meanwhile, while the registration window neither
    // shows nor takes input).
    explicit TPgStore(const std::string& connectionString, const TPgConnection::TWaitHook& startHook = {});
    ~TPgStore() override;

    std::string Title() const override;
    void Open(TdxMemData& table) override;
    void Close(TdxMemData& table) override;
    bool Refresh(TdxMemData& table) override;
    bool Connected() const override { return FConnection->Connected(); }
    bool Shared() const override { return true; }
    // Others' changes wait to be applied: the next Refresh takes the next slice of them.
    bool MoreWaiting() const { return !FChangedIds.empty() || FResyncPending; }
    // At most this many of others' changed rows go into the table in one Refresh.
    static constexpr size_t kSliceRows = 2000;
    // Only shows the registrations: this user may only read them, or the window chose to
    // go on after a failed Open (OpenReadOnly).
    bool ReadOnly() const override { return FReadOnly; }
    std::vector<std::string> LeftOut() const override;
    // After an Open that failed: the table shows nothing and takes nothing, and `reason`
    // is told as the store's read-only notice (nothing is told when it is empty).
    void OpenReadOnly(TdxMemData& table, const AnsiString& reason);
    // The start is over: its hook, which may refer to what the start showed, is dropped.
    void EndStart() { FStartHook = nullptr; }
    // The file (the user's own) in which the keys of new registrations that were given up
    // while the store could not be reached outlive a close: the next Open of this store,
    // by this program or another, takes their rows back before its load, whatever happened
    // in between. Empty (the default): they are kept only as long as this store is open.
    void SetGivenUpFile(std::string path) { FGivenUpFile = std::move(path); }

    TPgConnection& Connection() { return *FConnection; }
    // The connection string the store was opened with, for the mail's tables beside it.
    const std::string& ConnectionString() const { return FConnectionString; }
    // The store's key of a record of the table, by its record identifier; 0 for none.
    int64_t StoredId(int32_t recId) const;

private:
    struct TRowRef {
        int64_t Id = 0;
        int64_t Version = 0;
    };
    TRowRef& Row(int32_t recId);
    // Sets the row of a record, keeping the record of each key with it.
    void SetRow(int32_t recId, TRowRef ref);
    // The same for a row of the load, which come in the order of their keys.
    void SetLoadedRow(int32_t recId, TRowRef ref);
    // The record that shows the row with this key; 0 for none.
    int32_t RecIdOf(int64_t id) const;
    // The table's posts, cancels and deletes, as its observer.
    void BeforePost(TdxMemData& table) override;
    void AfterPost(TdxMemData& table) override;
    void AfterCancel(TdxMemData& table) override;
    void BeforeDelete(TdxMemData& table) override;
    void AfterDelete(TdxMemData& table) override;
    // The record that another operator changed or deleted meanwhile shows the store's
    // state; the typed values are offered back.
    [[noreturn]] void EditConflict(TdxMemData& table, int32_t recId, const TRegistrationValues& typed);
    [[noreturn]] void DeleteConflict(TdxMemData& table, int32_t recId, const TStoredRegistration& current);
    // Applies the store's state of these rows to the table (the current record stays).
    void Apply(TdxMemData& table, const std::vector<int64_t>& ids);
    // The changes that waited for an edit to end.
    void ApplyWaiting(TdxMemData& table);
    void ShowStored(TdxMemData& table, int32_t recId, const TStoredRegistration* row);
    void MakeReadOnly(TdxMemData& table, const AnsiString& reason);

    std::unique_ptr<TPgConnection> FConnection;
    TPgConnection::TWaitHook FStartHook;
    bool FReadOnly = false;
    std::string FConnectionString;
    TdxMemData* FTable = nullptr;
    std::vector<TRowRef> FRows;  // by record identifier
    // The record of each key: the load's rows by key order in FLoaded, each checked
    // against FRows (its record may have gone since), the later ones in FRecIds.
    std::vector<std::pair<int64_t, int32_t>> FLoaded;
    std::unordered_map<int64_t, int32_t> FRecIds;
    // A row inserted for a post that then failed in the table: the next try updates it.
    bool FHasPendingInsert = false;
    TStoredRegistration FPendingInsert;
    // The identity of the write under way, kept over its tries until it is stored or given
    // up, so that a try whose reply was lost is found by the next one: the client key of a
    // new registration, the write key of an edit of the record FEditKeyRecId.
    std::string FInsertKey;
    bool FInsertingNew = false;  // FInsertKey is a new registration's
    // The keys of new registrations given up (cancelled) whose insert may have been stored
    // with its reply lost: their rows are deleted as soon as the store can be reached.
    std::vector<std::string> FUnwantedInserts;
    void DropUnwantedInserts();
    std::string FGivenUpFile;
    // The store's lines in the given-up file name it by this (TPgConnection::StoreIdentity),
    // learnt at the open; empty when the server does not tell.
    std::string FGivenUpStore;
    // At a close: the keys not taken back yet go into the file.
    void KeepGivenUp();
    // At an open: the rows of this store's keys in the file are taken back, and the keys
    // leave the file (those of other stores stay, as do those that failed).
    void TakeBackGivenUp();
    std::string FEditKey;
    int32_t FEditKeyRecId = 0;
    // Rows of the store that this window cannot show, by key: named once in the status bar.
    std::unordered_map<int64_t, std::string> FUnshowable;  // and why
    void NameUnshowable(const TStoredRegistration& row);
    int32_t FDeleting = 0;
    // Rows notified and not yet applied, in the order they came, each once.
    std::deque<int64_t> FChangedIds;
    std::unordered_set<int64_t> FChangedSet;
    void NoteChanged(int64_t id);
    bool FResyncPending = false;
};
