// Runs orvik-monitor-helper as a subprocess on the GLib main loop and turns
// its output into samples. Every step arrives as a main-loop callback; the
// client record is the single owner of the subprocess, the stream and the
// cancellable, and frees itself once the output has ended and the process
// has been reaped.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "orvik_helper_client.h"
#include "orvik_install_paths.h"
#include "orvik_process.h"
#include "orvik_util.h"

namespace {

constexpr gsize READ_SIZE = sizeof orvik_helper_client::read_buffer;
constexpr guint WATCHDOG_INTERVAL_MS = 250;
// A frame is due every 500 ms; six missed frames mean the helper hangs.
constexpr gint64 WATCHDOG_LIMIT_US = 3000000;
constexpr guint FORCED_STOP_MS = 2000;

// pkcheck runs of authorised starts not yet reaped, across all clients.
unsigned pending_authorizations;

void set_message(orvik_helper_client *client, const char *text)
{
    g_strlcpy(client->message, text, sizeof client->message);
}

gboolean force_stop(gpointer data);

void begin_stop(orvik_helper_client *client)
{
    g_clear_handle_id(&client->watchdog_id, g_source_remove);
    // A pkcheck still asking about a helper that is being stopped (its
    // agent's dialog included) has nothing left to decide.
    if (client->authorizing)
        g_subprocess_force_exit(client->authorization);
    if (!client->exited)
        g_subprocess_send_signal(client->process, SIGTERM);
    client->stop_timer_id = g_timeout_add(FORCED_STOP_MS, force_stop, client);
}

// The first error decides the result text: a later one, the forced stop
// included, does not replace it. An error after orvik_helper_client_stop
// replaces "Monitoring stopped", which is no error.
void fail(orvik_helper_client *client, orvik_helper_failure kind, const char *text)
{
    if (client->failed)
        return;
    client->failed = 1;
    client->failure = kind;
    set_message(client, text ? text : orvik_helper_failure_text(kind));
    if (client->stopping)
        return;
    client->stopping = 1;
    begin_stop(client);
}

gboolean force_stop(gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    client->stop_timer_id = 0;
    fail(client, orvik_helper_failure::stop_timeout, nullptr);
    if (!client->exited)
        g_subprocess_force_exit(client->process);
    // A helper that keeps its output open must not keep the client alive.
    g_cancellable_cancel(client->cancellable);
    return G_SOURCE_REMOVE;
}

gboolean watchdog_tick(gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    // The helper writes nothing while it waits for polkit's answer about
    // it, which may take a user as long as typing a password does.
    if (client->authorizing)
        client->last_activity = g_get_monotonic_time();
    if (g_get_monotonic_time() - client->last_activity <= WATCHDOG_LIMIT_US)
        return G_SOURCE_CONTINUE;
    client->watchdog_id = 0;
    fail(client, orvik_helper_failure::timeout, nullptr);
    return G_SOURCE_REMOVE;
}

// The helper's own first line on standard error, matched once here
// against the texts it shares with us: its kind, or ended.
orvik_helper_failure kind_of_reason(const char *reason)
{
    if (strcmp(reason, ORVIK_HELPER_TEXT_NOT_AUTHORIZED) == 0)
        return orvik_helper_failure::not_authorized;
    if (strcmp(reason, ORVIK_HELPER_TEXT_NO_AUTHORITY) == 0)
        return orvik_helper_failure::no_authority;
    if (strcmp(reason, ORVIK_HELPER_TEXT_IDENTITY_REFUSED) == 0)
        return orvik_helper_failure::identity_refused;
    return orvik_helper_failure::ended;
}

void finish(orvik_helper_client *client)
{
    // A helper that failed on its own says why on standard error. A fault
    // the client saw in its output (protocol, silence) stays that kind.
    if (!client->exited_ok && client->reason[0]) {
        set_message(client, client->reason);
        const orvik_helper_failure kind = kind_of_reason(client->reason);
        if (kind != orvik_helper_failure::ended || !client->failed ||
            client->failure == orvik_helper_failure::none)
            client->failure = kind;
    }
    g_clear_handle_id(&client->watchdog_id, g_source_remove);
    g_clear_handle_id(&client->stop_timer_id, g_source_remove);
    gboolean success = !client->failed && client->exited_ok && client->done_seen &&
                       (client->stopping || client->expected_samples == 0 ||
                        client->received_samples == client->expected_samples);
    if (!client->message[0])
        set_message(client, success ? "Monitoring completed" : "Monitoring incomplete");
    if (!success && client->failure == orvik_helper_failure::none && !client->stopping)
        client->failure = orvik_helper_failure::ended;
    if (success)
        client->failure = orvik_helper_failure::none;
    if (client->on_finished)
        client->on_finished(success, client->failure, client->message, client->user_data);
    g_clear_object(&client->release);
    g_clear_object(&client->authorization);
    g_clear_object(&client->cancellable);
    g_clear_object(&client->errors);
    g_clear_object(&client->stream);
    g_clear_object(&client->process);
    g_free(client);
}

bool all_ended(const orvik_helper_client *client)
{
    return client->read_done && client->exited && client->errors_done && !client->authorizing;
}

void reading_ended(orvik_helper_client *client)
{
    client->read_done = 1;
    if (all_ended(client))
        finish(client);
}

void errors_read(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0) {
        client->errors_done = 1;
        if (all_ended(client))
            finish(client);
        return;
    }
    // Beside our own messages, as before the helper's went there directly.
    fwrite(client->error_buffer, 1, static_cast<size_t>(n), stderr);
    for (gssize i = 0; i < n && !client->reason_done; ++i) {
        const char c = client->error_buffer[i];
        if (c == '\n')
            client->reason_done = client->reason_length > 0;
        else if (client->reason_length + 1 < sizeof client->reason && static_cast<unsigned char>(c) >= 0x20 &&
                 static_cast<unsigned char>(c) < 0x7f)
            client->reason[client->reason_length++] = c;
    }
    g_input_stream_read_async(client->errors, client->error_buffer, sizeof client->error_buffer, G_PRIORITY_DEFAULT,
                              client->cancellable, errors_read, client);
}

