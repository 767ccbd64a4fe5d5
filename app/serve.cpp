#include "app/serve.h"

#include "app/commandline.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The service's connections to the store, each with a thread of its own that does what the
// requests hand it, in the order they came, so that no sender waits long while others are
// answered. The connections are made and readied when the service starts, so that its first
// orders wait for none of that; one that could not be made then, or whose server went away,
// is made again for the next work. Purchases that wait at the same time are stored together,
// in one transaction: the server makes the commits of transactions that notify the windows one
// after another, so one commit for several orders is what lets more orders through.
class TStoreWorkers {
public:
    // Work for the store: a purchase, stored with the others waiting at the time, or `Work`
    // done with one of the connections alone. Once `Outcome` or `Error` is set, the thread
    // that did it calls `Finished`.
    struct TJob {
        std::unique_ptr<TPurchase> Purchase;
        std::function<TOrderOutcome(TOrderStore&)> Work;
        TOrderOutcome Outcome;
        std::exception_ptr Error;
        std::function<void()> Finished;
    };

    TStoreWorkers(std::string connectionString, int count)
        : FConnectionString(std::move(connectionString)), FCount(std::max(1, count)) {}
    ~TStoreWorkers() { Stop(); }

    // Starts the threads and returns once each has made and readied its connection; what
    // failed is told to `log`. Raises Exception when a thread cannot be started (the system's
    // limits), once the threads started before it have ended.
    void Start(const std::function<void(const std::string&)>& log) {
        size_t ready = 0;
        std::condition_variable readied;
        try {
            for (int i = 0; i < FCount; ++i) StartOne(log, ready, readied);
        } catch (const std::system_error& error) {
            // The threads started use this call's counter and wake-up: they end before it returns.
            {
                std::unique_lock lock(FMutex);
                readied.wait(lock, [&] { return ready == FThreads.size(); });
            }
            Stop();
            throw Exception("Only " + std::to_string(ready) + " of the store's " + std::to_string(FCount) +
                            " connections could be given a thread: " + error.what());
        }
        std::unique_lock lock(FMutex);
        readied.wait(lock, [&] { return ready == FThreads.size(); });
    }

    // Once the work handed over is done.
    void Stop() {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWork.notify_all();
        for (std::thread& thread : FThreads) thread.join();
        FThreads.clear();
    }

    // Queues a job and returns at once; its `Finished` tells when it is done.
    void Hand(std::shared_ptr<TJob> job) {
        {
            std::lock_guard lock(FMutex);
            FJobs.push_back(std::move(job));
        }
        FWork.notify_one();
    }

private:
    // At most so many purchases in one transaction.
    static constexpr size_t kMostTogether = 32;

    // Starts one more thread, which makes and readies its connection, counts itself in `ready`
    // and then serves.
    void StartOne(const std::function<void(const std::string&)>& log, size_t& ready, std::condition_variable& readied) {
        FThreads.emplace_back([this, &log, &ready, &readied] {
            std::unique_ptr<TOrderStore> store;
            try {
                store = std::make_unique<TOrderStore>(FConnectionString);
                store->Warm();
            } catch (const Exception& error) {
                log(error.Message());
            }
            {
                std::lock_guard lock(FMutex);
                ++ready;
                readied.notify_one();
            }
            Serve(std::move(store));
        });
    }

    void Serve(std::unique_ptr<TOrderStore> store) {
        for (;;) {
            std::vector<std::shared_ptr<TJob>> jobs;
            {
                std::unique_lock lock(FMutex);
                FWork.wait(lock, [&] { return FStopping || !FJobs.empty(); });
                if (FJobs.empty()) return;
                do {
                    jobs.push_back(std::move(FJobs.front()));
                    FJobs.pop_front();
                } while (jobs.front()->Purchase && !FJobs.empty() && FJobs.front()->Purchase &&
                         jobs.size() < kMostTogether);
            }
            try {
                if (!store) store = std::make_unique<TOrderStore>(FConnectionString);
                if (jobs.front()->Purchase) {
                    std::vector<TPurchase*> purchases;
                    for (const std::shared_ptr<TJob>& job : jobs) purchases.push_back(job->Purchase.get());
                    const std::vector<TOrderStore::TStored> stored = store->StoreTogether(purchases);
                    for (size_t i = 0; i < jobs.size(); ++i) {
                        jobs[i]->Outcome = stored[i].Outcome;
                        jobs[i]->Error = stored[i].Error;
                    }
                } else {
                    jobs.front()->Outcome = jobs.front()->Work(*store);
                }
            } catch (...) {
                for (const std::shared_ptr<TJob>& job : jobs) job->Error = std::current_exception();
            }
            for (const std::shared_ptr<TJob>& job : jobs) job->Finished();
        }
    }

