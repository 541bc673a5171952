#include "orvik_exporter_http.h"

#include "orvik_exporter_page.h"
#include "orvik_exporter_process.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr const char *INDEX_PAGE =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Orvik exporter</title></head>\n"
    "<body>\n"
    "<h1>Orvik exporter</h1>\n"
    "<p>Readings of this machine's Intel GPUs for Prometheus.</p>\n"
    "<p><a href=\"metrics\">Metrics</a></p>\n"
    "</body>\n"
    "</html>\n";

// A connection the server accepted and handed to the library.
struct client {
    bool used;
    int fd;
    // The client's address (IPv6, or IPv4 as its 4 bytes) and its length.
    unsigned char address[16];
    size_t address_length;
    // Monotonic time by which the current request head must be in; 0 while
    // a request is being answered.
    uint64_t head_deadline_ms;
    // The connection was shut down for missing its deadline.
    bool cut;
};

// A client address whose password was wrong, and when.
struct refusal {
    unsigned char address[16];
    size_t address_length;
    uint64_t at_ms;
};
inline constexpr size_t REFUSALS = 64;
// After a wrong password, a client address gets no bcrypt check for this
// long: each check costs tens of milliseconds of the server's one thread,
// and a guessing client must not take them from the scrapes.
inline constexpr uint64_t REFUSAL_MS = 1000;

// What the request handler works with; it lives on the heap of
// orvik_exporter_serve.
struct server {
    orvik_exporter_collector *collector;
    const orvik_exporter_hooks *hooks;
    const orvik_exporter_server_config *config;
    // The page of the last scrape; its storage is kept from one to the next.
    std::string page;
    orvik_exporter_format page_format = orvik_exporter_format::text;
    client clients[ORVIK_EXPORTER_MAX_CONNECTIONS];
    refusal refusals[REFUSALS];
};

uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

client *client_of(server *s, MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return nullptr;
    for (client &c : s->clients)
        if (c.used && c.fd == info->connect_fd)
            return &c;
    return nullptr;
}

