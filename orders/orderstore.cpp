/*
 * Keeps a payment processor's orders in a PostgreSQL store through libpq. A paid order becomes one
 * registration per unit, each with its key and an outbox mail; refunds and chargebacks mark orders
 * and collect their keys; mail senders claim, send and settle outbox rows. Init runs the table
 * script, which also installs the store function that inserts an order with all its registrations
 * in one call, and Store, StoreTogether and Warm call that function with parameter lists. Every
 * statement goes through Exec, which pins the search path again after a connection reset and turns
 * any refused statement into EStoreError through Fail, unless the caller allows that SQLSTATE.
 * TPurchase draws every key and composes every mail before the order is sent, so a clashing key is
 * redrawn in memory and the whole order sent again.
 */
#include "orders/orderstore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string_view>
#include <tuple>

#include "store/pgconnect.h"

namespace {

// The order tables beside the registrations. An order is unique per processor; each of its
// registrations is listed with its place among the order's units; a processor that names
// the buyer apart from the order (Paddle) has the buyer kept by customer; the outbox holds
// each mail until it is sent. The script is one transaction, and services that start at once
// run it in turn.
constexpr const char* kCreateTables = R"sql(
SELECT pg_advisory_xact_lock(hashtext('quillmar-order-tables'));
-- The new keys are looked up among the registrations'. The index is built only where it is
-- missing: CREATE INDEX takes a lock that holds every write of the registrations until the
-- script ends, even when the index is there already, and waits for the writes under way (a
-- window's, another client's) with all the writes after it queued behind.
DO $$
BEGIN
    IF pg_catalog.to_regclass('public.quillmar_registrations_reg_key') IS NULL THEN
        CREATE INDEX quillmar_registrations_reg_key ON public.quillmar_registrations (reg_key);
    END IF;
END
$$;
CREATE TABLE IF NOT EXISTS public.quillmar_orders (
    processor     text        NOT NULL,
    order_id      text        NOT NULL,
    payment_id    text        NOT NULL DEFAULT '',
    customer_id   text        NOT NULL DEFAULT '',
    order_date    date        NOT NULL,
    status        text        NOT NULL CHECK (status IN ('active', 'refunded', 'revoked', 'trial')),
    quantity_line text        NOT NULL DEFAULT '',
    note          text        NOT NULL DEFAULT '',
    received_at   timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (processor, order_id)
);
CREATE INDEX IF NOT EXISTS quillmar_orders_payment ON public.quillmar_orders (processor, payment_id)
    WHERE payment_id <> '';
CREATE TABLE IF NOT EXISTS public.quillmar_order_registrations (
    registration_id bigint PRIMARY KEY,
    processor       text    NOT NULL,
    order_id        text    NOT NULL,
    unit            integer NOT NULL,
    units           integer NOT NULL,
    reg_key         text    NOT NULL,
    FOREIGN KEY (processor, order_id) REFERENCES public.quillmar_orders ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS quillmar_order_registrations_order
    ON public.quillmar_order_registrations (processor, order_id);
CREATE TABLE IF NOT EXISTS public.quillmar_customers (
    processor   text NOT NULL,
    customer_id text NOT NULL,
    email       text NOT NULL DEFAULT '',
    first_name  text NOT NULL DEFAULT '',
    surname     text NOT NULL DEFAULT '',
    PRIMARY KEY (processor, customer_id)
);
CREATE TABLE IF NOT EXISTS public.quillmar_outbox (
    id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    registration_id bigint      NOT NULL,
    recipient       text        NOT NULL,
    subject         text        NOT NULL,
    body            text        NOT NULL,
    created_at      timestamptz NOT NULL DEFAULT now(),
    due_at          timestamptz NOT NULL DEFAULT now(),
    claimed_by      text,
    claimed_until   timestamptz,
    attempts        integer     NOT NULL DEFAULT 0,
    sent_at         timestamptz,
    reply           text,
    last_error      text,
    message_id      text        NOT NULL DEFAULT gen_random_uuid()::text,
    product_id      text        NOT NULL DEFAULT '',
    template_name   text        NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS quillmar_outbox_due ON public.quillmar_outbox (due_at, id) WHERE sent_at IS NULL;

-- A paid order in one call, so that storing it is one round trip and one transaction: the
-- order, and for each unit a registration with its key, its place in the order and its mail
-- in the outbox. It returns the number of registrations stored, 0 for an order that was
-- stored before (nothing changes then). A key that some registration holds already raises
-- QMK01 with the unit's number as its detail, and nothing of the order is kept; the lock
-- keeps two services from giving out the same new key at once.
CREATE OR REPLACE FUNCTION public.quillmar_store_order(
    p_processor text, p_order_id text, p_payment_id text, p_customer_id text, p_order_date text,
    p_status text, p_quantity_line text, p_note text,
    p_first_name text, p_surname text, p_email text, p_registration_order_id text, p_registration_note text,
    p_product_ids text[], p_product_names text[], p_keys text[], p_unit_lines text[],
    p_subjects text[], p_bodies text[], p_templates text[])
RETURNS integer LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    v_units integer := cardinality(p_keys);
    v_registration bigint;
BEGIN
    INSERT INTO public.quillmar_orders (processor, order_id, payment_id, customer_id, order_date, status,
        quantity_line, note)
    VALUES (p_processor, p_order_id, p_payment_id, p_customer_id, p_order_date::date, p_status,
        p_quantity_line, p_note)
    ON CONFLICT DO NOTHING;
    IF NOT FOUND THEN
        RETURN 0;
    END IF;
    FOR v_unit IN 1 .. v_units LOOP
        PERFORM pg_advisory_xact_lock(hashtext('quillmar-key:' || p_keys[v_unit]));
        IF EXISTS (SELECT 1 FROM public.quillmar_registrations WHERE reg_key = p_keys[v_unit]) THEN
            RAISE EXCEPTION 'A new registration key is held already' USING ERRCODE = 'QMK01', DETAIL = v_unit;
        END IF;
        INSERT INTO public.quillmar_registrations (product_id, product_name, first_name, surname, email_address,
            reg_key, order_id, order_date, processor, quantity_line, status, note)
        VALUES (p_product_ids[v_unit], p_product_names[v_unit], p_first_name, p_surname, p_email, p_keys[v_unit],
            p_registration_order_id, p_order_date, p_processor, p_unit_lines[v_unit], p_status,
            p_registration_note)
        RETURNING id INTO v_registration;
        INSERT INTO public.quillmar_order_registrations (registration_id, processor, order_id, unit, units, reg_key)
        VALUES (v_registration, p_processor, p_order_id, v_unit, v_units, p_keys[v_unit]);
        INSERT INTO public.quillmar_outbox (registration_id, recipient, subject, body, product_id, template_name)
        VALUES (v_registration, p_email, p_subjects[v_unit], p_bodies[v_unit], p_product_ids[v_unit],
            p_templates[v_unit]);
    END LOOP;
    RETURN v_units;
END
$$;
)sql";

// The number of characters of a UTF-8 text.
size_t Characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once: "é" is the two bytes C3 A9, and only C3 counts, giving 1.
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// The first `limit` characters of a UTF-8 text, never cut inside a character.
std::string FirstCharacters(std::string_view text, size_t limit) {
    // count holds the characters passed so far and is compared with limit at each lead byte before
    // it grows, so the cut falls just before character limit+1. For "aéb" with limit 2, the "b" at
    // byte 3 finds count 2 and "aé" (3 bytes) comes back; limit 0 gives an empty text, and a
    // shorter text comes back whole.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// A name field of the registration: what does not fit is kept whole in the order's note.
std::string Fitted(const std::string& value, size_t size, const char* what, std::string& note) {
    // A value that fits comes back as it is and the note is untouched. Otherwise the whole value
    // is appended to the note, after "; " when the note already holds something, and the first
    // size characters are returned; with both names too long the note reads "first name as sent:
    // …; surname as sent: …", in the order of the calls.
    if (Characters(value) <= size) return value;
    if (!note.empty()) note += "; ";
    note += std::string(what) + " as sent: " + value;
    return FirstCharacters(value, size);
}

// A PostgreSQL array of texts, as its text form writes it: each element quoted, with its
// quotes and backslashes escaped.
std::string TextArray(const std::vector<std::string>& values) {
    // Every element is quoted, so an empty text becomes "" and the text NULL stays a text rather
    // than a null element; a"b is written {"a\"b"}. The comma goes in once text holds more than
    // the brace, that is from the second element on, and an empty vector gives {}.
    std::string text = "{";
    for (const std::string& value : values) {
        if (text.size() > 1) text += ',';
        text += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

// The twenty parameters go as text to the store function in its signature's order; Parameters and
// Warm build their lists in that same order, each array in the form TextArray writes.
constexpr const char* kStoreOrder =
    "SELECT public.quillmar_store_order($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, "
    "$18, $19, $20)";

// A webhook's text that the store cannot keep.
constexpr const char* kHoldsNul = "The order holds a NUL character, which the store cannot keep.";

// The error quillmar_store_order raises for a key some registration holds already.
constexpr const char* kKeyHeldAlready = "QMK01";

}  // namespace

// The first malformed line throws EConvertError with the line in its message; nothing of the file
// is returned then.
TProductMap TProductMap::FromText(const std::string& text) {
    TProductMap map;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A CRLF line end leaves a \r before the \n; it is dropped before the blank and comment
        // tests, so such a file reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        // The comma is searched only after the '=', so a name may hold commas: "p:x=ID1,Pro, Team"
        // gives id ID1 and name "Pro, Team".
        const size_t comma = line.find(',', equals == std::string::npos ? 0 : equals);
        // With no ':' at all, find returns npos, which is greater than any position of '=', so a
        // line without a processor is refused, as is one whose first ':' comes after the '='.
        if (equals == std::string::npos || line.find(':') > equals)
            throw EConvertError("A line of the products file is not processor:product=ProductID,Product Name: " + line);
        TEntry entry;
        entry.Key = line.substr(0, equals);
        // Without a comma the id runs to the end of the line and the name stays empty, which Map
        // reads as "take the processor's own name".
        entry.ProductId = line.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1);
        if (comma != std::string::npos) entry.ProductName = line.substr(comma + 1);
        // The limits count characters, not bytes.
        if (entry.ProductId.empty() || Characters(entry.ProductId) > 15 || Characters(entry.ProductName) > 25)
            throw EConvertError("A product id must have 1 to 15 characters and a product name at most 25: " + line);
        // A repeated key is kept too, but Map stops at the first match, so the earliest line for a
        // key wins.
        map.FEntries.push_back(std::move(entry));
    }
    return map;
}

bool TProductMap::Map(TProcessor processor, const TOrderLine& line, std::string& productId,
                      std::string& productName) const {
    // The key has the same form as the part before '=' in a products file line.
    const std::string key = std::string(ProcessorName(processor)) + ":" + line.Product;
    for (const TEntry& entry : FEntries)
        if (entry.Key == key) {
            productId = entry.ProductId;
            // A mapped entry without a name takes the processor's name for the line, cut to 25
            // characters.
            productName = entry.ProductName.empty() ? FirstCharacters(line.ProductName, 25) : entry.ProductName;
            return true;
        }
    // An unmapped product falls back to the processor's own identifier when it has 1 to 15
    // characters; otherwise false is returned, which the TPurchase constructor turns into
    // EWebhookPayload.
    if (line.Product.empty() || Characters(line.Product) > 15) return false;
    productId = line.Product;
    productName = FirstCharacters(line.ProductName, 25);
    return true;
}

struct TOrderStore::Result {
    // Owns the PGresult and clears it with PQclear when the Result goes; a default Result holds
    // null.
    std::unique_ptr<PGresult, decltype(&PQclear)> Handle{nullptr, &PQclear};
    // An error result has no rows, so Rows is 0 for an error Exec let through.
    int Rows() const { return PQntuples(Handle.get()); }
    // The detail of the error a statement was allowed to end with.
    std::string ErrorDetail() const {
        // The store function puts the clashing unit's number in DETAIL, and Store parses it; a
        // missing field becomes an empty text.
        const char* detail = PQresultErrorField(Handle.get(), PG_DIAG_MESSAGE_DETAIL);
        return detail ? detail : "";
    }
    std::string Value(int row, int column) const {
        // Copies exactly PQgetlength bytes; a null field reads as an empty text here, and IsNull
        // tells the two apart.
        return std::string(PQgetvalue(Handle.get(), row, column), PQgetlength(Handle.get(), row, column));
    }
    bool IsNull(int row, int column) const { return PQgetisnull(Handle.get(), row, column); }
};

TOrderStore::TOrderStore(const std::string& connectionString) {
    FConn = ConnectToStore(connectionString, "Quillmar order service");
}

// A null FConn is skipped; PQfinish closes the connection and frees its object.
TOrderStore::~TOrderStore() {
    if (FConn) PQfinish(FConn);
}

void TOrderStore::Fail(const std::string& what) {
    // The message is taken before PQreset, which opens a new session on the same connection
    // object.
    const std::string message = StoreMessage(PQerrorMessage(FConn));
    // Only a connection that is down is reset; a statement refused on a healthy connection leaves
    // the session and its pinned path as they are. Either way the call throws, even when the reset
    // succeeds.
    if (PQstatus(FConn) != CONNECTION_OK) {
        PQreset(FConn);
        // The new session has the server's default search path; the next call pins it again.
        FPinned = false;
    }
    throw EStoreError(what + ": " + message);
}

TOrderStore::Result TOrderStore::Exec(const char* sql, const std::vector<std::string>& params,
                                      const char* allowedError) {
    // The path is pinned before the first statement after a reset; FPinned turns true only after
    // the pinning query returned rows, since Fail throws first, so a failed pin is tried again on
    // the next call.
    if (!FPinned) {
        PGresult* pinned = PQexec(FConn, kPinnedSearchPath);
        const bool ok = PQresultStatus(pinned) == PGRES_TUPLES_OK;
        PQclear(pinned);
        if (!ok) Fail("The store refused to fix the search path");
        FPinned = true;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params) values.push_back(param.c_str());
    Result result;
    // Parameters go as text with no types, so the server infers each from the statement (the
    // ::integer casts fix the outbox ones); results come back as text.
    result.Handle.reset(PQexecParams(FConn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                     nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.Handle.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = PQresultErrorField(result.Handle.get(), PG_DIAG_SQLSTATE);
        // An error passes only when the caller named a SQLSTATE and the server's matches it
        // exactly. Inside an explicit transaction such an error still aborts it; Store, the only
        // caller that allows one, runs each call as a statement of its own.
        if (!allowedError || !state || std::string_view(state) != allowedError) Fail("The store refused a statement");
    }
    return result;
}

// Going through Exec, a failed BEGIN or COMMIT throws EStoreError like any statement.
void TOrderStore::Begin() { Exec("BEGIN", {}); }
void TOrderStore::Commit() { Exec("COMMIT", {}); }
// ROLLBACK is sent only when a transaction is open or aborted and the connection is up; its result
// is cleared unread, so it never throws and can run in destructors and catch blocks.
void TOrderStore::Rollback() noexcept {
    if (PQtransactionStatus(FConn) != PQTRANS_IDLE && PQstatus(FConn) == CONNECTION_OK)
        PQclear(PQexec(FConn, "ROLLBACK"));
}

void TOrderStore::Init() {
    // PQexec, not Exec: the script holds many statements, which PQexecParams refuses, and the
    // server runs such a string as one transaction, so the advisory lock at its head holds to the
    // end. Only the last result comes back; an error stops the script and its result is the one
    // returned.
    Result result;
    result.Handle.reset(PQexec(FConn, kCreateTables));
    if (PQresultStatus(result.Handle.get()) != PGRES_COMMAND_OK) Fail("The order tables could not be made");
}

void TOrderStore::Warm() {
    // An order and a key of this connection's own: with one order for all, the connections
    // made at the start would wait for each other's warm-up (the order's row and the key's
    // lock are held until it is taken back), one after another instead of at once.
    const std::string own = "warm-up " + std::to_string(PQbackendPID(FConn));
    Begin();
    try {
        // One unit: product arrays of one element, the key quoted by TextArray since it holds a
        // space, and empty subject, body and template; the date only has to parse.
        Exec(kStoreOrder, {"warm-up", own, "", "", "2000-01-01", "active", "", "", "", "", "warm-up", "", "",
                           "{warm-up}", "{warm-up}", TextArray({own}), "{1 of 1}", "{\"\"}", "{\"\"}", "{\"\"}"});
    } catch (...) {
        Rollback();
        throw;
    }
    // Rolled back on success as on failure, so the warm-up order, its registration and its mail
    // never stay in the tables.
    Rollback();
}

std::string TOrderStore::SearchPath() { return Exec("SHOW search_path", {}).Value(0, 0); }

bool TOrderStore::Ping() {
    try {
        // A failure of the query, including one whose Fail reset the connection, becomes false;
        // other exceptions still propagate.
        Exec("SELECT 1", {});
        return true;
    } catch (const EStoreError&) {
        return false;
    }
}

TOrderOutcome TOrderStore::Apply(const TOrderNotice& notice, const TProductMap& products,
                                 const TOrderServices& services) {
    const std::string processor = ProcessorName(notice.Processor);
    TOrderOutcome outcome;
    // The guard rolls back on any exit that does not set Done, such as an Exec or RevokeKeys that
    // throws after Begin; Rollback does nothing when no transaction is open.
    struct RollbackUnlessDone {
        TOrderStore& Store;
        bool Done = false;
        ~RollbackUnlessDone() {
            if (!Done) Store.Rollback();
        }
    } guard{*this};

    switch (notice.Kind) {
        case TOrderNotice::TKind::Ignored:
            guard.Done = true;
            outcome.Kind = TOrderOutcome::TKind::Ignored;
            outcome.Detail = notice.EventType;
            return outcome;

        case TOrderNotice::TKind::Customer:
            // An upsert: a customer sent again or changed overwrites the kept address and names,
            // so a later order without an address finds the latest. It runs without Begin, as a
            // statement of its own.
            Exec("INSERT INTO public.quillmar_customers (processor, customer_id, email, first_name, surname) "
                 "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (processor, customer_id) DO UPDATE SET "
                 "email = excluded.email, first_name = excluded.first_name, surname = excluded.surname",
                 {processor, notice.CustomerId, notice.Email, notice.FirstName, notice.Surname});
            guard.Done = true;
            outcome.Kind = TOrderOutcome::TKind::Customer;
            return outcome;

        case TOrderNotice::TKind::Refund:
        case TOrderNotice::TKind::Chargeback: {
            const char* status = notice.Kind == TOrderNotice::TKind::Refund ? "refunded" : "revoked";
            Begin();
            // Without an order id the order is found by payment id, which may match several orders
            // of the processor; every match is updated and returned.
            const Result orders =
                notice.OrderId.empty()
                    ? Exec("UPDATE public.quillmar_orders SET status = $3 WHERE processor = $1 AND payment_id = $2 "
                           "RETURNING order_id",
                           {processor, notice.PaymentId, status})
                    : Exec("UPDATE public.quillmar_orders SET status = $3 WHERE processor = $1 AND order_id = $2 "
                           "RETURNING order_id",
                           {processor, notice.OrderId, status});
            // Nothing matched: the transaction is rolled back and UnknownOrder comes back with no
            // keys and an empty Detail.
            if (orders.Rows() == 0) {
                Rollback();
                guard.Done = true;
                outcome.Kind = TOrderOutcome::TKind::UnknownOrder;
                return outcome;
            }
            // An order refunded before matches again, since the update does not test its status:
            // its keys are collected and revoked once more, and the outcome is Revoked again.
            for (int order = 0; order < orders.Rows(); ++order) {
                // The order's registrations say so themselves, in the window and every export.
                Exec("UPDATE public.quillmar_registrations SET status = $3 WHERE status <> $3 AND id IN "
                     "(SELECT registration_id FROM public.quillmar_order_registrations "
                     "WHERE processor = $1 AND order_id = $2)",
                     {processor, orders.Value(order, 0), status});
                // outcome.Keys gathers each order's keys in unit order; it is what RevokeKeys
                // receives and what Count counts.
                const Result keys = Exec(
                    "SELECT reg_key FROM public.quillmar_order_registrations WHERE processor = $1 AND order_id = $2 "
                    "ORDER BY unit",
                    {processor, orders.Value(order, 0)});
                for (int row = 0; row < keys.Rows(); ++row) outcome.Keys.push_back(keys.Value(row, 0));
            }
            // The revocation list names the keys before the order says it is taken back: a
            // failure in between leaves a notice that is sent again and revokes again.
            if (services.RevokeKeys) services.RevokeKeys(outcome.Keys);
            Commit();
            guard.Done = true;
            outcome.Kind = TOrderOutcome::TKind::Revoked;
            outcome.Count = static_cast<int>(outcome.Keys.size());
            // Detail names the first order returned; with several orders of one payment the others
            // appear only through their keys.
            outcome.Detail = orders.Value(0, 0);
            return outcome;
        }

        case TOrderNotice::TKind::Purchase: break;
    }

    // The buyer: as the notice names them, or as the processor named the customer before.
    std::string email = notice.Email, firstName = notice.FirstName, surname = notice.Surname;
    // The customer is read only when the notice has no address but names a customer. Its address
    // replaces the empty one, but its names are taken only when the notice gives neither, so a
    // notice with one name keeps it and the other stays empty.
    if (email.empty() && !notice.CustomerId.empty()) {
        const Result customer = Exec(
            "SELECT email, first_name, surname FROM public.quillmar_customers "
            "WHERE processor = $1 AND customer_id = $2",
            {processor, notice.CustomerId});
        if (customer.Rows() == 1) {
            email = customer.Value(0, 0);
            if (firstName.empty() && surname.empty()) {
                firstName = customer.Value(0, 1);
                surname = customer.Value(0, 2);
            }
        }
    }
    // No transaction is open on this path, so the guard has nothing to roll back; TPurchase and
    // Store may still throw.
    guard.Done = true;
    if (email.empty()) {
        // Nothing was written, so the same notice can be applied again once a customer notice has
        // supplied the address.
        outcome.Kind = TOrderOutcome::TKind::NotYet;
        outcome.Detail = "the buyer's address is not known yet";
        return outcome;
    }
    // Keys and mails are made here, before any write; an unmapped product or a NUL throws
    // EWebhookPayload at this point.
    TPurchase purchase(notice, products, services, email, firstName, surname);
    return Store(purchase);
}

// Only a reference to services is kept, so they must outlive the purchase; Store calls Issue
// through it again on a clash.
TPurchase::TPurchase(const TOrderNotice& notice, const TProductMap& products, const TOrderServices& services,
                     const std::string& email, const std::string& firstName, const std::string& surname)
    : FServices(services),
      FProcessor(ProcessorName(notice.Processor)),
      FOrderId(notice.OrderId),
      FPaymentId(notice.PaymentId),
      FCustomerId(notice.CustomerId),
      FOrderDate(notice.OrderDate),
      FStatus(notice.Trial ? "trial" : "active"),
      FEmail(email) {
    struct TUnitProduct {
        std::string Id, Name;
        int Quantity;
    };
    // The store keeps no NUL character (JSON may carry one as \u0000): a text cut at it would
    // be another order id or name than the one sent, so the order is refused instead.
    for (const std::string* text :
         std::initializer_list<const std::string*>{&FOrderId, &FPaymentId, &FCustomerId, &FOrderDate, &FEmail,
                                                   &firstName, &surname})
        if (text->find('\0') != std::string::npos) throw EWebhookPayload(kHoldsNul);
    std::vector<TUnitProduct> lines;
    int units = 0;
    for (const TOrderLine& line : notice.Lines) {
        TUnitProduct product{{}, {}, line.Quantity};
        if (!products.Map(notice.Processor, line, product.Id, product.Name))
            throw EWebhookPayload("The product " + line.Product + " is not in the products file.");
        // The mapped id and name are checked for NUL too, since an unmapped product takes them
        // from the notice.
        if ((product.Id + product.Name).find('\0') != std::string::npos) throw EWebhookPayload(kHoldsNul);
        if (!FQuantityLine.empty()) FQuantityLine += ", ";
        // Each line is written "quantity x id", joined by ", ": 2 of ID1 and 1 of ID2 give "2 x
        // ID1, 2 x ID2" with the second count 1, i.e. "2 x ID1, 1 x ID2".
        FQuantityLine += std::to_string(line.Quantity) + " x " + product.Id;
        units += line.Quantity;
        lines.push_back(std::move(product));
    }
    // The names are fitted after the product loop, so a product error throws before the note is
    // touched; the order row keeps the note whole.
    FFirstName = Fitted(firstName, 25, "first name", FNote);
    FSurname = Fitted(surname, 25, "surname", FNote);
    // A cut address would be another address, so it is refused rather than shortened.
    if (Characters(email) > 255) throw EWebhookPayload("The buyer's address is longer than 255 characters.");
    // Each unit's registration carries its order too, as the window and the data file show it.
    for (const TUnitProduct& line : lines)
        for (int i = 0; i < line.Quantity; ++i)
            FRegistrations.push_back({line.Id, line.Name, FFirstName, FSurname, FEmail, {},
                                      FirstCharacters(FOrderId, kRegistrationFields[rfOrderID].Size), FOrderDate,
                                      FProcessor,
                                      std::to_string(FRegistrations.size() + 1) + " of " + std::to_string(units),
                                      FStatus, FirstCharacters(FNote, kRegistrationFields[rfNote].Size)});
    // The loops above give each unit a registration, its place counted across all lines: 2 x A
    // then 1 x B give "1 of 3", "2 of 3", "3 of 3". The key is left empty there; the mail arrays
    // are sized so that index i is unit i+1 in every array.
    FSubjects.resize(FRegistrations.size());
    FBodies.resize(FRegistrations.size());
    FTemplates.resize(FRegistrations.size());
    for (size_t unit = 0; unit < FRegistrations.size(); ++unit) Issue(unit);
}

void TPurchase::Issue(size_t unit) {
    // The key is set before ComposeMail, which gets the registration's values and so the new key;
    // a redraw replaces key and mail together.
    TRegistrationValues& values = FRegistrations[unit];
    values[rfRegKey] = FServices.IssueKey(values[rfProductID]);
    FServices.ComposeMail(values, FSubjects[unit], FBodies[unit], FTemplates[unit]);
}

std::vector<std::string> TPurchase::Parameters() const {
    // Collects one field of every registration, in unit order, into one array text; the store
    // function reads element i as unit i.
    auto column = [&](TRegistrationFieldIndex field) {
        std::vector<std::string> values;
        for (const TRegistrationValues& registration : FRegistrations) values.push_back(registration[field]);
        return TextArray(values);
    };
    // The order row gets the whole order id and note ($2, $8), while $12 and $13 carry them cut to
    // the registration's field sizes for every registration.
    return {FProcessor,
            FOrderId,
            FPaymentId,
            FCustomerId,
            FOrderDate,
            FStatus,
            FQuantityLine,
            FNote,
            FFirstName,
            FSurname,
            FEmail,
            FirstCharacters(FOrderId, kRegistrationFields[rfOrderID].Size),
            FirstCharacters(FNote, kRegistrationFields[rfNote].Size),
            column(rfProductID),
            column(rfProductName),
            column(rfRegKey),
            column(rfQuantityLine),
            TextArray(FSubjects),
            TextArray(FBodies),
            TextArray(FTemplates)};
}

namespace {

// What the call that stores an order returned: the number of registrations stored, 0 for an
// order stored before.
TOrderOutcome StoredOutcome(const std::string& returned, const std::string& orderId, size_t units) {
    // Only "0" means the order was there before; any other count gives Stored, with Count taken
    // from the purchase's units rather than the returned number.
    TOrderOutcome outcome;
    outcome.Detail = orderId;
    if (returned == "0") {
        outcome.Kind = TOrderOutcome::TKind::Duplicate;
    } else {
        outcome.Kind = TOrderOutcome::TKind::Stored;
        outcome.Count = static_cast<int>(units);
    }
    return outcome;
}

}  // namespace

TOrderOutcome TOrderStore::Store(TPurchase& purchase) {
    // A key that some registration holds already (or another unit of this order) is drawn
    // again, with its mail, and the order sent again; nothing of it was kept.
    for (int attempt = 0;; ++attempt) {
        // Without Begin, an order that raised QMK01 was rolled back whole by the server, so it can
        // be sent again with the same order id.
        const Result stored = Exec(kStoreOrder, purchase.Parameters(), kKeyHeldAlready);
        if (stored.Rows() == 1)
            return StoredOutcome(stored.Value(0, 0), purchase.FOrderId, purchase.FRegistrations.size());
        // The limit is checked after a clash, so at most nine calls are made, attempts 0 to 8,
        // with eight redraws between them.
        if (attempt == 8) throw EStoreError("No unused registration key could be drawn");
        // The detail is the 1-based unit the function raised; one that is not a number reads as 0
        // and, like a number past the units, ends in Fail.
        const size_t unit = std::strtoul(stored.ErrorDetail().c_str(), nullptr, 10);
        if (unit < 1 || unit > purchase.FRegistrations.size()) Fail("The store named no unit of the order");
        // Only the clashing unit is redrawn; the next call checks every unit again.
        purchase.Issue(unit - 1);
    }
}

std::vector<TOrderStore::TStored> TOrderStore::StoreTogether(const std::vector<TPurchase*>& purchases) {
    std::vector<TStored> stored(purchases.size());
    // Zero or one purchase skips the shared transaction and is stored below.
    if (purchases.size() > 1) {
        try {
            // In one order, by processor and order id, whatever order they came in: two groups
            // that hold some of the same orders (a notification sent again while the first is
            // being stored) then take those orders' rows in the same order, and one waits for
            // the other rather than each for the other, which the server ends only after its
            // deadlock timeout.
            std::vector<size_t> inOrder(purchases.size());
            // Sorting positions rather than purchases leaves each outcome at its purchase's own
            // place.
            std::iota(inOrder.begin(), inOrder.end(), size_t{0});
            std::sort(inOrder.begin(), inOrder.end(), [&](size_t a, size_t b) {
                return std::tie(purchases[a]->FProcessor, purchases[a]->FOrderId) <
                       std::tie(purchases[b]->FProcessor, purchases[b]->FOrderId);
            });
            Begin();
            std::vector<std::string> returned(purchases.size());
            // No error is allowed here, so a clashing key throws EStoreError and the whole group
            // is rolled back. The same order twice in the group stores once, and the other call
            // returns 0, which becomes Duplicate.
            for (size_t i : inOrder) returned[i] = Exec(kStoreOrder, purchases[i]->Parameters()).Value(0, 0);
            // Outcomes are set only after the commit, so a failed commit reports none as stored.
            Commit();
            for (size_t i = 0; i < purchases.size(); ++i)
                stored[i].Outcome =
                    StoredOutcome(returned[i], purchases[i]->FOrderId, purchases[i]->FRegistrations.size());
            return stored;
        } catch (const EStoreError&) {
            // One of them failed (a key held already, say): each on its own. A store that
            // cannot be reached fails them all at once, rather than each after its own wait.
            Rollback();
            if (PQstatus(FConn) != CONNECTION_OK) {
                // Every slot gets the one exception just caught, and nothing is retried.
                for (TStored& each : stored) each.Error = std::current_exception();
                return stored;
            }
        }
    }
    // Each purchase is stored in its own call; any exception, not only EStoreError, is kept at its
    // place, so one failure does not stop the rest.
    for (size_t i = 0; i < purchases.size(); ++i) {
        try {
            stored[i].Outcome = Store(*purchases[i]);
        } catch (...) {
            stored[i].Error = std::current_exception();
        }
    }
    return stored;
}

std::optional<TOrderStore::TOutboxEntry> TOrderStore::ClaimMail(const std::string& sender, int leaseSeconds) {
    // Choosing and claiming is one statement: the subquery locks the oldest due row that is unsent
    // and unclaimed or whose claim ran out, SKIP LOCKED passes over a row another sender is
    // claiming, and the update sets the lease and counts the try.
    const Result claimed = Exec(
        "UPDATE public.quillmar_outbox SET claimed_by = $1, "
        "claimed_until = now() + make_interval(secs => $2::integer), attempts = attempts + 1 "
        "WHERE id = (SELECT id FROM public.quillmar_outbox WHERE sent_at IS NULL AND due_at <= now() "
        "AND (claimed_until IS NULL OR claimed_until < now()) ORDER BY due_at, id LIMIT 1 FOR UPDATE SKIP LOCKED) "
        "RETURNING id, registration_id, recipient, subject, body, attempts, message_id, product_id, template_name",
        {sender, std::to_string(leaseSeconds)});
    if (claimed.Rows() == 0) return std::nullopt;
    TOutboxEntry entry;
    entry.Id = std::atoll(claimed.Value(0, 0).c_str());
    entry.RegistrationId = std::atoll(claimed.Value(0, 1).c_str());
    entry.Recipient = claimed.Value(0, 2);
    entry.Subject = claimed.Value(0, 3);
    entry.Body = claimed.Value(0, 4);
    // Attempts already includes this claim: a first claim reads 1.
    entry.Attempts = std::atoi(claimed.Value(0, 5).c_str());
    // message_id is set once when the row is made, so every claim of a row gives the same
    // MessageId.
    entry.MessageId = "quillmar-" + claimed.Value(0, 6);
    entry.ProductId = claimed.Value(0, 7);
    entry.Template = claimed.Value(0, 8);
    return entry;
}

void TOrderStore::MarkSent(int64_t id, const std::string& reply) {
    // sent_at takes the row out of every later claim and out of the partial index on unsent rows.
    Exec("UPDATE public.quillmar_outbox SET sent_at = now(), reply = $2, claimed_by = NULL, claimed_until = NULL "
         "WHERE id = $1",
         {std::to_string(id), reply});
}

int TOrderStore::ReleaseClaimsOfEndedSenders(const std::string& host, const std::function<bool(long pid)>& alive) {
    // Only running claims are read; one that ran out can be claimed by anyone already. Only
    // senders named "host:" followed by more match.
    const Result claims = Exec(
        "SELECT DISTINCT claimed_by FROM public.quillmar_outbox WHERE sent_at IS NULL AND claimed_until > now() "
        "AND starts_with(claimed_by, $1)",
        {host + ":"});
    int released = 0;
    for (int row = 0; row < claims.Rows(); ++row) {
        const std::string sender = claims.Value(row, 0);
        // The pid is read after "host:"; atol stops at the first non-digit, and a name without a
        // number gives 0, which is skipped like a live process.
        const long pid = std::atol(sender.c_str() + host.size() + 1);
        if (pid <= 0 || alive(pid)) continue;
        const Result freed = Exec(
            "UPDATE public.quillmar_outbox SET claimed_by = NULL, claimed_until = NULL WHERE sent_at IS NULL AND "
            "claimed_by = $1 RETURNING id",
            {sender});
        // The count is of rows freed, not senders; attempts keep the try the ended sender counted.
        released += freed.Rows();
    }
    return released;
}

void TOrderStore::MarkFailed(int64_t id, const std::string& reason, int retrySeconds) {
    // The entry waits retrySeconds before ClaimMail sees it again, and 0 makes it due at once;
    // attempts stay as the claim set them.
    Exec("UPDATE public.quillmar_outbox SET last_error = $2, claimed_by = NULL, claimed_until = NULL, "
         "due_at = now() + make_interval(secs => $3::integer) WHERE id = $1",
         {std::to_string(id), reason, std::to_string(retrySeconds)});
}