    std::string FConnectionString;
    int FCount;
    std::mutex FMutex;
    std::condition_variable FWork;
    std::deque<std::shared_ptr<TJob>> FJobs;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A text for the log: control characters (a newline in a processor's field would make a line
// of its own) become '?', and it is kept short.
std::string ForLog(const std::string& text) {
    std::string out = text.substr(0, 120);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void Log(const std::string& line) {
    const std::string text = UtcNow() + " " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

const char* OutcomeName(TOrderOutcome::TKind kind) {
    switch (kind) {
        case TOrderOutcome::TKind::Stored: return "stored";
        case TOrderOutcome::TKind::Duplicate: return "duplicate";
        case TOrderOutcome::TKind::Revoked: return "revoked";
        case TOrderOutcome::TKind::UnknownOrder: return "unknown-order";
        case TOrderOutcome::TKind::Customer: return "customer";
        case TOrderOutcome::TKind::Ignored: return "ignored";
        case TOrderOutcome::TKind::NotYet: return "not-yet";
    }
    return "";
}

// One request being read, and then answered. A notification's notices are stored one after
// another; while the store works on one, the request's connection is suspended, and no
// thread waits for it.
struct TRequest {
    std::string Url;
    std::string Method;
    std::string Body;
    bool TooLarge = false;
    bool UnderWay = false;  // the service's stop waits for its answer
    TProcessor Processor = TProcessor::Stripe;
    std::vector<TOrderNotice> Notices;
    size_t Next = 0;  // the notice being stored
    bool Stored = false;
    std::shared_ptr<TStoreWorkers::TJob> Job;  // the store's work for it, done when it is resumed
};

// The status and the body of an answer.
using TAnswer = std::pair<unsigned, std::string>;

class TService {
public:
    explicit TService(TServeSettings settings)
        : FSettings(std::move(settings)), FWorkers(FSettings.Store, FSettings.Workers) {}

    int Run();

private:
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* uploadData, size_t* uploadSize, void** context);
    static void Completed(void* self, MHD_Connection* /*connection*/, void** context,
                          MHD_RequestTerminationCode /*code*/);
    // The answer to a whole request, or none while the store works on it.
    std::optional<TAnswer> Answer(MHD_Connection* connection, TRequest& request);
    std::optional<TAnswer> Hook(MHD_Connection* connection, TRequest& request);
    // Takes the outcome of the notice the store has done, if any, and hands the store the next.
    std::optional<TAnswer> Continue(MHD_Connection* connection, TRequest& request);
    // Suspends the request's connection until the store has done `job`; false when the
    // service is stopping and the request was not under way.
    bool Hand(MHD_Connection* connection, TRequest& request, std::shared_ptr<TStoreWorkers::TJob> job);
    void SendMails();

    TServeSettings FSettings;
    TStoreWorkers FWorkers;
    std::atomic<bool> FStopping{false};
    std::mutex FMailMutex;
    std::condition_variable FMailWake;
    // The requests under way, which a stop lets finish: once it has begun, no other begins.
    std::mutex FEndMutex;
    std::condition_variable FEnded;
    bool FEnding = false;
    int FUnderWay = 0;
};

MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

std::string Json(const char* status, const std::string& detail = {}) {
    std::string text = std::string("{\"status\":\"") + status + "\"";
    if (!detail.empty()) {
        text += ",\"detail\":\"";
        for (char c : detail) {
            if (c == '"' || c == '\\') text += '\\';
            text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        text += "\"";
    }
    return text + "}\n";
}

constexpr const char* kStoppingText = "the service is stopping";
const TAnswer kStopping{MHD_HTTP_SERVICE_UNAVAILABLE, Json("retry", kStoppingText)};

MHD_Result TService::Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                            const char* /*version*/, const char* uploadData, size_t* uploadSize, void** context) {
    TService& service = *static_cast<TService*>(self);
    auto* request = static_cast<TRequest*>(*context);
    if (!request) {
        request = new TRequest;
        request->Url = url ? url : "";
        request->Method = method ? method : "";
        *context = request;
        // A body announced as too large is refused before it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > service.FSettings.MaxBodyBytes)
            return Reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, Json("error", "the notification is too large"));
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (request->Body.size() + *uploadSize > service.FSettings.MaxBodyBytes)
            request->TooLarge = true;
        else
            request->Body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (request->TooLarge)
        return Reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, Json("error", "the notification is too large"));
    const std::optional<TAnswer> answer = service.Answer(connection, *request);
    if (!answer) return MHD_YES;  // suspended; called again once the store has done its part
    return Reply(connection, answer->first, answer->second);
}

void TService::Completed(void* self, MHD_Connection* /*connection*/, void** context,
                         MHD_RequestTerminationCode /*code*/) {
    TService& service = *static_cast<TService*>(self);
    auto* request = static_cast<TRequest*>(*context);
    if (request && request->UnderWay) {
        std::lock_guard lock(service.FEndMutex);
        if (--service.FUnderWay == 0) service.FEnded.notify_all();
    }
    delete request;
    *context = nullptr;
}

bool TService::Hand(MHD_Connection* connection, TRequest& request, std::shared_ptr<TStoreWorkers::TJob> job) {
    {
        std::lock_guard lock(FEndMutex);
        if (!request.UnderWay) {
            if (FEnding) return false;
            request.UnderWay = true;
            ++FUnderWay;
        }
    }
    // Suspended before the job is handed over, so that its end cannot come first.
    job->Finished = [connection] { MHD_resume_connection(connection); };
    request.Job = job;
    MHD_suspend_connection(connection);
    FWorkers.Hand(std::move(job));
    return true;
}

std::optional<TAnswer> TService::Answer(MHD_Connection* connection, TRequest& request) {
    if (request.Url == "/health") {
        if (request.Method != "GET" && request.Method != "HEAD") return TAnswer{MHD_HTTP_METHOD_NOT_ALLOWED, Json("error")};
        if (!request.Job) {
            auto job = std::make_shared<TStoreWorkers::TJob>();
            job->Work = [](TOrderStore& store) {
                if (!store.Ping()) throw EStoreError("The store does not answer");
                return TOrderOutcome{};
            };
            if (!Hand(connection, request, std::move(job))) return kStopping;
            return std::nullopt;
        }
        if (!request.Job->Error) return TAnswer{MHD_HTTP_OK, Json("ok")};
        return TAnswer{MHD_HTTP_SERVICE_UNAVAILABLE, Json("error", "the store does not answer")};
    }
    if (request.Job) return Continue(connection, request);
    return Hook(connection, request);
}

std::optional<TAnswer> TService::Hook(MHD_Connection* connection, TRequest& request) {
    constexpr std::string_view prefix = "/hooks/";
    if (request.Url.rfind(prefix, 0) != 0) return TAnswer{MHD_HTTP_NOT_FOUND, Json("error", "no such path")};
    const std::optional<TProcessor> processor = ProcessorByName(request.Url.substr(prefix.size()));
    if (!processor || !FSettings.Secrets.count(*processor))
        return TAnswer{MHD_HTTP_NOT_FOUND, Json("error", "no such hook")};
    if (request.Method != "POST") return TAnswer{MHD_HTTP_METHOD_NOT_ALLOWED, Json("error", "notifications are POSTed")};
    const std::string name = ProcessorName(*processor);
    TWebhookRequest webhook;
    webhook.Body = request.Body;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* headers, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            std::string lower = key ? key : "";
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            (*static_cast<std::map<std::string, std::string>*>(headers))[lower] = value ? value : "";
            return MHD_YES;
        },
        &webhook.Headers);
    try {
        VerifySignature(*processor, webhook, FSettings.Secrets.at(*processor), std::time(nullptr));
    } catch (const EWebhookSignature& error) {
        Log(name + " refused 401: " + error.Message());
        return TAnswer{MHD_HTTP_UNAUTHORIZED, Json("error", "bad or missing signature")};
    }
    try {
        request.Notices = ParseNotification(*processor, request.Body);
    } catch (const EWebhookPayload& error) {
        Log(name + " refused 400: " + error.Message());
        return TAnswer{MHD_HTTP_BAD_REQUEST, Json("error", error.Message())};
    }
    request.Processor = *processor;
    return Continue(connection, request);
}

