// One connection to the registrations of a PostgreSQL database: the schema, the load of
// every registration in one COPY, writes that check the row version, and the
// notifications of other connections' changes. Values are Windows-1252 text here and
// UTF-8 in the database (converted in one place, FromDatabase and ToDatabase); every value
// travels as a parameter or as COPY data, never as SQL text, and every statement names the
// store's schema (public).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/registration.h"

struct pg_conn;

class TPgConnection {
public:
    // Connects with a libpq connection string or URI. Raises EStoreError when the
    // string is not valid or the server cannot be reached.
    // `startHook` is the wait hook from the start (see SetWaitHook): the connection attempt
    // calls it too while the server has not answered.
    explicit TPgConnection(const std::string& connectionString, const std::function<void(std::chrono::milliseconds)>& startHook = {});
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // The database, its server and the user, for the title of a window: never a password.
    std::string Description() const;
    // The user the connection logs in as.
    std::string UserName() const;
    // What tells this database apart from every other, whichever way it is reached (a
    // standby's is its server's): the server's system identifier and the database's name.
    // Empty when the server does not tell.
    std::string StoreIdentity();

    // Creates the schema, or brings an older one up to date; a current one is left as it
    // is. True when something was created.
    bool Init();
    enum class TSchemaState { Missing, Older, Current, Newer };
    TSchemaState SchemaState();
    // Raises EStoreSchemaError, naming the init command, unless the schema is current.
    void CheckSchema();

    // Whether this user may add, change and delete registrations; a user who may only
    // read them gets a window that only shows them.
    bool MayWrite();

    // A row of the load as the server sent it: its values (UTF-8) are good during the
    // call only.
    struct TStoredTexts {
        int64_t Id = 0;
        int64_t Version = 0;
        std::array<std::string_view, kRegistrationFieldCount> Values;
    };
    // Every registration in the order of its key, handed to `row` one at a time; a row
    // that cannot be shown (see TStoredRegistration::Unshowable) goes to `unshowable`
    // instead, or is left out without one. A load first tells `expect` about how many
    // rows will come, when the server knows (its estimate, at most the span of the keys),
    // so that their room is made once.
    void LoadAll(const std::function<void(const TStoredTexts&)>& row,
                 const std::function<void(const TStoredRegistration&)>& unshowable = nullptr,
                 const std::function<void(int64_t rows)>& expect = nullptr);
    // The key and row version of every registration.
    void LoadVersions(const std::function<void(int64_t id, int64_t version)>& row);
    // The registrations of these keys that still exist, in any order; rows that cannot be
    // shown among them say so.
    std::vector<TStoredRegistration> Fetch(const std::vector<int64_t>& ids);

    // A fresh identity for a write (a UUID), to be given to the tries of one write.
    static std::string NewWriteKey();
    // A new registration made under `clientKey` (a fresh one when empty): when a row with
    // that key is in the store already, because an earlier try was written although its
    // reply was lost, that row is returned and nothing is written twice.
    TStoredRegistration Insert(const TRegistrationValues& values, const std::string& clientKey = {});
    // The new row version, or none when the row's version is no longer `expectedVersion`
    // or the row is gone: nothing is written then. A try under the `writeKey` of the row's
    // last write (an earlier try whose reply was lost) is written over it, whatever the
    // version, unless another change came between.
    std::optional<int64_t> Update(int64_t id, int64_t expectedVersion, const TRegistrationValues& values,
                                  const std::string& writeKey = {});
    // False when the row's version is no longer `expectedVersion` or the row is gone.
    bool Delete(int64_t id, int64_t expectedVersion);
    // Takes back the row that an Insert with `clientKey` made, if it made one and nobody
    // changed it since (a new registration given up after its reply was lost).
    void DeleteInsert(const std::string& clientKey);
    // Adds every registration in one transaction; all or nothing.
    void InsertAll(const std::vector<TRegistrationValues>& rows);

    // Starts listening for the changes of other connections.
    void Listen();
    // Reads what the server has sent without waiting and returns the keys of the rows
    // that other connections changed, inserted or deleted since the last call. A lost
    // connection is noticed here too (Connected() turns false).
    std::vector<int64_t> TakeChangedIds();
    // True once after another connection changed more rows in one statement than the
    // server names one by one: which rows changed is then found by LoadVersions.
    bool TakeManyChanged() { return std::exchange(FManyChanged, false); }

    bool Connected() const;
    // True once after a reconnection: changes made meanwhile were not notified.
    bool TakeReconnected();
    // Makes a lost connection again without waiting for the server: each call takes the
    // steps of the attempt that the server has answered so far, and starts a new attempt
    // after a failed one. True once connected again (listening again if it listened).
    // The next operation's own reconnection waits instead.
    bool TryReconnect();

    // A load of many rows reads ranges of keys at once, on connections of their own: one
    // range per `rows` keys (0: all on this one), at most kMostLoadRanges. The first range
    // is narrow and each one after it kLoadRangeGrowth times as wide as the one before, so
    // that the caller's thread starts soon and finds the later ones read ahead.
    static constexpr int64_t kLoadRangeRows = 150000;
    static constexpr int64_t kMostLoadRanges = 6;
    static constexpr double kLoadRangeGrowth = 1.4;
    static_assert(kLoadRangeGrowth > 1, "each range wider than the one before");
    void SetLoadRangeRows(int64_t rows) { FLoadRangeRows = rows; }

