#include "store/pgstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace {

// A lost connection while writing: what the operator reads, with what libpq said. A wait
// given up for a close is no news: the close keeps what was typed.
[[noreturn]] void ConnectionLost(const TPgConnection& connection, const EStoreConnectionLost& error) {
    if (connection.GaveUp()) Abort();
    throw EStoreConnectionLost(
        "The connection to the store was lost, so this change was not stored; it is kept as typed, "
        "and the next try connects again (" + error.Message() + ")");
}

}  // namespace

TPgStore::TPgStore(const std::string& connectionString, const TPgConnection::TWaitHook& startHook)
    : FConnection(std::make_unique<TPgConnection>(connectionString, startHook)),
      FStartHook(startHook),
      FConnectionString(connectionString) {
    FConnection->CheckSchema();
    FConnection->SetWaitHook(nullptr);
}

TPgStore::~TPgStore() {
    if (FTable) Close(*FTable);
}

std::string TPgStore::Title() const { return "PostgreSQL " + FConnection->Description(); }

TPgStore::TRowRef& TPgStore::Row(int32_t recId) {
    if (recId < 0) recId = 0;
    const auto at = static_cast<size_t>(recId);
    if (at >= FRows.size()) {
        // Within the room a load made beforehand, growing does not move the rows.
        size_t size = at + 1 + FRows.size() / 2;
        if (at < FRows.capacity()) size = std::min(size, FRows.capacity());
        FRows.resize(size);
    }
    return FRows[at];
}

void TPgStore::SetRow(int32_t recId, TRowRef ref) {
    TRowRef& row = Row(recId);
    if (row.Id != 0 && row.Id != ref.Id) FRecIds.erase(row.Id);
    if (ref.Id != 0 && RecIdOf(ref.Id) != recId) FRecIds[ref.Id] = recId;
    row = ref;
}

void TPgStore::SetLoadedRow(int32_t recId, TRowRef ref) {
    // The load brings the rows in the order of their keys: a bisection finds them.
    if (!FLoaded.empty() && FLoaded.back().first >= ref.Id) {
        SetRow(recId, ref);
        return;
    }
    FLoaded.emplace_back(ref.Id, recId);
    Row(recId) = ref;
}

int32_t TPgStore::RecIdOf(int64_t id) const {
    if (const auto it = FRecIds.find(id); it != FRecIds.end()) return it->second;
    const auto it = std::lower_bound(FLoaded.begin(), FLoaded.end(), id,
                                     [](const std::pair<int64_t, int32_t>& loaded, int64_t key) { return loaded.first < key; });
    if (it == FLoaded.end() || it->first != id) return 0;
    // The record the load gave this row may have gone since.
    return StoredId(it->second) == id ? it->second : 0;
}

int64_t TPgStore::StoredId(int32_t recId) const {
    return recId > 0 && static_cast<size_t>(recId) < FRows.size() ? FRows[static_cast<size_t>(recId)].Id : 0;
}

