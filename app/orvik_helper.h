// The desktop application's side of orvik-monitor-helper: the reader of its
// line protocol and the client that runs the helper process on the GLib main
// loop. GLib/GIO only, no GTK.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

#include "orvik_monitor.h"

extern "C" {

// The installed helper. Fixed at build time and never taken from the
// environment: the client refuses anything else in production.
#define ORVIK_HELPER_PATH "/opt/orvik/libexec/orvik-monitor-helper"

enum : size_t {
    // Longest protocol line, without its line feed.
    ORVIK_HELPER_LINE_MAX = 256,
};

enum : unsigned {
    ORVIK_HELPER_PROTOCOL_VERSION = 1,
    // Largest sample count of a counted helper run.
    ORVIK_HELPER_MAX_SAMPLES = 120,
};

// Strict reader of the helper protocol, one line at a time. No I/O, no
// allocation; a new helper run gets a new parser.
struct orvik_helper_parser {
    char pci_address[32];
    orvik_driver driver;
    uint64_t last_sequence;
    // Memory lines accepted in the current frame: 1 vram_total, 2 vram_used,
    // 4 vram_free, 8 vram_visible, 16 vram_percent.
    int32_t seen;
    int32_t header_seen;
    int32_t in_frame;
    int32_t done;
    // Permanent: once set every further line is refused.
    int32_t failed;
    orvik_sample sample;
};

void orvik_helper_parser_init(orvik_helper_parser *parser, const char *pci_address, orvik_driver driver);

// Feeds one line (a trailing line feed is allowed). Returns -1 when the line
// is refused or the parser failed before, 0 when accepted, 1 for a valid END
// (the frame's sample is copied to *out, which is written only then), 2 for a
// valid DONE.
int orvik_helper_parser_feed(orvik_helper_parser *parser, const char *line, orvik_sample *out);

struct orvik_helper_client;

// The sample is a temporary of the client, valid only during the call.
typedef void (*orvik_helper_sample_callback)(const orvik_sample *sample, gpointer user_data);
// The text lives in the client and is valid only during the call; the client
// frees itself right after this callback returns.
typedef void (*orvik_helper_finished_callback)(gboolean success, const char *message, gpointer user_data);

// Checks that ORVIK_HELPER_PATH and every directory above it belong to root
// and cannot be changed by others, then starts it. sample_count 0 runs the
// helper continuously, 1 to ORVIK_HELPER_MAX_SAMPLES takes that many frames.
orvik_helper_client *orvik_helper_client_start_production(const char *pci_address, orvik_driver driver,
                                                          unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error);

// Starts the given helper program without trust checks.
orvik_helper_client *orvik_helper_client_start(const char *helper_path, const char *pci_address,
                                               orvik_driver driver, unsigned sample_count,
                                               orvik_helper_sample_callback on_sample,
                                               orvik_helper_finished_callback on_finished, gpointer user_data,
                                               GError **error);

// The trust checks of the production start alone; starts nothing.
gboolean orvik_helper_production_available(GError **error);

// Asks a running client to stop: SIGTERM now, a forced kill after 2000 ms.
// The end is reported through on_finished. Ignored for null or a client that
// is already stopping.
void orvik_helper_client_stop(orvik_helper_client *client);

}  // extern "C"
