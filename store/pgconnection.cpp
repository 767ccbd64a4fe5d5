#include "store/pgconnection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <limits>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "base/unicodetext.h"
#include "store/pgconnect.h"

namespace {

// The schema this program writes and reads. A database whose schema has a lower number
// is brought up to date by init; one with a higher number was made by a newer program.
constexpr int kSchemaVersion = 5;
constexpr const char* kChannel = "quillmar_registrations";
// Every statement names the store's schema, and the connection's search_path is pinned
// (kPinnedSearchPath) right after connecting.

// The schema of version 1, created in one transaction. Sizes are in characters, as the
// fields count them; an empty field is stored as an empty text, never as NULL, since the
// program does not tell the two apart. Every change notifies the row's key.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE public.quillmar_registrations (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    product_id    varchar(15)  NOT NULL DEFAULT '',
    product_name  varchar(25)  NOT NULL DEFAULT '',
    first_name    varchar(25)  NOT NULL DEFAULT '',
    surname       varchar(25)  NOT NULL DEFAULT '',
    email_address varchar(255) NOT NULL DEFAULT '',
    reg_key       varchar(20)  NOT NULL DEFAULT '',
    row_version   bigint       NOT NULL DEFAULT 1 CHECK (row_version > 0),
    changed_at    timestamptz  NOT NULL DEFAULT now(),
    changed_by    text         NOT NULL DEFAULT current_user
);
CREATE FUNCTION public.quillmar_registrations_notify() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        PERFORM pg_notify('quillmar_registrations', OLD.id::text);
    ELSE
        PERFORM pg_notify('quillmar_registrations', NEW.id::text);
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER quillmar_registrations_changed
    AFTER INSERT OR UPDATE OR DELETE ON public.quillmar_registrations
    FOR EACH ROW EXECUTE FUNCTION public.quillmar_registrations_notify();
INSERT INTO public.quillmar_schema (version) VALUES (1);
)sql";

// Version 2: the server keeps the row version, whoever changes a row and however (an
// UPDATE from psql that leaves row_version alone is a new version all the same), and
// every write carries an identity of its client's making, so that a write retried after
// its reply was lost finds itself: `client_key` for a new registration, `last_write` for
// an edit (cleared by every change that does not set it). The functions run with a fixed
// search_path, whoever's statement fires them.
constexpr const char* kUpgradeTo2 = R"sql(
ALTER TABLE public.quillmar_registrations ADD COLUMN client_key uuid UNIQUE, ADD COLUMN last_write uuid;
ALTER FUNCTION public.quillmar_registrations_notify() SET search_path = pg_catalog, pg_temp;
CREATE FUNCTION public.quillmar_registrations_version() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    NEW.row_version := OLD.row_version + 1;
    NEW.changed_at := now();
    NEW.changed_by := current_user;
    IF NEW.last_write IS NOT DISTINCT FROM OLD.last_write THEN
        NEW.last_write := NULL;
    END IF;
    RETURN NEW;
END
$$;
CREATE TRIGGER quillmar_registrations_versioned
    BEFORE UPDATE ON public.quillmar_registrations
    FOR EACH ROW EXECUTE FUNCTION public.quillmar_registrations_version();
UPDATE public.quillmar_schema SET version = 2;
)sql";

// Version 3: the notifications are sent once per statement. A statement that changes few
// rows names each of them; one that changes more (an UPDATE of every row by another client)
// sends "*" once, and every window then compares the versions of all rows in one COPY
// rather than reading a notification per row.
constexpr const char* kUpgradeTo3 = R"sql(
DROP TRIGGER quillmar_registrations_changed ON public.quillmar_registrations;
DROP FUNCTION public.quillmar_registrations_notify();
CREATE FUNCTION public.quillmar_registrations_notify() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        IF (SELECT count(*) FROM (SELECT 1 FROM old_rows LIMIT 1001) s) > 1000 THEN
            PERFORM pg_notify('quillmar_registrations', '*');
        ELSE
            PERFORM pg_notify('quillmar_registrations', id::text) FROM old_rows;
        END IF;
    ELSIF (SELECT count(*) FROM (SELECT 1 FROM new_rows LIMIT 1001) s) > 1000 THEN
        PERFORM pg_notify('quillmar_registrations', '*');
    ELSE
        PERFORM pg_notify('quillmar_registrations', id::text) FROM new_rows;
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER quillmar_registrations_inserted AFTER INSERT ON public.quillmar_registrations
    REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION public.quillmar_registrations_notify();
CREATE TRIGGER quillmar_registrations_updated AFTER UPDATE ON public.quillmar_registrations
    REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION public.quillmar_registrations_notify();
CREATE TRIGGER quillmar_registrations_deleted AFTER DELETE ON public.quillmar_registrations
    REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION public.quillmar_registrations_notify();
UPDATE public.quillmar_schema SET version = 3;
)sql";

// Version 4: a TRUNCATE by another client, which no row trigger sees, sends "*" as well.
constexpr const char* kUpgradeTo4 = R"sql(
CREATE OR REPLACE FUNCTION public.quillmar_registrations_notify() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        PERFORM pg_notify('quillmar_registrations', '*');
    ELSIF TG_OP = 'DELETE' THEN
        IF (SELECT count(*) FROM (SELECT 1 FROM old_rows LIMIT 1001) s) > 1000 THEN
            PERFORM pg_notify('quillmar_registrations', '*');
        ELSE
            PERFORM pg_notify('quillmar_registrations', id::text) FROM old_rows;
        END IF;
    ELSIF (SELECT count(*) FROM (SELECT 1 FROM new_rows LIMIT 1001) s) > 1000 THEN
        PERFORM pg_notify('quillmar_registrations', '*');
    ELSE
        PERFORM pg_notify('quillmar_registrations', id::text) FROM new_rows;
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER quillmar_registrations_truncated AFTER TRUNCATE ON public.quillmar_registrations
    FOR EACH STATEMENT EXECUTE FUNCTION public.quillmar_registrations_notify();
UPDATE public.quillmar_schema SET version = 4;
)sql";

// Version 5: the order a registration came from, in fields of its own after the designed
// six. The rows already there get empty values, as a registration made by hand has them.
constexpr const char* kUpgradeTo5 = R"sql(
ALTER TABLE public.quillmar_registrations
    ADD COLUMN order_id      varchar(100) NOT NULL DEFAULT '',
    ADD COLUMN order_date    varchar(25)  NOT NULL DEFAULT '',
    ADD COLUMN processor     varchar(20)  NOT NULL DEFAULT '',
    ADD COLUMN quantity_line varchar(20)  NOT NULL DEFAULT '',
    ADD COLUMN status        varchar(10)  NOT NULL DEFAULT '',
    ADD COLUMN note          varchar(255) NOT NULL DEFAULT '';
UPDATE public.quillmar_schema SET version = 5;
)sql";

// The store's columns for the registration's fields, in field order, and their sizes.
constexpr const char* kColumnNames[] = {"product_id", "product_name", "first_name",    "surname",
                                        "email_address", "reg_key",   "order_id",      "order_date",
                                        "processor",  "quantity_line", "status",       "note"};
