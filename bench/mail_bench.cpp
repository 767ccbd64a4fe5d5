// 1,000 registration mails to the SMTP server of scripts/test-smtp over one TLS connection:
//   scripts/test-smtp run build/bench/quillmar_mail_bench [COUNT]
// Tells the time, the mails per second and how many connections the server saw.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "mail/history.h"

namespace {
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (Env("QUILLMAR_TEST_SMTP_DIR").empty()) {
        std::fprintf(stderr, "run under scripts/test-smtp\n");
        return 1;
    }
    TSmtpSettings settings;
    const std::string port = Env("QUILLMAR_TEST_SMTP_TLS_PORT");
    settings.Url = "smtps://mail.test:" + port;
    settings.Resolve = {"mail.test:" + port + ":127.0.0.1"};
    settings.CaFile = Env("QUILLMAR_TEST_SMTP_CA");
    settings.User = Env("QUILLMAR_TEST_SMTP_USER");
    settings.Password = Env("QUILLMAR_TEST_SMTP_PASSWORD");
    settings.From = "Example Sales <sales@vendor.example>";
    TSmtpSession session(settings);

    std::vector<TMailRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back({"QM-" + std::to_string(i % 50), "Quillmar Pro", "Zoë", "Customer " + std::to_string(i),
                           "customer" + std::to_string(i) + "@example.com", "KEY-" + std::to_string(100000 + i)});
    TMailRun run;
    run.TemplateFor = [](const TMailRecord&) { return DefaultMailTemplate(); };
    run.From = session.From();
    run.Session = &session;
    const auto start = std::chrono::steady_clock::now();
    const TMailRunSummary summary = SendRegistrationMails(records, run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::set<std::string> connections;
    for (const auto& entry : std::filesystem::directory_iterator(Env("QUILLMAR_TEST_SMTP_DIR") + "/mail")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line) && !line.empty();)
            if (line.starts_with("connection ")) connections.insert(line);
    }
    std::printf("%d mails over smtps (TLS, login) to the local test server: %zu sent, %zu failed, %.2f s, "
                "%.0f mails/s, %zu connection(s)\n",
                count, summary.Sent, summary.Failed, seconds, count / seconds, connections.size());
    return summary.Sent == static_cast<size_t>(count) ? 0 : 1;
}