MHD_Result answer(MHD_Connection *connection, unsigned status, const char *type, const char *body, size_t size,
                  bool allow = false)
{
    MHD_Response *response =
        MHD_create_response_from_buffer(size, const_cast<char *>(body), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result answer_text(MHD_Connection *connection, unsigned status, const char *text, bool allow = false)
{
    return answer(connection, status, "text/plain; charset=utf-8", text, strlen(text), allow);
}

// The refusal of the client's address, if any; else the oldest slot.
refusal *refusal_for(server *s, const client *c)
{
    refusal *oldest = &s->refusals[0];
    for (refusal &r : s->refusals) {
        if (c && r.address_length == c->address_length && memcmp(r.address, c->address, c->address_length) == 0)
            return &r;
        if (r.at_ms < oldest->at_ms)
            oldest = &r;
    }
    return oldest;
}

// Basic authentication when the web configuration has users.
bool authorized(server *s, MHD_Connection *connection)
{
    orvik_exporter_web_config *web = s->config ? s->config->web : nullptr;
    if (!web || web->user_count == 0)
        return true;
    const client *c = client_of(s, connection);
    refusal *r = refusal_for(s, c);
    const uint64_t now = monotonic_ms();
    const bool refused = c && r->address_length == c->address_length &&
                         memcmp(r->address, c->address, c->address_length) == 0 && now - r->at_ms < REFUSAL_MS;
    char *password = nullptr;
    char *user = MHD_basic_auth_get_username_password(connection, &password);
    const bool ok = !refused && user && password && orvik_exporter_web_check(web, user, password);
    if (!ok && !refused && user && c) {
        memcpy(r->address, c->address, c->address_length);
        r->address_length = c->address_length;
        r->at_ms = now;
    }
    if (password) {
        explicit_bzero(password, strlen(password));
        MHD_free(password);
    }
    if (user)
        MHD_free(user);
    return ok;
}

MHD_Result refuse_unauthorized(MHD_Connection *connection)
{
    static constexpr char TEXT[] = "Unauthorized.\n";
    MHD_Response *response = MHD_create_response_from_buffer(sizeof TEXT - 1, const_cast<char *>(TEXT),
                                                             MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    MHD_Result result = MHD_queue_basic_auth_fail_response(connection, "orvik-exporter", response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result handle(void *data, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *upload_size, void **request)
{
    auto *s = static_cast<server *>(data);
    const bool get = strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    const bool readable = get || head;
    const bool metrics = strcmp(url, "/metrics") == 0;
    const bool index = strcmp(url, "/") == 0;
    if (!*request) {
        // The head is in: the deadline is met.
        if (client *c = client_of(s, connection))
            c->head_deadline_ms = 0;
    }
    // A GET or HEAD is answered once its head (and any body) has been read,
    // so that the connection can serve the next scrape. Any other method is
    // answered at once, before a body it may carry is read; the library
    // then closes the connection.
    if (readable && !*request) {
        *request = s;  // seen once
        return MHD_YES;
    }
    if (readable && *upload_size != 0) {
        *upload_size = 0;
        return MHD_YES;
    }
    if (!authorized(s, connection))
        return refuse_unauthorized(connection);
    if (!metrics && !index)
        return answer_text(connection, MHD_HTTP_NOT_FOUND, "Not found. The metrics are at /metrics.\n");
    if (!readable)
        return answer_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed.\n", true);
    if (index)
        return answer(connection, MHD_HTTP_OK, "text/html; charset=utf-8", INDEX_PAGE, strlen(INDEX_PAGE));

    const orvik_exporter_format format =
        orvik_exporter_format_for(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT));
    // HEAD reads nothing: a health check must not move counters or count
    // errors. It gets the head of the last page of its format.
    if (head)
        return answer(connection, MHD_HTTP_OK, orvik_exporter_content_type(format),
                      s->page_format == format ? s->page.data() : "", s->page_format == format ? s->page.size() : 0);
    if (s->hooks && s->hooks->before_reading)
        s->hooks->before_reading(s->hooks->data);
    orvik_exporter_collect(s->collector);
    orvik_exporter_process process{};
    orvik_exporter_process_read(&process, s->config ? s->config->start_time : 0);
    orvik_exporter_write_page(s->collector, &process, format, &s->page);
    s->page_format = format;
    return answer(connection, MHD_HTTP_OK, orvik_exporter_content_type(format), s->page.data(), s->page.size());
}

// A request answered: a kept connection has the deadline again for its next
// head.
void completed(void *data, MHD_Connection *connection, void **, MHD_RequestTerminationCode)
{
    auto *s = static_cast<server *>(data);
    if (client *c = client_of(s, connection))
        c->head_deadline_ms = monotonic_ms() + ORVIK_EXPORTER_HEAD_SECONDS * 1000;
}

void notified(void *data, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    auto *s = static_cast<server *>(data);
    if (code != MHD_CONNECTION_NOTIFY_CLOSED)
        return;
    if (client *c = client_of(s, connection))
        c->used = false;
}

// The address of a peer as bytes to compare: an IPv4 address also when it
// came through an IPv6 socket (::ffff:a.b.c.d).
size_t peer_key(const sockaddr_storage &address, unsigned char (&key)[16])
{
    if (address.ss_family == AF_INET) {
        memcpy(key, &reinterpret_cast<const sockaddr_in *>(&address)->sin_addr, 4);
        return 4;
    }
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            memcpy(key, in6.s6_addr + 12, 4);
            return 4;
        }
        memcpy(key, in6.s6_addr, 16);
        return 16;
    }
    return 0;
}

// Answers 503 on a connection the server has no room for and closes it.
// What the client sent already is read first: closing with unread data
// would reset the connection and lose the answer.
void refuse_busy(int fd, bool tls)
{
    char discard[4096];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    if (!tls) {
        static constexpr char BUSY[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 33\r\n"
                                       "Retry-After: 1\r\n"
                                       "Connection: close\r\n"
                                       "\r\n"
                                       "Too many connections; try again.\n";
        (void)!send(fd, BUSY, sizeof BUSY - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
    }
    close(fd);
}

// Takes the waiting connections: to the library within the bounds, else 503.
void accept_clients(server *s, MHD_Daemon *daemon, int listen_fd, bool tls)
{
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        unsigned char key[16];
        const size_t key_length = peer_key(address, key);
        client *room = nullptr;
        unsigned same = 0;
        for (client &c : s->clients) {
            if (!c.used)
                room = room ? room : &c;
            else if (c.address_length == key_length && memcmp(c.address, key, key_length) == 0)
                ++same;
        }
        if (!room || same >= ORVIK_EXPORTER_MAX_PER_CLIENT) {
            refuse_busy(fd, tls);
            continue;
        }
        *room = client{true, fd, {}, key_length, monotonic_ms() + ORVIK_EXPORTER_HEAD_SECONDS * 1000, false};
        memcpy(room->address, key, key_length);
        // The library closes the socket itself when it cannot take it.
        if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr *>(&address), length) != MHD_YES)
            room->used = false;
    }
}

// Shuts down the connections past their head deadline; the library then
// finds them closed and lets them go. The earliest deadline still ahead,
// or 0.
uint64_t cut_late_clients(server *s, uint64_t now)
{
    uint64_t next = 0;
    for (client &c : s->clients) {
        if (!c.used || c.cut || c.head_deadline_ms == 0)
            continue;
        if (now >= c.head_deadline_ms) {
            shutdown(c.fd, SHUT_RDWR);
            c.cut = true;
        } else if (next == 0 || c.head_deadline_ms < next) {
            next = c.head_deadline_ms;
        }
    }
    return next;
}

}  // namespace

