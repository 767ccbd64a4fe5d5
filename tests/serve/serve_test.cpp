// The order service as it runs: the program's `serve` command on loopback, over real HTTP,
// against the PostgreSQL server that scripts/test-postgres starts.
#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "orders/orderstore.h"
#include "orders/webhooks.h"

extern char** environ;

namespace {

std::string Sample(const std::string& name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "orders" / "samples" / name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* kSecrets =
    "# the test's shared secrets\n"
    "paddle=pdl_ntfset_test_secret\n"
    "fastspring=fs_test_secret\n"
    "stripe=whsec_test_secret\n"
    "lemonsqueezy=ls_test_secret\n";

struct THttpAnswer {
    long Status = 0;
    std::string Body;
};

// A request on a connection of its own, or on `kept`'s, which stays open for the next one.
THttpAnswer Http(const std::string& url, const std::string* body, const std::vector<std::string>& headers,
                 CURL* kept = nullptr) {
    CURL* curl = kept ? kept : curl_easy_init();
    curl_easy_reset(curl);
    THttpAnswer answer;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
    curl_slist_free_all(list);
    if (!kept) curl_easy_cleanup(curl);
    return answer;
}

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLMAR_TEST_PG_DIR")) GTEST_SKIP() << "run through scripts/test-postgres";
        static int counter = 0;
        Database = "quillmar_serve_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        ASSERT_TRUE(Sql("CREATE DATABASE " + Database + " ENCODING 'UTF8' TEMPLATE template0", "dbname=postgres"));
        char pattern[] = "/tmp/quillmar-serve-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Write("secrets", kSecrets, 0600);
        // The service's configuration (signing key, revocations, templates) is the test's own.
        ::setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
        Write("products", "paddle:pro_01gsz4t5hdjse780zja8vvr7jg=QM-PRO,Quillmar Pro\nlemonsqueezy:198345=QM-PRO\n", 0644);
        ASSERT_EQ(Program({"--store", "dbname=" + Database, "init"}), 0);
    }
    void TearDown() override {
        Stop();
        for (const char* name : {"XDG_CONFIG_HOME", "QUILLMAR_SMTP_URL", "QUILLMAR_MAIL_FROM"}) ::unsetenv(name);
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }

    void Write(const std::string& name, const std::string& text, mode_t mode) {
        std::ofstream(Dir + "/" + name) << text;
        ::chmod((Dir + "/" + name).c_str(), mode);
    }