void read_finished(GObject *source, GAsyncResult *result, gpointer data);

void next_read(orvik_helper_client *client)
{
    g_input_stream_read_async(client->stream, client->read_buffer, READ_SIZE, G_PRIORITY_DEFAULT,
                              client->cancellable, read_finished, client);
}

// Returns false when the byte is rejected and the client has failed.
bool process_byte(orvik_helper_client *client, unsigned char byte)
{
    orvik_sample sample;
    const char *text = nullptr;
    switch (orvik::helper::assemble_byte(client, byte, &sample, &text)) {
    case orvik::helper::assembly::accept:
        return true;
    case orvik::helper::assembly::sample: {
        gint64 now = g_get_monotonic_time();
        client->last_activity = now;
        sample.timestamp_ns = static_cast<uint64_t>(now) * 1000u;
        if (!client->stopping && client->on_sample)
            client->on_sample(&sample, client->user_data);
        return true;
    }
    case orvik::helper::assembly::reject:
        break;
    }
    fail(client, orvik_helper_failure::protocol, text);
    return false;
}

void read_finished(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    GError *error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        if (!client->failed)
            fail(client, orvik_helper_failure::ended, error && error->message ? error->message : "Read error");
        g_clear_error(&error);
        reading_ended(client);
        return;
    }
    if (client->failed) {
        // Drain the output after an error so that the helper never blocks
        // on a full pipe while it is being stopped.
        if (n == 0)
            reading_ended(client);
        else
            next_read(client);
        return;
    }
    if (n == 0) {
        // A helper stopped before it was let go ends without a word: that
        // is the stop, not a fault.
        const bool stopped_waiting = client->stopping && !client->released;
        if ((client->line_length != 0 || !client->done_seen) && !stopped_waiting) {
            fail(client, orvik_helper_failure::ended, "Unexpected end of stream");
            // The helper's exit may still name the reason (see process_exited).
            client->ended_early = 1;
        }
        reading_ended(client);
        return;
    }
    for (gssize i = 0; i < n; ++i)
        if (!process_byte(client, static_cast<unsigned char>(client->read_buffer[i])))
            break;
    next_read(client);
}