std::optional<TAnswer> TService::Continue(MHD_Connection* connection, TRequest& request) {
    const std::string name = ProcessorName(request.Processor);
    auto what = [&](const TOrderNotice& notice) {
        return name + " " + ForLog(notice.EventType) + " " +
               ForLog(notice.OrderId.empty() ? notice.PaymentId : notice.OrderId);
    };
    // The answer to a notice that failed (raised by `failed`), with its line in the log.
    auto refusal = [&](const std::string& notice, const std::function<void()>& failed) -> std::optional<TAnswer> {
        try {
            failed();
        } catch (const EWebhookPayload& error) {
            Log(notice + " 422: " + error.Message());
            return TAnswer{MHD_HTTP_UNPROCESSABLE_CONTENT, Json("error", error.Message())};
        } catch (const Exception& error) {
            // Nothing of this notice was kept: the processor sends it again.
            Log(notice + " 503: " + error.Message());
            return TAnswer{MHD_HTTP_SERVICE_UNAVAILABLE, Json("retry", "the store failed")};
        }
        return std::nullopt;
    };
    if (const std::shared_ptr<TStoreWorkers::TJob> done = std::move(request.Job)) {
        const std::string notice = what(request.Notices[request.Next]);
        if (done->Error) return refusal(notice, [&] { std::rethrow_exception(done->Error); });
        const TOrderOutcome& outcome = done->Outcome;
        if (outcome.Kind == TOrderOutcome::TKind::NotYet) {
            Log(notice + " 503 " + OutcomeName(outcome.Kind) + ": " + outcome.Detail);
            return TAnswer{MHD_HTTP_SERVICE_UNAVAILABLE, Json("retry", outcome.Detail)};
        }
        request.Stored |= outcome.Kind == TOrderOutcome::TKind::Stored;
        Log(notice + " 200 " + OutcomeName(outcome.Kind) +
            (outcome.Count ? " " + std::to_string(outcome.Count) : std::string()));
        ++request.Next;
    }
    if (request.Next < request.Notices.size()) {
        const TOrderNotice& notice = request.Notices[request.Next];
        auto job = std::make_shared<TStoreWorkers::TJob>();
        if (std::optional<TAnswer> refused = refusal(what(notice), [&] {
                if (notice.Kind == TOrderNotice::TKind::Purchase && TPurchase::BuyerNamed(notice)) {
                    // Made ready here, and stored with the purchases of other requests of the moment.
                    job->Purchase = std::make_unique<TPurchase>(notice, FSettings.Products, FSettings.Services,
                                                                notice.Email, notice.FirstName, notice.Surname);
                } else {
                    job->Work = [this, notice](TOrderStore& store) {
                        return store.Apply(notice, FSettings.Products, FSettings.Services);
                    };
                }
            }))
            return refused;
        if (!Hand(connection, request, std::move(job))) {
            Log(what(notice) + " 503: " + kStoppingText);
            return kStopping;
        }
        return std::nullopt;
    }
    if (request.Stored) FMailWake.notify_all();
    return TAnswer{MHD_HTTP_OK, Json("ok")};
}