static_assert(std::size(kColumnNames) == kRegistrationFieldCount, "one column per registration field");
#define QUILLMAR_REGISTRATION_COLUMNS                                                                        \
    "product_id, product_name, first_name, surname, email_address, reg_key, order_id, order_date, processor, " \
    "quantity_line, status, note"
constexpr const char* kColumns = QUILLMAR_REGISTRATION_COLUMNS;

struct Statement {
    const char* Name;
    const char* Sql;
};
// A new registration with the client's key; when that key is in the store already (a retry
// after the reply was lost), the row it made is returned instead.
const Statement kInsert{"quillmar_insert",
                        "WITH made AS (INSERT INTO public.quillmar_registrations "
                        "(client_key, " QUILLMAR_REGISTRATION_COLUMNS ") "
                        "VALUES ($1::uuid, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
                        "ON CONFLICT (client_key) DO NOTHING "
                        "RETURNING id, row_version) "
                        "SELECT id, row_version FROM made UNION ALL "
                        "SELECT id, row_version FROM public.quillmar_registrations WHERE client_key = $1::uuid "
                        "LIMIT 1"};
// An edit of the version the client knows, or a retry of the client's own last write.
const Statement kUpdate{"quillmar_update",
                        "UPDATE public.quillmar_registrations SET product_id = $4, product_name = $5, "
                        "first_name = $6, surname = $7, email_address = $8, reg_key = $9, order_id = $10, "
                        "order_date = $11, processor = $12, quantity_line = $13, status = $14, note = $15, "
                        "last_write = $3::uuid "
                        "WHERE id = $1 AND (row_version = $2 OR last_write = $3::uuid) RETURNING row_version"};
const Statement kDelete{"quillmar_delete",
                        "DELETE FROM public.quillmar_registrations WHERE id = $1 AND row_version = $2"};
// The row a new registration's insert made, unless another client changed it since.
const Statement kDeleteInsert{"quillmar_delete_insert",
                              "DELETE FROM public.quillmar_registrations WHERE client_key = $1::uuid AND row_version = 1"};
const Statement kFetch{"quillmar_fetch",
                       "SELECT id, row_version, " QUILLMAR_REGISTRATION_COLUMNS
                       " FROM public.quillmar_registrations WHERE id = ANY ($1::bigint[])"};
const Statement kStatements[] = {kInsert, kUpdate, kDelete, kDeleteInsert, kFetch};

// The table's UTF-8 text as the database holds it: the same bytes.
const std::string& ToDatabase(const AnsiString& value) { return value; }

// UTF-8 from the database for the field `field`. A value the field cannot hold (more
// characters than the field's size: written by another program, or after a column was
// widened) is refused rather than cut: false, with the reason in `why`.
bool Fits(std::string_view utf8, size_t field) {
    // A text has no more characters than bytes: only a long one is counted.
    const auto size = static_cast<size_t>(kRegistrationFields[field].Size);
    return utf8.size() <= size || Utf8Length(utf8) <= size;
}

bool FromDatabase(std::string_view utf8, AnsiString& out, size_t field, std::string& why) {
    if (!Fits(utf8, field)) {
        const size_t characters = Utf8Length(utf8);
        why = std::string("its ") + kRegistrationFields[field].Name + " holds " + std::to_string(characters) +
              " characters, more than the " + std::to_string(kRegistrationFields[field].Size) + " of the field";
        return false;
    }
    out.assign(utf8);
    return true;
}

// The values of one row; a row that cannot be shown says why in `Unshowable`.
template <typename NextValue>
void ReadValues(TStoredRegistration& row, NextValue&& next) {
    row.Unshowable.clear();
    for (size_t f = 0; f < row.Values.size(); ++f) {
        const std::string_view value = next(f);
        if (row.Unshowable.empty()) FromDatabase(value, row.Values[f], f, row.Unshowable);
    }
    if (!row.Unshowable.empty())
        row.Unshowable = Format("Registration %d in the store cannot be shown: ", {row.Id}) + row.Unshowable;
}

// A fresh identity for a write: a version-4 UUID from the system's random source.
std::string NewUuid() {
    std::random_device random;
    uint8_t bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = random();
        std::memcpy(bytes + i, &word, 4);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

// The first key of each range after the first when the keys from `low` to `high` are read
// in `ranges` ranges, each `growth` times as wide as the one before: the window's thread
// takes the first range in while it streams, so a narrow one lets it start soon, and
// meanwhile the wider ones behind it are read ahead.
std::vector<int64_t> LoadRangeBounds(int64_t low, int64_t high, int64_t ranges, double growth) {
    std::vector<int64_t> bounds;
    if (ranges < 2 || high <= low) return bounds;
    const double span = static_cast<double>(high - low + 1);
    const double whole = std::pow(growth, static_cast<double>(ranges)) - 1;
    for (int64_t r = 1; r < ranges; ++r) {
        const double before = (std::pow(growth, static_cast<double>(r)) - 1) / whole;
        const int64_t bound = low + static_cast<int64_t>(span * before);
        if (bound > (bounds.empty() ? low : bounds.back()) && bound <= high) bounds.push_back(bound);
    }
    return bounds;
}

int64_t ParseId(const char* text) {
    int64_t value = 0;
    if (!text || !TryStrToInt64(text, value)) throw EStoreError("The store sent a key that is not a number");
    return value;
}

uint16_t Get16(const char* p) {
    return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}
uint32_t Get32(const char* p) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 8) | static_cast<unsigned char>(p[3]);
}
int64_t Get64(const char* p) { return static_cast<int64_t>((uint64_t{Get32(p)} << 32) | Get32(p + 4)); }
void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The binary COPY header: signature, flags, header extension length.
constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
constexpr size_t kCopyHeaderSize = 11 + 4 + 4;

// Reads the fields of one binary COPY tuple.
class TupleReader {
public:
    TupleReader(const char* data, size_t size, int expectedFields) : FData(data), FSize(size) {
        if (FSize < 2 || static_cast<int16_t>(Get16(FData)) != expectedFields)
            throw EStoreError("The store sent a row of an unexpected shape");
        FPos = 2;
    }
    std::string_view Next() {
        if (FPos + 4 > FSize) throw EStoreError("The store sent a truncated row");
        const auto length = static_cast<int32_t>(Get32(FData + FPos));
        FPos += 4;
        if (length < 0) return {};
        if (FPos + static_cast<size_t>(length) > FSize) throw EStoreError("The store sent a truncated row");
        std::string_view field(FData + FPos, static_cast<size_t>(length));
        FPos += static_cast<size_t>(length);
        return field;
    }
    int64_t NextInt64() {
        const std::string_view field = Next();
        if (field.size() != 8) throw EStoreError("The store sent a key that is not a number");
        return Get64(field.data());
    }

private:
    const char* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Reads the data of a COPY ahead on a thread of its own while the caller's thread takes
// it in: the server streams on instead of waiting for the caller at every socket's worth of
// data. The connection is the reader's alone from its start until Take says the stream
// ended. It stops at the end of the stream, when libpq fails, after `silence` without a
// byte from the server, or when given up.
}  // namespace

