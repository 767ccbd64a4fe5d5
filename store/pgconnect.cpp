#include "store/pgconnect.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

#include "store/registration.h"

std::string StoreMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

pg_conn* ConnectToStore(const std::string& connectionString, const char* applicationName) {
    // A server that does not answer ends a connection attempt after a while, and a
    // connection whose server went away unseen (a cut network, a host that is gone) is
    // noticed by TCP's keepalives within about a minute. These come before the string, so
    // that its own settings (or PGCONNECT_TIMEOUT) win; the program's name and UTF-8 come
    // after it.
    std::vector<const char*> keywords, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back("10");
    }
    const char* const defaults[][2] = {
        {"keepalives", "1"}, {"keepalives_idle", "30"}, {"keepalives_interval", "10"}, {"keepalives_count", "3"}};
    for (const auto& [keyword, value] : defaults) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    const char* const given[][2] = {{"dbname", connectionString.c_str()},
                                    {"fallback_application_name", applicationName},
                                    {"client_encoding", "UTF8"}};
    for (const auto& [keyword, value] : given) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!conn) throw EStoreError("Out of memory while connecting to the store");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = StoreMessage(PQerrorMessage(conn));
        PQfinish(conn);
        throw EStoreError("The store cannot be reached: " + message);
    }
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}