void TPgStore::Open(TdxMemData& table) {
    if (FTable) Close(*FTable);
    std::vector<TField*> fields;
    for (const char* name : kRegistrationFieldNames) fields.push_back(table.FieldByName(name));

    // The table is half filled during the load: nothing may look at it meanwhile. Only the
    // start's hook is called while Open waits for the server, which answers the events of
    // the start's own window while the registration window neither shows nor takes input.
    struct QuietLoad {
        TPgConnection& connection;
        TPgConnection::TWaitHook hook = connection.WaitHook();
        ~QuietLoad() { connection.SetWaitHook(std::move(hook)); }
    } quietLoad{*FConnection};
    FConnection->SetWaitHook(FStartHook);
    // Rows of registrations given up while the store was away, before the last close,
    // leave the store before the load could bring them in.
    TakeBackGivenUp();
    // Listening starts before the load, so that no change made meanwhile goes unseen; the
    // rows the load already holds are recognised by their version.
    FConnection->Listen();
    FConnection->TakeReconnected();
    const bool mayWrite = FConnection->MayWrite();
    FRows.clear();
    FRecIds.clear();
    FLoaded.clear();
    FChangedIds.clear();
    FChangedSet.clear();
    FUnshowable.clear();
    FResyncPending = false;
    try {
        table.Close();
        table.Open();
        // The rows go in by the table's own service for its stores: no event fires, the
        // table's read-only state does not apply, and the controls are settled once.
        table.AppendStoredRecords(fields, [&](const TdxMemData::TdxStoredAppend& append) {
            FConnection->LoadAll(
                [&](const TPgConnection::TStoredTexts& row) {
                    SetLoadedRow(append(row.Values.data()), {row.Id, row.Version});
                },
                [&](const TStoredRegistration& row) { NameUnshowable(row); },
                [&](int64_t rows) {
                    const auto room = static_cast<size_t>(std::min<int64_t>(rows, std::numeric_limits<int32_t>::max()));
                    FRows.reserve(room + 1);  // the table was emptied: its records count from one
                    FLoaded.reserve(room);
                });
        });
        table.First();
    } catch (...) {
        // What was read stays out of the table: a half-loaded store would look complete.
        try {
            table.Close();
            table.Open();
        } catch (...) {
        }
        FRows.clear();
        FRecIds.clear();
        FLoaded.clear();
        throw;
    }
    FTable = &table;
    table.AddObserver(this);
    // A user who may only read gets a window that only shows, at once rather than at the
    // first post.
    if (!mayWrite)
        MakeReadOnly(table, "The store's user " + FConnection->UserName() +
                                " may read the registrations but not change them.");
}

void TPgStore::MakeReadOnly(TdxMemData& table, const AnsiString& reason) {
    FReadOnly = true;
    table.SetReadOnly(true);
    if (!reason.empty() && Notices().ReadOnly) Notices().ReadOnly(reason);
}

void TPgStore::OpenReadOnly(TdxMemData& table, const AnsiString& reason) {
    if (FTable) Close(*FTable);
    MakeReadOnly(table, reason);
}

void TPgStore::Close(TdxMemData& table) {
    if (FTable != &table) return;
    // Every post and delete is in the store already; only the observer goes, and the keys
    // of given-up registrations whose rows could not be taken back yet stay in the file. A
    // new registration still being posted is given up too (the window keeps it in a rescue
    // file, reported not stored): a row that its lost reply left in the store goes.
    if (table.State() == dsInsert && FInsertingNew && !FInsertKey.empty()) FUnwantedInserts.push_back(FInsertKey);
    FInsertKey.clear();
    FInsertingNew = false;
    FHasPendingInsert = false;
    table.RemoveObserver(this);
    FTable = nullptr;
    KeepGivenUp();
}

namespace {

// The given-up file, opened and locked against another window's use of it at once; -1
// when it cannot be opened (or, without `create`, does not exist).
int LockGivenUpFile(const std::string& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of `text` at the file's offset; false when it cannot.
bool WriteAll(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// A key as NewWriteKey makes it; a line that holds anything else is dropped.
bool IsWriteKey(const std::string& key) {
    if (key.size() != 36) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? key[i] != '-' : !std::isxdigit(static_cast<unsigned char>(key[i]))) return false;
    }
    return true;
}

}  // namespace

void TPgStore::KeepGivenUp() {
    if (FUnwantedInserts.empty() || FGivenUpFile.empty() || FGivenUpStore.empty()) return;
    const int fd = LockGivenUpFile(FGivenUpFile, true);
    if (fd < 0) return;  // kept no longer than this store, as without a file
    std::string lines;
    for (const std::string& key : FUnwantedInserts) lines += FGivenUpStore + '\t' + key + '\n';
    const bool written = ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, lines);
    ::close(fd);
    if (written) FUnwantedInserts.clear();
}