class TPgConnection::TCopyReader {
public:
    using End = TCopyEnd;

    // The COPY under way on `conn`, which the caller's thread has again once Take said that
    // the stream ended.
    TCopyReader(PGconn* conn, std::chrono::milliseconds silence)
        : FConn(conn), FSilence(silence), FThread([this] { Run(); }) {}
    // A connection of the reader's own, made on its thread, which sends `sql` (statements
    // that end with a COPY TO STDOUT) and reads that COPY; it is finished with the reader.
    // Nothing is read when the connection or a statement fails (Failed).
    TCopyReader(std::string connectionString, std::string sql, std::chrono::milliseconds silence)
        : FOwnConnection(true), FConnectionString(std::move(connectionString)), FSql(std::move(sql)),
          FSilence(silence), FThread([this] { Run(); }) {}
    ~TCopyReader() {
        GiveUp();
        FThread.join();
        if (FOwnConnection && FConn) PQfinish(FConn);
    }
    TCopyReader(const TCopyReader&) = delete;
    TCopyReader& operator=(const TCopyReader&) = delete;

    // The data read so far, into `blocks`, waiting at most `wait` for some: each block holds
    // pieces of the COPY's data, each a 4-byte length in the machine's order and its bytes.
    // False once the stream ended and everything was taken (End tells how; the thread uses
    // the connection no more).
    // The blocks in `blocks` (those of the call before, taken in) are filled again.
    bool Take(std::vector<std::string>& blocks, std::chrono::milliseconds wait) {
        std::unique_lock lock(FMutex);
        for (std::string& used : blocks)
            if (FSpare.size() < kSpareBlocks) FSpare.push_back(std::move(used));
        blocks.clear();
        FChanged.wait_for(lock, wait, [this] { return !FQueue.empty() || FEnd != End::Running; });
        blocks.swap(FQueue);
        FQueue.clear();
        FQueuedBytes = 0;
        FChanged.notify_all();
        return !blocks.empty() || FEnd == End::Running;
    }
    End Ended() {
        std::lock_guard lock(FMutex);
        return FEnd;
    }
    void GiveUp() {
        std::lock_guard lock(FMutex);
        FGiveUp = true;
        FChanged.notify_all();
    }

private:
    // A block is handed on at this size, or when the server pauses while the caller has
    // nothing to take in. Blocks are made with room for a last row beyond it, and the ones
    // taken in are filled again, so that the data is copied once.
    static constexpr size_t kBlockBytes = size_t{256} << 10;
    static constexpr size_t kBlockRoom = kBlockBytes + (size_t{64} << 10);
    static constexpr size_t kSpareBlocks = 8;
    // What the reader may hold before it waits for the caller to take some.
    static constexpr size_t kMostQueuedBytes = size_t{32} << 20;

    void Run() {
        std::string block;
        block.reserve(kBlockRoom);
        if (FOwnConnection && !Start()) {
            Hand(block, GivenUp() ? End::GivenUp : End::Failed);
            return;
        }
        auto lastHeard = std::chrono::steady_clock::now();
        End end = End::Running;
        while (end == End::Running) {
            char* buffer = nullptr;
            const int size = PQgetCopyData(FConn, &buffer, 1);
            if (size > 0) {
                const auto length = static_cast<uint32_t>(size);
                block.append(reinterpret_cast<const char*>(&length), sizeof length);
                block.append(buffer, static_cast<size_t>(size));
                PQfreemem(buffer);
                if (block.size() < kBlockBytes) continue;
            } else if (size == -1) {
                // The COPY's own result tells whether the server sent it whole.
                end = End::Done;
                if (FOwnConnection) end = Finished() ? End::Done : End::Failed;
            } else if (size < -1) {
                end = End::Failed;
            }
            if (!Hand(block, end)) return;
            if (size != 0) continue;
            // Nothing buffered: the next piece is waited for.
            end = AwaitData(lastHeard);
        }
        Hand(block, end);
    }

    bool GivenUp() {
        std::lock_guard lock(FMutex);
        return FGiveUp;
    }

    // Waits up to a slice for the server and takes in what it sent: Running, or Failed when
    // the connection broke, or Silent when the server has said nothing for too long.
    End AwaitData(std::chrono::steady_clock::time_point& lastHeard) {
        const int socket = PQsocket(FConn);
        pollfd ready{socket, POLLIN, 0};
        const int polled = socket < 0 ? -1 : ::poll(&ready, 1, 20);
        const auto now = std::chrono::steady_clock::now();
        if (polled > 0) {
            lastHeard = now;
            return PQconsumeInput(FConn) ? End::Running : End::Failed;
        }
        if (polled < 0 && errno != EINTR) return End::Failed;
        if (now - lastHeard >= FSilence) return End::Silent;
        return End::Running;
    }

    // The same wait, false also when the reader was given up.
    bool Await(std::chrono::steady_clock::time_point& lastHeard) {
        return AwaitData(lastHeard) == End::Running && !GivenUp();
    }

    // The reader's own connection, up to the start of its COPY.
    bool Start() {
        struct Stopped {};
        try {
            FConn = ConnectToStore(FConnectionString, "Quillmar", [this] {
                if (GivenUp()) throw Stopped{};
            });
        } catch (...) {
            return false;
        }
        if (!PQsendQuery(FConn, FSql.c_str())) return false;
        auto lastHeard = std::chrono::steady_clock::now();
        for (;;) {
            while (!PQisBusy(FConn)) {
                PGresult* result = PQgetResult(FConn);
                if (!result) return false;  // it ended without a COPY
                const ExecStatusType status = PQresultStatus(result);
                PQclear(result);
                if (status == PGRES_COPY_OUT) return true;
                // After a failed statement the server skips the others.
                if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return false;
            }
            if (!Await(lastHeard)) return false;
        }
    }

    // After the end of the COPY's data: whether its result says it was sent whole.
    bool Finished() {
        bool whole = false;
        auto lastHeard = std::chrono::steady_clock::now();
        for (;;) {
            while (!PQisBusy(FConn)) {
                PGresult* result = PQgetResult(FConn);
                if (!result) return whole;
                whole = PQresultStatus(result) == PGRES_COMMAND_OK;
                PQclear(result);
            }
            if (!Await(lastHeard)) return false;
        }
    }

    // Hands `block` to the caller with how the stream ended (Running while it goes on),
    // waiting while the caller holds too much; false when given up (the end is told so).
    bool Hand(std::string& block, End end) {
        std::unique_lock lock(FMutex);
        if (!block.empty() && (block.size() >= kBlockBytes || end != End::Running || FQueue.empty())) {
            FQueuedBytes += block.size();
            FQueue.push_back(std::move(block));
            if (!FSpare.empty()) {
                block = std::move(FSpare.back());
                FSpare.pop_back();
                block.clear();
            } else {
                block = std::string();
                block.reserve(kBlockRoom);
            }
        }
        FChanged.wait(lock, [this] { return FQueuedBytes < kMostQueuedBytes || FGiveUp; });
        const bool givenUp = FGiveUp && end == End::Running;
        if (end != End::Running || givenUp) FEnd = givenUp ? End::GivenUp : end;
        FChanged.notify_all();
        return !givenUp;
    }

