/*
 * Keeps mail templates and a log of sends in two PostgreSQL tables, using one libpq connection
 * that is opened at construction and closed at destruction. Every query goes through Exec, which
 * sends its values as text parameters. When a query fails, Exec raises EStoreConnectionLost if the
 * connection dropped and EStoreError otherwise. Result frees its PGresult when it leaves scope.
 * Callers run Init, which checks Ready first, and then read, upsert or remove templates by name,
 * or append sends and read them back for one product and recipient.
 */
#include "store/pgmail.h"

#include <libpq-fe.h>

#include <memory>

#include "store/pgconnect.h"
#include "store/registration.h"

namespace {

// Template names must be 1 to 64 letters, digits, underscores or dashes. The history index is on
// lower(recipient) so that it matches the case-blind filter in Sends.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS public.quillmar_mail_templates ("
    " name text PRIMARY KEY CHECK (name ~ '^[A-Za-z0-9_-]{1,64}$'),"
    " product_id text NOT NULL DEFAULT '',"
    " subject text NOT NULL,"
    " body text NOT NULL,"
    " changed_at timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE IF NOT EXISTS public.quillmar_mail_history ("
    " id bigserial PRIMARY KEY,"
    " sent_at timestamptz NOT NULL,"
    " template text NOT NULL,"
    " product_id text NOT NULL,"
    " recipient text NOT NULL,"
    " sent boolean NOT NULL,"
    " reply text NOT NULL,"
    " message_id text NOT NULL);"
    "CREATE INDEX IF NOT EXISTS quillmar_mail_history_registration"
    " ON public.quillmar_mail_history (product_id, lower(recipient));";

}  // namespace

struct TPgMailStore::Result {
    // PQclear is the deleter, so the result is freed on every return and every throw.
    std::unique_ptr<PGresult, decltype(&PQclear)> Handle{nullptr, &PQclear};
    int Rows() const { return PQntuples(Handle.get()); }
    std::string Value(int row, int column) const { return PQgetvalue(Handle.get(), row, column); }
};

TPgMailStore::TPgMailStore(const std::string& connectionString) {
    FConn = ConnectToStore(connectionString, "Quillmar");
}

TPgMailStore::~TPgMailStore() {
    if (FConn) PQfinish(FConn);
}

TPgMailStore::Result TPgMailStore::Exec(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    // Null types, lengths and formats send every parameter as text, and the final 0 asks for text
    // results. The pointers in values point into params, which outlive the call.
    Result r{{PQexecParams(FConn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
              &PQclear}};
    const ExecStatusType status = PQresultStatus(r.Handle.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = StoreMessage(PQerrorMessage(FConn));
        // The connection's own status tells a dropped connection apart from a statement the server
        // refused.
        if (PQstatus(FConn) != CONNECTION_OK) throw EStoreConnectionLost("The connection to the store was lost: " + message);
        throw EStoreError("The store refused the mail's statement: " + message);
    }
    return r;
}

bool TPgMailStore::Ready() {
    const Result r = Exec("SELECT to_regclass('public.quillmar_mail_templates') IS NOT NULL AND "
                          "to_regclass('public.quillmar_mail_history') IS NOT NULL",
                          {});
    // PostgreSQL returns a boolean as the text "t" or "f".
    return r.Value(0, 0) == "t";
}

bool TPgMailStore::Init() {
    // Returns false at once when both tables exist. If only one exists, IF NOT EXISTS skips it and
    // creates the other.
    if (Ready()) return false;
    // Several statements in one simple query run in one transaction.
    Result r{{PQexec(FConn, kCreate), &PQclear}};
    if (PQresultStatus(r.Handle.get()) != PGRES_COMMAND_OK)
        throw EStoreError("The store refused the mail's tables: " + StoreMessage(PQerrorMessage(FConn)));
    return true;
}

std::vector<TPgMailTemplate> TPgMailStore::Templates() {
    const Result r = Exec("SELECT name, product_id, subject, body FROM public.quillmar_mail_templates ORDER BY name", {});
    std::vector<TPgMailTemplate> found;
    for (int i = 0; i < r.Rows(); ++i) found.push_back({r.Value(i, 0), r.Value(i, 1), r.Value(i, 2), r.Value(i, 3)});
    return found;
}

void TPgMailStore::SaveTemplate(const TPgMailTemplate& t) {
    Exec("INSERT INTO public.quillmar_mail_templates (name, product_id, subject, body) VALUES ($1, $2, $3, $4) "
         "ON CONFLICT (name) DO UPDATE SET product_id = EXCLUDED.product_id, subject = EXCLUDED.subject, "
         "body = EXCLUDED.body, changed_at = now()",
         {t.Name, t.ProductId, t.Subject, t.Body});
}

void TPgMailStore::RemoveTemplate(const std::string& name) {
    Exec("DELETE FROM public.quillmar_mail_templates WHERE name = $1", {name});
}

void TPgMailStore::AppendSend(const TPgMailSend& s) {
    Exec("INSERT INTO public.quillmar_mail_history (sent_at, template, product_id, recipient, sent, reply, message_id) "
         "VALUES (to_timestamp($1::bigint), $2, $3, $4, $5::boolean, $6, $7)",
         {std::to_string(s.When), s.Template, s.ProductId, s.Recipient, s.Sent ? "true" : "false", s.Reply,
          s.MessageId});
}

std::vector<TPgMailSend> TPgMailStore::Sends(const std::string& productId, const std::string& recipient) {
    const Result r = Exec(
        "SELECT extract(epoch FROM sent_at)::bigint, template, product_id, recipient, sent, reply, message_id "
        "FROM public.quillmar_mail_history WHERE product_id = $1 AND lower(recipient) = lower($2) ORDER BY id",
        {productId, recipient});
    std::vector<TPgMailSend> found;
    for (int i = 0; i < r.Rows(); ++i)
        found.push_back({std::stoll(r.Value(i, 0)), r.Value(i, 1), r.Value(i, 2), r.Value(i, 3), r.Value(i, 4) == "t",
                         r.Value(i, 5), r.Value(i, 6)});
    return found;
}
