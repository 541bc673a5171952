// orvik-exporter as a process over simulated GPUs, driven by real HTTP
// clients on the loopback address: curl for what a scraper and a browser
// do, plain sockets for what no client should do (malformed and oversized
// requests, crowds of idle connections, a client that stalls). After each
// abuse the server must still answer. Every wait here is bounded.
#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

std::string sim_exporter()
{
    const char *path = getenv("ORVIK_EXPORTER_SIM");
    return path ? path : "";
}

// Reads from fd until end of file or until seconds passed.
std::string read_all(int fd, int seconds)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

struct result {
    int status = -1;  // exit status, or -1 when killed or not run
    std::string out, err;
};

// Runs a program to its end (at most seconds), collecting both streams.
result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}, int seconds = 20)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    for (char **e = environ; *e; ++e)
        environment.push_back(*e);
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    result r;
    if (spawned == 0) {
        r.out = read_all(out[0], seconds);
        r.err = read_all(err[0], 2);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return r;
}

// The simulated exporter serving in the background.
class Server {
public:
    explicit Server(const std::string &listen = "127.0.0.1:0", std::vector<std::string> env = {},
                    std::vector<std::string> extra = {})
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string program = sim_exporter();
        std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("--listen"),
                                    const_cast<char *>(listen.c_str())};
        for (std::string &e : extra)
            argv.push_back(e.data());
        argv.push_back(nullptr);
        env.push_back("ORVIK_SIM_IDLE_SECONDS=2");
        for (char **e = environ; *e; ++e)
            env.push_back(*e);
        std::vector<char *> envp;
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // "orvik-exporter: serving http://ADDRESS/metrics" (or https)
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                if (read(out_, &c, 1) != 1)
                    break;
                if (c == '\n')
                    break;
                line += c;
            }
        }
        for (const std::string scheme : {"http", "https"}) {
            const std::string prefix = "orvik-exporter: serving " + scheme + "://";
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 8) {
                address_ = line.substr(prefix.size(), line.size() - prefix.size() - 8);
                scheme_ = scheme;
            }
        }
        const size_t colon = address_.rfind(':');
        if (colon != std::string::npos)
            port_ = atoi(address_.c_str() + colon + 1);
    }
    ~Server() { stop(); }

    bool up() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string &path) const { return scheme_ + "://" + address_ + path; }

    // SIGTERM; the exit status, or -1.
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = -1;
        errors_ = seen_ + read_all(err_, 1);
        close(out_);
        close(err_);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &errors() const { return errors_; }
    // What the server wrote on standard error so far (kept for errors()).
    const std::string &peek_errors()
    {
        char buffer[4096];
        for (;;) {
            pollfd p = {err_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            const ssize_t got = read(err_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            seen_.append(buffer, static_cast<size_t>(got));
        }
        return seen_;
    }

    // Descriptors the server holds open.
    size_t descriptors() const
    {
        size_t count = 0;
        DIR *dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
        while (dir && readdir(dir))
            ++count;
        if (dir)
            closedir(dir);
        return count > 2 ? count - 2 : 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int port_ = 0;
    std::string address_;
    std::string scheme_;
    std::string errors_;
    std::string seen_;
};

// curl with a bound on time; -i shows the head.
result curl(std::vector<std::string> args)
{
    args.insert(args.begin(), {"/usr/bin/curl", "--silent", "--show-error", "--max-time", "10", "--include"});
    return run(args);
}

int status_of(const std::string &response)
{
    // "HTTP/1.1 200 OK"
    return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0 ? atoi(response.c_str() + 9) : 0;
}

bool header(const std::string &response, const std::string &line)
{
    const size_t head = response.find("\r\n\r\n");
    return response.substr(0, head).find("\r\n" + line + "\r\n") != std::string::npos;
}

std::string body(const std::string &response)
{
    const size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : response.substr(head + 4);
}

// A connection within two seconds, or -1: once the server's queue of
// connections to accept is full, the kernel leaves further ones waiting.
// from: the client's own address, another one of the loopback network
// (127.0.0.2, ...) to be another client to the server.
// The error counts of a page that are not 0 (every reading the GPU
// publishes has its count, 0 until one fails).
size_t failures_of(const std::string &page)
{
    size_t count = 0;
    size_t at = 0;
    while ((at = page.find("\norvik_read_errors_total{", at)) != std::string::npos) {
        const size_t end = page.find('\n', at + 1);
        const std::string line = page.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        count += line.size() < 2 || line.substr(line.size() - 2) != " 0";
        at = at + 1;
    }
    return count;
}

int connect_to(int port, const char *from = nullptr)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || poll(&p, 1, 2000) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Sends raw bytes and reads what comes back until the server closes or
// seconds pass.
std::string raw(int port, const std::string &request, int seconds = 5, const char *from = nullptr)
{
    int fd = connect_to(port, from);
    if (fd < 0)
        return "(no connection)";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string answer = read_all(fd, seconds);
    close(fd);
    return answer;
}

// The server still serves a scrape.
void expect_serving(const Server &server)
{
    result r = curl({server.url("/metrics")});
    EXPECT_EQ(status_of(r.out), 200) << r.out << r.err;
    EXPECT_NE(r.out.find("orvik_gpu_info{pci=\"0000:03:00.0\""), std::string::npos);
}

class Process : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (sim_exporter().empty())
            GTEST_SKIP() << "ORVIK_EXPORTER_SIM names no program";
    }
};