    const bool FOwnConnection = false;
    const std::string FConnectionString, FSql;
    PGconn* FConn = nullptr;
    const std::chrono::milliseconds FSilence;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FQueue;
    std::vector<std::string> FSpare;  // taken in, to be filled again
    size_t FQueuedBytes = 0;
    End FEnd = End::Running;
    bool FGiveUp = false;
    std::thread FThread;  // last: starts once the rest is made
};

struct TPgConnection::Result {
    std::unique_ptr<PGresult, decltype(&PQclear)> Handle{nullptr, &PQclear};
    int Rows() const { return PQntuples(Handle.get()); }
    const char* Value(int row, int column) const { return PQgetvalue(Handle.get(), row, column); }
    int Length(int row, int column) const { return PQgetlength(Handle.get(), row, column); }
};

TPgConnection::TPgConnection(const std::string& connectionString,
                             const std::function<void(std::chrono::milliseconds)>& startHook)
    : FWaitHook(startHook) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &parseError);
    if (!options) {
        const std::string message = StoreMessage(parseError);
        PQfreemem(parseError);
        throw EStoreError("The store's connection string is not valid: " + message);
    }
    PQconninfoFree(options);
    std::function<void()> whileConnecting;
    if (startHook) {
        const auto started = std::chrono::steady_clock::now();
        whileConnecting = [&startHook, started] {
            startHook(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
        };
    }
    FConn = ConnectToStore(connectionString, "Quillmar", whileConnecting);
    FConnectionString = connectionString;
    FBackendPid = PQbackendPID(FConn);
    try {
        if (whileConnecting) PinSearchPath();  // else the connection came pinned
    } catch (...) {
        PQfinish(FConn);
        FConn = nullptr;
        throw;
    }
    Prepare();
}

TPgConnection::~TPgConnection() {
    if (FConn) PQfinish(FConn);
}

bool TPgConnection::HoldsPassword(const std::string& connectionString) {
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), nullptr);
    if (!options) return false;
    bool holds = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) holds = true;
    PQconninfoFree(options);
    return holds;
}

std::string TPgConnection::Description() const {
    const std::string host = PQhost(FConn) ? PQhost(FConn) : "";
    const std::string port = PQport(FConn) ? PQport(FConn) : "";
    std::string text = std::string(PQdb(FConn) ? PQdb(FConn) : "") + " on " + host;
    if (!port.empty()) text += ":" + port;
    if (PQuser(FConn)) text += " as " + std::string(PQuser(FConn));
    return text;
}

std::string TPgConnection::UserName() const { return PQuser(FConn) ? PQuser(FConn) : ""; }

bool TPgConnection::Connected() const { return FConn && !FResetting && PQstatus(FConn) == CONNECTION_OK; }

bool TPgConnection::TakeReconnected() { return std::exchange(FReconnected, false); }

void TPgConnection::Fail(const std::string& what) {
    const std::string message = StoreMessage(PQerrorMessage(FConn));
    if (PQstatus(FConn) != CONNECTION_OK)
        throw EStoreConnectionLost("The connection to the store was lost: " + message);
    throw EStoreError(what + ": " + message);
}

// A wait for the server: the hook may not use the connection meanwhile, and a wait inside
// a wait (the statements of a reconnection) belongs to the outer one.
struct TPgConnection::TWaitScope {
    TPgConnection& Connection;
    const bool Outer;
    explicit TWaitScope(TPgConnection& connection) : Connection(connection), Outer(!connection.FWaiting) {
        if (!Outer) return;
        const auto now = std::chrono::steady_clock::now();
        Connection.FWaiting = true;
        Connection.FGiveUp = Connection.FGaveUp = false;
        Connection.FWaitStarted = Connection.FLastHeard = Connection.FLastHook = now;
    }
    ~TWaitScope() {
        if (!Outer) return;
        Connection.FWaiting = false;
        Connection.FGiveUp = false;
    }
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;
};

