// The order service under load: 1,000 Stripe notifications of distinct orders from 50 senders
// at once, against the program's `serve` on loopback and a PostgreSQL server with durable
// commits (bench/run-serve starts both). Prints the throughput and the answer times, and
// checks that every order was stored once: one registration and one queued mail each. The
// answer times of the senders' first requests, which meet the service just started, are also
// shown apart from the others'.
#include <curl/curl.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orders/webhooks.h"

// The parent's environment, handed unchanged to each spawned process.
extern char** environ;

namespace {

// Opens a connection for one statement and returns the first column of its first row, or an empty
// string when no row comes back; an error goes to stderr, and the result and connection are
// released before returning.
std::string Query(const std::string& connection, const std::string& sql) {
    PGconn* conn = PQconnectdb(connection.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(conn));
    PQclear(result);
    PQfinish(conn);
    return value;
}

// Starts args[0] as a path (posix_spawn does not search PATH) with its stderr, descriptor 2,
// appended to log, which is created with mode 0600; returns the child's pid without waiting for
// it.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    // args is taken by value, so its strings stay alive and writable while argv points into them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A checkout-completed event whose event, session, payment and email identifiers all carry the
// order number, so each order is distinct for the counts checked at the end.
std::string Body(int order) {
    return R"({"id":"evt_bench_)" + std::to_string(order) +
           R"(","object":"event","created":1797502521,"type":"checkout.session.completed","data":{"object":{"id":"cs_bench_)" +
           std::to_string(order) +
           R"(","object":"checkout.session","customer_details":{"email":"buyer)" + std::to_string(order) +
           R"(@example.com","name":"Ann Example"},"metadata":{"product_id":"QM-PRO","product_name":"Quillmar Pro"},"payment_intent":"pi_bench_)" +
           std::to_string(order) + R"(","payment_status":"paid"}}})";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ORDERS [SENDERS [WORKERS]]]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int orders = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int senders = argc > 3 ? std::atoi(argv[3]) : 50;
    const std::string workers = argc > 4 ? argv[4] : "8";  // the service's own default
    // Named after this process's pid so that runs going on at once each get their own database; it
    // is created through the postgres database.
    const std::string database = "quillmar_serve_bench_" + std::to_string(::getpid());
    Query("dbname=postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
    const std::string store = "dbname=" + database;
    // mkdtemp fills in the XXXXXX of pattern itself, which is why it is a writable array.
    char pattern[] = "/tmp/quillmar-serve-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    {
        // The service reads its signing secret from this file; the senders below sign with the
        // same value.
        std::ofstream(dir + "/secrets") << "stripe=whsec_bench\n";
        ::chmod((dir + "/secrets").c_str(), 0600);
    }
    int status = 0;
    // Waits for init to exit before serve starts.
    waitpid(Spawn({program, "--store", store, "init"}, dir + "/init.log"), &status, 0);
    // Port 0 lets the service pick a free port; the one it picked is read back from its log.
    const pid_t service = Spawn({program, "--store", store, "serve", "--secrets", dir + "/secrets", "--listen",
                                 "127.0.0.1:0", "--workers", workers},
                                dir + "/serve.log");
    std::string base;
    for (int i = 0; i < 400 && base.empty(); ++i) {
        std::ifstream in(dir + "/serve.log");
        std::stringstream log;
        log << in.rdbuf();
        const size_t at = log.str().find("listening on 127.0.0.1:");
        if (at != std::string::npos) base = "http://127.0.0.1:" + std::to_string(std::atoi(log.str().c_str() + at + 23));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (base.empty()) {
        std::fprintf(stderr, "the service did not start (%s/serve.log)\n", dir.c_str());
        return 1;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    // next hands out order numbers 0 to orders - 1 across the senders, each exactly once; failed
    // counts transport errors and answers other than 200.
    std::atomic<int> next{0}, failed{0};
    std::mutex mutex;
    // times gets every answer time in ms and firstTimes the first answer of each sender that sent
    // anything, both merged under mutex as each sender finishes.
    std::vector<double> times, firstTimes;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&] {
            // One handle per sender, reused for all its requests, so libcurl can keep the
            // connection open between them.
            CURL* curl = curl_easy_init();
            std::vector<double> mine;
            for (int order; (order = next++) < orders;) {
                const std::string body = Body(order);
                const auto [name, value] = SignatureHeader(TProcessor::Stripe, body, "whsec_bench", std::time(nullptr));
                const std::string header = name + ": " + value;
                curl_slist* headers = curl_slist_append(nullptr, header.c_str());
                curl_easy_setopt(curl, CURLOPT_URL, (base + "/hooks/stripe").c_str());
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
                // Discards the answer body: returning size * count tells libcurl every byte was
                // taken, and the unary + turns the captureless lambda into the plain function
                // pointer the option needs.
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
                    return size * count;
                });
                const auto sent = std::chrono::steady_clock::now();
                long code = 0;
                // || skips getinfo after a failed transfer; otherwise the comma operator fetches
                // the status before comparing it with 200.
                if (curl_easy_perform(curl) != CURLE_OK ||
                    (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code), code != 200))
                    ++failed;
                // Failed requests are timed as well.
                mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                curl_slist_free_all(headers);
            }
            curl_easy_cleanup(curl);
            std::lock_guard lock(mutex);
            if (!mine.empty()) firstTimes.push_back(mine.front());
            times.insert(times.end(), mine.begin(), mine.end());
        });
    for (std::thread& t : threads) t.join();
    // From before the first sender started until the last joined; throughput is orders / seconds.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(service, SIGTERM);
    waitpid(service, &status, 0);

    std::sort(times.begin(), times.end());
    std::sort(firstTimes.begin(), firstTimes.end());
    // Index floor(p * n), capped at n - 1: for 1,000 times, p = 0.5 picks index 500 and p = 0.99
    // index 990; an empty list gives 0.
    auto percentileOf = [](const std::vector<double>& sorted, double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))];
    };
    auto percentile = [&](double p) { return percentileOf(times, p); };
    const std::string registrations = Query(store, "SELECT count(*) FROM quillmar_registrations");
    const std::string distinct = Query(store, "SELECT count(DISTINCT email_address) FROM quillmar_registrations");
    const std::string mails = Query(store, "SELECT count(*) FROM quillmar_outbox");
    std::printf("| orders | senders | workers | throughput | median answer | 99th percentile | failed | registrations | mails queued |\n");
    std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    std::printf("| %d | %d | %s | %.0f orders/s | %.1f ms | %.1f ms | %d | %s (%s buyers) | %s |\n", orders, senders,
                workers.c_str(), orders / seconds, percentile(0.5), percentile(0.99), failed.load(), registrations.c_str(),
                distinct.c_str(), mails.c_str());
    // The run passes only if no request failed, there are as many registrations as orders, each
    // has its own email and one mail was queued per registration; the counts are compared as the
    // strings Query returned.
    const bool whole = failed == 0 && registrations == std::to_string(orders) && distinct == registrations &&
                       mails == registrations;
    std::printf("\nThe senders' first answers: median %.1f ms, slowest %.1f ms.\n", percentileOf(firstTimes, 0.5),
                firstTimes.empty() ? 0.0 : firstTimes.back());
    std::printf("%s\n", whole ? "every order stored once" : "ORDERS LOST OR STORED TWICE");
    return whole ? 0 : 1;
}