// The helper's own reasons for ending, before its header or while it
// streams: the exit statuses of its authorization check, whose lines it
// wrote on standard error.
orvik_helper_failure exit_reason(GSubprocess *process)
{
    if (!g_subprocess_get_if_exited(process))
        return orvik_helper_failure::none;
    switch (g_subprocess_get_exit_status(process)) {
    case ORVIK_HELPER_EXIT_NOT_AUTHORIZED:
        return orvik_helper_failure::not_authorized;
    case ORVIK_HELPER_EXIT_NO_AUTHORITY:
        return orvik_helper_failure::no_authority;
    default:
        return orvik_helper_failure::none;
    }
}

void process_exited(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    GError *error = nullptr;
    gboolean waited = g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error);
    client->exited = 1;
    // The helper went before polkit answered about it: nothing to decide.
    if (client->authorizing)
        g_subprocess_force_exit(client->authorization);
    if (waited && g_subprocess_get_successful(G_SUBPROCESS(source))) {
        client->exited_ok = 1;
    } else {
        client->exited_ok = 0;
        const orvik_helper_failure reason = waited ? exit_reason(G_SUBPROCESS(source)) : orvik_helper_failure::none;
        if (reason != orvik_helper_failure::none && client->ended_early && client->failed) {
            // The end of the output and the exit are one event, the helper
            // refusing before its header or after polkit's answer changed:
            // its own reason says more.
            client->failure = reason;
            set_message(client, orvik_helper_failure_text(reason));
        } else if (!client->failed && !(client->stopping && !client->released)) {
            if (reason != orvik_helper_failure::none)
                fail(client, reason, nullptr);
            else
                fail(client, orvik_helper_failure::ended,
                     error && error->message ? error->message : "Helper exited unsuccessfully");
        }
    }
    g_clear_error(&error);
    if (all_ended(client))
        finish(client);
}

// Lets the waiting helper go on to its own check: the one byte, then the
// pipe's end. Without the byte (let_go false) the pipe only ends.
void release_helper(orvik_helper_client *client, bool let_go)
{
    if (!client->release)
        return;
    if (let_go) {
        client->released = 1;
        // A helper that ended a moment ago (its exit not yet seen here)
        // has closed the pipe, and the write raises SIGPIPE, which GLib
        // before 2.82 leaves to end the program: blocked for this thread,
        // and taken before it is unblocked again.
        sigset_t pipe_signal, previous;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
        gsize written = 0;
        // One byte into an empty pipe: never blocks.
        g_output_stream_write_all(client->release, "g", 1, &written, nullptr, nullptr);
        const timespec none = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) > 0)
            continue;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    g_output_stream_close(client->release, nullptr, nullptr);
    g_clear_object(&client->release);
}

}  // namespace

namespace orvik::helper {

orvik_helper_failure pkcheck_failure(int status, const char *errors)
{
    // polkit's own words for an action it does not know, whatever the
    // status pkcheck gives it.
    if (errors && strstr(errors, "is not registered"))
        return orvik_helper_failure::action_missing;
    // pkcheck's answers (its manual page): 1 not authorised, 2 an
    // authentication that nobody can be asked for (no agent), 3 dismissed;
    // anything else, or an end by a signal, means polkit could not be
    // asked.
    switch (status) {
    case 0:
        return orvik_helper_failure::none;
    case 1:
        return orvik_helper_failure::not_authorized;
    case 2:
        return orvik_helper_failure::no_agent;
    case 3:
        return orvik_helper_failure::dismissed;
    default:
        return orvik_helper_failure::no_authority;
    }
}

}  // namespace orvik::helper