bool TPgConnection::WaitForServer(bool writing, bool read) {
    using namespace std::chrono;
    const int socket = PQsocket(FConn);
    if (socket < 0) return false;
    pollfd ready{socket, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const int polled = ::poll(&ready, 1, 20);
    const auto now = steady_clock::now();
    bool open = true;
    if (polled > 0) {
        FLastHeard = now;
        if (read && !writing && !PQconsumeInput(FConn)) open = false;
    }
    if (open && (FGiveUp || now - FLastHeard >= FReplyTimeout)) EndWait(now);
    Breathe(now);
    return open;
}

void TPgConnection::EndWait(std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    const bool gaveUp = FGiveUp;
    const auto silent = duration_cast<seconds>(now - FLastHeard).count();
    if (FResetting) {
        // The attempt is given up; the next one starts afresh.
        FResetting = false;
    } else {
        // The connection is closed under libpq, which then sees it lost; what the server
        // did with the last request is found by its retry.
        const int socket = PQsocket(FConn);
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        PQconsumeInput(FConn);
        while (PGresult* dropped = PQgetResult(FConn)) PQclear(dropped);
    }
    FGaveUp = gaveUp;
    throw EStoreConnectionLost(gaveUp ? std::string("The wait for the server was given up")
                                      : "The server did not answer for " + std::to_string(silent) + " seconds");
}

void TPgConnection::Breathe(std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    if (!FWaitHook || FInHook || now - FLastHook < milliseconds(20)) return;
    FInHook = true;
    FLastHook = now;
    try {
        FWaitHook(duration_cast<milliseconds>(now - FWaitStarted));
    } catch (...) {
        FInHook = false;
        throw;
    }
    FInHook = false;
}

void TPgConnection::EnsureConnected() {
    if (PQstatus(FConn) == CONNECTION_OK && !FResetting) return;
    TWaitScope wait(*this);
    if (!FResetting) {
        if (PQresetStart(FConn) != 1)
            throw EStoreConnectionLost("The store cannot be reached: " + StoreMessage(PQerrorMessage(FConn)));
        FResetting = true;
        FResetWaitsFor = PGRES_POLLING_WRITING;
    }
    // An attempt of TryReconnect under way goes on from where it is, waiting now.
    FLastHeard = std::chrono::steady_clock::now();
    while (FResetting) {
        const int socket = PQsocket(FConn);
        pollfd ready{socket, static_cast<short>(FResetWaitsFor == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (socket >= 0 && ::poll(&ready, 1, 0) > 0) {
            FResetWaitsFor = PQresetPoll(FConn);
            if (FResetWaitsFor == PGRES_POLLING_FAILED) {
                FResetting = false;
                throw EStoreConnectionLost("The store cannot be reached: " + StoreMessage(PQerrorMessage(FConn)));
            }
            if (FResetWaitsFor == PGRES_POLLING_OK) FResetting = false;
            continue;
        }
        if (socket < 0) {
            FResetting = false;
            throw EStoreConnectionLost("The store cannot be reached: " + StoreMessage(PQerrorMessage(FConn)));
        }
        // The attempt's own steps read what the server sends.
        WaitForServer(FResetWaitsFor != PGRES_POLLING_READING, false);
    }
    Reconnected();
}

void TPgConnection::PinSearchPath() {
    Result r = Reply(PQsendQuery(FConn, kPinnedSearchPath));
    if (PQresultStatus(r.Handle.get()) != PGRES_TUPLES_OK) Fail("The store refused to fix the search path");
}

void TPgConnection::Reconnected() {
    FBackendPid = PQbackendPID(FConn);
    FReconnected = true;
    PinSearchPath();
    Prepare();
    if (FListening) ExecSql("LISTEN quillmar_registrations");
}

bool TPgConnection::TryReconnect() {
    // An attempt that the server leaves unanswered is given up for a new one.
    if (FResetting && std::chrono::steady_clock::now() - FResetStarted >= FReplyTimeout) FResetting = false;
    if (!FResetting) {
        if (PQstatus(FConn) == CONNECTION_OK) return true;
        if (PQresetStart(FConn) != 1) return false;
        FResetting = true;
        FResetStarted = std::chrono::steady_clock::now();
        // A new attempt first waits until it can write, as PQconnectPoll's protocol starts.
        FResetWaitsFor = PGRES_POLLING_WRITING;
    }
    for (;;) {
        const int socket = PQsocket(FConn);
        if (socket < 0) {
            FResetting = false;
            return false;
        }
        pollfd ready{socket, static_cast<short>(FResetWaitsFor == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        // Not answered yet: the next call goes on from here.
        if (::poll(&ready, 1, 0) <= 0) return false;
        FResetWaitsFor = PQresetPoll(FConn);
        if (FResetWaitsFor == PGRES_POLLING_FAILED) {
            FResetting = false;
            return false;
        }
        if (FResetWaitsFor == PGRES_POLLING_OK) {
            FResetting = false;
            try {
                Reconnected();
            } catch (const EStoreError&) {
                // Lost again at once: the next call tries again.
                return false;
            }
            return true;
        }
    }
}

void TPgConnection::Prepare() {
    for (const Statement& s : kStatements) {
        Result r = Reply(PQsendPrepare(FConn, s.Name, s.Sql, 0, nullptr));
        // A database without the schema cannot prepare them; the schema check says so.
        if (PQresultStatus(r.Handle.get()) != PGRES_COMMAND_OK && PQstatus(FConn) != CONNECTION_OK)
            Fail("The store refused a statement");
    }
}

void TPgConnection::AwaitResult() {
    TWaitScope wait(*this);
    while (PQisBusy(FConn))
        if (!WaitForServer()) return;
}

TPgConnection::Result TPgConnection::Reply(int sent) {
    Result last;
    if (!sent) return last;  // the error is the connection's
    TWaitScope wait(*this);
    for (;;) {
        AwaitResult();
        PGresult* next = PQgetResult(FConn);
        if (!next) break;
        const ExecStatusType status = PQresultStatus(next);
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN) {
            last.Handle.reset(next);
            break;
        }
        if (last.Handle && PQresultStatus(last.Handle.get()) == PGRES_FATAL_ERROR) PQclear(next);
        else last.Handle.reset(next);
    }
    return last;
}

TPgConnection::Result TPgConnection::ExecSql(const char* sql) {
    Result r = Reply(PQsendQuery(FConn, sql));
    const ExecStatusType status = PQresultStatus(r.Handle.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("The store refused a statement");
    return r;
}

TPgConnection::Result TPgConnection::Exec(const char* name, const std::vector<const char*>& params) {
    Result r = Reply(
        PQsendQueryPrepared(FConn, name, static_cast<int>(params.size()), params.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(r.Handle.get());
    if (status == PGRES_FATAL_ERROR && PQstatus(FConn) == CONNECTION_OK) {
        // A statement prepared before the schema existed (init after connecting, or a
        // schema made by another program meanwhile) is prepared again once.
        // So is one whose plan no longer fits a table changed since (a column's type
        // altered: "cached plan must not change result type").
        const char* state = PQresultErrorField(r.Handle.get(), PG_DIAG_SQLSTATE);
        if (state && (std::strcmp(state, "26000") == 0 || std::strcmp(state, "0A000") == 0)) {
            // `name` is one of the store's own statement names.
            if (state[0] == '0') Reply(PQsendQuery(FConn, ("DEALLOCATE " + std::string(name)).c_str()));
            Prepare();
            r = Reply(PQsendQueryPrepared(FConn, name, static_cast<int>(params.size()), params.data(), nullptr,
                                          nullptr, 0));
        }
    }
    const ExecStatusType final = PQresultStatus(r.Handle.get());
    if (final != PGRES_COMMAND_OK && final != PGRES_TUPLES_OK) {
        const std::string message = StoreMessage(PQresultErrorMessage(r.Handle.get()));
        if (PQstatus(FConn) != CONNECTION_OK)
            throw EStoreConnectionLost("The connection to the store was lost: " +
                                       (message.empty() ? StoreMessage(PQerrorMessage(FConn)) : message));
        throw EStoreError("The store refused the change: " + message);
    }
    return r;
}

TPgConnection::TSchemaState TPgConnection::SchemaState() {
    EnsureConnected();
    Result r = ExecSql(
        "SELECT to_regclass('public.quillmar_schema') IS NOT NULL, "
        "to_regclass('public.quillmar_registrations') IS NOT NULL");
    if (std::strcmp(r.Value(0, 0), "t") != 0 || std::strcmp(r.Value(0, 1), "t") != 0) return TSchemaState::Missing;
    Result v = ExecSql("SELECT coalesce(max(version), 0) FROM public.quillmar_schema");
    const int64_t version = ParseId(v.Value(0, 0));
    if (version <= 0) return TSchemaState::Missing;
    if (version < kSchemaVersion) return TSchemaState::Older;
    return version == kSchemaVersion ? TSchemaState::Current : TSchemaState::Newer;
}

void TPgConnection::CheckSchema() {
    const std::string encoding = ExecSql("SELECT current_setting('server_encoding')").Value(0, 0);
    if (encoding != "UTF8")
        throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) + " uses the text encoding " + encoding +
                                "; the registrations need a UTF8 database");
    switch (SchemaState()) {
    case TSchemaState::Current:
        CheckOwnersAndColumns();
        return;
    case TSchemaState::Missing:
        throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) +
                                " holds no registrations yet; prepare it with: Quillmar --store URI init");
    case TSchemaState::Older:
        throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) +
                                " holds registrations in an older layout; bring it up to date with: "
                                "Quillmar --store URI init");
    case TSchemaState::Newer:
        throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) +
                                " holds registrations in the layout of a newer Quillmar; use that version");
    }
}

