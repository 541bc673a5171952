// The command line of orvik-exporter: which mode, where to listen, and the
// interval and count of the JSON output. Parsing only: nothing is opened.
#pragma once

#include "orvik_exporter_log.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

enum class orvik_exporter_mode { serve, once, json, version, help };

// A numeric address and port to listen on, as --listen gave it.
struct orvik_exporter_listen {
    sockaddr_storage address;
    socklen_t length;
    // ":PORT": every address of the machine, IPv6 and IPv4 (address holds
    // the IPv6 wildcard, and the IPv4 one is the fallback without IPv6).
    bool any;
    // "127.0.0.1:9739", "[::1]:9739" or ":9739"; the port as given (0: any
    // free port)
    char text[64];
};

struct orvik_exporter_options {
    orvik_exporter_mode mode;
    orvik_exporter_listen listen;
    uint32_t interval_ms;
    // Number of JSON intervals; 0 runs until SIGINT or SIGTERM.
    uint64_t count;
    // --web.config.file, empty for none.
    char web_config[4096];
    // Whether the CPU package's energy counter is served (not with
    // --no-cpu-package-energy).
    bool package_energy;
    // --log.level (info by default) and --log.format (logfmt by default).
    orvik_exporter_log_level log_level;
    orvik_exporter_log_format log_format;
    // Whether a runtime-suspended GPU is read all the same
    // (--collector.wake-suspended), which wakes it.
    bool wake_suspended;
};

// Port 9739 on the loopback address.
inline constexpr const char *ORVIK_EXPORTER_DEFAULT_LISTEN = "127.0.0.1:9739";
inline constexpr uint32_t ORVIK_EXPORTER_DEFAULT_INTERVAL_MS = 1000;
inline constexpr uint32_t ORVIK_EXPORTER_MIN_INTERVAL_MS = 100;
inline constexpr uint32_t ORVIK_EXPORTER_MAX_INTERVAL_MS = 3600000;
inline constexpr uint64_t ORVIK_EXPORTER_MAX_COUNT = 1000000000;

// ADDRESS:PORT with a numeric IPv4 address (127.0.0.1:9739) or an IPv6
// address in brackets ([::1]:9739), or :PORT for every address, port 0 to
// 65535. On failure the reason
// goes into error as one line without the program's name, and out is left
// as it was.
bool orvik_exporter_parse_listen(const char *text, orvik_exporter_listen *out, char *error, size_t size);

// The whole command line (argv[0] is the program). On failure the reason
// goes into error as one line; the caller prints it and exits with 2.
bool orvik_exporter_parse_options(int argc, char *const *argv, orvik_exporter_options *out, char *error,
                                  size_t size);

// The usage text, several lines.
const char *orvik_exporter_usage();

// Writes a reason into error (at most size bytes), with every control
// character replaced so that it stays one line: the reason quotes what was
// given. Shared by the option and the web configuration parsers.
void orvik_exporter_say(char *error, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
