// The HTTP side of orvik-exporter, on libmicrohttpd driven from the calling
// thread: the core is read only there, at each scrape of /metrics.
#pragma once

#include "orvik_exporter_collector.h"
#include "orvik_exporter_options.h"

#include <cstddef>

// Bounds of the server, so that no client can stop or exhaust it.
inline constexpr unsigned ORVIK_EXPORTER_MAX_CONNECTIONS = 32;
inline constexpr unsigned ORVIK_EXPORTER_IDLE_SECONDS = 10;
// Memory per connection for the request head and the buffers; a longer
// head is refused by the library with 431.
inline constexpr size_t ORVIK_EXPORTER_CONNECTION_MEMORY = 16384;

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

// The address a listening socket has, as "127.0.0.1:9739" or "[::1]:9739".
void orvik_exporter_socket_name(int fd, char *out, size_t size);

// Serves on the listening socket (taken over) until stop_fd is readable.
// Returns 0 after a stop, 1 when the server could not run.
int orvik_exporter_serve(int listen_fd, int stop_fd, orvik_exporter_collector *collector,
                         const orvik_exporter_hooks *hooks);