void TPgConnection::CheckOwnersAndColumns() {
    const std::string database = PQdb(FConn);
    // The store's tables and functions belong to the database's owner or to this user: a
    // table of that name made by another role (before init, in a database whose public
    // schema others may create in) would let that role read and change every write, and
    // run its own trigger with this user's rights.
    Result owners = ExecSql(
        "SELECT o.name, pg_catalog.pg_get_userbyid(o.owner) FROM ("
        "  SELECT c.relname::text AS name, c.relowner AS owner FROM pg_catalog.pg_class c"
        "  WHERE c.relnamespace = 'public'::pg_catalog.regnamespace"
        "    AND c.relname IN ('quillmar_registrations', 'quillmar_schema')"
        "  UNION ALL SELECT p.proname::text || '()', p.proowner FROM pg_catalog.pg_proc p"
        "  WHERE p.pronamespace = 'public'::pg_catalog.regnamespace AND p.proname LIKE 'quillmar\\_%'"
        "  UNION ALL SELECT t.tgname::text || ' on quillmar_registrations', p.proowner"
        "  FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_proc p ON p.oid = t.tgfoid"
        "  WHERE t.tgrelid = 'public.quillmar_registrations'::pg_catalog.regclass AND NOT t.tgisinternal"
        ") o WHERE o.owner <> (SELECT d.datdba FROM pg_catalog.pg_database d"
        "                      WHERE d.datname = pg_catalog.current_database())"
        "  AND pg_catalog.pg_get_userbyid(o.owner) <> current_user ORDER BY 1");
    if (owners.Rows() > 0)
        throw EStoreSchemaError("The store's " + std::string(owners.Value(0, 0)) + " in the database " + database +
                                " belongs to " + owners.Value(0, 1) +
                                ", who is neither the database's owner nor this user; it is not used");
    // A column wider than its field would bring values that the field cuts.
    Result columns = ExecSql(
        "SELECT a.attname::text, CASE WHEN a.atttypid = 'pg_catalog.varchar'::pg_catalog.regtype"
        " AND a.atttypmod > 4 THEN a.atttypmod - 4 ELSE -1 END"
        " FROM pg_catalog.pg_attribute a"
        " WHERE a.attrelid = 'public.quillmar_registrations'::pg_catalog.regclass AND a.attnum > 0"
        " AND NOT a.attisdropped");
    for (size_t f = 0; f < std::size(kColumnNames); ++f) {
        int64_t size = -2;
        for (int i = 0; i < columns.Rows(); ++i)
            if (std::strcmp(columns.Value(i, 0), kColumnNames[f]) == 0) size = ParseId(columns.Value(i, 1));
        if (size == -2)
            throw EStoreSchemaError("The store's table in the database " + database + " has no column " +
                                    kColumnNames[f]);
        if (size < 0 || size > kRegistrationFields[f].Size)
            throw EStoreSchemaError(
                "The store's column " + std::string(kColumnNames[f]) + " in the database " + database + " holds " +
                (size < 0 ? std::string("texts of any length") : "up to " + std::to_string(size) + " characters") +
                ", more than the " + std::to_string(kRegistrationFields[f].Size) + " of the field " +
                kRegistrationFields[f].Name + "; its longer values would be cut");
    }
}

std::string TPgConnection::StoreIdentity() {
    EnsureConnected();
    std::string identity;
    try {
        identity = ExecSql("SELECT system_identifier::text || '/' || pg_catalog.current_database() "
                           "FROM pg_catalog.pg_control_system()")
                       .Value(0, 0);
    } catch (const EStoreConnectionLost&) {
        throw;
    } catch (const EStoreError&) {
        return {};
    }
    // It goes into lines of a file.
    if (identity.find_first_of("\t\n") != std::string::npos) return {};
    return identity;
}

bool TPgConnection::MayWrite() {
    EnsureConnected();
    Result r = ExecSql(
        "SELECT pg_catalog.has_table_privilege('public.quillmar_registrations', 'INSERT') AND "
        "pg_catalog.has_table_privilege('public.quillmar_registrations', 'UPDATE') AND "
        "pg_catalog.has_table_privilege('public.quillmar_registrations', 'DELETE')");
    return std::strcmp(r.Value(0, 0), "t") == 0;
}

bool TPgConnection::Init() {
    EnsureConnected();
    const std::string encoding = ExecSql("SELECT current_setting('server_encoding')").Value(0, 0);
    if (encoding != "UTF8")
        throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) + " uses the text encoding " + encoding +
                                "; the registrations need a UTF8 database (createdb --encoding=UTF8 "
                                "--template=template0 NAME)");
    ExecSql("BEGIN");
    try {
        // Two programs that prepare one database at once take turns.
        ExecSql("SELECT pg_advisory_xact_lock(2084712091)");
        ExecSql("CREATE TABLE IF NOT EXISTS public.quillmar_schema (version integer NOT NULL)");
        const int64_t version =
            ParseId(ExecSql("SELECT coalesce(max(version), 0) FROM public.quillmar_schema").Value(0, 0));
        if (version > kSchemaVersion)
            throw EStoreSchemaError("The database " + std::string(PQdb(FConn)) +
                                    " holds registrations in the layout of a newer Quillmar; use that version");
        const bool create = version == 0;
        if (create) ExecSql(kCreateSchema);
        if (version < 2) ExecSql(kUpgradeTo2);
        if (version < 3) ExecSql(kUpgradeTo3);
        if (version < 4) ExecSql(kUpgradeTo4);
        if (version < 5) ExecSql(kUpgradeTo5);
        ExecSql("COMMIT");
        Prepare();
        return create;
    } catch (...) {
        if (PQstatus(FConn) == CONNECTION_OK) Reply(PQsendQuery(FConn, "ROLLBACK"));
        throw;
    }
}

void TPgConnection::CopyOut(const char* sql, const std::function<void(const char*, size_t)>& tuple) {
    EnsureConnected();
    TWaitScope wait(*this);
    Result start = Reply(PQsendQuery(FConn, sql));
    if (PQresultStatus(start.Handle.get()) != PGRES_COPY_OUT) Fail("The store refused to send the registrations");
    std::exception_ptr failure;
    TCopyReader::End end = TCopyReader::End::Running;
    {
        TCopyReader reader(FConn, FReplyTimeout);
        end = TakeCopy(reader, tuple, failure);
    }
    // The connection is this thread's again; a wait given up drops the rest of the data.
    if (FGiveUp || end == TCopyReader::End::Silent || end == TCopyReader::End::GivenUp)
        EndWait(std::chrono::steady_clock::now());
    if (end != TCopyReader::End::Done) Fail("Reading the registrations failed");
    Result last = Reply(1);
    const bool ok = PQresultStatus(last.Handle.get()) == PGRES_COMMAND_OK;
    if (failure) std::rethrow_exception(failure);
    if (!ok) Fail("Reading the registrations failed");
}