void TPgStore::TakeBackGivenUp() {
    if (FGivenUpFile.empty()) return;
    FGivenUpStore = FConnection->StoreIdentity();
    if (FGivenUpStore.empty()) return;
    const int fd = LockGivenUpFile(FGivenUpFile, false);
    if (fd < 0) return;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    const std::string& store = FGivenUpStore;
    std::string kept;
    bool reachable = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos || !IsWriteKey(line.substr(tab + 1))) continue;
        if (reachable && tab == store.size() && line.compare(0, tab, store) == 0) {
            try {
                FConnection->DeleteInsert(line.substr(tab + 1));
                continue;
            } catch (const EStoreConnectionLost&) {
                // This one and the rest are tried again at the next open.
                reachable = false;
            } catch (const EStoreError&) {
                // Tried again at the next open.
            }
        }
        kept += line + '\n';
    }
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) WriteAll(fd, kept);
    ::close(fd);
}

void TPgStore::BeforePost(TdxMemData& table) {
    const TRegistrationValues values = CurrentValues(table);
    try {
        if (table.State() == dsInsert) {
            if (FHasPendingInsert) {
                // The row of an earlier try is in the store already.
                if (auto version = FConnection->Update(FPendingInsert.Id, FPendingInsert.Version, values)) {
                    FPendingInsert.Version = *version;
                    return;
                }
            }
            if (FInsertKey.empty()) FInsertKey = TPgConnection::NewWriteKey();
            FInsertingNew = true;
            FPendingInsert = FConnection->Insert(values, FInsertKey);
            FHasPendingInsert = true;
            return;
        }
        const int32_t recId = table.GetBookmark().AsInt();
        TRowRef& row = Row(recId);
        if (row.Id == 0) {
            // A record the store does not hold yet (its first post failed in the table).
            if (FInsertKey.empty()) FInsertKey = TPgConnection::NewWriteKey();
            const TStoredRegistration stored = FConnection->Insert(values, FInsertKey);
            SetRow(recId, {stored.Id, stored.Version});
            FInsertKey.clear();
            return;
        }
        if (FEditKey.empty() || FEditKeyRecId != recId) {
            FEditKey = TPgConnection::NewWriteKey();
            FEditKeyRecId = recId;
        }
        if (auto version = FConnection->Update(row.Id, row.Version, values, FEditKey)) {
            row.Version = *version;
            FEditKey.clear();
            return;
        }
        FEditKey.clear();
    } catch (const EStoreConnectionLost& error) {
        ConnectionLost(*FConnection, error);
    }
    EditConflict(table, table.GetBookmark().AsInt(), values);
}

void TPgStore::DropUnwantedInserts() {
    while (!FUnwantedInserts.empty()) {
        try {
            FConnection->DeleteInsert(FUnwantedInserts.front());
        } catch (const EStoreError&) {
            // Tried again at the next look at the store.
            return;
        }
        FUnwantedInserts.erase(FUnwantedInserts.begin());
    }
}

void TPgStore::AfterPost(TdxMemData& table) {
    if (FHasPendingInsert) {
        SetRow(table.GetBookmark().AsInt(), {FPendingInsert.Id, FPendingInsert.Version});
        FHasPendingInsert = false;
    }
    FInsertKey.clear();
    FInsertingNew = false;
    ApplyWaiting(table);
}

void TPgStore::ApplyWaiting(TdxMemData& table) {
    if (FChangedIds.empty() && !FResyncPending) return;
    try {
        Refresh(table);
    } catch (const EStoreError&) {
        // The next refresh tries again.
    }
}

void TPgStore::AfterCancel(TdxMemData& table) {
    // A new registration given up after its insert's reply was lost: the row that the
    // insert may have made goes too, found by its key.
    if (FInsertingNew && !FHasPendingInsert && !FInsertKey.empty()) FUnwantedInserts.push_back(FInsertKey);
    FInsertingNew = false;
    // A lost connection is not waited for here: the next look at the store does it.
    if (FConnection->Connected()) DropUnwantedInserts();
    FInsertKey.clear();
    FEditKey.clear();
    if (FHasPendingInsert) {
        // The insert whose post failed in the table is dropped: so is its row.
        FHasPendingInsert = false;
        try {
            FConnection->Delete(FPendingInsert.Id, FPendingInsert.Version);
        } catch (const EStoreError&) {
        }
    }
    // Changes of others that waited for the edit to end.
    ApplyWaiting(table);
}

