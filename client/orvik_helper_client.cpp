// Runs orvik-monitor-helper as a subprocess on the GLib main loop and turns
// its output into samples. Every step arrives as a main-loop callback; the
// client record is the single owner of the subprocess, the stream and the
// cancellable, and frees itself once the output has ended and the process
// has been reaped.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "orvik_helper_client.h"
#include "orvik_install_paths.h"
#include "orvik_util.h"

namespace {

constexpr gsize READ_SIZE = sizeof orvik_helper_client::read_buffer;
constexpr guint WATCHDOG_INTERVAL_MS = 250;
// A frame is due every 500 ms; six missed frames mean the helper hangs.
constexpr gint64 WATCHDOG_LIMIT_US = 3000000;
constexpr guint FORCED_STOP_MS = 2000;

void set_message(orvik_helper_client *client, const char *text)
{
    g_strlcpy(client->message, text, sizeof client->message);
}

gboolean force_stop(gpointer data);

void begin_stop(orvik_helper_client *client)
{
    g_clear_handle_id(&client->watchdog_id, g_source_remove);
    if (!client->exited)
        g_subprocess_send_signal(client->process, SIGTERM);
    client->stop_timer_id = g_timeout_add(FORCED_STOP_MS, force_stop, client);
}

// The first error decides the result text: a later one, the forced stop
// included, does not replace it. An error after orvik_helper_client_stop
// replaces "Monitoring stopped", which is no error.
void fail(orvik_helper_client *client, const char *text)
{
    if (client->failed)
        return;
    client->failed = 1;
    set_message(client, text);
    if (client->stopping)
        return;
    client->stopping = 1;
    begin_stop(client);
}

gboolean force_stop(gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    client->stop_timer_id = 0;
    fail(client, "Helper stop timeout");
    if (!client->exited)
        g_subprocess_force_exit(client->process);
    // A helper that keeps its output open must not keep the client alive.
    g_cancellable_cancel(client->cancellable);
    return G_SOURCE_REMOVE;
}

gboolean watchdog_tick(gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    if (g_get_monotonic_time() - client->last_activity <= WATCHDOG_LIMIT_US)
        return G_SOURCE_CONTINUE;
    client->watchdog_id = 0;
    fail(client, "Monitoring timeout");
    return G_SOURCE_REMOVE;
}

void finish(orvik_helper_client *client)
{
    // A helper that failed on its own says why on standard error.
    if (!client->exited_ok && client->reason[0])
        set_message(client, client->reason);
    g_clear_handle_id(&client->watchdog_id, g_source_remove);
    g_clear_handle_id(&client->stop_timer_id, g_source_remove);
    gboolean success = !client->failed && client->exited_ok && client->done_seen &&
                       (client->stopping || client->expected_samples == 0 ||
                        client->received_samples == client->expected_samples);
    if (!client->message[0])
        set_message(client, success ? "Monitoring completed" : "Monitoring incomplete");
    if (client->on_finished)
        client->on_finished(success, client->message, client->user_data);
    g_clear_object(&client->cancellable);
    g_clear_object(&client->errors);
    g_clear_object(&client->stream);
    g_clear_object(&client->process);
    g_free(client);
}

bool all_ended(const orvik_helper_client *client)
{
    return client->read_done && client->exited && client->errors_done;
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
    fail(client, text);
    return false;
}

void read_finished(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    GError *error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        if (!client->failed)
            fail(client, error && error->message ? error->message : "Read error");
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
        if (client->line_length != 0 || !client->done_seen) {
            fail(client, "Unexpected end of stream");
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
const char *exit_reason(GSubprocess *process)
{
    if (!g_subprocess_get_if_exited(process))
        return nullptr;
    switch (g_subprocess_get_exit_status(process)) {
    case ORVIK_HELPER_EXIT_NOT_AUTHORIZED:
        return ORVIK_HELPER_TEXT_NOT_AUTHORIZED;
    case ORVIK_HELPER_EXIT_NO_AUTHORITY:
        return ORVIK_HELPER_TEXT_NO_AUTHORITY;
    default:
        return nullptr;
    }
}

void process_exited(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *client = static_cast<orvik_helper_client *>(data);
    GError *error = nullptr;
    gboolean waited = g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error);
    client->exited = 1;
    if (waited && g_subprocess_get_successful(G_SUBPROCESS(source))) {
        client->exited_ok = 1;
    } else {
        client->exited_ok = 0;
        const char *reason = waited ? exit_reason(G_SUBPROCESS(source)) : nullptr;
        if (reason && client->ended_early && client->failed) {
            // The end of the output and the exit are one event, the helper
            // refusing before its header or after polkit's answer changed:
            // its own reason says more.
            set_message(client, reason);
        } else if (!client->failed) {
            fail(client, reason                        ? reason
                         : error && error->message ? error->message
                                                    : "Helper exited unsuccessfully");
        }
    }
    g_clear_error(&error);
    if (all_ended(client))
        finish(client);
}

}  // namespace

namespace orvik::helper {

gboolean trusted_path(const char *path, gboolean directory, GError **error)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        int saved = errno;
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(saved), "Helper path unavailable: %s", path);
        return FALSE;
    }
    bool trusted = st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (directory)
        trusted = trusted && S_ISDIR(st.st_mode);
    else
        trusted = trusted && S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)) == 0 &&
                  (st.st_mode & S_IXUSR) != 0;
    if (!trusted || access(path, X_OK) != 0) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Untrusted helper path: %s", path);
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

orvik_helper_client *orvik_helper_client_start(const char *helper_path, const char *pci_address,
                                               orvik_driver driver, unsigned sample_count,
                                               orvik_helper_sample_callback on_sample,
                                               orvik_helper_finished_callback on_finished, gpointer user_data,
                                               GError **error)
{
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
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                G_SUBPROCESS_FLAGS_STDERR_PIPE));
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
    client->cancellable = g_cancellable_new();
    client->expected_samples = sample_count;
    client->on_sample = on_sample;
    client->on_finished = on_finished;
    client->user_data = user_data;
    client->last_activity = g_get_monotonic_time();
    orvik_helper_parser_init(&client->parser, pci_address, driver);

    client->watchdog_id = g_timeout_add(WATCHDOG_INTERVAL_MS, watchdog_tick, client);
    g_subprocess_wait_async(process, nullptr, process_exited, client);
    next_read(client);
    g_input_stream_read_async(client->errors, client->error_buffer, sizeof client->error_buffer, G_PRIORITY_DEFAULT,
                              client->cancellable, errors_read, client);
    return client;
}

gboolean orvik_helper_production_available(GError **error)
{
    // Every directory from "/" down to the helper must belong to root and be
    // writable by nobody else, or another user could replace the helper that
    // runs with CAP_PERFMON.
    orvik_directory_chain chain;
    if (!orvik_libexec_chain(&chain)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Invalid helper directory");
        return FALSE;
    }
    return orvik::helper::check_trust(chain.paths, chain.count, orvik_program_path(orvik_program::monitor_helper),
                                      error);
}

orvik_helper_client *orvik_helper_client_start_production(const char *pci_address, orvik_driver driver,
                                                          unsigned sample_count,
                                                          orvik_helper_sample_callback on_sample,
                                                          orvik_helper_finished_callback on_finished,
                                                          gpointer user_data, GError **error)
{
    if (!orvik_helper_production_available(error))
        return nullptr;
    return orvik_helper_client_start(orvik_program_path(orvik_program::monitor_helper), pci_address, driver, sample_count, on_sample, on_finished,
                                     user_data, error);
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