namespace {

void authorization_finished(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    GSubprocess *process = G_SUBPROCESS(source);
    g_autofree char *errors = nullptr;
    const gboolean waited = g_subprocess_communicate_utf8_finish(process, result, nullptr, &errors, nullptr);
    // pkcheck's own diagnostics go where they went before they were read.
    if (errors && *errors)
        g_printerr("%s", errors);
    const bool exited = waited && g_subprocess_get_if_exited(process);
    const int status = exited ? g_subprocess_get_exit_status(process) : -1;
    client->authorizing = 0;
    --pending_authorizations;
    client->last_activity = g_get_monotonic_time();
    if (status == 0 && !client->stopping && !client->exited) {
        release_helper(client, true);
        if (client->on_released)
            client->on_released(client->user_data);
    } else {
        if (!client->stopping) {
            const orvik_helper_failure kind =
                status == 0 ? orvik_helper_failure::ended : orvik::helper::pkcheck_failure(status, errors);
            if (errors)
                g_strchomp(errors);
            fail(client, kind, errors && *errors ? errors : nullptr);
        }
        release_helper(client, false);
    }
    if (all_ended(client))
        finish(client);
}

// Asks polkit about the helper's own process; false (with error set) when
// no pkcheck could be started for it.
bool ask_about_helper(orvik_helper_client *client, const char *pkcheck_path, GError **error)
{
    const char *identifier = g_subprocess_get_identifier(client->process);
    uint64_t pid = 0;
    char subject[128];
    // Read at once after the start, while the helper waits at its pipe:
    // it does not end on its own before it is let go, and its own check
    // decides in any case.
    if (!identifier || !orvik_parse_decimal(identifier, INT32_MAX, &pid) ||
        !orvik_process_subject(static_cast<pid_t>(pid), getuid(), subject, sizeof subject)) {
        g_set_error_literal(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::no_authority),
                            "Cannot determine the helper's Polkit subject");
        return false;
    }
    // By absolute path and argument vector, never through a shell; its
    // standard streams are ours.
    const char *const argv[] = {pkcheck_path, "--action-id", ORVIK_MONITOR_ACTION, "--process", subject,
                                "--allow-user-interaction", nullptr};
    // Its standard error is read for polkit's words on an unknown action
    // and passed on to ours.
    GError *spawn_error = nullptr;
    client->authorization = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, &spawn_error);
    if (!client->authorization) {
        // No pkcheck to run: polkit cannot be asked.
        g_set_error_literal(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::no_authority),
                            spawn_error && spawn_error->message ? spawn_error->message : "Cannot start pkcheck");
        g_clear_error(&spawn_error);
        return false;
    }
    client->authorizing = 1;
    ++pending_authorizations;
    g_subprocess_communicate_utf8_async(client->authorization, nullptr, nullptr, authorization_finished, client);
    return true;
}

}  // namespace

namespace orvik::helper {

gboolean trusted_path(const char *path, gboolean directory, GError **error)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        g_set_error_literal(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::path_missing), path);
        return FALSE;
    }
    bool trusted = st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (directory)
        trusted = trusted && S_ISDIR(st.st_mode);
    else
        trusted = trusted && S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)) == 0 &&
                  (st.st_mode & S_IXUSR) != 0;
    if (!trusted || access(path, X_OK) != 0) {
        g_set_error_literal(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::path_untrusted), path);
        return FALSE;
    }
    return TRUE;
}

gboolean check_trust(const char *const *chain, size_t chain_length, const char *helper, GError **error)
{
    for (size_t i = 0; i < chain_length; ++i)
        if (!trusted_path(chain[i], TRUE, error))
            return FALSE;
    return trusted_path(helper, FALSE, error);
}