// Sends the queued mails one at a time until the service stops; several services on one
// store share the queue. A failed send is tried again later, each time after longer.
void TService::SendMails() {
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    const std::string sender = std::string(host) + ":" + std::to_string(::getpid());
    std::unique_ptr<TOrderStore> store;
    try {
        store = std::make_unique<TOrderStore>(FSettings.Store);
        // A service of this computer that ended without marking what it claimed (killed,
        // say): its mails go now. A mail it had handed to the server just before it ended
        // may go twice; none is lost.
        const int released = store->ReleaseClaimsOfEndedSenders(
            host, [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; });
        if (released) Log("outbox: " + std::to_string(released) + " mails of an ended service are sent again");
    } catch (const Exception& error) {
        Log("outbox: " + error.Message());
        store.reset();
    }
    while (!FStopping) {
        std::optional<TOrderStore::TOutboxEntry> mail;
        try {
            if (!store) store = std::make_unique<TOrderStore>(FSettings.Store);
            mail = store->ClaimMail(sender, 60);
        } catch (const Exception& error) {
            Log("outbox: " + error.Message());
            store.reset();
        }
        if (!mail) {
            std::unique_lock lock(FMailMutex);
            FMailWake.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        try {
            const std::string reply = FSettings.SendMail(*mail);
            store->MarkSent(mail->Id, reply);
            Log("mail " + std::to_string(mail->Id) + " sent: " + ForLog(reply));
        } catch (const Exception& error) {
            const int wait = std::min(3600, 30 << std::min(mail->Attempts, 7));
            Log("mail " + std::to_string(mail->Id) + " not sent, again in " + std::to_string(wait) + " s: " +
                ForLog(error.Message()));
            try {
                store->MarkFailed(mail->Id, error.Message(), wait);
            } catch (const Exception&) {
                store.reset();  // the claim runs out, and the mail is claimed again
            }
        }
    }
}

bool ParseListen(const std::string& listen, sockaddr_storage& address, socklen_t& length) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = listen.substr(0, colon);
    const std::string portText = listen.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end || port > 65535) return false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (host == "localhost") host = "127.0.0.1";
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// The threads that read and answer the connections.
constexpr unsigned kHttpThreads = 4;