TEST_F(Process, PathsAndMethods)
{
    Server server;
    ASSERT_TRUE(server.up());
    const struct {
        std::vector<std::string> args;
        int status;
        const char *type;
        const char *contains;
        bool allow;
    } cases[] = {
        {{server.url("/")}, 200, "text/html; charset=utf-8", "<a href=\"metrics\">", false},
        {{server.url("/metrics")}, 200, "text/plain; version=0.0.4; charset=utf-8",
         "# TYPE orvik_gpu_engine_active_ticks_total counter", false},
        {{server.url("/metrics?name=x")}, 200, "text/plain; version=0.0.4; charset=utf-8", "orvik_gpu_info{", false},
        {{"-H", "Accept: application/openmetrics-text; version=1.0.0", server.url("/metrics")}, 200,
         "application/openmetrics-text; version=1.0.0; charset=utf-8", "\n# EOF\n", false},
        {{server.url("/metrics/")}, 404, "text/plain; charset=utf-8", "/metrics", false},
        {{server.url("/index.html")}, 404, "text/plain; charset=utf-8", "Not found", false},
        {{"-X", "POST", "--data", "x=1", server.url("/metrics")}, 405, "text/plain; charset=utf-8", "not allowed",
         true},
        {{"-X", "DELETE", server.url("/")}, 405, nullptr, nullptr, true},
        {{"-X", "PUT", "--data-binary", std::string(100000, 'x'), server.url("/metrics")}, 405, nullptr, nullptr,
         true},
        {{"-X", "POST", server.url("/elsewhere")}, 404, nullptr, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        result r = curl(c.args);
        EXPECT_EQ(status_of(r.out), c.status) << r.out << r.err;
        if (c.type) {
            EXPECT_TRUE(header(r.out, std::string("Content-Type: ") + c.type)) << r.out.substr(0, 300);
        }
        if (c.contains) {
            EXPECT_NE(r.out.find(c.contains), std::string::npos);
        }
        EXPECT_EQ(header(r.out, "Allow: GET, HEAD"), c.allow);
    }
    // A scraper keeps its connection from one scrape to the next.
    result twice = run({"/usr/bin/curl", "--silent", "--verbose", "--max-time", "10", "-o", "/dev/null", "-o",
                        "/dev/null", server.url("/metrics"), server.url("/metrics")});
    EXPECT_NE(twice.err.find("Re-using existing connection"), std::string::npos) << twice.err;
    // HEAD answers the head of a scrape without its body.
    result head = run({"/usr/bin/curl", "--silent", "--max-time", "10", "--head", server.url("/metrics")});
    EXPECT_EQ(status_of(head.out), 200);
    EXPECT_TRUE(header(head.out, "Content-Type: text/plain; version=0.0.4; charset=utf-8"));
    EXPECT_EQ(body(head.out), "");
    EXPECT_EQ(server.stop(), 0) << "SIGTERM ends the server cleanly";
    EXPECT_EQ(server.errors(), "");
}

TEST_F(Process, BadRequestsLeaveItServing)
{
    Server server;
    ASSERT_TRUE(server.up());
    const std::string huge(64 * 1024, 'a');
    const struct {
        const char *name;
        std::string request;
        int status;  // 0: any refusal, or the connection simply closed
    } cases[] = {
        {"garbage", "GARBAGE\r\n\r\n", 0},
        {"binary", std::string("\x00\xff\x01\x02\r\n\r\n", 8), 0},
        {"no version", "GET /metrics\r\n\r\n", 0},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0},
        {"unknown version", "GET /metrics HTTP/9.9\r\nHost: x\r\n\r\n", 505},
        {"long path", "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"long header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + huge + "\r\n\r\n", 0},
        {"many headers", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + [] {
             std::string h;
             for (int i = 0; i < 3000; ++i)
                 h += "X-" + std::to_string(i) + ": y\r\n";
             return h;
         }() + "\r\n",
         0},
        {"bad content length", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 0},
        {"huge content length", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
         0},
        {"bad chunk", "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0},
        {"cut off", "GET /metr", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = raw(server.port(), c.request, 4);
        if (c.status) {
            EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
        } else {
            EXPECT_NE(status_of(answer), 200) << answer.substr(0, 200);
        }
        expect_serving(server);
    }
    // A client that asks for a page and goes before reading it.
    for (int i = 0; i < 5; ++i) {
        int fd = connect_to(server.port());
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        linger now = {1, 0};  // a reset rather than an orderly close
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(fd);
    }
    expect_serving(server);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, CrowdsAndSlowClientsAreBounded)
{
    Server server;
    ASSERT_TRUE(server.up());
    // After a first scrape, the engine counters it opened stay open.
    expect_serving(server);
    const size_t resting = server.descriptors();

    // 100 connections that say nothing: the server keeps at most its
    // limit of them (32), and serves once they are gone.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        int fd = connect_to(server.port());
        if (fd >= 0)
            idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // (one more may be in the library's hands while it refuses it)
    EXPECT_LE(server.descriptors(), resting + 32 + 1);
    for (int fd : idle)
        close(fd);
    idle.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_serving(server);

    // A client that stalls in the middle of its request does not hold up
    // the others, and is cut off once it has been idle for the timeout
    // (2 s in this test, 10 s in the program).
    int slow = connect_to(server.port());
    ASSERT_GE(slow, 0);
    const char start[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    send(slow, start, sizeof start - 1, MSG_NOSIGNAL);
    expect_serving(server);
    const auto before = std::chrono::steady_clock::now();
    std::string answer = read_all(slow, 8);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(status_of(answer), 0) << answer;
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the server closed the stalled connection";
    close(slow);

    // A client that trickles a byte at a time keeps its connection only
    // while it keeps trickling; the others are served meanwhile.
    int trickle = connect_to(server.port());
    for (const char *p = "GET /metrics HTTP/1.1\r\n"; *p; ++p) {
        send(trickle, p, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expect_serving(server);
    close(trickle);

    // Nothing left behind once the idle timeout has passed.
    for (int i = 0; i < 50 && server.descriptors() > resting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(server.descriptors(), resting);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, TricklingClientsCannotStallScrapes)
{
    Server server;
    ASSERT_TRUE(server.up());
    expect_serving(server);
    // 40 clients on one address trickle a request head, one byte a second
    // (each byte would renew an idle timeout), while another client
    // scrapes every second. The server lets 8 of them in, answers the
    // others 503 at once, and cuts the 8 at the head deadline (5 s).
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    struct trickler {
        int fd;
        double ended = -1;  // when the server answered or closed
        int status = 0;     // what it answered, 0 for nothing
    };
    std::vector<trickler> clients;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(server.port(), "127.0.0.3");
        ASSERT_GE(fd, 0);
        clients.push_back({fd});
    }
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
    int scrapes = 0, answered = 0;
    for (size_t byte = 0; seconds() < 7.5; ++byte) {
        for (trickler &c : clients) {
            if (c.ended >= 0)
                continue;
            pollfd p = {c.fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char answer[64] = {};
                const ssize_t got = recv(c.fd, answer, sizeof answer - 1, MSG_DONTWAIT);
                c.ended = seconds();
                c.status = got > 0 ? status_of(answer) : 0;
                continue;
            }
            if (byte < head.size())
                send(c.fd, head.data() + byte, 1, MSG_NOSIGNAL);
        }
        const auto before = std::chrono::steady_clock::now();
        result r = curl({"--interface", "127.0.0.2", server.url("/metrics")});
        ++scrapes;
        answered += status_of(r.out) == 200;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "at " << seconds() << " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000) - (std::chrono::steady_clock::now() - before));
    }
    EXPECT_EQ(answered, scrapes) << "every scrape of the other client answered";
    int refused = 0, cut = 0;
    for (const trickler &c : clients) {
        if (c.status == 503 && c.ended < 1.5)
            ++refused;
        else if (c.status == 0 && c.ended >= 4.5 && c.ended < 7.5)
            ++cut;
        else
            ADD_FAILURE() << "a trickling client ended at " << c.ended << " s with " << c.status;
        close(c.fd);
    }
    EXPECT_EQ(refused, 32);
    EXPECT_EQ(cut, 8);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, ConnectionBounds)
{
    Server server;
    ASSERT_TRUE(server.up());
    // Eight connections from each of four addresses fill the server's 32;
    // a ninth from the first address is answered 503 at once, with the
    // request it sent read (no reset).
    std::vector<int> held;
    for (const char *from : {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"})
        for (int i = 0; i < 8; ++i) {
            const int fd = connect_to(server.port(), from);
            ASSERT_GE(fd, 0);
            held.push_back(fd);
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string answer = raw(server.port(), request, 3, "127.0.0.10");
    EXPECT_EQ(status_of(answer), 503) << answer;
    EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos);
    // A fifth address takes the place of the oldest of the silent ones:
    // silent connections cannot keep a scraper out.
    EXPECT_EQ(status_of(raw(server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5,
                            "127.0.0.14")),
              200);
    size_t closed = 0;
    for (int fd : held) {
        pollfd p = {fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closed;
    }
    EXPECT_EQ(closed, 1u) << "one silent connection gave way";
    for (int fd : held)
        close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, HeadReadsNothing)
{
    // The first GPU's voltage fails at every reading: the count of failures
    // is the count of readings.
    Server server("127.0.0.1:0", {"ORVIK_SIM_BAD_VOLTAGE=1"});
    ASSERT_TRUE(server.up());
    const std::string failed = "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"gpu_voltage\"} ";
    result r = curl({server.url("/metrics")});
    EXPECT_NE(r.out.find(failed + "1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("orvik_gpu_up{pci=\"0000:03:00.0\"} 0\n"), std::string::npos);
    for (int i = 0; i < 5; ++i) {
        result head = run({"/usr/bin/curl", "--silent", "--max-time", "10", "--head", server.url("/metrics")});
        EXPECT_EQ(status_of(head.out), 200);
    }
    r = curl({server.url("/metrics")});
    EXPECT_NE(r.out.find(failed + "2\n"), std::string::npos) << "HEAD read nothing";
    // The exporter's own series.
    for (const char *line : {"orvik_gpus 2\n", "orvik_gpu_up{pci=\"0000:00:02.0\"} 1\n",
                             "orvik_exporter_build_info{version=\"", "process_cpu_seconds_total ",
                             "process_resident_memory_bytes ", "process_open_fds ", "process_max_fds ",
                             "process_start_time_seconds "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, OddFileNameKeepsThePageValid)
{
    Server server("127.0.0.1:0", {"ORVIK_SIM_REASON_FILE=reason_\xff\xfe\"odd\\"});
    ASSERT_TRUE(server.up());
    for (const char *accept : {"text/plain", "application/openmetrics-text; version=1.0.0"}) {
        SCOPED_TRACE(accept);
        result r = curl({"-H", std::string("Accept: ") + accept, server.url("/metrics")});
        EXPECT_EQ(status_of(r.out), 200);
        EXPECT_NE(r.out.find("reason=\"reason_\xEF\xBF\xBD\xEF\xBF\xBD\\\"odd\\\\\"} 1\n"), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(server.stop(), 0);
}

// A directory of its own for the files a test makes, removed afterwards.
class Files {
public:
    Files()
    {
        char pattern[] = "/tmp/orvik-exporter-test-XXXXXX";
        if (mkdtemp(pattern))
            dir_ = pattern;
    }
    ~Files()
    {
        if (!dir_.empty())
            run({"/bin/rm", "-rf", dir_});
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Readable by the owner only, as a key file should be.
    void write(const std::string &name, const std::string &text, mode_t mode = 0600) const
    {
        FILE *file = fopen(path(name).c_str(), "we");
        if (!file)
            return;
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        chmod(path(name).c_str(), mode);
    }

private:
    std::string dir_;
};

std::string bcrypt(const char *password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *hash = crypt_rn(password, salt, &data, sizeof data);
    return hash ? hash : "";
}

TEST_F(Process, TlsAndBasicAuth)
{
    Files files;
    result made = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", files.path("key.pem"), "-out",
                       files.path("cert.pem"), "-days", "1", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.status, 0) << made.err;
    files.write("web.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                           "basic_auth_users:\n  prometheus: " + bcrypt("s3cret") + "\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    EXPECT_EQ(server.url("/metrics").rfind("https://127.0.0.1:", 0), 0u);
    const std::string ca = files.path("cert.pem");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--cacert", ca, "-u", "prometheus:s3cret", server.url("/metrics")}, 200},
        {{"--cacert", ca, "-u", "prometheus:s3cret", server.url("/metrics")}, 200},
        {{"--cacert", ca, "-u", "prometheus:s3cret", server.url("/")}, 200},
        {{"--cacert", ca, "-u", "prometheus:wrong", server.url("/metrics")}, 401},
        {{"--cacert", ca, "-u", "root:s3cret", server.url("/metrics")}, 401},
        {{"--cacert", ca, server.url("/metrics")}, 401},
        {{"--cacert", ca, server.url("/elsewhere")}, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        result r = curl(c.args);
        EXPECT_EQ(status_of(r.out), c.status) << r.out.substr(0, 300) << r.err;
        if (c.status == 401) {
            EXPECT_TRUE(header(r.out, "WWW-Authenticate: Basic realm=\"orvik-exporter\"")) << r.out.substr(0, 300);
            EXPECT_EQ(r.out.find("orvik_gpu"), std::string::npos);
        } else if (c.args.back().ends_with("/metrics")) {
            EXPECT_NE(r.out.find("orvik_gpu_info{"), std::string::npos);
        }
    }
    // Wrong passwords from the scraper's own address, one after another,
    // leave the right one passing.
    const std::vector<std::string> right = {"--cacert", ca, "-u", "prometheus:s3cret", server.url("/metrics")};
    for (const char *guess : {"prometheus:guess", "prometheus:guess2", "prometheus:guess"}) {
        SCOPED_TRACE(guess);
        EXPECT_EQ(status_of(curl({"--cacert", ca, "-u", guess, server.url("/metrics")}).out), 401);
        EXPECT_EQ(status_of(curl(right).out), 200);
    }
    // Plain HTTP on the TLS port, and a client that does not trust the
    // certificate, get no page.
    std::string plain = server.url("/metrics");
    plain.replace(0, 5, "http");
    EXPECT_NE(status_of(curl({"-u", "prometheus:s3cret", plain}).out), 200);
    EXPECT_NE(status_of(curl({"-u", "prometheus:s3cret", server.url("/metrics")}).out), 200);
    EXPECT_EQ(server.stop(), 0);
    // The load and the refused handshakes are all that was logged.
    EXPECT_NE(server.errors().find("level=info msg=\"web config loaded\" file=" + files.path("web.yml") +
                                   " tls=true users=1\n"),
              std::string::npos)
        << server.errors();
    EXPECT_NE(server.errors().find("level=warn msg=\"TLS handshakes failed"), std::string::npos);
    EXPECT_EQ(std::count(server.errors().begin(), server.errors().end(), '\n'), 2) << server.errors();
}

TEST_F(Process, BadWebConfigStopsTheStart)
{
    Files files;
    files.write("cert.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
    files.write("key.pem", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
    const struct {
        const char *name;
        std::string text;  // empty: the file is not there
        std::string message;
    } cases[] = {
        {"missing.yml", "", "cannot read " + files.path("missing.yml") + ": No such file or directory"},
        {"typo.yml", "tls_server_conf:\n  cert_file: cert.pem\n",
         "web config file " + files.path("typo.yml") + ": unknown key 'tls_server_conf'"},
        {"hash.yml", "basic_auth_users:\n  prometheus: s3cret\n",
         "web config file " + files.path("hash.yml") +
             ": basic_auth_users: the hash of user prometheus is not a bcrypt hash ($2y$, $2b$ or $2a$)"},
        // Both files look right but hold no certificate and key.
        {"broken.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n",
         "cannot use the certificate " + files.path("cert.pem") + " with the key " + files.path("key.pem")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty())
            files.write(c.name, c.text);
        result r = run({sim_exporter(), "--listen", "127.0.0.1:0", "--web.config.file", files.path(c.name)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "orvik-exporter: " + c.message + "\n");
        EXPECT_EQ(r.out, "") << "nothing served";
    }
}

TEST_F(Process, ListenAddresses)
{
    // An address in use: one line, status 2.
    Server first;
    ASSERT_TRUE(first.up());
    const std::string taken = "127.0.0.1:" + std::to_string(first.port());
    result r = run({sim_exporter(), "--listen", taken});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orvik-exporter: cannot listen on " + taken + ": Address already in use\n");
    EXPECT_EQ(r.out, "");

    const struct {
        const char *listen;
        const char *message;
    } refused[] = {
        {"localhost:9739", "orvik-exporter: invalid --listen 'localhost:9739': the address must be numeric"},
        {"127.0.0.1", "orvik-exporter: invalid --listen '127.0.0.1': missing ':PORT' after the address\n"},
        {"127.0.0.1:70000", "orvik-exporter: invalid --listen '127.0.0.1:70000': the port must be a number"},
        // Numeric, but not an address of this machine.
        {"192.0.2.1:9739", "orvik-exporter: cannot listen on 192.0.2.1:9739: Cannot assign requested address\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.listen);
        r = run({sim_exporter(), "--listen", c.listen});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    r = run({sim_exporter(), "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orvik-exporter: unknown argument '--bogus'\n");

    // :PORT is every address: IPv4, and IPv6 where the machine has it.
    Server every(":0");
    ASSERT_TRUE(every.up());
    EXPECT_EQ(status_of(raw(every.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 5)), 200);
    if (access("/proc/net/if_inet6", R_OK) == 0) {
        result scrape = curl({"--globoff", "http://[::1]:" + std::to_string(every.port()) + "/metrics"});
        EXPECT_EQ(status_of(scrape.out), 200) << scrape.err;
    }
    EXPECT_EQ(every.stop(), 0);

    // IPv6 loopback, where the machine has it.
    if (access("/proc/net/if_inet6", R_OK) == 0) {
        Server v6("[::1]:0");
        ASSERT_TRUE(v6.up());
        EXPECT_EQ(v6.url("/metrics").rfind("http://[::1]:", 0), 0u);
        result scrape = curl({"--globoff", v6.url("/metrics")});
        EXPECT_EQ(status_of(scrape.out), 200) << scrape.err;
    }
}

TEST_F(Process, PrivilegedCountersChangeOncePerSecond)
{
    // Whoever can connect gets the engine counters (CAP_PERFMON in the
    // kernel) no finer than once a second, however fast they scrape: the
    // number of different values is bounded by the seconds the scrapes took.
    Server server;
    ASSERT_TRUE(server.up());
    std::vector<std::string> args;
    for (int i = 0; i < 60; ++i)
        args.push_back(server.url("/metrics"));
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const result r = curl(args);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    for (const char *series : {"orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} ",
                               "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"} "}) {
        std::set<std::string> values;
        size_t pages = 0;
        for (size_t at = r.out.find(series); at != std::string::npos; at = r.out.find(series, at + 1)) {
            values.insert(r.out.substr(at, r.out.find('\n', at) - at));
            ++pages;
        }
        EXPECT_EQ(pages, 60u) << series;
        EXPECT_LE(values.size(), static_cast<size_t>(seconds) + 2) << series << " over " << seconds << " s";
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, OneFailedReadCountsFromZero)
{
    // A reading that fails once is counted from 0 (the count is there from
    // the first page), takes the GPU's up to 0 while it fails, and the
    // count stays when the reading is back.
    char directory[] = "/tmp/orvik-faults-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string marker = std::string(directory) + "/in1_input";
    Server server("127.0.0.1:0", {std::string("ORVIK_SIM_FAULT_DIR=") + directory});
    ASSERT_TRUE(server.up());
    const std::string count = "\norvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"gpu_voltage\"} ";
    const std::string up = "\norvik_gpu_up{pci=\"0000:03:00.0\"} ";
    const struct {
        bool failing;
        const char *count;
        const char *up;
    } steps[] = {{false, "0", "1"}, {true, "1", "0"}, {false, "1", "1"}, {false, "1", "1"}};
    for (const auto &step : steps) {
        if (step.failing) {
            FILE *file = fopen(marker.c_str(), "we");
            ASSERT_NE(file, nullptr);
            fclose(file);
        }
        const result r = curl({server.url("/metrics")});
        unlink(marker.c_str());
        EXPECT_NE(r.out.find(count + step.count + "\n"), std::string::npos) << step.count << r.out;
        EXPECT_NE(r.out.find(up + step.up + "\n"), std::string::npos) << step.up;
        EXPECT_EQ(r.out.find("\norvik_gpu_voltage_volts{pci=\"0000:03:00.0\"}") == std::string::npos, step.failing);
    }
    EXPECT_EQ(server.stop(), 0);
    rmdir(directory);
}

TEST_F(Process, WithoutPerfmon)
{
    Server server("127.0.0.1:0", {"ORVIK_SIM_NO_PERFMON=1"});
    ASSERT_TRUE(server.up());
    for (int i = 0; i < 3; ++i) {
        result r = curl({server.url("/metrics")});
        EXPECT_EQ(status_of(r.out), 200);
        EXPECT_EQ(r.out.find("orvik_gpu_engine_"), std::string::npos);
        EXPECT_NE(r.out.find("orvik_gpu_memory_total_bytes{pci=\"0000:03:00.0\"}"), std::string::npos);
        EXPECT_NE(r.out.find("orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"engine\",state=\"permission_denied\"} 1"),
                  std::string::npos);
        EXPECT_EQ(failures_of(r.out), 0u) << "no failure, however often";
        EXPECT_NE(r.out.find("\norvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"vram_total\"} 0\n"),
                  std::string::npos);
    }
    EXPECT_EQ(server.stop(), 0);
    // Said once, on one line, whatever the number of scrapes.
    EXPECT_EQ(server.errors(),
              "orvik-exporter: without CAP_PERFMON the engine counters, the CPU's energy counters of an integrated "
              "GPU and the graphics memory use of i915 GPUs are left out\n");
}

TEST_F(Process, OnceAndJson)
{
    result once = run({sim_exporter(), "--once"});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(once.err, "");
    EXPECT_NE(once.out.find("orvik_gpu_info{pci=\"0000:00:02.0\",driver=\"i915\""), std::string::npos);
    EXPECT_EQ(once.out.find("orvik_gpu_engine_"), std::string::npos) << "counters count from their opening";
    EXPECT_EQ(once.out.find("source=\"rapl\""), std::string::npos) << "counters count from their opening";
    EXPECT_NE(once.out.find("orvik_gpu_gt_idle_seconds_total{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\"}"),
              std::string::npos)
        << "the kernel's own counters are there";

    result json = run({sim_exporter(), "--json", "--interval", "100", "--count", "3"});
    EXPECT_EQ(json.status, 0) << json.err;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = json.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(json.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 6u) << json.out;  // two GPUs, three intervals
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].substr(0, 120));
        EXPECT_EQ(lines[i].rfind("{\"sequence\":" + std::to_string(i / 2 + 1) + ",", 0), 0u);
        // Every interval compares with the one before: the busy shares are
        // valid from the first line on.
        EXPECT_NE(lines[i].find("\"busy_percent\":{\"value\":"), std::string::npos);
        EXPECT_EQ(lines[i].find("\"busy_percent\":{\"value\":null"), std::string::npos);
        // So are the GTs' idle shares and the integrated GPU's power from
        // the CPU's energy counter.
        EXPECT_NE(lines[i].find("\"idle_percent\":{\"value\":"), std::string::npos);
        EXPECT_EQ(lines[i].find("\"idle_percent\":{\"value\":null"), std::string::npos);
        if (lines[i].find("\"pci\":\"0000:00:02.0\"") != std::string::npos) {
            EXPECT_NE(lines[i].find("\"rapl_gpu_power_watts\":{\"value\":"), std::string::npos);
            EXPECT_EQ(lines[i].find("\"rapl_gpu_power_watts\":{\"value\":null"), std::string::npos);
        }
    }

    // A stop signal ends an endless run between intervals, with status 0.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = sim_exporter();
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("--json"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char first = 0;
    pollfd p = {out[0], POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    ASSERT_EQ(read(out[0], &first, 1), 1);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

// How many answers a stream holds.
size_t answers_in(const std::string &stream)
{
    size_t count = 0;
    for (size_t at = stream.find("HTTP/1.1 "); at != std::string::npos; at = stream.find("HTTP/1.1 ", at + 1))
        ++count;
    return count;
}

TEST_F(Process, StrictFraming)
{
    Server server;
    ASSERT_TRUE(server.up());
    using namespace std::string_literals;
    const std::string next = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char *name;
        std::string request;
    } cases[] = {
        // Each is followed by a second request: it must not be read as one.
        {"conflicting Content-Length",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 35\r\n\r\n" + next},
        {"repeated Content-Length", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
        {"unknown Transfer-Encoding", "GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n"},
        {"chunked GET", "GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next},
        {"chunked POST", "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"Transfer-Encoding and Content-Length",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"GET with a body", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nx"},
        {"NUL in the path", "GET /metrics\0junk HTTP/1.1\r\nHost: x\r\n\r\n"s},
        {"NUL ending the path", "GET /metrics\0 HTTP/1.1\r\nHost: x\r\n\r\n"s},
        {"NUL in the method", "GE\0T /metrics HTTP/1.1\r\nHost: x\r\n\r\n"s},
        {"NUL after the method", "GET\0 /metrics HTTP/1.1\r\nHost: x\r\n\r\n"s},
        {"control byte in the path", "GET /met\x01rics HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"DEL in the path", "GET /metrics\x7f HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"tab in the path", "GET /metrics\tx HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"escape in the query", "GET /metrics?a=\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = raw(server.port(), c.request, 4);
        EXPECT_EQ(status_of(answer), 400) << answer.substr(0, 300);
        EXPECT_TRUE(header(answer, "Connection: close")) << answer.substr(0, 300);
        EXPECT_EQ(answers_in(answer), 1u) << "nothing after the refusal is served";
        EXPECT_EQ(answer.find("orvik_gpu"), std::string::npos);
    }
    // What is well framed still passes: an escaped control byte is the
    // client's own business, an empty body is no body.
    const std::string last = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (const std::string &request : {"GET /metrics?a=%01 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"s,
                                       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"s,
                                       "GET  /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"s}) {
        SCOPED_TRACE(request);
        const std::string answer = raw(server.port(), request, 4);
        EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 300);
    }
    EXPECT_EQ(answers_in(raw(server.port(), next + last, 4)), 2u) << "a kept connection serves both";
    expect_serving(server);
    EXPECT_EQ(server.stop(), 0);
}

// Clients from four addresses (eight each) that keep 32 connections busy in
// a thread of their own until stopped; each connection is opened again as
// soon as the server ends it. What every connection sends at once, and then
// one byte every 100 ms.
class Crowd {
public:
    Crowd(int port, std::string opening, std::string trickle)
        : port_(port), opening_(std::move(opening)), trickle_(std::move(trickle))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd()
    {
        stop_ = true;
        thread_.join();
    }
    // Connections the server ended (an answer or a close), and answers by
    // status.
    int ended() const { return ended_; }
    int answered(int status) const { return status == 400 ? answered_400_.load() : status == 503 ? answered_503_.load() : 0; }

private:
    struct member {
        int fd = -1;
        size_t sent = 0;
        const char *from;
    };

    void open(member &m)
    {
        m.fd = connect_to(port_, m.from);
        m.sent = 0;
        if (m.fd >= 0 && !opening_.empty())
            (void)!send(m.fd, opening_.data(), opening_.size(), MSG_NOSIGNAL);
    }

    void run()
    {
        static const char *const FROM[] = {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"};
        std::vector<member> members(32);
        for (size_t i = 0; i < members.size(); ++i) {
            members[i].from = FROM[i / 8];
            open(members[i]);
        }
        while (!stop_) {
            for (member &m : members) {
                if (m.fd < 0) {
                    open(m);
                    continue;
                }
                pollfd p = {m.fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0) {
                    char answer[64] = {};
                    const ssize_t got = recv(m.fd, answer, sizeof answer - 1, MSG_DONTWAIT);
                    ++ended_;
                    const int status = got > 0 ? status_of(answer) : 0;
                    answered_400_ += status == 400;
                    answered_503_ += status == 503;
                    close(m.fd);
                    open(m);
                    continue;
                }
                if (m.sent < trickle_.size())
                    (void)!send(m.fd, trickle_.data() + m.sent++, 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (member &m : members)
            if (m.fd >= 0)
                close(m.fd);
    }

    int port_;
    std::string opening_, trickle_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0}, answered_400_{0}, answered_503_{0};
    std::thread thread_;
};

// Scrapes from another address, one every 250 ms; how many of 30 were
// answered 200, and the longest one took.
int scrapes_answered(const Server &server, const std::vector<std::string> &extra = {}, double *longest = nullptr)
{
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        const auto before = std::chrono::steady_clock::now();
        std::vector<std::string> args = {"--interface", "127.0.0.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(server.url("/metrics"));
        answered += status_of(curl(args).out) == 200;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        if (longest && took > *longest)
            *longest = took;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return answered;
}

TEST_F(Process, CrowdsCannotStarveAScraper)
{
    Server server;
    ASSERT_TRUE(server.up());
    expect_serving(server);
    {
        // 32 heads trickled from four addresses, each opened again when the
        // server cuts it at the request deadline (5 s): the scrapes take the
        // place of the oldest.
        Crowd heads(server.port(), "", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(400, 'a') + "\r\n\r\n");
        double longest = 0;
        const int answered = scrapes_answered(server, {}, &longest);
        EXPECT_EQ(answered, 30) << "head tricklers";
        fprintf(stderr, "head tricklers: %d of 30 scrapes answered, the longest in %.3f s, %d cut\n", answered,
                longest, heads.ended());
        EXPECT_GT(heads.ended(), 0) << "the tricklers were cut and came again";
    }
    {
        // 32 whole heads that announce a body and trickle it: refused at
        // once, however often they come again.
        Crowd bodies(server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n",
                     std::string(1000, 'b'));
        double longest = 0;
        const int answered = scrapes_answered(server, {}, &longest);
        EXPECT_EQ(answered, 30) << "body tricklers";
        fprintf(stderr, "body tricklers: %d of 30 scrapes answered, the longest in %.3f s, %d refused 400\n",
                answered, longest, bodies.answered(400));
        EXPECT_GT(bodies.answered(400), 0);
    }
    expect_serving(server);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace

namespace {

std::string bcrypt_of_cost(const char *password, unsigned cost)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2y$", cost, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *hash = crypt_rn(password, salt, &data, sizeof data);
    return hash ? hash : "";
}

std::string base64(const std::string &text)
{
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        out += {DIGITS[v >> 18], DIGITS[(v >> 12) & 63], DIGITS[(v >> 6) & 63], DIGITS[v & 63]};
    }
    if (i + 1 == text.size()) {
        const uint32_t v = uint8_t(text[i]) << 16;
        out += {DIGITS[v >> 18], DIGITS[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
        out += {DIGITS[v >> 18], DIGITS[(v >> 12) & 63], DIGITS[(v >> 6) & 63], '='};
    }
    return out;
}

TEST_F(Process, Credentials)
{
    using namespace std::string_literals;
    Files files;
    files.write("web.yml", "basic_auth_users:\n  prometheus: " + bcrypt("s3cret") + "\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    const std::string right = base64("prometheus:s3cret");
    const struct {
        const char *name;
        std::string authorization;
        const char *from;
        int status;
    } cases[] = {
        {"right", "Basic " + right, "127.0.0.30", 200},
        {"scheme in lower case", "basic " + right, "127.0.0.31", 200},
        {"scheme in upper case", "BASIC " + right, "127.0.0.32", 200},
        {"NUL after the password", "Basic " + base64("prometheus:s3cret\0junk"s), "127.0.0.33", 401},
        {"NUL in the user", "Basic " + base64("prome\0theus:s3cret"s), "127.0.0.34", 401},
        {"no colon", "Basic " + base64("prometheus"), "127.0.0.35", 401},
        {"not base64", "Basic %%%%", "127.0.0.36", 401},
        {"another scheme", "Bearer " + right, "127.0.0.37", 401},
        {"scheme alone", "Basic", "127.0.0.38", 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = raw(server.port(),
                                       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " +
                                           c.authorization + "\r\n\r\n",
                                       5, c.from);
        EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, GuessersCannotLockOutTheScraper)
{
    // A real cost, so that each check is work: 31 addresses guess without
    // pause while the scraper, from the address of one of them, scrapes
    // with the right password.
    Files files;
    files.write("web.yml", "basic_auth_users:\n  prometheus: " + bcrypt_of_cost("s3cret", 10) + "\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    const std::vector<std::string> scraper = {"-u", "prometheus:s3cret"};
    // The right password verified once.
    EXPECT_EQ(status_of(curl({"--interface", "127.0.0.2", "-u", "prometheus:s3cret", server.url("/metrics")}).out),
              200);
    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0}, refused{0}, throttled{0};
    std::vector<std::thread> guessers;
    for (int g = 0; g < 31; ++g)
        guessers.emplace_back([&, g] {
            const std::string from = g == 0 ? "127.0.0.2" : "127.0.0." + std::to_string(40 + g);
            for (int attempt = 0; !stop; ++attempt) {
                // A new guess each time: each costs a bcrypt run.
                const std::string request =
                    "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                    base64("prometheus:guess" + std::to_string(g) + "." + std::to_string(attempt)) + "\r\n\r\n";
                const int status = status_of(raw(server.port(), request, 5, from.c_str()));
                ++guesses;
                refused += status == 401;
                throttled += status == 429 || status == 503;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    double longest = 0;
    const int answered = scrapes_answered(server, scraper, &longest);
    stop = true;
    for (std::thread &t : guessers)
        t.join();
    EXPECT_EQ(answered, 30);
    EXPECT_EQ(guesses, refused + throttled) << "no guess passed";
    EXPECT_GT(throttled, 0) << "the checks had a budget";
    fprintf(stderr, "31 guessers: %d of 30 scrapes answered, the longest in %.3f s; %d guesses, %d refused 401, %d throttled\n",
            answered, longest, guesses.load(), refused.load(), throttled.load());
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, AGuesserBesideTheScraperCannotKeepItsFirstCheckOut)
{
    // A fresh start: nothing verified yet. Someone on the scraper's host
    // sends a new wrong password twice a second; the scraper's first
    // check (and every one after) still passes.
    Files files;
    files.write("web.yml", "basic_auth_users:\n  prometheus: " + bcrypt_of_cost("s3cret", 8) + "\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread guesser([&] {
        for (int i = 0; !stop; ++i) {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                                        base64("prometheus:guess" + std::to_string(i)) + "\r\n\r\n";
            refused += status_of(raw(server.port(), request, 5, "127.0.0.2")) == 401;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        answered += status_of(curl({"--interface", "127.0.0.2", "-u", "prometheus:s3cret", server.url("/metrics")}).out) == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    guesser.join();
    EXPECT_EQ(answered, 10);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Process, WebConfigFilesAreCheckedSafely)
{
    Files files;
    result made = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", files.path("key.pem"), "-out",
                       files.path("cert.pem"), "-days", "1", "-subj", "/CN=localhost"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(mkfifo(files.path("fifo").c_str(), 0600), 0);
    const std::string hash = bcrypt("s3cret");
    const struct {
        const char *name;
        std::string text;
        std::string message;
    } cases[] = {
        // A FIFO as a file would hang the start on its open.
        {"fifo-key.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: fifo\n",
         "cannot read key_file " + files.path("fifo") + ": not a regular file"},
        {"dir-cert.yml", "tls_server_config:\n  cert_file: .\n  key_file: key.pem\n",
         "cannot read cert_file " + files.path(".") + ": not a regular file"},
        // A cost that would take the CPU for seconds at every check, or
        // for days at 31, is refused before it runs.
        {"cost.yml", "basic_auth_users:\n  a: $2y$13" + hash.substr(6) + "\n",
         "basic_auth_users: the hash of user a has cost 13; costs from 4 to 12 are accepted"},
        {"cost31.yml", "basic_auth_users:\n  a: $2y$31" + hash.substr(6) + "\n",
         "basic_auth_users: the hash of user a has cost 31; costs from 4 to 12 are accepted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        files.write(c.name, c.text);
        result r = run({sim_exporter(), "--listen", "127.0.0.1:0", "--web.config.file", files.path(c.name)}, {}, 10);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("orvik-exporter: web config file " + files.path(c.name) + ": " + c.message, 0), 0u)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The web config file itself as a FIFO.
    result r = run({sim_exporter(), "--listen", "127.0.0.1:0", "--web.config.file", files.path("fifo")}, {}, 10);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orvik-exporter: cannot read " + files.path("fifo") + ": not a regular file\n");
    // A key file others may read: served, with a warning that names it.
    chmod(files.path("key.pem").c_str(), 0644);
    files.write("open.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("open.yml")});
    ASSERT_TRUE(server.up());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.errors().find("level=warn msg=\"key_file " + files.path("key.pem") +
                                   " may be read by its group or by everyone (mode 0644)"),
              std::string::npos)
        << server.errors();
}

TEST_F(Process, HangupReadsTheWebConfigAgain)
{
    Files files;
    files.write("web.yml", "basic_auth_users:\n  prometheus: " + bcrypt("first") + "\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    auto status_with = [&](const char *password) {
        return status_of(curl({"-u", std::string("prometheus:") + password, server.url("/metrics")}).out);
    };
    EXPECT_EQ(status_with("first"), 200);
    // Waits until the server has logged a line holding text.
    auto wait_for_log = [&](const std::string &text) {
        for (int i = 0; i < 100; ++i) {
            if (server.peek_errors().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    files.write("web.yml", "basic_auth_users:\n  prometheus: " + bcrypt("second") + "\n");
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(wait_for_log("msg=\"web config reloaded\""));
    EXPECT_EQ(status_with("second"), 200);
    EXPECT_EQ(status_with("first"), 401) << "the verified old password counts no more";
    // A bad file is logged and the one in use kept.
    files.write("web.yml", "basic_auth_users:\n  prometheus: plain\n");
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(wait_for_log("level=error msg=\"web config not reloaded; the one in use is kept\""));
    EXPECT_EQ(status_with("second"), 200);
    EXPECT_EQ(server.stop(), 0) << "SIGHUP does not end the server";
}

}  // namespace

namespace {

// A key and a certificate for a name: self-signed, or signed by the CA of
// the files ca.pem and ca.key. False when openssl fails.
bool make_certificate(const Files &files, const std::string &name, bool signed_by_ca = false)
{
    const std::string key = files.path(name + ".key"), cert = files.path(name + ".pem");
    if (!signed_by_ca)
        return run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=" + name, "-addext",
                    "subjectAltName=IP:127.0.0.1"})
                   .status == 0;
    const std::string request = files.path(name + ".csr");
    return run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", request, "-subj", "/CN=" + name})
                   .status == 0 &&
           run({"/usr/bin/openssl", "x509", "-req", "-in", request, "-CA", files.path("ca.pem"), "-CAkey",
                files.path("ca.key"), "-set_serial", "7", "-out", cert, "-days", "1"})
                   .status == 0;
}

// Whether openssl s_client gets through a handshake with these options.
bool handshake(int port, std::vector<std::string> options)
{
    std::vector<std::string> args = {"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-cipher", "DEFAULT@SECLEVEL=0"};
    args.insert(args.end(), options.begin(), options.end());
    // (standard input is empty: s_client ends after the handshake)
    const result r = run(args, {}, 10);
    return r.out.find("New, TLSv1") != std::string::npos;
}

TEST_F(Process, TlsPolicies)
{
    Files files;
    ASSERT_TRUE(make_certificate(files, "server"));
    ASSERT_TRUE(make_certificate(files, "ca"));
    ASSERT_TRUE(make_certificate(files, "scraper", true));
    ASSERT_TRUE(make_certificate(files, "stranger"));
    const std::string tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    {
        // TLS 1.2 at the least by default.
        files.write("web.yml", tls);
        Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
        ASSERT_TRUE(server.up());
        EXPECT_FALSE(handshake(server.port(), {"-tls1"}));
        EXPECT_FALSE(handshake(server.port(), {"-tls1_1"}));
        EXPECT_TRUE(handshake(server.port(), {"-tls1_2"}));
        EXPECT_TRUE(handshake(server.port(), {"-tls1_3"}));
        EXPECT_EQ(server.stop(), 0);
        // The failed handshakes on one line (at most one in ten seconds),
        // after the one of the load.
        EXPECT_EQ(std::count(server.errors().begin(), server.errors().end(), '\n'), 2) << server.errors();
        EXPECT_NE(server.errors().find("level=warn msg=\"TLS handshakes failed"), std::string::npos);
    }
    {
        files.write("web.yml", tls + "  min_version: TLS11\n  max_version: TLS12\n  cipher_suites: "
                                     "[TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n  curve_preferences: [X25519]\n");
        Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
        ASSERT_TRUE(server.up());
        EXPECT_FALSE(handshake(server.port(), {"-tls1"}));
        EXPECT_FALSE(handshake(server.port(), {"-tls1_3"}));
        EXPECT_TRUE(handshake(server.port(), {"-tls1_2"}));
        EXPECT_FALSE(handshake(server.port(), {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}));
        EXPECT_TRUE(handshake(server.port(), {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}));
        // (the client names P-256 for the certificate's own curve)
        EXPECT_FALSE(handshake(server.port(), {"-tls1_2", "-groups", "P-256"}));
        EXPECT_TRUE(handshake(server.port(), {"-tls1_2", "-groups", "X25519:P-256"}));
    }
    // Each client policy against no certificate, one of the client CA and
    // a stranger's.
    const struct {
        const char *policy;
        bool none, ours, stranger;
    } policies[] = {
        {"NoClientCert", true, true, true},
        {"RequestClientCert", true, true, true},
        {"RequireAnyClientCert", false, true, true},
        {"VerifyClientCertIfGiven", true, true, false},
        {"RequireAndVerifyClientCert", false, true, false},
    };
    for (const auto &p : policies) {
        SCOPED_TRACE(p.policy);
        files.write("web.yml", tls + "  client_auth_type: " + p.policy + "\n" +
                                   (std::string(p.policy).find("Verify") != std::string::npos
                                        ? "  client_ca_file: ca.pem\n"
                                        : ""));
        Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
        ASSERT_TRUE(server.up());
        auto scrape = [&](const std::string &who) {
            std::vector<std::string> args = {"--cacert", files.path("server.pem")};
            if (!who.empty())
                args.insert(args.end(), {"--cert", files.path(who + ".pem"), "--key", files.path(who + ".key")});
            args.push_back(server.url("/metrics"));
            return status_of(curl(args).out) == 200;
        };
        EXPECT_EQ(scrape(""), p.none) << "without a certificate";
        EXPECT_EQ(scrape("scraper"), p.ours) << "with one of the client CA";
        EXPECT_EQ(scrape("stranger"), p.stranger) << "with a stranger's";
    }
}

TEST_F(Process, RenewedCertificateIsTakenUp)
{
    Files files;
    ASSERT_TRUE(make_certificate(files, "server"));
    files.write("web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n");
    Server server("127.0.0.1:0", {}, {"--web.config.file", files.path("web.yml")});
    ASSERT_TRUE(server.up());
    run({"/bin/cp", files.path("server.pem"), files.path("old.pem")});
    auto trusted = [&](const char *ca) {
        return status_of(curl({"--cacert", files.path(ca), server.url("/metrics")}).out) == 200;
    };
    EXPECT_TRUE(trusted("old.pem"));
    // A renewal writes the new pair over the old one.
    ASSERT_TRUE(make_certificate(files, "server"));
    bool renewed = false;
    for (int i = 0; i < 50 && !renewed; ++i) {
        renewed = trusted("server.pem");
        if (!renewed)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(renewed) << "the new certificate is served";
    EXPECT_FALSE(trusted("old.pem"));
    auto wait_for_log = [&](const std::string &text) {
        for (int i = 0; i < 100; ++i) {
            if (server.peek_errors().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // SIGHUP tightens the policy of the next handshakes.
    files.write("web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                           "  min_version: TLS13\n");
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(wait_for_log("msg=\"web config reloaded\""));
    EXPECT_FALSE(handshake(server.port(), {"-tls1_2"}));
    EXPECT_TRUE(handshake(server.port(), {"-tls1_3"}));
    // TLS is not turned off by a reload: that needs a restart.
    files.write("web.yml", "basic_auth_users:\n");
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(wait_for_log("TLS cannot be turned on or off without a restart"));
    EXPECT_TRUE(trusted("server.pem"));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.errors().find("msg=\"TLS files changed; web config read again\""), std::string::npos)
        << server.errors();
}

}  // namespace

namespace {

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(Process, LogsAFailureOnceAndItsRecovery)
{
    Server server("127.0.0.1:0", {"ORVIK_SIM_BAD_VOLTAGE=1", "ORVIK_SIM_SHOW_ROOT=1"});
    ASSERT_TRUE(server.up());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status_of(curl({server.url("/metrics")}).out), 200);
    const std::string failing =
        "level=warn msg=\"a reading started failing\" gpu=0000:03:00.0 reading=gpu_voltage\n";
    EXPECT_EQ(occurrences(server.peek_errors(), failing), 1u) << server.peek_errors();
    // The file reads again.
    const std::string log = server.peek_errors();
    const size_t at = log.find("simulated machine at ");
    ASSERT_NE(at, std::string::npos);
    const std::string root = log.substr(at + 21, log.find('\n', at) - at - 21);
    result found = run({"/usr/bin/find", root + "/sys", "-name", "in1_input", "-empty"});
    ASSERT_FALSE(found.out.empty());
    const std::string file = found.out.substr(0, found.out.find('\n'));
    // (the simulation writes it read-only, as the kernel's hwmon does)
    chmod(file.c_str(), 0644);
    FILE *voltage = fopen(file.c_str(), "we");
    ASSERT_TRUE(voltage);
    fputs("950\n", voltage);
    fclose(voltage);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(status_of(curl({server.url("/metrics")}).out), 200);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(occurrences(server.errors(), failing), 1u);
    EXPECT_EQ(occurrences(server.errors(),
                          "level=info msg=\"a reading recovered\" gpu=0000:03:00.0 reading=gpu_voltage\n"),
              1u)
        << server.errors();
}

TEST_F(Process, LogLevelsAndFormats)
{
    const struct {
        std::vector<std::string> options;
        const char *expected;  // null: no line
    } cases[] = {
        {{}, "level=error msg=\"the GPU's render node is listed in sysfs but missing from /dev/dri"},
        {{"--log.format", "json"},
         "\"level\":\"error\",\"msg\":\"the GPU's render node is listed in sysfs but missing from /dev/dri"},
        {{"--log.level", "error"}, "level=error msg=\"the GPU's render node"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
        // The first GPU's render node is missing from /dev/dri, and its
        // voltage fails (a warning).
        Server server("127.0.0.1:0", {"ORVIK_SIM_NO_RENDER_NODE=1", "ORVIK_SIM_BAD_VOLTAGE=1"}, c.options);
        ASSERT_TRUE(server.up());
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(status_of(curl({server.url("/metrics")}).out), 200);
        EXPECT_EQ(server.stop(), 0);
        const std::string &errors = server.errors();
        EXPECT_EQ(occurrences(errors, c.expected), 1u) << errors;
        EXPECT_EQ(occurrences(errors, "node\":\"/dev/dri/renderD") + occurrences(errors, "node=/dev/dri/renderD"), 1u)
            << "the line names the node";
        const bool warnings = c.options.empty() || c.options.back() != "error";
        EXPECT_EQ(errors.find("a reading started failing") != std::string::npos, warnings) << errors;
        if (c.options.size() == 2 && c.options[1] == "json") {
            // Every line one JSON object.
            for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1)
                if (errors.compare(start, 15, "orvik-exporter:") != 0) {
                    EXPECT_EQ(errors.compare(start, 7, "{\"ts\":\""), 0) << errors.substr(start, end - start);
                    EXPECT_EQ(errors[end - 1], '}');
                }
        }
    }
}

}  // namespace
