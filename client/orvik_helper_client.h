// The desktop's client of orvik-monitor-helper: runs the helper as a
// subprocess on the GLib main loop and turns its output into samples.
// GLib/GIO only, no GTK.
#pragma once

#include "orvik_helper_parser.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

struct orvik_helper_client;

// The sample is a temporary of the client, valid only during the call.
typedef void (*orvik_helper_sample_callback)(const orvik_sample *sample, gpointer user_data);
// The text lives in the client and is valid only during the call; the client
// frees itself right after this callback returns.
typedef void (*orvik_helper_finished_callback)(gboolean success, const char *message, gpointer user_data);

// Checks that the installed helper and every directory above it belong to
// root and cannot be changed by others, then starts it. sample_count 0 runs
// the helper continuously, 1 to ORVIK_HELPER_MAX_SAMPLES takes that many
// frames.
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

// Stops the client and drops both callbacks: for an owner that goes away
// before the helper has ended. The client still frees itself at the end.
void orvik_helper_client_abandon(orvik_helper_client *client);

// Internals below: the client record and its steps apart from I/O, for the
// client itself, its tests, fuzz targets and benchmarks.

struct orvik_helper_client {
    GSubprocess *process;
    GInputStream *stream;
    GCancellable *cancellable;
    orvik_helper_parser parser;
    char read_buffer[1024];
    char line[ORVIK_HELPER_LINE_MAX + 1];
    size_t line_length;
    guint watchdog_id;
    guint stop_timer_id;
    // Monotonic microseconds of the start or of the last accepted sample.
    gint64 last_activity;
    uint32_t expected_samples;  // 0: continuous
    uint64_t received_samples;
    int read_done;
    int exited;
    int exited_ok;
    int done_seen;
    int stopping;
    int failed;
    // The recorded error is the output's early end, which the helper's own
    // reason for ending may still replace.
    int ended_early;
    char message[256];
    // The helper's standard error: passed on to ours, its first line kept
    // as the reason a helper that failed gave.
    GInputStream *errors;
    char error_buffer[256];
    char reason[256];
    size_t reason_length;
    int reason_done;
    int errors_done;
    orvik_helper_sample_callback on_sample;
    orvik_helper_finished_callback on_finished;
    gpointer user_data;
};

namespace orvik::helper {

// Trust test of one path of the helper's chain (lstat, no link followed).
gboolean trusted_path(const char *path, gboolean directory, GError **error);

// Runs trusted_path over the directories of chain in order, then over the
// helper file; the first failure ends the checks.
gboolean check_trust(const char *const *chain, size_t chain_length, const char *helper, GError **error);

// Outcome of one byte of helper output.
enum class assembly {
    accept,  // nothing to deliver
    sample,  // a frame was completed into *sample
    reject,  // *text names the failure; the stream must not be fed further
};

// Line assembly of the client without I/O: collects bytes into client->line,
// feeds completed lines to client->parser and keeps the sample count and
// done_seen. Reads expected_samples and stopping; touches no GLib object.
// sample is the temporary that receives a completed frame; it is written
// only when the result is assembly::sample.
assembly assemble_byte(orvik_helper_client *client, unsigned char byte, orvik_sample *sample, const char **text);

}  // namespace orvik::helper
