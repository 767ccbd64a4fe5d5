#include "store/pgconnect.h"

#include <libpq-fe.h>

#include "store/registration.h"

std::string StoreMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

pg_conn* ConnectToStore(const std::string& connectionString, const char* applicationName) {
    const char* keywords[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    const char* values[] = {connectionString.c_str(), applicationName, "UTF8", nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) throw EStoreError("Out of memory while connecting to the store");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = StoreMessage(PQerrorMessage(conn));
        PQfinish(conn);
        throw EStoreError("The store cannot be reached: " + message);
    }
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}
