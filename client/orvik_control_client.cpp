// Runs orvik-control-service through pkexec for one request and maps its
// exit status and output to an orvik_client_status. The service's answer is
// its exit status plus the exact texts on both output streams; nothing is
// ever written to it. Every outcome, even a rejected argument, reaches the
// caller through the GTask completion on the main loop.
#include "orvik_control_client.h"
#include "orvik_install_paths.h"
#include "orvik_util.h"

#include <atomic>
#include <cstring>

namespace {

const char *const PKEXEC_PATH = "/usr/bin/pkexec";

// Replaced only by tests; see orvik_client_set_programs_for_testing.
char *pkexec_override;
char *service_override;

// 1 while a request owns the service. Taken by compare-and-swap, released by
// exchange, so a completion callback may start the next request at once.
std::atomic<int32_t> command_busy{0};

const char *pkexec_program()
{
    return pkexec_override ? pkexec_override : PKEXEC_PATH;
}

const char *service_program()
{
    return service_override ? service_override : orvik_program_path(orvik_program::control_service);
}

void release_busy()
{
    command_busy.exchange(0);
}

void complete(GTask *task, orvik_client_status status)
{
    g_task_return_int(task, status);
    g_object_unref(task);
}

void complete_with_error(GTask *task, GError *error)
{
    g_task_return_error(task, error);
    g_object_unref(task);
}

bool executable_file(const char *path)
{
    return g_file_test(path, G_FILE_TEST_IS_REGULAR) && g_file_test(path, G_FILE_TEST_IS_EXECUTABLE);
}

bool same(const char *text, const char *expected)
{
    return strcmp(text ? text : "", expected) == 0;
}

void failed_communication_waited(GObject *source, GAsyncResult *result, gpointer user_data)
{
    GTask *task = G_TASK(user_data);
    GError *error = nullptr;
    gboolean waited = g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error);
    release_busy();
    if (waited)
        complete(task, ORVIK_CLIENT_PROCESS_ERROR);
    else
        complete_with_error(task, error);
}

void communication_finished(GObject *source, GAsyncResult *result, gpointer user_data)
{
    GSubprocess *process = G_SUBPROCESS(source);
    GTask *task = G_TASK(user_data);
    g_autofree char *out = nullptr;
    g_autofree char *err = nullptr;
    GError *error = nullptr;

    if (!g_subprocess_communicate_utf8_finish(process, result, &out, &err, &error)) {
        // Unreadable or non-UTF-8 output: the flag stays taken until the
        // process has been reaped, so no second service can overlap it.
        g_error_free(error);
        g_subprocess_wait_async(process, nullptr, failed_communication_waited, task);
        return;
    }

    orvik_client_status status = ORVIK_CLIENT_PROCESS_ERROR;
    if (g_subprocess_get_if_exited(process))
        status = orvik_client_parse_result(g_subprocess_get_exit_status(process), out, err);
    release_busy();
    complete(task, status);
}

void start_command(GTask *task, const char *const *argv)
{
    int32_t idle = 0;
    if (!command_busy.compare_exchange_strong(idle, 1)) {
        complete(task, ORVIK_CLIENT_BUSY);
        return;
    }
    if (!executable_file(argv[0]) || !executable_file(argv[2])) {
        release_busy();
        complete(task, ORVIK_CLIENT_UNAVAILABLE);
        return;
    }

    // Standard input stays unconnected (GSubprocess gives /dev/null): the
    // request travels on the command line only.
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(
        argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (!process) {
        release_busy();
        complete_with_error(task, error);
        return;
    }
    // The running operation keeps the subprocess alive until it completes.
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr, communication_finished, task);
    g_object_unref(process);
}

}  // namespace

void orvik_client_set_programs_for_testing(const char *pkexec, const char *service)
{
    g_free(pkexec_override);
    g_free(service_override);
    pkexec_override = g_strdup(pkexec);
    service_override = g_strdup(service);
}

bool orvik_client_valid_pci(const char *text)
{
    return orvik::pci_address_valid(text);
}

