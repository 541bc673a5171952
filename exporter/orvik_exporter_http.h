// The HTTP side of orvik-exporter, on libmicrohttpd with a pool of serving
// threads: one slow client, TLS handshake or password check does not stall
// the others. The core is read under one lock, by one scrape at a time.
#pragma once

#include "orvik_exporter_collector.h"
#include "orvik_exporter_options.h"
#include "orvik_exporter_web.h"

#include <cstddef>

// Bounds of the server, so that no client can stop or exhaust it.
inline constexpr unsigned ORVIK_EXPORTER_MAX_CONNECTIONS = 32;
// Connections from one source (an IPv4 address, an IPv6 /64, which one
// holder may fill with addresses): a scraper needs one, a crowd from one
// host must leave room for the others. Beyond it a connection is answered
// 503 at once and closed. When all connections are taken, a new one from a
// source below its bound takes the place of the oldest connection whose
// request is still incomplete, from the source that holds the most;
// requests whose head is in keep their connection.
inline constexpr unsigned ORVIK_EXPORTER_MAX_PER_CLIENT = 8;
// Seconds a client has for a whole request, counted from the accept (or
// from the end of its previous request on a kept connection); a client
// that trickles its request byte by byte is cut off then, however busy it
// keeps the connection. No request here takes a body, so the request ends
// with its head.
inline constexpr unsigned ORVIK_EXPORTER_REQUEST_SECONDS = 5;
inline constexpr unsigned ORVIK_EXPORTER_IDLE_SECONDS = 10;
// Memory per connection for the request head and the buffers; a longer
// head is refused by the library with 431.
inline constexpr size_t ORVIK_EXPORTER_CONNECTION_MEMORY = 16384;
// Threads of the library that serve the connections.
inline constexpr unsigned ORVIK_EXPORTER_SERVING_THREADS = 4;
// The global budget of password checks: threads that run bcrypt, and the
// checks that may wait for them. A check beyond it is answered 503 at once.
inline constexpr unsigned ORVIK_EXPORTER_CHECK_THREADS = 2;
inline constexpr unsigned ORVIK_EXPORTER_CHECK_QUEUE = 8;
// Checks of one source at a time, running or waiting; beyond them a
// request is answered 429 at once. A source is not paused after a failed
// check: a guesser on the scraper's own address would then keep the
// scraper's first check out for as long as it guesses. A credential that
// passed passes at once after, one that failed fails at once (both
// remembered as keyed hashes until the users change), so that repeating a
// guess costs no bcrypt run.
inline constexpr unsigned ORVIK_EXPORTER_CHECKS_PER_SOURCE = 2;

// Called before each reading of the GPUs (the simulated builds move their
// machine there).
struct orvik_exporter_hooks {
    void (*before_reading)(void *data);
    void *data;
    orvik_exporter_backend_lookup lookup;
    // Seconds after which an idle connection is closed; 0 for
    // ORVIK_EXPORTER_IDLE_SECONDS (the process tests wait less).
    unsigned idle_seconds;
};

// Opens, binds and listens on the address. -1 with a one-line reason in
// error when that fails (address in use, not on this machine).
int orvik_exporter_open_listener(const orvik_exporter_listen *listen, char *error, size_t size);

// The source a peer counts to for the per-source bound, as bytes into key:
// an IPv4 address (4 bytes, also when it came through an IPv6 socket as
// ::ffff:a.b.c.d), or the /64 of an IPv6 address (8 bytes), which one
// holder gets whole. 0 for another family.
size_t orvik_exporter_source_key(const sockaddr_storage *address, unsigned char (&key)[16]);

// The address a listening socket has, as "127.0.0.1:9739" or "[::1]:9739".
void orvik_exporter_socket_name(int fd, char *out, size_t size);

// What the server knows besides the collector.
struct orvik_exporter_server_config {
    // TLS and users; null for plain HTTP without authentication. The server
    // takes it over (it is freed with free()).
    orvik_exporter_web_config *web;
    // The file it came from, read again at SIGHUP; empty for none.
    const char *web_config_path;
    // Unix time the process started, for process_start_time_seconds.
    double start_time;
};

// Serves on the listening socket (taken over) until a SIGINT or SIGTERM
// arrives on signal_fd (a signalfd that also takes SIGHUP, which reads the
// web configuration again); says "orvik-exporter: serving
// http://ADDRESS/metrics" (https with TLS) on standard output once it
// serves.
// Returns 0 after a stop, 1 when the server could not run, 2 when the TLS
// certificate and key were refused.
int orvik_exporter_serve(int listen_fd, int signal_fd, orvik_exporter_collector *collector,
                         const orvik_exporter_hooks *hooks, const orvik_exporter_server_config *config);