assembly assemble_byte(orvik_helper_client *client, unsigned char byte, orvik_sample *sample, const char **text)
{
    if (byte == '\n') {
        client->line[client->line_length] = '\0';
        int result = orvik_helper_parser_feed(&client->parser, client->line, sample);
        client->line_length = 0;
        switch (result) {
        case 1:
            ++client->received_samples;
            if (client->expected_samples != 0 && client->received_samples > client->expected_samples) {
                *text = "Unexpected sample count";
                return assembly::reject;
            }
            return assembly::sample;
        case 2:
            client->done_seen = 1;
            if (client->stopping || client->expected_samples == 0 ||
                client->received_samples == client->expected_samples)
                return assembly::accept;
            *text = "Incomplete sample count";
            return assembly::reject;
        case 0:
            return assembly::accept;
        default:
            *text = "Invalid helper protocol";
            return assembly::reject;
        }
    }
    if (byte < 0x20 || byte > 0x7E) {
        *text = "Invalid protocol character";
        return assembly::reject;
    }
    if (client->line_length >= ORVIK_HELPER_LINE_MAX) {
        *text = "Protocol line too long";
        return assembly::reject;
    }
    client->line[client->line_length++] = static_cast<char>(byte);
    return assembly::accept;
}

}  // namespace orvik::helper

namespace {

orvik_helper_client *start_helper(const char *pkcheck_path, const char *helper_path, const char *pci_address,
                                  orvik_driver driver, unsigned sample_count, orvik_helper_sample_callback on_sample,
                                  orvik_helper_finished_callback on_finished, gpointer user_data, GError **error)
{
    if (pkcheck_path && !g_path_is_absolute(pkcheck_path)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Invalid pkcheck path");
        return nullptr;
    }
    if (!helper_path || !g_path_is_absolute(helper_path) || !pci_address || !orvik::pci_address_valid(pci_address) ||
        sample_count > ORVIK_HELPER_MAX_SAMPLES || (driver != ORVIK_DRIVER_I915 && driver != ORVIK_DRIVER_XE)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Invalid helper arguments");
        return nullptr;
    }

    char count[16];
    const char *argv[6] = {helper_path, "--pci", pci_address, nullptr, nullptr, nullptr};
    if (sample_count != 0) {
        g_snprintf(count, sizeof count, "%u", sample_count);
        argv[3] = "--samples";
        argv[4] = count;
    } else {
        argv[3] = "--continuous";
    }

    // Nothing of the desktop session reaches the helper: a fixed C locale,
    // a fixed search path, "/" as working directory. Its standard error is
    // passed on to ours, and its first line kept as the reason it failed.
    static const char *const environment[] = {"LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin", nullptr};
    GSubprocessLauncher *launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar **>(environment));
    g_subprocess_launcher_set_cwd(launcher, "/");
    GSubprocess *process = g_subprocess_launcher_spawnv(launcher, argv, error);
    g_object_unref(launcher);
    if (!process)
        return nullptr;

    auto *client = g_new0(orvik_helper_client, 1);
    client->process = process;
    client->stream = G_INPUT_STREAM(g_object_ref(g_subprocess_get_stdout_pipe(process)));
    client->errors = G_INPUT_STREAM(g_object_ref(g_subprocess_get_stderr_pipe(process)));
    client->release = G_OUTPUT_STREAM(g_object_ref(g_subprocess_get_stdin_pipe(process)));
    client->cancellable = g_cancellable_new();
    client->expected_samples = sample_count;
    client->on_sample = on_sample;
    client->on_finished = on_finished;
    client->user_data = user_data;
    client->last_activity = g_get_monotonic_time();
    orvik_helper_parser_init(&client->parser, pci_address, driver);

    if (!pkcheck_path) {
        release_helper(client, true);
    } else if (!ask_about_helper(client, pkcheck_path, error)) {
        // Nothing asked, nothing let go: the helper ends before it reads.
        release_helper(client, false);
        g_subprocess_force_exit(process);
        g_subprocess_wait(process, nullptr, nullptr);
        g_clear_object(&client->cancellable);
        g_clear_object(&client->errors);
        g_clear_object(&client->stream);
        g_clear_object(&client->process);
        g_free(client);
        return nullptr;
    }

    client->watchdog_id = g_timeout_add(WATCHDOG_INTERVAL_MS, watchdog_tick, client);
    g_subprocess_wait_async(process, nullptr, process_exited, client);
    next_read(client);
    g_input_stream_read_async(client->errors, client->error_buffer, sizeof client->error_buffer, G_PRIORITY_DEFAULT,
                              client->cancellable, errors_read, client);
    return client;
}

}  // namespace