void TPgStore::BeforeDelete(TdxMemData& table) {
    const int32_t recId = table.GetBookmark().AsInt();
    const TRowRef row = Row(recId);
    FDeleting = recId;
    if (row.Id == 0) return;
    try {
        if (FConnection->Delete(row.Id, row.Version)) return;
        const std::vector<TStoredRegistration> current = FConnection->Fetch({row.Id});
        // Deleted by another operator too: the record goes, as asked.
        if (current.empty()) return;
        FDeleting = 0;
        if (!current.front().Unshowable.empty()) {
            NameUnshowable(current.front());
            throw EStoreConflict(current.front().Unshowable + ", so it was not deleted");
        }
        DeleteConflict(table, recId, current.front());
    } catch (const EStoreConnectionLost& error) {
        FDeleting = 0;
        ConnectionLost(*FConnection, error);
    } catch (...) {
        FDeleting = 0;
        throw;
    }
}

void TPgStore::AfterDelete(TdxMemData& /*table*/) {
    if (FDeleting == 0) return;
    SetRow(FDeleting, {});
    FDeleting = 0;
}

void TPgStore::NameUnshowable(const TStoredRegistration& row) {
    if (!FUnshowable.emplace(row.Id, row.Unshowable).second) return;
    const AnsiString text = row.Unshowable + "; it is left out of this window and kept in the store as it is";
    if (Notices().Status) Notices().Status(text);
    else if (Notices().Warning) Notices().Warning(text);
}

std::vector<std::string> TPgStore::LeftOut() const {
    std::vector<std::pair<int64_t, std::string>> rows(FUnshowable.begin(), FUnshowable.end());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> reasons;
    for (auto& row : rows) reasons.push_back(std::move(row.second));
    return reasons;
}

void TPgStore::ShowStored(TdxMemData& table, int32_t recId, const TStoredRegistration* row) {
    if (row && !row->Unshowable.empty()) {
        // The record would show what the store does not hold, and a post would write it
        // back so: it leaves the table, and the store keeps the row as it is.
        NameUnshowable(*row);
        row = nullptr;
    } else if (row) {
        FUnshowable.erase(row->Id);
    }
    if (row) {
        table.EditStoredRecord(recId, [&] { SetCurrentValues(table, row->Values); });
        SetRow(recId, {row->Id, row->Version});
    } else {
        table.DeleteStoredRecord(recId);
        SetRow(recId, {});
    }
}

void TPgStore::EditConflict(TdxMemData& table, int32_t recId, const TRegistrationValues& typed) {
    TStoreConflict conflict;
    conflict.Typed = typed;
    std::vector<TStoredRegistration> current;
    try {
        current = FConnection->Fetch({Row(recId).Id});
    } catch (const EStoreConnectionLost& error) {
        ConnectionLost(*FConnection, error);
    }
    if (!current.empty() && !current.front().Unshowable.empty()) {
        // What the store now holds cannot be shown: the typed values stay in the edit.
        NameUnshowable(current.front());
        throw EStoreConflict(current.front().Unshowable + ", so your changes were not stored; they stay in the edit");
    }
    if (!current.empty()) conflict.Current = current.front().Values;

    // The typed values are held in `conflict` while the record shows the store's state.
    table.Cancel();
    ShowStored(table, recId, current.empty() ? nullptr : &current.front());
    const bool putBack = OnConflict() ? OnConflict()(conflict) : true;
    if (putBack) {
        if (current.empty()) table.Append();
        else table.Edit();
        SetCurrentValues(table, typed);
    }
    if (OnConflict()) Abort();
    throw EStoreConflict(ConflictMessage(conflict, putBack));
}

void TPgStore::DeleteConflict(TdxMemData& table, int32_t recId, const TStoredRegistration& current) {
    TStoreConflict conflict;
    conflict.Delete = true;
    conflict.Typed = CurrentValues(table);
    conflict.Current = current.Values;
    ShowStored(table, recId, &current);
    if (OnConflict()) {
        OnConflict()(conflict);
        Abort();
    }
    throw EStoreConflict(ConflictMessage(conflict, false));
}

