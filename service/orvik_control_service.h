// orvik-control-service: the privileged half of performance control. Its
// command line and result protocol; the access layers below it
// (orvik_control_sysfs_production, orvik_control_kernel) are not called
// from the command line in this release. Links libc only.
#pragma once

#include <cstdint>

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
    // standard output could not take the answer of --version or --help
    ORVIK_SERVICE_EXIT_OUTPUT = 1,
    ORVIK_SERVICE_EXIT_INVALID = 2,
    ORVIK_SERVICE_EXIT_PRIVILEGE = 3,
    ORVIK_SERVICE_EXIT_UNAVAILABLE = 4,
    ORVIK_SERVICE_EXIT_WRITE_DISABLED = 5,
    ORVIK_SERVICE_EXIT_TRANSACTION = 6,
};

// The answer to a hardware write the kernel refused with errno error:
// EACCES and EPERM are the kernel's word that the caller is not who may
// write, whatever the service's own checks concluded, so the answer is
// PRIVILEGE_REQUIRED (status 3), as if the first check had refused; ENODEV
// and ENOENT mean the GPU or its attribute went away (GPU_UNAVAILABLE, 4);
// anything else is a failed transaction (TRANSACTION_FAILED, 6).
struct orvik_service_refusal {
    const char *code;
    int status;
};
orvik_service_refusal orvik_service_write_refusal(int error);

// Checks the argument vector (argv[0] is the program name) by argument
// count, then PCI address, then numbers or profile name. Fills request
// (always cleared first) and returns its command; pure, no privilege check.
orvik_service_command orvik_control_service_parse(int argc, const char *const *argv,
                                                  orvik_service_request *request);
// The whole program: checks, privilege check, hardening, answer on
// standard output / standard error. Returns the exit status.
int orvik_control_service_main(int argc, char **argv);