int orvik_exporter_open_listener(const orvik_exporter_listen *listen, char *error, size_t size)
{
    if (!listen)
        return -1;
    int family = listen->address.ss_family;
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage address = listen->address;
    socklen_t length = listen->length;
    // :PORT on a machine without IPv6: every IPv4 address.
    if (fd < 0 && listen->any && errno == EAFNOSUPPORT) {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        const uint16_t port = reinterpret_cast<const sockaddr_in6 *>(&listen->address)->sin6_port;
        address = {};
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = port;
        length = sizeof *in4;
        family = AF_INET;
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) {
        snprintf(error, size, "cannot listen on %s: %s", listen->text, strerror(errno));
        return -1;
    }
    const int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::]:PORT means IPv6 only; 0.0.0.0:PORT is the way to IPv4, and :PORT
    // to both.
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, listen->any ? &off : &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        const int saved = errno;
        close(fd);
        snprintf(error, size, "cannot listen on %s: %s", listen->text, strerror(saved));
        return -1;
    }
    return fd;
}

void orvik_exporter_socket_name(int fd, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    char text[INET6_ADDRSTRLEN];
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        snprintf(out, size, "[%s]:%u", text, ntohs(in6->sin6_port));
    } else if (address.ss_family == AF_INET) {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        snprintf(out, size, "%s:%u", text, ntohs(in4->sin_port));
    }
}

int orvik_exporter_serve(int listen_fd, int stop_fd, orvik_exporter_collector *collector,
                         const orvik_exporter_hooks *hooks, const orvik_exporter_server_config *config)
{
    auto s = std::make_unique<server>();
    s->collector = collector;
    s->hooks = hooks;
    s->config = config;
    const unsigned idle = hooks && hooks->idle_seconds ? hooks->idle_seconds : ORVIK_EXPORTER_IDLE_SECONDS;
    const orvik_exporter_web_config *web = config ? config->web : nullptr;
    const bool tls = web && web->tls;
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        close(listen_fd);
        fputs("orvik-exporter: this libmicrohttpd has no TLS\n", stderr);
        return 2;
    }
    // No thread of the library's own: it is driven from this loop, so the
    // core is only ever read from this thread. The server accepts the
    // connections itself, to answer 503 beyond its bounds and to know each
    // connection's client for the per-client bound and the head deadline;
    // the library's own bound is above it and never reached.
    const unsigned flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | (tls ? MHD_USE_TLS : 0);
    MHD_Daemon *daemon =
        tls ? MHD_start_daemon(flags, 0, nullptr, nullptr, handle, s.get(), MHD_OPTION_CONNECTION_LIMIT,
                               ORVIK_EXPORTER_MAX_CONNECTIONS + 1, MHD_OPTION_CONNECTION_TIMEOUT, idle,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, ORVIK_EXPORTER_CONNECTION_MEMORY,
                               MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_NOTIFY_COMPLETED, completed, s.get(),
                               MHD_OPTION_NOTIFY_CONNECTION, notified, s.get(), MHD_OPTION_HTTPS_MEM_KEY, web->key,
                               MHD_OPTION_HTTPS_MEM_CERT, web->cert, MHD_OPTION_END)
            : MHD_start_daemon(flags, 0, nullptr, nullptr, handle, s.get(), MHD_OPTION_CONNECTION_LIMIT,
                               ORVIK_EXPORTER_MAX_CONNECTIONS + 1, MHD_OPTION_CONNECTION_TIMEOUT, idle,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, ORVIK_EXPORTER_CONNECTION_MEMORY,
                               MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_NOTIFY_COMPLETED, completed, s.get(),
                               MHD_OPTION_NOTIFY_CONNECTION, notified, s.get(), MHD_OPTION_END);
    if (!daemon) {
        close(listen_fd);
        if (tls) {
            fprintf(stderr, "orvik-exporter: cannot use the certificate %s with the key %s\n", web->cert_file,
                    web->key_file);
            return 2;
        }
        fputs("orvik-exporter: cannot start the HTTP server\n", stderr);
        return 1;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!info) {
        MHD_stop_daemon(daemon);
        close(listen_fd);
        fputs("orvik-exporter: cannot start the HTTP server\n", stderr);
        return 1;
    }

    char name[80];
    orvik_exporter_socket_name(listen_fd, name, sizeof name);
    printf("orvik-exporter: serving %s://%s/metrics\n", tls ? "https" : "http", name);
    fflush(stdout);

    int status = 0;
    for (;;) {
        const uint64_t now = monotonic_ms();
        const uint64_t deadline = cut_late_clients(s.get(), now);
        MHD_UNSIGNED_LONG_LONG wait = 0;
        int timeout = 60000;
        if (MHD_get_timeout(daemon, &wait) == MHD_YES && wait < 60000)
            timeout = static_cast<int>(wait);
        if (deadline && deadline - now < static_cast<uint64_t>(timeout))
            timeout = static_cast<int>(deadline - now);
        pollfd fds[3] = {{info->epoll_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "orvik-exporter: poll: %s\n", strerror(errno));
            status = 1;
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN))
            break;
        cut_late_clients(s.get(), monotonic_ms());
        MHD_run(daemon);
        // Room made by connections that closed in this run is offered to the
        // waiting ones at once.
        if (ready > 0 && (fds[2].revents & POLLIN)) {
            accept_clients(s.get(), daemon, listen_fd, tls);
            MHD_run(daemon);
        }
    }
    MHD_stop_daemon(daemon);
    close(listen_fd);
    return status;
}