TPgConnection::TCopyEnd TPgConnection::TakeCopy(TCopyReader& reader,
                                                        const std::function<void(const char*, size_t)>& tuple,
                                                        std::exception_ptr& failure) {
    bool header = false;
    std::vector<std::string> blocks;
    for (bool more = true; more && !FGiveUp;) {
        more = reader.Take(blocks, std::chrono::milliseconds(20));
        if (!blocks.empty()) FLastHeard = std::chrono::steady_clock::now();
        for (const std::string& block : blocks) {
            // A long stream holds the window's events no longer than a slice either.
            Breathe(std::chrono::steady_clock::now());
            if (FGiveUp) break;
            for (size_t at = 0, tuples = 0; at < block.size() && !failure && !FGiveUp; ++tuples) {
                // A large block too, a slice at a time.
                if (tuples % 512 == 511) Breathe(std::chrono::steady_clock::now());
                uint32_t size = 0;
                std::memcpy(&size, block.data() + at, sizeof size);
                const char* data = block.data() + at + sizeof size;
                at += sizeof size + size;
                try {
                    size_t length = size;
                    if (!header) {
                        if (length < kCopyHeaderSize || std::memcmp(data, kCopySignature, 11) != 0)
                            throw EStoreError("The store sent the registrations in an unexpected form");
                        const size_t extension = Get32(data + 15);
                        if (length < kCopyHeaderSize + extension)
                            throw EStoreError("The store sent the registrations in an unexpected form");
                        data += kCopyHeaderSize + extension;
                        length -= kCopyHeaderSize + extension;
                        header = true;
                    }
                    // The trailer is a field count of -1.
                    if (length == 2 && static_cast<int16_t>(Get16(data)) == -1) continue;
                    if (length > 0) tuple(data, length);
                } catch (...) {
                    // The rest of the data is read and dropped.
                    failure = std::current_exception();
                }
            }
        }
        Breathe(std::chrono::steady_clock::now());
    }
    reader.GiveUp();
    return reader.Ended();
}

void TPgConnection::LoadAll(const std::function<void(const TStoredTexts&)>& row,
                            const std::function<void(const TStoredRegistration&)>& unshowable,
                            const std::function<void(int64_t)>& expect) {
    TStoredTexts texts;
    TStoredRegistration registration;  // a row that cannot be shown, with why
    int64_t lastId = 0;                 // of the last row handed on
    const std::function<void(const char*, size_t)> tuple = [&](const char* data, size_t size) {
        TupleReader reader(data, size, 2 + kRegistrationFieldCount);
        texts.Id = reader.NextInt64();
        texts.Version = reader.NextInt64();
        lastId = texts.Id;
        bool showable = true;
        for (size_t f = 0; f < texts.Values.size(); ++f) {
            texts.Values[f] = reader.Next();
            showable = showable && Fits(texts.Values[f], f);
        }
        if (showable) {
            row(texts);
        } else if (unshowable) {
            registration.Id = texts.Id;
            registration.Version = texts.Version;
            ReadValues(registration, [&](size_t f) { return texts.Values[f]; });
            unshowable(registration);
        }
    };
    // The rows of keys above `after` and below `before`, in key order; the lowest and the
    // highest number are no bound.
    constexpr int64_t kNoLowerBound = std::numeric_limits<int64_t>::min();
    constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();
    const auto copy = [&](int64_t after, int64_t before) {
        std::string sql = "COPY (SELECT id, row_version, " + std::string(kColumns) + " FROM public.quillmar_registrations";
        if (after != kNoLowerBound) sql += " WHERE id > " + IntToStr(after);
        if (before != kNoUpperBound) sql += std::string(after != kNoLowerBound ? " AND" : " WHERE") + " id < " + IntToStr(before);
        return sql + " ORDER BY id) TO STDOUT (FORMAT binary)";
    };

    // A large store is read in ranges of keys at once, each on a connection of its own
    // under the snapshot of this one, so that the server's work spreads over its cores;
    // the rows still come in key order, range after range. The first range is this
    // connection's; the others' rows wait in their readers until their turn.
    EnsureConnected();
    TWaitScope wait(*this);
    std::vector<int64_t> bounds;  // the first key of each range after the first
    std::string snapshot;
    if (FLoadRangeRows > 0) {
        // With the server's estimate of the rows (from its last look at the table; -1 when
        // it never looked).
        Result span = ExecSql(
            "SELECT min(id), max(id), (SELECT c.reltuples::bigint FROM pg_catalog.pg_class c"
            " WHERE c.oid = 'public.quillmar_registrations'::pg_catalog.regclass)"
            " FROM public.quillmar_registrations");
        int64_t low = 0, high = 0, estimate = 0;
        if (!PQgetisnull(span.Handle.get(), 0, 0) && TryStrToInt64(span.Value(0, 0), low) &&
            TryStrToInt64(span.Value(0, 1), high)) {
            // Keys are made one after another, so their span is about the number of rows;
            // rows made after this look have higher keys and fall into the last range.
            const int64_t ranges = std::min<int64_t>(kMostLoadRanges, (high - low + 1) / FLoadRangeRows);
            bounds = LoadRangeBounds(low, high, ranges, kLoadRangeGrowth);
            // Room for the estimate and some more, never beyond the span (keys with wide
            // gaps would ask for room that no row fills).
            if (expect && TryStrToInt64(span.Value(0, 2), estimate) && estimate > 0 && high >= low)
                expect(std::min(high - low + 1, estimate + estimate / 8));
        }
    }
    if (!bounds.empty()) {
        try {
            Result exported = ExecSql("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; "
                                      "SELECT pg_catalog.pg_export_snapshot()");
            snapshot = exported.Value(0, 0);
        } catch (const EStoreConnectionLost&) {
            throw;
        } catch (const EStoreError&) {
            // A server that exports no snapshot (a standby of an old version) sends all in one.
            Reply(PQsendQuery(FConn, "ROLLBACK"));
            bounds.clear();
        }
        // The snapshot's name goes into the readers' statements: the server's own form only.
        if (snapshot.empty() || snapshot.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos) {
            if (!snapshot.empty()) Reply(PQsendQuery(FConn, "ROLLBACK"));
            bounds.clear();
        }
    }
    if (bounds.empty()) {
        CopyOut(copy(kNoLowerBound, kNoUpperBound).c_str(), tuple);
        return;
    }
    // The range after the first key `bounds[r]`.
    const auto upTo = [&](size_t r) { return r + 1 < bounds.size() ? bounds[r + 1] : kNoUpperBound; };
    try {
        std::vector<std::unique_ptr<TCopyReader>> readers;
        for (size_t r = 0; r < bounds.size(); ++r)
            readers.push_back(std::make_unique<TCopyReader>(
                FConnectionString,
                // The snapshot is taken up before any other statement of the transaction.
                "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET TRANSACTION SNAPSHOT '" + snapshot + "'; " +
                    kPinnedSearchPath + "; " + copy(bounds[r] - 1, upTo(r)),
                FReplyTimeout));
        CopyOut(copy(kNoLowerBound, bounds.front()).c_str(), tuple);
        for (size_t r = 0; r < readers.size(); ++r) {
            lastId = bounds[r] - 1;
            std::exception_ptr failure;
            const TCopyEnd end = TakeCopy(*readers[r], tuple, failure);
            readers[r].reset();
            if (failure) std::rethrow_exception(failure);
            if (FGiveUp) EndWait(std::chrono::steady_clock::now());
            // A range whose own connection failed (the server takes no more connections, say)
            // is read on from its last row on this one, under the same snapshot.
            if (end != TCopyEnd::Done) CopyOut(copy(lastId, upTo(r)).c_str(), tuple);
        }
        ExecSql("COMMIT");
    } catch (...) {
        if (PQstatus(FConn) == CONNECTION_OK && !FResetting) Reply(PQsendQuery(FConn, "ROLLBACK"));
        throw;
    }
}

