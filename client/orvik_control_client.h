// The desktop application's client of orvik-control-service: one request
// runs the service once through pkexec, asynchronously on the GLib main
// loop, and its exit status and output become one orvik_client_status.
// At most one request runs at a time in the whole application.
#pragma once

#include <gio/gio.h>

#include <cstdint>

typedef int32_t orvik_client_status;
enum : orvik_client_status {
    ORVIK_CLIENT_OK = 0,
    ORVIK_CLIENT_INVALID = 1,
    ORVIK_CLIENT_CANCELLED = 2,
    ORVIK_CLIENT_NOT_AUTHORIZED = 3,
    ORVIK_CLIENT_WRITE_DISABLED = 4,
    ORVIK_CLIENT_PRIVILEGE_REQUIRED = 5,
    ORVIK_CLIENT_GPU_UNAVAILABLE = 6,
    ORVIK_CLIENT_TRANSACTION_FAILED = 7,
    ORVIK_CLIENT_ROLLED_BACK = 8,
    ORVIK_CLIENT_ROLLBACK_FAILED = 9,
    ORVIK_CLIENT_PROTOCOL_ERROR = 10,
    ORVIK_CLIENT_PROCESS_ERROR = 11,
    ORVIK_CLIENT_UNAVAILABLE = 12,
    ORVIK_CLIENT_BUSY = 13,
};

// Both start a request whose outcome arrives through callback, never
// synchronously; pass the callback's result to orvik_client_finish. The
// address and profile are copied before the call returns.
void orvik_client_set_frequency_async(const char *pci_address, uint32_t min, uint32_t max,
                                      GAsyncReadyCallback callback, gpointer user_data);
void orvik_client_set_profile_async(const char *pci_address, const char *profile, GAsyncReadyCallback callback,
                                    gpointer user_data);
// The status of a finished request. An error the request ended with (spawn
// or wait failure) goes to *error, owned by the caller; the status is then
// ORVIK_CLIENT_PROCESS_ERROR.
orvik_client_status orvik_client_finish(GAsyncResult *result, GError **error);

// True while a request owns the service.
bool orvik_client_is_busy(void);
// Lower-case DDDD:BB:SS.F, device 00 to 1f, function 0 to 7: the service's rule.
bool orvik_client_valid_pci(const char *text);
// Fixed word of a status; "UNKNOWN" for other values.
const char *orvik_client_result_text(orvik_client_status status);
// Maps a finished service run (exit status, or negative when none) and its
// two output texts, which may be absent, to a status.
orvik_client_status orvik_client_parse_result(int exit_status, const char *stdout_text, const char *stderr_text);

// Test seam. The shipped program never calls this: its pkexec and service
// paths are fixed, and nothing from the environment or the command line can
// change them. Replaces the pkexec and service programs the client runs
// (copied); null restores the installed path of that program.
void orvik_client_set_programs_for_testing(const char *pkexec, const char *service);
