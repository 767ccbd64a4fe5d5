// The store's tests run against the PostgreSQL server that scripts/test-postgres starts
// for them: each test gets a database of its own, and registration tables as the window
// builds them, one per operator.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/pgstore.h"

extern char** environ;

// One operator's registration table.
using OperatorTable = TRegistrationTable;

inline TRegistrationValues Values(const char* productId, const char* surname = "", const char* email = "") {
    return {productId, "Quill", "Ann", surname, email, "KEY-1"};
}

// The registrations of a table in its order.
inline std::vector<TRegistrationValues> Contents(TdxMemData& table) {
    std::vector<TRegistrationValues> rows;
    const TBookmark here = table.GetBookmark();
    for (table.First(); !table.Eof(); table.Next()) rows.push_back(CurrentValues(table));
    if (!here.Empty() && table.BookmarkValid(here)) table.GotoBookmark(here);
    return rows;
}

inline void AppendPosted(TdxMemData& table, const TRegistrationValues& values) {
    table.Append();
    SetCurrentValues(table, values);
    table.Post();
}

// Moves to the record whose ProductID is `id`.
inline bool GoTo(TdxMemData& table, const std::string& id) {
    for (table.First(); !table.Eof(); table.Next())
        if (table.FieldByName("ProductID")->AsString() == id) return true;
    return false;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLMAR_TEST_PG_DIR")) GTEST_SKIP() << "run through scripts/test-postgres";
        static int counter = 0;
        DatabaseName = "quillmar_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        Admin("CREATE DATABASE " + DatabaseName + " ENCODING 'UTF8' TEMPLATE template0");
        ConnectionString = "dbname=" + DatabaseName;
    }

    // Runs one statement of the test's own (no outside value in it) on the test database,
    // or on the server's first database with `admin`; false when the server refuses it.
    bool Sql(const std::string& sql, bool admin = false) {
        PGconn* conn = PQconnectdb(admin ? "dbname=postgres" : ConnectionString.c_str());
        const bool connected = PQstatus(conn) == CONNECTION_OK;
        PGresult* result = connected ? PQexec(conn, sql.c_str()) : nullptr;
        const ExecStatusType status = PQresultStatus(result);
        const bool ok = connected && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
        PQclear(result);
        PQfinish(conn);
        return ok;
    }
    void Admin(const std::string& sql) { ASSERT_TRUE(Sql(sql, true)) << sql; }
    // The first value of a query's first row.
    std::string SqlValue(const std::string& sql) {
        PGconn* conn = PQconnectdb(ConnectionString.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        PQfinish(conn);
        return value;
    }

    void InitSchema() {
        TPgConnection connection(ConnectionString);
        connection.Init();
    }
    std::unique_ptr<TPgStore> OpenStore(OperatorTable& table) {
        auto store = std::make_unique<TPgStore>(ConnectionString);
        store->Open(*table.Table);
        return store;
    }

    // Calls the store's refresh until the table holds `expected`; false when it never does.
    static bool RefreshUntil(TPgStore& store, TdxMemData& table, const std::vector<TRegistrationValues>& expected) {
        for (int i = 0; i < 200; ++i) {
            store.Refresh(table);
            if (Contents(table) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Stops or starts the test server through the script that started it.
    static void Server(const char* action) {
        const std::string script = std::getenv("QUILLMAR_TEST_PG_SCRIPT");
        const std::string dir = std::getenv("QUILLMAR_TEST_PG_DIR");
        std::vector<char*> argv{const_cast<char*>(script.c_str()), const_cast<char*>(action),
                                const_cast<char*>(dir.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "server " << action;
    }

    // Stops the server for a while: it runs again after Start(), or when this ends,
    // whatever happens in between.
    class StoppedServer {
    public:
        StoppedServer() { Server("stop"); }
        ~StoppedServer() {
            if (FStopped) Server("start");
        }
        StoppedServer(const StoppedServer&) = delete;
        StoppedServer& operator=(const StoppedServer&) = delete;
        void Start() {
            Server("start");
            FStopped = false;
        }

    private:
        bool FStopped = true;
    };

    std::string DatabaseName;
    std::string ConnectionString;
};