void TPgConnection::LoadVersions(const std::function<void(int64_t, int64_t)>& row) {
    CopyOut("COPY (SELECT id, row_version FROM public.quillmar_registrations) TO STDOUT (FORMAT binary)",
            [&](const char* data, size_t size) {
                TupleReader reader(data, size, 2);
                const int64_t id = reader.NextInt64();
                row(id, reader.NextInt64());
            });
}

std::vector<TStoredRegistration> TPgConnection::Fetch(const std::vector<int64_t>& ids) {
    std::vector<TStoredRegistration> rows;
    if (ids.empty()) return rows;
    EnsureConnected();
    std::string array = "{";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) array += ',';
        array += IntToStr(ids[i]);
    }
    array += '}';
    Result r = Exec(kFetch.Name, {array.c_str()});
    rows.resize(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) {
        TStoredRegistration& row = rows[static_cast<size_t>(i)];
        row.Id = ParseId(r.Value(i, 0));
        row.Version = ParseId(r.Value(i, 1));
        ReadValues(row, [&](size_t f) {
            const int column = 2 + static_cast<int>(f);
            return std::string_view(r.Value(i, column), static_cast<size_t>(r.Length(i, column)));
        });
    }
    return rows;
}

std::string TPgConnection::NewWriteKey() { return NewUuid(); }

TStoredRegistration TPgConnection::Insert(const TRegistrationValues& values, const std::string& clientKey) {
    EnsureConnected();
    const std::string key = clientKey.empty() ? NewUuid() : clientKey;
    std::array<std::string, kRegistrationFieldCount> texts;
    std::vector<const char*> params{key.c_str()};
    for (int f = 0; f < kRegistrationFieldCount; ++f) {
        texts[static_cast<size_t>(f)] = ToDatabase(values[static_cast<size_t>(f)]);
        params.push_back(texts[static_cast<size_t>(f)].c_str());
    }
    Result r = Exec(kInsert.Name, params);
    if (r.Rows() == 0) throw EStoreError("The store made no row for the new registration");
    return {ParseId(r.Value(0, 0)), ParseId(r.Value(0, 1)), values, {}};
}

std::optional<int64_t> TPgConnection::Update(int64_t id, int64_t expectedVersion, const TRegistrationValues& values,
                                             const std::string& writeKey) {
    EnsureConnected();
    const std::string idText = IntToStr(id), versionText = IntToStr(expectedVersion);
    const std::string key = writeKey.empty() ? NewUuid() : writeKey;
    std::array<std::string, kRegistrationFieldCount> texts;
    std::vector<const char*> params{idText.c_str(), versionText.c_str(), key.c_str()};
    for (int f = 0; f < kRegistrationFieldCount; ++f) {
        texts[static_cast<size_t>(f)] = ToDatabase(values[static_cast<size_t>(f)]);
        params.push_back(texts[static_cast<size_t>(f)].c_str());
    }
    Result r = Exec(kUpdate.Name, params);
    if (r.Rows() == 0) return std::nullopt;
    return ParseId(r.Value(0, 0));
}

bool TPgConnection::Delete(int64_t id, int64_t expectedVersion) {
    EnsureConnected();
    const std::string idText = IntToStr(id), versionText = IntToStr(expectedVersion);
    Result r = Exec(kDelete.Name, {idText.c_str(), versionText.c_str()});
    return std::strcmp(PQcmdTuples(r.Handle.get()), "1") == 0;
}

void TPgConnection::DeleteInsert(const std::string& clientKey) {
    EnsureConnected();
    Exec(kDeleteInsert.Name, {clientKey.c_str()});
}

void TPgConnection::InsertAll(const std::vector<TRegistrationValues>& rows) {
    EnsureConnected();
    ExecSql("BEGIN");
    try {
        Result start = Reply(PQsendQuery(FConn, ("COPY public.quillmar_registrations (" + std::string(kColumns) +
                                                 ") FROM STDIN (FORMAT binary)")
                                                    .c_str()));
        if (PQresultStatus(start.Handle.get()) != PGRES_COPY_IN) Fail("The store refused the registrations");
        std::string chunk(kCopySignature, 11);
        Put32(chunk, 0);
        Put32(chunk, 0);
        auto flush = [&] {
            if (PQputCopyData(FConn, chunk.data(), static_cast<int>(chunk.size())) != 1)
                Fail("Sending the registrations failed");
            chunk.clear();
        };
        for (const TRegistrationValues& row : rows) {
            Put16(chunk, kRegistrationFieldCount);
            for (const AnsiString& value : row) {
                const std::string text = ToDatabase(value);
                Put32(chunk, static_cast<uint32_t>(text.size()));
                chunk += text;
            }
            if (chunk.size() >= (1 << 16)) flush();
        }
        Put16(chunk, 0xFFFF);
        flush();
        if (PQputCopyEnd(FConn, nullptr) != 1) Fail("Sending the registrations failed");
        Result end = Reply(1);
        const bool ok = PQresultStatus(end.Handle.get()) == PGRES_COMMAND_OK;
        const std::string message = StoreMessage(PQresultErrorMessage(end.Handle.get()));
        if (!ok) {
            if (PQstatus(FConn) != CONNECTION_OK) throw EStoreConnectionLost("The connection to the store was lost: " + message);
            throw EStoreError("The store refused the registrations: " + message);
        }
        ExecSql("COMMIT");
    } catch (...) {
        if (PQstatus(FConn) == CONNECTION_OK) Reply(PQsendQuery(FConn, "ROLLBACK"));
        throw;
    }
}

void TPgConnection::Listen() {
    EnsureConnected();
    ExecSql("LISTEN quillmar_registrations");
    FListening = true;
}

std::vector<int64_t> TPgConnection::TakeChangedIds() {
    std::vector<int64_t> ids;
    if (!Connected() || FWaiting) return ids;
    PQconsumeInput(FConn);
    while (PGnotify* notify = PQnotifies(FConn)) {
        int64_t id = 0;
        // The connection's own changes come back too; the table holds them already.
        const bool others = notify->be_pid != FBackendPid && std::strcmp(notify->relname, kChannel) == 0;
        if (others && notify->extra && std::strcmp(notify->extra, "*") == 0) FManyChanged = true;
        else if (others && notify->extra && TryStrToInt64(notify->extra, id)) ids.push_back(id);
        PQfreemem(notify);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}