    static bool Sql(const std::string& sql, const std::string& connection) {
        PGconn* conn = PQconnectdb(connection.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        PQfinish(conn);
        return ok;
    }
    std::string Value(const std::string& sql) {
        PGconn* conn = PQconnectdb(("dbname=" + Database).c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        PQfinish(conn);
        return value;
    }

    pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log) {
        std::vector<std::string> args{QUILLMAR_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    int Program(const std::vector<std::string>& arguments) {
        const pid_t pid = Spawn(arguments, Dir + "/program.log");
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() {
        std::ifstream in(Dir + "/serve.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts the service on a port of the system's choice and waits until it listens.
    void Start(const std::string& listen = "127.0.0.1:0") {
        const std::string announced = "listening on " + listen.substr(0, listen.rfind(':')) + ":";
        std::filesystem::remove(Dir + "/serve.log");
        FPid = Spawn({"--store", "dbname=" + Database, "serve", "--secrets", Dir + "/secrets", "--products",
                      Dir + "/products", "--listen", listen},
                     Dir + "/serve.log");
        for (int i = 0; i < 400; ++i) {
            const std::string log = Log();
            const size_t at = log.find(announced);
            if (at != std::string::npos) {
                const std::string base = "http://127.0.0.1:" + std::to_string(std::atoi(log.c_str() + at + announced.size()));
                if (Base != base) Base = base;  // a restart on the same port leaves it as the senders read it
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "the service did not start:\n" << Log();
    }
    void Stop(int signal = SIGTERM) {
        if (FPid <= 0) return;
        ::kill(FPid, signal);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = 0;
    }

    THttpAnswer Post(const std::string& processor, const std::string& body, const std::vector<std::string>& headers,
                     CURL* kept = nullptr) {
        return Http(Base + "/hooks/" + processor, &body, headers, kept);
    }
    // Posts a sample with the signature its processor would give it now.
    THttpAnswer Signed(const std::string& processor, const std::string& body, CURL* kept = nullptr) {
        const TProcessor which = *ProcessorByName(processor);
        const auto [name, value] = SignatureHeader(which, body, Secret(which), std::time(nullptr));
        return Post(processor, body, {name + ": " + value}, kept);
    }
    static std::string Secret(TProcessor processor) {
        switch (processor) {
            case TProcessor::Paddle: return "pdl_ntfset_test_secret";
            case TProcessor::FastSpring: return "fs_test_secret";
            case TProcessor::Stripe: return "whsec_test_secret";
            case TProcessor::LemonSqueezy: return "ls_test_secret";
        }
        return {};
    }
    int Registrations() { return std::atoi(Value("SELECT count(*) FROM quillmar_registrations").c_str()); }
    int Mails() { return std::atoi(Value("SELECT count(*) FROM quillmar_outbox").c_str()); }

    std::string Database, Dir, Base;
    pid_t FPid = 0;
};

TEST_F(Service, EachProcessorsOrderBecomesOneRegistrationPerUnitOnceWithItsMailQueued) {
    Start();
    struct Case {
        const char* Processor;
        const char* File;
        int Units;
    };
    // Paddle names the buyer in a notice of its own, before the transaction.
    ASSERT_EQ(Signed("paddle", Sample("paddle_customer_created.json")).Status, 200);
    const Case cases[] = {{"paddle", "paddle_transaction_completed.json", 3},
                          {"fastspring", "fastspring_order_completed.json", 1},
                          {"stripe", "stripe_checkout_session_completed.json", 2},
                          {"lemonsqueezy", "lemonsqueezy_order_created.json", 1}};
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Processor);
        const std::string body = Sample(c.File);
        // A bad signature stores nothing.
        EXPECT_EQ(Post(c.Processor, body, {"X-Signature: 00", "Stripe-Signature: t=1,v1=00",
                                           "Paddle-Signature: ts=1;h1=00", "X-FS-Signature: AA=="})
                      .Status,
                  401);
        EXPECT_EQ(Post(c.Processor, body, {}).Status, 401);
        EXPECT_EQ(Registrations(), expected);

        EXPECT_EQ(Signed(c.Processor, body).Status, 200);
        expected += c.Units;
        EXPECT_EQ(Registrations(), expected);
        // Delivered again, as processors do until they hear 200: nothing changes.
        EXPECT_EQ(Signed(c.Processor, body).Status, 200);
        EXPECT_EQ(Registrations(), expected);
        EXPECT_EQ(Mails(), expected);
    }
    // Every key issued is a key of its own, and the buyer's name came through as written.
    EXPECT_EQ(Value("SELECT count(DISTINCT reg_key) FROM quillmar_registrations WHERE reg_key <> ''"),
              std::to_string(expected));
    EXPECT_EQ(Value("SELECT count(*) FROM quillmar_registrations WHERE first_name = 'Jiří' AND surname = 'Dvořák'"),
              "1");
    EXPECT_EQ(Value("SELECT count(*) FROM quillmar_registrations WHERE surname = 'Hansen' AND "
                    "email_address = 'anna.hansen@example.com' AND product_id = 'QM-PRO'"),
              "3");

    // Each registration carries its order: the processor's id and date, its unit among the
    // order's units and the order's status.
    const char* orderFields =
        "SELECT string_agg(r.processor || ' ' || r.quantity_line || ' ' || r.status, ',' "
        "ORDER BY r.processor, r.quantity_line) FROM quillmar_registrations r JOIN quillmar_orders o "
        "ON o.processor = r.processor AND o.order_id = r.order_id AND o.order_date::text = r.order_date";
    EXPECT_EQ(Value(orderFields),
              "fastspring 1 of 1 active,lemonsqueezy 1 of 1 active,paddle 1 of 3 active,paddle 2 of 3 active,"
              "paddle 3 of 3 active,stripe 1 of 2 active,stripe 2 of 2 active");

    // A refund marks the order and its registrations and names its keys; a refund of an
    // unknown order changes nothing.
    EXPECT_EQ(Signed("stripe", Sample("stripe_charge_refunded.json")).Status, 200);
    EXPECT_EQ(Signed("lemonsqueezy", Sample("lemonsqueezy_order_refunded.json")).Status, 200);
    EXPECT_EQ(Value("SELECT string_agg(processor || '=' || status, ',' ORDER BY processor) FROM quillmar_orders"),
              "fastspring=active,lemonsqueezy=refunded,paddle=active,stripe=refunded");
    EXPECT_EQ(Value(orderFields),
              "fastspring 1 of 1 active,lemonsqueezy 1 of 1 refunded,paddle 1 of 3 active,paddle 2 of 3 active,"
              "paddle 3 of 3 active,stripe 1 of 2 refunded,stripe 2 of 2 refunded");
    EXPECT_NE(Log().find("stripe charge.refunded pi_3QhJ3jLkdIwHu7ix1a2b3c4d 200 revoked 2"), std::string::npos)
        << Log();
    // No secret and no buyer's address in the log.
    EXPECT_EQ(Log().find("whsec_test_secret"), std::string::npos);
    EXPECT_EQ(Log().find("anna.hansen"), std::string::npos);
}

TEST_F(Service, AnswersItsHealthRefusesWhatIsNoNotificationAndWaitsForAnUnknownBuyer) {
    Start();
    EXPECT_EQ(Http(Base + "/health", nullptr, {}).Status, 200);
    EXPECT_EQ(Http(Base + "/elsewhere", nullptr, {}).Status, 404);
    EXPECT_EQ(Http(Base + "/hooks/gumroad", nullptr, {}).Status, 404);
    EXPECT_EQ(Http(Base + "/hooks/stripe", nullptr, {}).Status, 405);
    const std::string huge(300 * 1024, 'x');
    EXPECT_EQ(Post("stripe", huge, {}).Status, 413);
    EXPECT_EQ(Signed("stripe", "{\"type\": 1}").Status, 400);
    // A transaction whose customer Paddle has not named yet is answered 503, so that Paddle
    // sends it again; once the customer is known it is stored.
    const std::string transaction = Sample("paddle_transaction_completed.json");
    EXPECT_EQ(Signed("paddle", transaction).Status, 503);
    EXPECT_EQ(Registrations(), 0);
    EXPECT_EQ(Signed("paddle", Sample("paddle_customer_created.json")).Status, 200);
    EXPECT_EQ(Signed("paddle", transaction).Status, 200);
    EXPECT_EQ(Registrations(), 3);
    // A product that the products file does not map and that does not fit the registration.
    Write("products", "", 0644);
    Stop();
    Start();
    std::string other = transaction;
    other.replace(other.find("txn_01hv8wptq8987qeep44cyrewp9"), 30, "txn_01hv8wptq8987qeep44cyrewp8");
    EXPECT_EQ(Signed("paddle", other).Status, 422);
    EXPECT_EQ(Registrations(), 3);
}

// A stop answers the notifications under way before the service ends: here one whose order
// another transaction holds, so that the store waits until the test lets it go. One that
// arrives meanwhile on a connection a sender kept open is answered 503, to be sent again, and
// has its line in the log like every notification.
TEST_F(Service, AStopAnswersTheNotificationsUnderWayFirst) {
    Start();
    CURL* kept = curl_easy_init();
    EXPECT_EQ(Http(Base + "/health", nullptr, {}, kept).Status, 200);
    PGconn* other = PQconnectdb(("dbname=" + Database).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PGresult* held = PQexec(other, "INSERT INTO quillmar_orders (processor, order_id, order_date, status) "
                                   "VALUES ('stripe', 'cs_test_a1b2c3d4e5f6g7h8i9j0', '2026-12-18', 'active')");
    EXPECT_EQ(PQresultStatus(held), PGRES_COMMAND_OK) << PQerrorMessage(other);
    PQclear(held);
    THttpAnswer answer;
    std::thread sender([&] { answer = Signed("stripe", Sample("stripe_checkout_session_completed.json")); });
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    waitFor([&] {
        return Value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                     "wait_event_type = 'Lock'") == "1";
    });
    ::kill(FPid, SIGTERM);
    waitFor([&] { return Log().find("serve: stopping") != std::string::npos; });
    int status = 0;
    EXPECT_EQ(waitpid(FPid, &status, WNOHANG), 0) << "the service ended before its answer";
    const THttpAnswer meanwhile = Signed("fastspring", Sample("fastspring_order_completed.json"), kept);
    curl_easy_cleanup(kept);
    EXPECT_EQ(meanwhile.Status, 503);
    EXPECT_NE(meanwhile.Body.find("the service is stopping"), std::string::npos) << meanwhile.Body;
    EXPECT_EQ(Value("SELECT count(*) FROM quillmar_orders WHERE processor = 'fastspring'"), "0");
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    sender.join();
    EXPECT_EQ(answer.Status, 200);  // the order the other stored: a duplicate
    ASSERT_EQ(waitpid(FPid, &status, 0), FPid);
    FPid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(Log().find("stripe checkout.session.completed cs_test_a1b2c3d4e5f6g7h8i9j0 200 duplicate"),
              std::string::npos)
        << Log();
    const std::string log = Log();
    const size_t refused = log.find(" 503: the service is stopping\n");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.substr(log.rfind('\n', refused) + 1).find("Z fastspring order.completed "), std::string::npos) << log;
}

// The order store itself, with keys drawn as the test says: a key that a registration holds
// already, or that another unit of the same order drew, is drawn again, with its mail; texts
// with quotes, backslashes, braces and commas arrive as written; a replay changes nothing,
// alone or among others stored together.
TEST_F(Service, AnOrderIsStoredOnceWithKeysOfItsOwnAndItsTextsAsWritten) {
    ASSERT_TRUE(Sql("INSERT INTO quillmar_registrations (product_id, reg_key) VALUES ('QM-PRO', 'HELD-0001')",
                    "dbname=" + Database));
    TOrderStore store("dbname=" + Database);
    store.Init();
    store.Warm();  // takes nothing of the store
    EXPECT_EQ(Registrations(), 1);
    EXPECT_EQ(Mails(), 0);
    std::vector<std::string> drawn = {"HELD-0001", "KEY-0001", "KEY-0001", "KEY-0002"};
    size_t next = 0;
    TOrderServices services;
    services.IssueKey = [&](const std::string&) { return drawn.at(next++); };
    services.ComposeMail = [](const TRegistrationValues& values, std::string& subject, std::string& body,
                              std::string& templateName) {
        subject = "Your key " + values[rfRegKey];
        body = "Dear " + values[rfFirstName] + ",\n{\"quoted\", back\\slash}\n" + values[rfQuantityLine];
        templateName = "default";
    };
    TOrderNotice notice;
    notice.Kind = TOrderNotice::TKind::Purchase;
    notice.Processor = TProcessor::Stripe;
    notice.OrderId = "cs_\"odd\\id,{1}";
    notice.OrderDate = "2026-12-18";
    notice.FirstName = "Ann \"Q\" {x}, y\\z";
    notice.Surname = "Example";
    notice.Email = "ann@example.com";
    notice.Lines = {{"QM-PRO", "Quillmar Pro", 2}};
    const TOrderOutcome stored = store.Apply(notice, {}, services);
    EXPECT_EQ(stored.Kind, TOrderOutcome::TKind::Stored);
    EXPECT_EQ(stored.Count, 2);
    EXPECT_EQ(next, drawn.size());
    EXPECT_EQ(Value("SELECT string_agg(reg_key || ' ' || quantity_line || ' ' || first_name || ' ' || order_id, '|' "
                    "ORDER BY reg_key) FROM quillmar_registrations WHERE processor = 'stripe'"),
              "KEY-0001 1 of 2 Ann \"Q\" {x}, y\\z cs_\"odd\\id,{1}|KEY-0002 2 of 2 Ann \"Q\" {x}, y\\z cs_\"odd\\id,{1}");
    EXPECT_EQ(Value("SELECT string_agg(o.subject || ' ' || o.body, '|' ORDER BY o.id) FROM quillmar_outbox o "
                    "JOIN quillmar_registrations r ON r.id = o.registration_id AND r.email_address = o.recipient"),
              "Your key KEY-0001 Dear Ann \"Q\" {x}, y\\z,\n{\"quoted\", back\\slash}\n1 of 2|"
              "Your key KEY-0002 Dear Ann \"Q\" {x}, y\\z,\n{\"quoted\", back\\slash}\n2 of 2");
    EXPECT_EQ(Value("SELECT string_agg(unit || '/' || units || ' ' || reg_key, ',' ORDER BY unit) "
                    "FROM quillmar_order_registrations"),
              "1/2 KEY-0001,2/2 KEY-0002");

    drawn = {"KEY-0003", "KEY-0004"};
    next = 0;
    EXPECT_EQ(store.Apply(notice, {}, services).Kind, TOrderOutcome::TKind::Duplicate);
    EXPECT_EQ(Registrations(), 3);
    EXPECT_EQ(Mails(), 2);

    // Orders stored together share one transaction; when one of them fails (a key held
    // already), each is stored on its own, and the one stored before stays as it was.
    TOrderNotice second = notice, third = notice, fourth = notice, fifth = notice;
    second.OrderId = "cs_two";
    third.OrderId = "cs_three";
    fourth.OrderId = "cs_four";
    fifth.OrderId = "cs_five";
    drawn = {"KEY-0003", "KEY-0004", "HELD-0001", "KEY-0005", "KEY-0006", "KEY-0007", "KEY-0008",
             "KEY-0009", "KEY-0010", "KEY-0011", "KEY-0012"};
    next = 0;
    TPurchase again(notice, {}, services, notice.Email, notice.FirstName, notice.Surname);
    TPurchase two(second, {}, services, notice.Email, notice.FirstName, notice.Surname);
    TPurchase three(third, {}, services, notice.Email, notice.FirstName, notice.Surname);
    std::vector<TOrderStore::TStored> together = store.StoreTogether({&again, &two, &three});
    ASSERT_EQ(together.size(), 3u);
    EXPECT_EQ(together[0].Outcome.Kind, TOrderOutcome::TKind::Duplicate);
    EXPECT_EQ(together[1].Outcome.Kind, TOrderOutcome::TKind::Stored);
    EXPECT_EQ(together[2].Outcome.Kind, TOrderOutcome::TKind::Stored);
    EXPECT_EQ(Value("SELECT string_agg(reg_key, ',' ORDER BY reg_key) FROM quillmar_registrations "
                    "WHERE order_id = 'cs_two'"),
              "KEY-0005,KEY-0008");
    TPurchase four(fourth, {}, services, notice.Email, notice.FirstName, notice.Surname);
    TPurchase five(fifth, {}, services, notice.Email, notice.FirstName, notice.Surname);
    together = store.StoreTogether({&four, &five});
    EXPECT_EQ(together[0].Outcome.Count + together[1].Outcome.Count, 4);
    EXPECT_EQ(Value("SELECT count(DISTINCT xmin::text) FROM quillmar_orders WHERE order_id IN ('cs_four', 'cs_five')"),
              "1");
    EXPECT_EQ(Registrations(), 11);
    EXPECT_EQ(Mails(), 10);

    // A group whose connection was cut (the server ended it) is stored once the connection
    // is made again.
    ASSERT_EQ(Value("SELECT bool_and(pg_terminate_backend(pid)) FROM pg_stat_activity "
                    "WHERE datname = current_database() AND application_name = 'Quillmar order service'"),
              "t");
    TOrderNotice sixth = notice, seventh = notice;
    sixth.OrderId = "cs_six";
    seventh.OrderId = "cs_seven";
    drawn = {"KEY-0013", "KEY-0014", "KEY-0015", "KEY-0016"};
    next = 0;
    TPurchase six(sixth, {}, services, notice.Email, notice.FirstName, notice.Surname);
    TPurchase seven(seventh, {}, services, notice.Email, notice.FirstName, notice.Surname);
    together = store.StoreTogether({&six, &seven});
    EXPECT_FALSE(together[0].Error || together[1].Error);
    EXPECT_EQ(together[0].Outcome.Count + together[1].Outcome.Count, 4);
    EXPECT_EQ(Registrations(), 15);
    // The new session's search path is pinned as the first one was.
    EXPECT_EQ(store.SearchPath(), "pg_catalog, public, pg_temp");

    // A key held whatever is drawn: the order is refused, and nothing of it is kept.
    notice.OrderId = "cs_second";
    services.IssueKey = [](const std::string&) { return std::string("HELD-0001"); };
    EXPECT_THROW(store.Apply(notice, {}, services), EStoreError);
    EXPECT_EQ(Value("SELECT count(*) FROM quillmar_orders"), "7");
    EXPECT_EQ(Registrations(), 15);
}

// Two groups that hold the same orders (notifications sent again while the first ones are
// being stored) take them in one order: the later group waits for the earlier, and never the
// earlier for the later while the later waits for it.
TEST_F(Service, GroupsOfTheSameOrdersDoNotWaitForEachOtherInACircle) {
    int drawn = 0;
    TOrderServices services;
    services.IssueKey = [&](const std::string&) { return "CIRCLE-" + std::to_string(++drawn); };
    services.ComposeMail = [](const TRegistrationValues&, std::string& subject, std::string& body,
                              std::string& templateName) { subject = body = templateName = "x"; };
    std::vector<std::unique_ptr<TPurchase>> purchases;
    for (const char* id : {"cs_circle_b", "cs_circle_a"}) {
        TOrderNotice notice;
        notice.Kind = TOrderNotice::TKind::Purchase;
        notice.Processor = TProcessor::Stripe;
        notice.OrderId = id;
        notice.OrderDate = "2026-12-18";
        notice.Email = "buyer@example.com";
        notice.Lines = {{"QM-PRO", "Quillmar Pro", 1}};
        purchases.push_back(std::make_unique<TPurchase>(notice, TProductMap{}, services, notice.Email, "", ""));
    }
    // The other group, here the test's own transaction, holds order a and then takes order b;
    // the service's group was handed b before a. Only the test's side would find the circle.
    PGconn* other = PQconnectdb(("dbname=" + Database).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    auto store = [&](const std::string& id) {
        const std::string sql = "SELECT public.quillmar_store_order('stripe', '" + id +
                                "', '', '', '2026-12-18', 'active', '', '', '', '', 'other@example.com', '', '', "
                                "'{QM-PRO}', '{Quillmar Pro}', '{OTHER-" + id + "}', '{1 of 1}', '{x}', '{x}', '{x}')";
        PGresult* result = PQexec(other, sql.c_str());
        const bool stored = PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!stored) ADD_FAILURE() << id << ": " << PQerrorMessage(other);
        PQclear(result);
        return stored;
    };
    PQclear(PQexec(other, "BEGIN"));
    ASSERT_TRUE(store("cs_circle_a"));
    std::vector<TOrderStore::TStored> together;
    std::thread group([&] {
        TOrderStore service("dbname=" + Database + " options='-c deadlock_timeout=600s'");
        together = service.StoreTogether({purchases[0].get(), purchases[1].get()});
    });
    // Once the service's group waits for order a, the other takes order b.
    for (int i = 0; i < 1000 && Value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                      "AND wait_event_type = 'Lock'") != "1";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(store("cs_circle_b"));
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    group.join();
    ASSERT_EQ(together.size(), 2u);
    for (const TOrderStore::TStored& stored : together) {
        EXPECT_FALSE(stored.Error);
        EXPECT_EQ(stored.Outcome.Kind, TOrderOutcome::TKind::Duplicate);
    }
    EXPECT_EQ(Value("SELECT string_agg(reg_key, ',' ORDER BY reg_key) FROM quillmar_registrations"),
              "OTHER-cs_circle_a,OTHER-cs_circle_b");
}

// The texts that reach the store in its arrays' text form (product names, mails, template
// names) arrive exactly as they were, whatever the form's own characters; a NUL character,
// which the store cannot keep, refuses the order rather than cutting a text short.
TEST_F(Service, AnOrdersTextsArriveExactlyOrTheOrderIsRefused) {
    TOrderStore store("dbname=" + Database);
    int drawn = 0;
    TOrderServices services;
    services.IssueKey = [&](const std::string&) { return "TEXT-" + std::to_string(++drawn); };
    services.ComposeMail = [](const TRegistrationValues& values, std::string& subject, std::string& body,
                              std::string& templateName) {
        subject = values[rfProductName];
        body = values[rfFirstName];
        templateName = values[rfSurname];
    };
    const std::vector<std::string> texts = {"NULL", "null", "", " spaced ", "{}", "a,b", "\"", "\\", "end\\",
                                            "{\"x\\\\\"}", "Zoë 東京 😀", "tab\there\nline"};
    std::vector<std::unique_ptr<TPurchase>> purchases;
    std::vector<TPurchase*> together;
    for (size_t i = 0; i < texts.size(); ++i) {
        TOrderNotice notice;
        notice.Kind = TOrderNotice::TKind::Purchase;
        notice.Processor = TProcessor::Stripe;
        notice.OrderId = "cs_text_" + std::to_string(i);
        notice.OrderDate = "2026-12-18";
        notice.Email = "buyer@example.com";
        notice.FirstName = texts[i];
        notice.Surname = texts[i];
        notice.Lines = {{"QM-PRO", texts[i], 1}};
        purchases.push_back(std::make_unique<TPurchase>(notice, TProductMap{}, services, notice.Email,
                                                        notice.FirstName, notice.Surname));
        together.push_back(purchases.back().get());
        if (i == 0) {
            EXPECT_EQ(store.Store(*purchases.back()).Count, 1);  // one on its own
            together.pop_back();
        }
    }
    for (const TOrderStore::TStored& stored : store.StoreTogether(together)) EXPECT_FALSE(stored.Error);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string where = " FROM quillmar_outbox o JOIN quillmar_registrations r ON r.id = o.registration_id "
                                  "WHERE r.order_id = 'cs_text_" + std::to_string(i) + "'";
        EXPECT_EQ(Value("SELECT o.subject" + where), texts[i]) << i;
        EXPECT_EQ(Value("SELECT o.body" + where), texts[i]) << i;
        EXPECT_EQ(Value("SELECT o.template_name" + where), texts[i]) << i;
        EXPECT_EQ(Value("SELECT r.product_name" + where), texts[i]) << i;
        EXPECT_EQ(Value("SELECT count(*)" + where + " AND o.subject IS NOT NULL AND r.product_name IS NOT NULL"), "1")
            << i;
    }

    TOrderNotice notice;
    notice.Kind = TOrderNotice::TKind::Purchase;
    notice.Processor = TProcessor::Stripe;
    notice.OrderId = "cs_nul";
    notice.OrderDate = "2026-12-18";
    notice.Email = "buyer@example.com";
    notice.Lines = {{"QM-PRO", "Quillmar Pro", 1}};
    const std::string nul("Ann\0Other", 9);
    for (int field = 0; field < 3; ++field) {
        TOrderNotice sent = notice;
        (field == 0 ? sent.OrderId : field == 1 ? sent.FirstName : sent.Lines[0].ProductName) += nul;
        EXPECT_THROW(TPurchase(sent, TProductMap{}, services, sent.Email, sent.FirstName, sent.Surname),
                     EWebhookPayload)
            << field;
    }
}

// A start holds no write of the registrations once their key index is there: a second
// service's start neither waits for a window's write under way nor holds the writes behind it;
// and its connections' warm-ups do not wait for each other.
TEST_F(Service, AStartHoldsNoWriteOfTheRegistrationsNorWaitsForOtherWarmUps) {
    PGconn* writer = PQconnectdb(("dbname=" + Database).c_str());
    ASSERT_EQ(PQstatus(writer), CONNECTION_OK);
    PQclear(PQexec(writer, "BEGIN"));
    PGresult* written = PQexec(writer, "INSERT INTO quillmar_registrations (product_id, reg_key) VALUES ('QM', 'K')");
    EXPECT_EQ(PQresultStatus(written), PGRES_COMMAND_OK);
    PQclear(written);
    try {
        TOrderStore("dbname=" + Database + " options='-c lock_timeout=2000'").Init();
    } catch (const Exception& error) {
        ADD_FAILURE() << error.Message();
    }
    PQclear(PQexec(writer, "ROLLBACK"));

    // A connection's warm-up does not wait for another's under way (here the order the
    // warm-ups stored, held by the writer).
    PQclear(PQexec(writer, "BEGIN"));
    written = PQexec(writer, "SELECT public.quillmar_store_order('warm-up', 'warm-up', '', '', '2000-01-01', 'active', "
                             "'', '', '', '', 'warm-up', '', '', '{warm-up}', '{warm-up}', '{warm-up}', '{1 of 1}', "
                             "'{\"\"}', '{\"\"}', '{\"\"}')");
    EXPECT_EQ(PQresultStatus(written), PGRES_TUPLES_OK) << PQerrorMessage(writer);
    PQclear(written);
    try {
        TOrderStore("dbname=" + Database + " options='-c lock_timeout=2000'").Warm();
    } catch (const Exception& error) {
        ADD_FAILURE() << error.Message();
    }
    PQclear(PQexec(writer, "ROLLBACK"));
    PQfinish(writer);
}

TEST_F(Service, RefusesASecretsFileOthersMayRead) {
    Write("secrets", kSecrets, 0644);
    EXPECT_NE(Program({"--store", "dbname=" + Database, "serve", "--secrets", Dir + "/secrets"}), 0);
    std::ifstream in(Dir + "/program.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("chmod 600"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("whsec_test_secret"), std::string::npos);
}

TEST_F(Service, RefusesAStoreOfAnOlderLayoutAndNamesItsInit) {
    // The registrations as an earlier program left them, without the order's fields.
    ASSERT_TRUE(Sql("ALTER TABLE quillmar_registrations DROP COLUMN order_id, DROP COLUMN order_date, "
                    "DROP COLUMN processor, DROP COLUMN quantity_line, DROP COLUMN status, DROP COLUMN note; "
                    "UPDATE quillmar_schema SET version = 4",
                    "dbname=" + Database));
    EXPECT_EQ(Program({"--store", "dbname=" + Database, "serve", "--secrets", Dir + "/secrets"}), 7);
    std::ifstream in(Dir + "/program.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Quillmar --store URI init"), std::string::npos) << text.str();
}

// A burst of orders while the service is killed and started again: every order stored once,
// every buyer mailed, each mail with its licence. Processors send again what was not
// answered 200; the senders here do the same.
TEST_F(Service, AKilledServiceLosesNoOrderAndMailsEveryBuyerAfterItsRestart) {
    const char* smtp = std::getenv("QUILLMAR_TEST_SMTP_DIR");
    if (!smtp) GTEST_SKIP() << "run through scripts/test-smtp";
    ::setenv("QUILLMAR_SMTP_URL", ("smtp://127.0.0.1:" + std::string(std::getenv("QUILLMAR_TEST_SMTP_PLAIN_PORT"))).c_str(), 1);
    ::setenv("QUILLMAR_MAIL_FROM", "Quillmar Sales <sales@example.com>", 1);
    ASSERT_EQ(Program({"keys", "init", "--no-passphrase"}), 0);
    const std::filesystem::path received = std::filesystem::path(smtp) / "mail";
    auto mailsTo = [&](const std::string& address) {
        int count = 0;
        if (!std::filesystem::exists(received)) return 0;
        for (const auto& entry : std::filesystem::directory_iterator(received)) {
            if (entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("rcpt " + address + "\n") != std::string::npos) {
                ++count;
                EXPECT_NE(text.str().find("-----BEGIN QUILLMAR LICENCE-----"), std::string::npos) << entry.path();
            }
        }
        return count;
    };
    // One port for both runs of the service, as a processor knows one address.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    Start(listen);

    constexpr int kOrders = 60;
    std::atomic<int> next{0}, answered{0};
    auto sender = [&] {
        for (int order; (order = next++) < kOrders;) {
            std::string body = Sample("stripe_checkout_session_completed.json");
            body.replace(body.find("cs_test_a1b2c3d4e5f6g7h8i9j0"), 28, "cs_burst_" + std::to_string(1000 + order) + "_abcdefghijk");
            body.replace(body.find("lukasz.nowak@example.pl"), 23, "buyer" + std::to_string(1000 + order) + "@example.com");
            body.replace(body.find("\"quantity\":\"2\""), 14, "\"quantity\":\"1\"");
            body.replace(body.find("Łukasz"), 7, "Renée");
            body.replace(body.find("pi_3QhJ3jLkdIwHu7ix1a2b3c4d"), 27, "pi_burst_" + std::to_string(1000 + order) + "_abcdefghijklm");
            // As a processor does: again until the answer is 200.
            for (int attempt = 0; attempt < 400 && Signed("stripe", body).Status != 200; ++attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++answered;
        }
    };
    std::vector<std::thread> senders;
    for (int i = 0; i < 6; ++i) senders.emplace_back(sender);
    while (answered < kOrders / 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Stop(SIGKILL);
    Start(listen);
    for (std::thread& t : senders) t.join();
    ASSERT_EQ(answered.load(), kOrders);

    EXPECT_EQ(Registrations(), kOrders);
    EXPECT_EQ(Value("SELECT count(DISTINCT email_address) FROM quillmar_registrations"), std::to_string(kOrders));
    for (int i = 0; i < 600 && Value("SELECT count(*) FROM quillmar_outbox WHERE sent_at IS NULL") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Value("SELECT count(*) FROM quillmar_outbox WHERE sent_at IS NULL"), "0") << Log();
    // Every buyer got a mail. One that the server had taken just before the kill, and that the
    // killed service had not marked as sent, may have gone twice, with the same Message-ID;
    // no other.
    int twice = 0;
    for (int order = 0; order < kOrders; ++order) {
        const int mails = mailsTo("buyer" + std::to_string(1000 + order) + "@example.com");
        EXPECT_GE(mails, 1) << order;
        twice += mails > 1;
    }
    EXPECT_LE(twice, 1);

    // A refund puts the order's key on the vendor's revocation list.
    std::string refund = Sample("stripe_charge_refunded.json");
    ASSERT_EQ(Signed("stripe", Sample("stripe_checkout_session_completed.json")).Status, 200);
    ASSERT_EQ(Signed("stripe", refund).Status, 200);
    std::ifstream in(Dir + "/config/quillmar/revocations");
    std::stringstream revoked;
    revoked << in.rdbuf();
    const std::string key = Value(
        "SELECT string_agg(reg_key, ',' ORDER BY unit) FROM quillmar_order_registrations WHERE order_id = "
        "'cs_test_a1b2c3d4e5f6g7h8i9j0'");
    ASSERT_EQ(key.size(), 39u) << key;
    EXPECT_NE(revoked.str().find(key.substr(0, 19)), std::string::npos) << revoked.str();
    EXPECT_NE(revoked.str().find(key.substr(20)), std::string::npos) << revoked.str();
}

}  // namespace
