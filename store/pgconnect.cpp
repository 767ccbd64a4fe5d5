#include "store/pgconnect.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "store/registration.h"

std::string StoreMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

namespace {

// The attempt's connect_timeout as libpq counts it (at least 2 s; none for 0 or unset).
std::optional<std::chrono::seconds> ConnectTimeout(PGconn* conn) {
    std::optional<std::chrono::seconds> timeout;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "connect_timeout") != 0 || !option->val) continue;
        const long seconds = std::strtol(option->val, nullptr, 10);
        if (seconds > 0) timeout = std::chrono::seconds(std::max(seconds, 2L));
    }
    PQconninfoFree(options);
    return timeout;
}

// Drives a started attempt to its end, calling `whileWaiting` between slices of waiting;
// false when its connect_timeout passed first.
bool AwaitConnection(PGconn* conn, const std::function<void()>& whileWaiting) {
    const auto timeout = ConnectTimeout(conn);
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::seconds(0));
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        const int socket = PQsocket(conn);
        if (socket < 0) return true;
        pollfd ready{socket, static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&ready, 1, 20) > 0) {
            status = PQconnectPoll(conn);
            continue;
        }
        if (timeout && std::chrono::steady_clock::now() >= deadline) return false;
        whileWaiting();
    }
    return true;
}

}  // namespace

pg_conn* ConnectToStore(const std::string& connectionString, const char* applicationName,
                        const std::function<void()>& whileWaiting) {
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
    PGconn* conn = whileWaiting ? PQconnectStartParams(keywords.data(), values.data(), 1)
                                : PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!conn) throw EStoreError("Out of memory while connecting to the store");
    bool inTime = true;
    try {
        inTime = !whileWaiting || PQstatus(conn) == CONNECTION_BAD || AwaitConnection(conn, whileWaiting);
    } catch (...) {
        // The caller's hook gave the attempt up.
        PQfinish(conn);
        throw;
    }
    if (!inTime || PQstatus(conn) != CONNECTION_OK) {
        const std::string message = inTime ? StoreMessage(PQerrorMessage(conn)) : "timeout expired";
        PQfinish(conn);
        throw EStoreError("The store cannot be reached: " + message);
    }
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (!whileWaiting) {
        PGresult* pinned = PQexec(conn, kPinnedSearchPath);
        const bool ok = PQresultStatus(pinned) == PGRES_TUPLES_OK;
        PQclear(pinned);
        if (!ok) {
            const std::string message = StoreMessage(PQerrorMessage(conn));
            PQfinish(conn);
            throw EStoreError("The store refused to fix the search path: " + message);
        }
    }
    return conn;
}