    // The connection string holds a password.
    static bool HoldsPassword(const std::string& connectionString);

    // Every statement and every connection attempt waits for the server without blocking
    // its thread for long: while it waits, `hook` is called about every 20 ms with how long
    // it has waited (the window answers its events there). The hook must not use this
    // connection; Waiting() tells it is inside a wait.
    using TWaitHook = std::function<void(std::chrono::milliseconds waited)>;
    void SetWaitHook(TWaitHook hook) { FWaitHook = std::move(hook); }
    const TWaitHook& WaitHook() const { return FWaitHook; }
    // How long the server may stay silent while a statement or a connection attempt waits
    // for it; then the connection counts as lost (EStoreConnectionLost) and is made again
    // by the next operation. A write whose reply never came is found by its retry.
    static constexpr std::chrono::milliseconds kReplyTimeout{10000};
    void SetReplyTimeout(std::chrono::milliseconds timeout) { FReplyTimeout = timeout; }
    std::chrono::milliseconds ReplyTimeout() const { return FReplyTimeout; }
    bool Waiting() const { return FWaiting; }
    // How long the server has sent nothing in the wait under way (zero outside a wait): a
    // long stream that keeps coming is no silence.
    std::chrono::milliseconds Silence() const {
        if (!FWaiting) return {};
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FLastHeard);
    }
    // The wait under way ends at once as a lost connection (a close that cannot wait);
    // GaveUp() then tells the error apart from a server that went away.
    void GiveUpWaiting() {
        if (FWaiting) FGiveUp = true;
    }
    bool GaveUp() const { return FGaveUp; }

private:
    struct Result;
    // Before each operation: a lost connection is made again (and listens again).
    void EnsureConnected();
    // What a connection made again needs: its statements, and LISTEN when it listened.
    void Reconnected();
    Result Exec(const char* name, const std::vector<const char*>& params);
    Result ExecSql(const char* sql);
    // The reply to what was just sent (`sent` is what the PQsend call returned): the last
    // result, an error one before others, or the start of a COPY.
    Result Reply(int sent);
    // Waits until libpq holds a whole result.
    void AwaitResult();
    // One slice of waiting for the server to send something (or to take what is sent, with
    // `writing`), read into libpq unless `read` is false (a connection attempt reads for
    // itself); false when the connection broke. Raises EStoreConnectionLost after the
    // reply timeout or a GiveUpWaiting, having closed the connection.
    bool WaitForServer(bool writing = false, bool read = true);
    // The end of a wait given up or met by the reply timeout: the connection is closed
    // (an attempt to make it again is dropped instead) and EStoreConnectionLost raised.
    [[noreturn]] void EndWait(std::chrono::steady_clock::time_point now);
    struct TWaitScope;
    // Calls the wait hook when its slice has passed.
    void Breathe(std::chrono::steady_clock::time_point now);
    // Right after connecting: the search path is pg_catalog and the store's schema only.
    void PinSearchPath();
    // The schema check's part for a current schema: owners of the tables, functions and
    // triggers, and the columns' sizes against the fields'.
    void CheckOwnersAndColumns();
    void Prepare();
    // Runs a COPY TO STDOUT (binary) and hands each tuple of its data to `tuple`; the data
    // is read ahead on a thread of its own, which has the connection meanwhile.
    void CopyOut(const char* sql, const std::function<void(const char* tuple, size_t size)>& tuple);
    class TCopyReader;
    // How a COPY's stream ended: still running, whole, broken, after the server's silence,
    // or given up.
    enum class TCopyEnd { Running, Done, Failed, Silent, GivenUp };
    // Hands each tuple that `reader` reads to `tuple` until the stream ends or the wait is
    // given up, calling the wait hook between blocks; a failure of `tuple` is kept in
    // `failure` and the rest of the data dropped. Tells how the stream ended.
    TCopyEnd TakeCopy(TCopyReader& reader, const std::function<void(const char* tuple, size_t size)>& tuple,
                 std::exception_ptr& failure);
    [[noreturn]] void Fail(const std::string& what);

    pg_conn* FConn = nullptr;
    // Kept for the connections of a large load.
    std::string FConnectionString;
    // A load reads one range per this many keys at once, on as many connections (at most
    // kMostLoadRanges); 0 reads in one.
    int64_t FLoadRangeRows = kLoadRangeRows;
    bool FListening = false;
    bool FReconnected = false;
    bool FManyChanged = false;
    int FBackendPid = 0;
    // A TryReconnect attempt under way, and what it waits for (a PostgresPollingStatusType).
    bool FResetting = false;
    int FResetWaitsFor = 0;
    std::chrono::steady_clock::time_point FResetStarted{};

    TWaitHook FWaitHook;
    std::chrono::milliseconds FReplyTimeout = kReplyTimeout;
    bool FWaiting = false;
    bool FGiveUp = false;
    bool FGaveUp = false;
    bool FInHook = false;
    std::chrono::steady_clock::time_point FWaitStarted{}, FLastHeard{}, FLastHook{};
};