orvik_helper_client *orvik_helper_client_start(const char *helper_path, const char *pci_address,
                                               orvik_driver driver, unsigned sample_count,
                                               orvik_helper_sample_callback on_sample,
                                               orvik_helper_finished_callback on_finished, gpointer user_data,
                                               GError **error)
{
    return start_helper(nullptr, helper_path, pci_address, driver, sample_count, on_sample, on_finished, user_data,
                        error);
}

orvik_helper_client *orvik_helper_client_start_authorized(const char *pkcheck_path, const char *helper_path,
                                                          const char *pci_address, orvik_driver driver,
                                                          unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error)
{
    if (!pkcheck_path) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Invalid pkcheck path");
        return nullptr;
    }
    return start_helper(pkcheck_path, helper_path, pci_address, driver, sample_count, on_sample, on_finished,
                        user_data, error);
}

gboolean orvik_helper_production_available(GError **error)
{
    // Every directory from "/" down to the helper must belong to root and be
    // writable by nobody else, or another user could replace the helper that
    // runs with CAP_PERFMON.
    orvik_directory_chain chain;
    if (!orvik_libexec_chain(&chain)) {
        g_set_error_literal(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::invalid_directory),
                            orvik_helper_failure_text(orvik_helper_failure::invalid_directory));
        return FALSE;
    }
    return orvik::helper::check_trust(chain.paths, chain.count, orvik_program_path(orvik_program::monitor_helper),
                                      error);
}

orvik_helper_client *orvik_helper_client_start_production(const char *pkcheck_path, const char *pci_address,
                                                          orvik_driver driver, unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error)
{
    if (!orvik_helper_production_available(error))
        return nullptr;
    return orvik_helper_client_start_authorized(pkcheck_path, orvik_program_path(orvik_program::monitor_helper),
                                                pci_address, driver, sample_count, on_sample, on_finished, user_data,
                                                error);
}

void orvik_helper_client_on_released(orvik_helper_client *client, orvik_helper_released_callback on_released)
{
    if (client)
        client->on_released = on_released;
}

unsigned orvik_helper_client_pending_authorizations(void)
{
    return pending_authorizations;
}

G_DEFINE_QUARK(orvik-helper-error-quark, orvik_helper_error)

const char *orvik_helper_failure_text(orvik_helper_failure failure)
{
    using kind = orvik_helper_failure;
    switch (failure) {
    case kind::none:
        return "Monitoring completed";
    case kind::path_missing:
        return "Helper path unavailable";
    case kind::path_untrusted:
        return "Untrusted helper path";
    case kind::invalid_directory:
        return "Invalid helper directory";
    case kind::not_authorized:
        return ORVIK_HELPER_TEXT_NOT_AUTHORIZED;
    case kind::dismissed:
        return "Authorization dismissed";
    case kind::no_agent:
        return "No authentication agent";
    case kind::action_missing:
        return "Polkit action not registered";
    case kind::no_authority:
        return ORVIK_HELPER_TEXT_NO_AUTHORITY;
    case kind::identity_refused:
        return ORVIK_HELPER_TEXT_IDENTITY_REFUSED;
    case kind::timeout:
        return "Monitoring timeout";
    case kind::stop_timeout:
        return "Helper stop timeout";
    case kind::protocol:
        return "Invalid helper protocol";
    case kind::ended:
        break;
    }
    return "Helper exited unsuccessfully";
}

void orvik_helper_client_stop(orvik_helper_client *client)
{
    if (!client || client->stopping)
        return;
    client->stopping = 1;
    set_message(client, "Monitoring stopped");
    begin_stop(client);
}

void orvik_helper_client_abandon(orvik_helper_client *client)
{
    if (!client)
        return;
    client->on_sample = nullptr;
    client->on_finished = nullptr;
    client->user_data = nullptr;
    orvik_helper_client_stop(client);
}
