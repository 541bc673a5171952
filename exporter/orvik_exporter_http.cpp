#include "orvik_exporter_http.h"

#include "orvik_exporter_page.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// What the request handler works with; it lives on the stack of
// orvik_exporter_serve.
struct server {
    orvik_exporter_collector *collector;
    const orvik_exporter_hooks *hooks;
    // The page of the last scrape; its storage is kept from one to the next.
    std::string page;
};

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

MHD_Result handle(void *data, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *upload_size, void **request)
{
    auto *s = static_cast<server *>(data);
    const bool readable = strcmp(method, MHD_HTTP_METHOD_GET) == 0 || strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    const bool metrics = strcmp(url, "/metrics") == 0;
    const bool index = strcmp(url, "/") == 0;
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
    if (!metrics && !index)
        return answer_text(connection, MHD_HTTP_NOT_FOUND, "Not found. The metrics are at /metrics.\n");
    if (!readable)
        return answer_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed.\n", true);
    if (index)
        return answer(connection, MHD_HTTP_OK, "text/html; charset=utf-8", INDEX_PAGE, strlen(INDEX_PAGE));

    if (s->hooks && s->hooks->before_reading)
        s->hooks->before_reading(s->hooks->data);
    orvik_exporter_collect(s->collector);
    const orvik_exporter_format format =
        orvik_exporter_format_for(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT));
    orvik_exporter_write_page(s->collector, format, &s->page);
    return answer(connection, MHD_HTTP_OK, orvik_exporter_content_type(format), s->page.data(), s->page.size());
}

unsigned connections(MHD_Daemon *daemon)
{
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info ? info->num_connections : 0;
}

}  // namespace

int orvik_exporter_open_listener(const orvik_exporter_listen *listen, char *error, size_t size)
{
    if (!listen)
        return -1;
    const int family = listen->address.ss_family;
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        snprintf(error, size, "cannot listen on %s: %s", listen->text, strerror(errno));
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::]:PORT means IPv6 only; 0.0.0.0:PORT is the way to IPv4.
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&listen->address), listen->length) != 0 ||
        ::listen(fd, 64) != 0) {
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
                         const orvik_exporter_hooks *hooks)
{
    server s{collector, hooks, {}};
    const unsigned idle = hooks && hooks->idle_seconds ? hooks->idle_seconds : ORVIK_EXPORTER_IDLE_SECONDS;
    // No thread of the library's own: it is driven from this loop, so the
    // core is only ever read from this thread.
    MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_EPOLL, 0, nullptr, nullptr, handle, &s, MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_LIMIT,
        ORVIK_EXPORTER_MAX_CONNECTIONS, MHD_OPTION_CONNECTION_TIMEOUT, idle,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, ORVIK_EXPORTER_CONNECTION_MEMORY, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_END);
    if (!daemon) {
        close(listen_fd);
        fputs("orvik-exporter: cannot start the HTTP server\n", stderr);
        return 1;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!info) {
        MHD_stop_daemon(daemon);
        fputs("orvik-exporter: cannot start the HTTP server\n", stderr);
        return 1;
    }

    int status = 0;
    for (;;) {
        MHD_UNSIGNED_LONG_LONG wait = 0;
        int timeout = -1;
        if (MHD_get_timeout(daemon, &wait) == MHD_YES)
            timeout = wait > 60000 ? 60000 : static_cast<int>(wait);
        pollfd fds[2] = {{info->epoll_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "orvik-exporter: poll: %s\n", strerror(errno));
            status = 1;
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN))
            break;
        const unsigned before = connections(daemon);
        MHD_run(daemon);
        // At its connection limit the library takes the listening socket out
        // of its epoll set, and puts it back only on its next run: after
        // connections were closed, that run must come now, or a new client
        // would wait for an event that cannot come.
        if (connections(daemon) < before)
            MHD_run(daemon);
    }
    MHD_stop_daemon(daemon);
    return status;
}
