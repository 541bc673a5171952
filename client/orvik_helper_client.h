// The desktop's client of orvik-monitor-helper: runs the helper as a
// subprocess on the GLib main loop and turns its output into samples.
// GLib/GIO only, no GTK.
#pragma once

#include "orvik_helper_parser.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

struct orvik_helper_client;

// Why a helper did not start or ended: the kind travels as a code, so that
// rewording a text never changes what the window makes of it. The English
// texts (orvik_helper_failure_text) are for logs and details only.
enum class orvik_helper_failure : int {
    none = 0,           // completed, or stopped when asked
    path_missing,       // a path of the helper's chain is missing (details: that path)
    path_untrusted,     // a path of the chain is not root's alone (details: that path)
    invalid_directory,  // the build names no absolute directory for the helper
    not_authorized,     // polkit said no: pkcheck's 1, or the helper's own check
    dismissed,          // the user dismissed the agent's question (pkcheck's 3)
    no_agent,           // nobody to ask for the password (pkcheck's 2)
    action_missing,     // the polkit action is not registered
    no_authority,       // polkit could not be asked
    identity_refused,   // the helper refuses root and changed identities
    timeout,            // the helper fell silent
    stop_timeout,       // the helper did not end when asked
    protocol,           // its output broke the protocol (details: how)
    ended,              // any other end (details: the helper's own words where it gave some)
};

// The English text of a kind, for logs and details.
const char *orvik_helper_failure_text(orvik_helper_failure failure);

// The domain of the start errors that have a kind: the code is an
// orvik_helper_failure, the message its details (the path concerned for
// the path kinds). Other start errors keep GLib's domains.
#define ORVIK_HELPER_ERROR (orvik_helper_error_quark())
GQuark orvik_helper_error_quark(void);

// The sample is a temporary of the client, valid only during the call.
typedef void (*orvik_helper_sample_callback)(const orvik_sample *sample, gpointer user_data);
// The text lives in the client and is valid only during the call; the client
// frees itself right after this callback returns. `failure` is none for
// success and for a stop that was asked for; `message` the English words
// (the helper's own where it gave some).
typedef void (*orvik_helper_finished_callback)(gboolean success, orvik_helper_failure failure, const char *message,
                                               gpointer user_data);
// polkit granted and the helper was let go (authorised starts only).
typedef void (*orvik_helper_released_callback)(gpointer user_data);

// Checks that the installed helper and every directory above it belong to
// root and cannot be changed by others, then starts it authorised for
// itself through pkcheck_path (orvik_helper_client_start_authorized).
// sample_count 0 runs the helper continuously, 1 to
// ORVIK_HELPER_MAX_SAMPLES takes that many frames.
orvik_helper_client *orvik_helper_client_start_production(const char *pkcheck_path, const char *pci_address,
                                                          orvik_driver driver,
                                                          unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error);

// Starts the given helper program without trust checks and lets it go on
// at once (for test builds: no polkit is asked on the helper's behalf).
orvik_helper_client *orvik_helper_client_start(const char *helper_path, const char *pci_address,
                                               orvik_driver driver, unsigned sample_count,
                                               orvik_helper_sample_callback on_sample,
                                               orvik_helper_finished_callback on_finished, gpointer user_data,
                                               GError **error);

// Starts the given helper program without trust checks, waiting at its
// standard input (a pipe), and asks polkit through pkcheck_path (an
// absolute path), with user interaction, about the helper's own process
// ("PID,START,UID"); only when polkit grants does the helper get the byte
// that lets it go on to its own check, which then finds the answer kept
// for its own process (auth_admin_keep). This is the one question a user
// is asked. A refusal ends the helper with the kind of pkcheck's answer
// (not_authorized, dismissed, no_agent, action_missing, no_authority), its
// words as the message. The watchdog waits while polkit (and the user at
// its agent) answers.
orvik_helper_client *orvik_helper_client_start_authorized(const char *pkcheck_path, const char *helper_path,
                                                          const char *pci_address, orvik_driver driver,
                                                          unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error);
// The trust checks of the production start alone; starts nothing.
gboolean orvik_helper_production_available(GError **error);

// Hears the grant of an authorised start (null: nobody), with the
// client's user_data. Set right after the start: the answer comes from the
// main loop.
void orvik_helper_client_on_released(orvik_helper_client *client, orvik_helper_released_callback on_released);

// pkcheck runs of authorised starts not yet reaped, across all clients
// (those of abandoned ones too): the program waits for them before it ends.
unsigned orvik_helper_client_pending_authorizations(void);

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
    orvik_helper_failure failure;
    char message[256];
    // The helper's standard error: passed on to ours, its first line kept
    // as the reason a helper that failed gave.
    GInputStream *errors;
    char error_buffer[256];
    char reason[256];
    size_t reason_length;
    int reason_done;
    int errors_done;
    // The helper's standard input until it is let go, and the pkcheck run
    // that asks polkit about the helper meanwhile (authorizing while it
    // runs; the client ends only after it has been reaped).
    GOutputStream *release;
    GSubprocess *authorization;
    int authorizing;
    int released;
    orvik_helper_released_callback on_released;
    orvik_helper_sample_callback on_sample;
    orvik_helper_finished_callback on_finished;
    gpointer user_data;
};

namespace orvik::helper {

// Trust test of one path of the helper's chain (lstat, no link followed).
gboolean trusted_path(const char *path, gboolean directory, GError **error);

// Failures of trusted_path and check_trust are ORVIK_HELPER_ERROR
// path_missing or path_untrusted, their message the path.
//
// Runs trusted_path over the directories of chain in order, then over the
// helper file; the first failure ends the checks.
gboolean check_trust(const char *const *chain, size_t chain_length, const char *helper, GError **error);

// The kind of a pkcheck answer with user interaction: its exit status (-1
// when it did not exit) and what it wrote on standard error; none for a
// grant.
orvik_helper_failure pkcheck_failure(int status, const char *errors);

// Outcome of one byte of helper output.
enum class assembly {
    accept,  // nothing to deliver
    sample,  // a frame was completed into *sample
    reject,  // *text names the failure (a protocol kind); the stream must not be fed further
};

// Line assembly of the client without I/O: collects bytes into client->line,
// feeds completed lines to client->parser and keeps the sample count and
// done_seen. Reads expected_samples and stopping; touches no GLib object.
// sample is the temporary that receives a completed frame; it is written
// only when the result is assembly::sample.
assembly assemble_byte(orvik_helper_client *client, unsigned char byte, orvik_sample *sample, const char **text);

}  // namespace orvik::helper