int TService::Run() {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ParseListen(FSettings.Listen, address, length)) {
        Log("serve: --listen takes HOST:PORT with a numeric address, such as 127.0.0.1:8080");
        return ExitUsage;
    }
    // The signals that end the service are taken by this thread alone: every thread started
    // from here on has them blocked.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        TOrderStore(FSettings.Store).Init();
    } catch (const Exception& error) {
        Log("serve: " + error.Message());
        return ExitStoreFailed;
    }
    try {
        FWorkers.Start([](const std::string& message) { Log("serve: " + message); });
    } catch (const Exception& error) {
        Log("serve: " + error.Message());
        return ExitFailed;
    }

    // A few threads read and answer every connection; a request that needs the store has its
    // connection suspended until one of the store's connections has done its part. A thread
    // of its own for each connection cost the first senders dearly: the threads were started
    // one after another as the connections came, and a sender whose connection came after
    // forty others waited for forty thread starts before its request was read.
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TService::Access, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, kHttpThreads, MHD_OPTION_CONNECTION_TIMEOUT, FSettings.ConnectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(128 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED, &TService::Completed, this, MHD_OPTION_END);
    if (!daemon) {
        Log("serve: cannot listen on " + FSettings.Listen);
        return ExitFailed;
    }
    std::thread mailer;
    if (FSettings.SendMail)
        mailer = std::thread([this] { SendMails(); });
    else
        Log("serve: no mail server is set; the mails wait in the store's outbox");
    // The port the system chose, when asked for port 0.
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    const std::string host = FSettings.Listen.substr(0, FSettings.Listen.rfind(':'));
    Log("serve: listening on " + host + ":" + std::to_string(bound ? bound->port : 0));

    int signal = 0;
    while (sigwait(&ending, &signal) != 0) {
    }
    // No request begins and no connection is taken any more (both before the log says so);
    // those under way are answered first (the library must have no connection suspended when
    // it stops).
    {
        std::lock_guard lock(FEndMutex);
        FEnding = true;
    }
    const MHD_socket listening = MHD_quiesce_daemon(daemon);
    Log("serve: stopping");
    {
        std::unique_lock lock(FEndMutex);
        FEnded.wait(lock, [&] { return FUnderWay == 0; });
    }
    // The store's threads end before the library does: a thread that resumed the last
    // connection may still be inside MHD_resume_connection, which wakes the connection's HTTP
    // thread through the daemon after it has let the connection go, and so after the answer
    // may have been sent and the daemon stopped.
    FWorkers.Stop();
    MHD_stop_daemon(daemon);
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    FStopping = true;
    FMailWake.notify_all();
    if (mailer.joinable()) mailer.join();
    return 0;
}

}  // namespace

std::map<TProcessor, std::string> ParseSecrets(const std::string& text) {
    std::map<TProcessor, std::string> secrets;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        const std::optional<TProcessor> processor =
            equals == std::string::npos ? std::nullopt : ProcessorByName(line.substr(0, equals));
        if (!processor || equals + 1 == line.size())
            throw EConvertError("Line " + std::to_string(number) +
                                " of the secrets file is not processor=secret with one of paddle, fastspring, stripe "
                                "or lemonsqueezy.");
        secrets[*processor] = line.substr(equals + 1);
    }
    return secrets;
}

void ServeLog(const std::string& line) { Log(line); }

int RunServe(TServeSettings settings) {
    TService service(std::move(settings));
    return service.Run();
}