void orvik_client_set_frequency_async(const char *pci_address, uint32_t min, uint32_t max,
                                      GAsyncReadyCallback callback, gpointer user_data)
{
    GTask *task = g_task_new(nullptr, nullptr, callback, user_data);
    if (!orvik_client_valid_pci(pci_address) || min == 0 || max == 0 || max < min) {
        complete(task, ORVIK_CLIENT_INVALID);
        return;
    }
    g_autofree char *minimum = g_strdup_printf("%u", min);
    g_autofree char *maximum = g_strdup_printf("%u", max);
    const char *const argv[] = {pkexec_program(), "--disable-internal-agent", service_program(), "--set-frequency",
                                pci_address,      minimum,                    maximum,           nullptr};
    start_command(task, argv);
}

void orvik_client_set_profile_async(const char *pci_address, const char *profile, GAsyncReadyCallback callback,
                                    gpointer user_data)
{
    GTask *task = g_task_new(nullptr, nullptr, callback, user_data);
    if (!profile || !orvik_client_valid_pci(pci_address) ||
        (strcmp(profile, "base") != 0 && strcmp(profile, "power_saving") != 0)) {
        complete(task, ORVIK_CLIENT_INVALID);
        return;
    }
    const char *const argv[] = {pkexec_program(), "--disable-internal-agent", service_program(), "--set-profile",
                                pci_address,      profile,                    nullptr};
    start_command(task, argv);
}

orvik_client_status orvik_client_finish(GAsyncResult *result, GError **error)
{
    if (!result || !G_IS_TASK(result))
        return ORVIK_CLIENT_INVALID;
    GError *failure = nullptr;
    const gssize status = g_task_propagate_int(G_TASK(result), &failure);
    if (failure) {
        g_propagate_error(error, failure);
        return ORVIK_CLIENT_PROCESS_ERROR;
    }
    return static_cast<orvik_client_status>(status);
}

bool orvik_client_is_busy(void)
{
    return command_busy.load() != 0;
}

const char *orvik_client_result_text(orvik_client_status status)
{
    static const char *const texts[] = {
        "OK",         "INVALID",         "CANCELLED",       "NOT_AUTHORIZED", "WRITE_DISABLED",
        "PRIVILEGE_REQUIRED", "GPU_UNAVAILABLE", "TRANSACTION_FAILED", "ROLLED_BACK", "ROLLBACK_FAILED",
        "PROTOCOL_ERROR", "PROCESS_ERROR",  "UNAVAILABLE",     "BUSY",
    };
    if (status < 0 || status >= static_cast<orvik_client_status>(G_N_ELEMENTS(texts)))
        return "UNKNOWN";
    return texts[status];
}

orvik_client_status orvik_client_parse_result(int exit_status, const char *out, const char *err)
{
    switch (exit_status) {
    case 0:
        return same(out, "PROTOCOL 1\nTRANSACTION OK\nDONE\n") && same(err, "") ? ORVIK_CLIENT_OK
                                                                              : ORVIK_CLIENT_PROTOCOL_ERROR;
    case 2:
        return ORVIK_CLIENT_INVALID;
    case 3:
        return ORVIK_CLIENT_PRIVILEGE_REQUIRED;
    case 4:
        return ORVIK_CLIENT_GPU_UNAVAILABLE;
    case 5:
        return same(err, "ERROR WRITE_DISABLED\n") ? ORVIK_CLIENT_WRITE_DISABLED : ORVIK_CLIENT_PROTOCOL_ERROR;
    case 6:
        if (same(out, "PROTOCOL 1\nTRANSACTION ROLLED_BACK\n"))
            return ORVIK_CLIENT_ROLLED_BACK;
        if (same(out, "PROTOCOL 1\nTRANSACTION ROLLBACK_FAILED\n"))
            return ORVIK_CLIENT_ROLLBACK_FAILED;
        return ORVIK_CLIENT_TRANSACTION_FAILED;
    case 126:
        return ORVIK_CLIENT_CANCELLED;
    case 127:
        return ORVIK_CLIENT_NOT_AUTHORIZED;
    default:
        // 1, 7 to 125, above 127 and negative: the process itself failed.
        return ORVIK_CLIENT_PROCESS_ERROR;
    }
}
