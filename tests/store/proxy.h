// A TCP proxy on the loopback in front of the test server's Unix socket, for the faults a
// server alone does not make: replies that are lost after the server did the work, and a
// server that stops answering while its connections stay open.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestProxy {
public:
    enum class Mode {
        Pass,       // everything goes through
        LoseReply,  // the next request reaches the server; its reply does not reach the
                    // client, and the connection is cut a moment later
        Hang,       // nothing goes through in either direction until Pass again
    };

    TestProxy() {
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        FSocketPath = std::string(host ? host : "/tmp") + "/.s.PGSQL." + (port ? port : "5432");
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FListener, 16);
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TestProxy() {
        FStop = true;
        FThread.join();
        ::close(FListener);
        for (Pair& p : FPairs) CloseBoth(p);
    }
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    // The connection string's part that goes through the proxy.
    std::string Address() const { return "host=127.0.0.1 port=" + std::to_string(FPort); }
    void SetMode(Mode mode) { FMode = mode; }
    // Whether a LoseReply cut has happened since it was asked for.
    bool Cut() const { return FCut; }

private:
    struct Pair {
        int Client = -1, Server = -1;
        std::chrono::steady_clock::time_point CutAt{};
        bool Cutting = false;
    };
    static void CloseBoth(Pair& p) {
        if (p.Client >= 0) ::close(p.Client);
        if (p.Server >= 0) ::close(p.Server);
        p.Client = p.Server = -1;
    }
    int ConnectServer() const {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        FSocketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    static bool Forward(int from, int to) {
        char buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        if (to < 0) return true;  // read and dropped
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }
    void Run() {
        while (!FStop) {
            std::vector<pollfd> fds{{FListener, POLLIN, 0}};
            const Mode mode = FMode;
            for (Pair& p : FPairs) {
                // While hanging nothing is read, so both sides' data waits in the sockets.
                const short events = mode == Mode::Hang ? 0 : POLLIN;
                fds.push_back({p.Client, events, 0});
                fds.push_back({p.Server, events, 0});
            }
            ::poll(fds.data(), fds.size(), 20);
            // A mode set while the poll waited holds for what it brought.
            const Mode current = FMode;
            if (fds[0].revents & POLLIN) {
                Pair p;
                p.Client = ::accept(FListener, nullptr, nullptr);
                p.Server = ConnectServer();
                if (p.Client >= 0 && p.Server >= 0) FPairs.push_back(p);
                else CloseBoth(p);
            }
            const auto now = std::chrono::steady_clock::now();
            // A hang set while the poll waited holds back what it brought too; a pair
            // accepted just now waits a turn.
            const size_t polled = current == Mode::Hang ? 0 : (fds.size() - 1) / 2;
            for (size_t i = 0; i < polled; ++i) {
                Pair& p = FPairs[i];
                const pollfd& client = fds[1 + 2 * i];
                const pollfd& server = fds[2 + 2 * i];
                bool open = true;
                if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
                    open = Forward(p.Client, p.Server);
                    if (open && current == Mode::LoseReply && !p.Cutting) {
                        // The server gets the request and does the work; what it answers is dropped.
                        p.Cutting = true;
                        p.CutAt = now + std::chrono::milliseconds(300);
                    }
                }
                if (open && (server.revents & (POLLIN | POLLHUP | POLLERR)))
                    open = Forward(p.Server, p.Cutting ? -1 : p.Client);
                if (open && p.Cutting && now >= p.CutAt) {
                    open = false;
                    FCut = true;
                    FMode = Mode::Pass;
                }
                if (!open) CloseBoth(p);
            }
            std::erase_if(FPairs, [](const Pair& p) { return p.Client < 0; });
        }
    }

    std::string FSocketPath;
    int FListener = -1;
    int FPort = 0;
    std::atomic<Mode> FMode{Mode::Pass};
    std::atomic<bool> FCut{false};
    std::atomic<bool> FStop{false};
    std::vector<Pair> FPairs;  // the proxy thread's alone
    std::thread FThread;
};
