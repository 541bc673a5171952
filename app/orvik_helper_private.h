// Internals of the helper parser and client, shared with their tests, fuzz
// targets and benchmarks. Not for the rest of the application.
#pragma once

#include "orvik_helper.h"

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
    char message[256];
    orvik_helper_sample_callback on_sample;
    orvik_helper_finished_callback on_finished;
    gpointer user_data;
};

namespace orvik::helper {

// A percentage from 0 to 100 in plain decimal notation ("25", "25.500000"),
// independent of the locale. text must be non-null.
int parse_percent(const char *text, double *out);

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