void TPgStore::NoteChanged(int64_t id) {
    // A row changed again before it was applied is applied once.
    if (FChangedSet.insert(id).second) FChangedIds.push_back(id);
}

bool TPgStore::Refresh(TdxMemData& table) {
    // Called while a statement waits for the server (from the window's events): that
    // statement goes first.
    if (FConnection->Waiting()) return false;
    // A lost connection is made again in the background, so that others' changes come in
    // again without waiting for the next post.
    if (!FConnection->Connected()) FConnection->TryReconnect();
    for (int64_t id : FConnection->TakeChangedIds()) NoteChanged(id);
    if (FConnection->TakeManyChanged()) FResyncPending = true;
    if (FConnection->TakeReconnected()) FResyncPending = true;
    if (!table.Active() || table.State() != dsBrowse) return false;
    // Before the versions are compared, which would bring such a row in.
    if (FConnection->Connected()) DropUnwantedInserts();
    try {
        if (FResyncPending) {
            // Changes made while the connection was lost were not notified, and a statement
            // of another client that changed many rows named none: the versions of every
            // row tell which rows differ.
            std::vector<bool> seen(FRows.size());
            FConnection->LoadVersions([&](int64_t id, int64_t version) {
                const int32_t recId = RecIdOf(id);
                if (recId == 0) {
                    NoteChanged(id);
                    return;
                }
                seen[static_cast<size_t>(recId)] = true;
                if (FRows[static_cast<size_t>(recId)].Version != version) NoteChanged(id);
            });
            for (size_t recId = 1; recId < FRows.size() && recId < seen.size(); ++recId)
                if (FRows[recId].Id != 0 && !seen[recId]) NoteChanged(FRows[recId].Id);
            FResyncPending = false;
        }
        if (FChangedIds.empty()) return false;
        // One slice: the rest waits for the next look, so that the window answers its
        // events between slices however large the burst.
        const size_t count = std::min(FChangedIds.size(), kSliceRows);
        std::vector<int64_t> slice(FChangedIds.begin(), FChangedIds.begin() + static_cast<std::ptrdiff_t>(count));
        Apply(table, slice);
        FChangedIds.erase(FChangedIds.begin(), FChangedIds.begin() + static_cast<std::ptrdiff_t>(count));
        for (int64_t id : slice) FChangedSet.erase(id);
    } catch (const EStoreConnectionLost&) {
        // Tried again once the connection is back.
        return false;
    }
    return true;
}

void TPgStore::Apply(TdxMemData& table, const std::vector<int64_t>& ids) {
    const std::vector<TStoredRegistration> rows = FConnection->Fetch(ids);
    std::unordered_map<int64_t, const TStoredRegistration*> stored;
    for (const TStoredRegistration& row : rows) stored.emplace(row.Id, &row);
    const std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
    std::unordered_map<int64_t, int32_t> local;  // store key -> record identifier
    for (int64_t id : wanted)
        if (const int32_t recId = RecIdOf(id)) local.emplace(id, recId);

    // The table changes the records by their identifiers, hidden by its filter or not,
    // and keeps its cursor on its record; nothing of it is written back.
    table.ChangeStoredRecords([&] {
        for (int64_t id : ids) {
            const auto s = stored.find(id);
            const auto l = local.find(id);
            const TStoredRegistration* row = s == stored.end() ? nullptr : s->second;
            if (l != local.end()) {
                const TRowRef& known = Row(l->second);
                if (row && row->Version <= known.Version) continue;
                ShowStored(table, l->second, row);
            } else if (row && !row->Unshowable.empty()) {
                NameUnshowable(*row);
            } else if (row) {
                FUnshowable.erase(row->Id);
                const int32_t recId = table.AppendStoredRecord([&] { SetCurrentValues(table, row->Values); });
                SetRow(recId, {row->Id, row->Version});
            }
        }
    });
}
