// orvik-control-service: the privileged half of performance control. The
// command line and result protocol, the read-only sysfs view of a GPU's
// clock directory, and the guarded write layer. Links libc only.
#pragma once

#include "orvik_control.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// --- Command line --------------------------------------------------------

// What a command line asks for, decided before any privilege check.
typedef int32_t orvik_service_command;
enum : orvik_service_command {
    ORVIK_SERVICE_VERSION = 0,
    ORVIK_SERVICE_HELP = 1,
    ORVIK_SERVICE_SET_FREQUENCY = 2,
    ORVIK_SERVICE_SET_PROFILE = 3,
    ORVIK_SERVICE_INVALID_ARGUMENTS = 4,
    ORVIK_SERVICE_INVALID_PCI = 5,
    ORVIK_SERVICE_INVALID_FREQUENCY = 6,
    ORVIK_SERVICE_INVALID_PROFILE = 7,
};

struct orvik_service_request {
    orvik_service_command command;
    char pci_address[13];
    uint32_t min_mhz;
    uint32_t max_mhz;
    char profile[16];
};

// Exit statuses of the result protocol.
enum : int {
    ORVIK_SERVICE_EXIT_OK = 0,
    ORVIK_SERVICE_EXIT_INVALID = 2,
    ORVIK_SERVICE_EXIT_PRIVILEGE = 3,
    ORVIK_SERVICE_EXIT_UNAVAILABLE = 4,
    ORVIK_SERVICE_EXIT_WRITE_DISABLED = 5,
    ORVIK_SERVICE_EXIT_TRANSACTION = 6,
};

// Checks the argument vector (argv[0] is the program name) by argument
// count, then PCI address, then numbers or profile name. Fills request
// (always cleared first) and returns its command; pure, no privilege check.
orvik_service_command orvik_control_service_parse(int argc, const char *const *argv,
                                                  orvik_service_request *request);
// The whole program: checks, privilege check, hardening, answer on
// standard output / standard error. Returns the exit status.
int orvik_control_service_main(int argc, char **argv);

// Strict PCI address of the service and its clients: DDDD:BB:SS.F in
// lower-case hexadecimal, device 00 to 1f, function 0 to 7.
bool orvik_kernel_valid_pci(const char *text);

// --- Access layers -------------------------------------------------------

// An open read-only view of one xe GPU's clock directory.
struct orvik_sysfs_handle {
    int32_t dir_fd;  // DEV/tile0/gt0/freq0, -1 when closed
    int32_t aux_fd;  // never opened here; closed if open
    int32_t state;   // 1 when opened read-only
    bool reads_blocked;
};

// Operations on an open handle of either layer. The write slots carry what
// a write needs: the new clock limit in MHz, or the profile name.
struct orvik_control_io {
    void *context;
    bool (*read_frequency)(void *context, uint32_t *out_min, uint32_t *out_max);
    bool (*write_minimum)(void *context, uint32_t mhz);
    bool (*write_maximum)(void *context, uint32_t mhz);
    bool (*read_profile)(void *context, char *out, size_t out_size);
    bool (*write_profile)(void *context, const char *profile);
};

// Opens the clock directory of an xe GPU with every component checked to
// lie on sysfs, belong to root and be writable by nobody else, walking
// below the device directory without following symbolic links. A failed
// open leaves the handle closed.
bool orvik_sysfs_open_readonly(orvik_sysfs_handle *handle, const char *pci_address);
void orvik_sysfs_close(orvik_sysfs_handle *handle);
// Fills io for handle; every write slot refuses. Returns io.
orvik_control_io *orvik_sysfs_io(orvik_control_io *io, orvik_sysfs_handle *handle);

// Strict parser of the kernel's power_profile text: exactly "base" and
// "power_saving", each once, exactly one of them in brackets. Copies the
// bracketed name into out; out is empty whenever the parse refuses.
bool orvik_control_parse_profile(const char *text, char *out, size_t out_size);

// The guarded write layer: every read first proves, through descriptors
// held since opening, that the device, its driver binding and its clock
// directory are still the objects recorded at opening. Writing is closed
// in this release: opening refuses and so does every write.
struct orvik_kernel_handle {
    orvik_sysfs_handle view;
    orvik_control_info info;
    int32_t device_fd;
    int32_t aux_fd;
    char pci_address[13];
    bool ready;
};

bool orvik_kernel_open(orvik_kernel_handle *handle);
void orvik_kernel_close(orvik_kernel_handle *handle);
orvik_control_io *orvik_kernel_io(orvik_control_io *io, orvik_kernel_handle *handle);

}  // extern "C"
