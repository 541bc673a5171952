// Command line and result protocol of orvik-control-service. The desktop
// application learns the outcome only from the exit status and the exact
// texts on standard output and standard error, so every answer is one of
// the fixed lines below. The order of the checks is part of the protocol:
// argument form, PCI address, numbers or profile name, privilege, hardening.
#include "orvik_control_service.h"

#include "orvik_service_privilege.h"
#include "orvik_service_syntax.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

bool is(const char *text, const char *word)
{
    return text && strcmp(text, word) == 0;
}

orvik_service_command parse_frequency(const char *const *argv, orvik_service_request *request)
{
    if (!is(argv[1], "--set-frequency"))
        return ORVIK_SERVICE_INVALID_ARGUMENTS;
    if (!orvik_kernel_valid_pci(argv[2]))
        return ORVIK_SERVICE_INVALID_PCI;
    uint32_t min, max;
    if (!argv[3] || !argv[3][0] || !orvik::service::parse_uint32(argv[3], &min) || !argv[4] || !argv[4][0] ||
        !orvik::service::parse_uint32(argv[4], &max) || min == 0 || max < min)
        return ORVIK_SERVICE_INVALID_FREQUENCY;
    memcpy(request->pci_address, argv[2], 13);
    request->min_mhz = min;
    request->max_mhz = max;
    return ORVIK_SERVICE_SET_FREQUENCY;
}

orvik_service_command parse_profile(const char *const *argv, orvik_service_request *request)
{
    if (!is(argv[1], "--set-profile"))
        return ORVIK_SERVICE_INVALID_ARGUMENTS;
    if (!orvik_kernel_valid_pci(argv[2]))
        return ORVIK_SERVICE_INVALID_PCI;
    if (!is(argv[3], "base") && !is(argv[3], "power_saving"))
        return ORVIK_SERVICE_INVALID_PROFILE;
    memcpy(request->pci_address, argv[2], 13);
    memcpy(request->profile, argv[3], strlen(argv[3]) + 1);
    return ORVIK_SERVICE_SET_PROFILE;
}

const char *error_code(orvik_service_command command)
{
    switch (command) {
    case ORVIK_SERVICE_INVALID_PCI:
        return "INVALID_PCI";
    case ORVIK_SERVICE_INVALID_FREQUENCY:
        return "INVALID_FREQUENCY";
    case ORVIK_SERVICE_INVALID_PROFILE:
        return "INVALID_PROFILE";
    default:
        return "INVALID_ARGUMENTS";
    }
}

// Writes a fixed answer to standard output; false when it cannot take it
// (a full disk), so that the caller never mistakes a lost answer for one.
bool answer(const char *text)
{
    return fputs(text, stdout) >= 0 && fflush(stdout) == 0 && !ferror(stdout);
}

int fail(const char *code, int status)
{
    fprintf(stderr, "ERROR %s\n", code);
    fflush(stderr);
    return status;
}

bool harden()
{
    umask(077);
    const struct rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
        return false;
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return chdir("/") == 0;
}

}  // namespace

orvik_service_refusal orvik_service_write_refusal(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return {"PRIVILEGE_REQUIRED", ORVIK_SERVICE_EXIT_PRIVILEGE};
    case ENODEV:
    case ENOENT:
        return {"GPU_UNAVAILABLE", ORVIK_SERVICE_EXIT_UNAVAILABLE};
    default:
        return {"TRANSACTION_FAILED", ORVIK_SERVICE_EXIT_TRANSACTION};
    }
}

orvik_service_command orvik_control_service_parse(int argc, const char *const *argv, orvik_service_request *request)
{
    orvik_service_request ignored;
    if (!request)
        request = &ignored;
    memset(request, 0, sizeof *request);

    orvik_service_command command = ORVIK_SERVICE_INVALID_ARGUMENTS;
    if (argv) {
        switch (argc - 1) {
        case 1:
            if (is(argv[1], "--version"))
                command = ORVIK_SERVICE_VERSION;
            else if (is(argv[1], "--help"))
                command = ORVIK_SERVICE_HELP;
            break;
        case 3:
            command = parse_profile(argv, request);
            break;
        case 4:
            command = parse_frequency(argv, request);
            break;
        default:
            break;
        }
    }
    request->command = command;
    return command;
}

int orvik_control_service_main(int argc, char **argv)
{
    // A reader that went away shows as a failed write, which --version and
    // --help report by their exit status, instead of ending the program.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    orvik_service_request request;
    switch (orvik_control_service_parse(argc, argv, &request)) {
    case ORVIK_SERVICE_VERSION:
        return answer("orvik-control-service protocol=1 development\n") ? ORVIK_SERVICE_EXIT_OK
                                                                          : ORVIK_SERVICE_EXIT_OUTPUT;
    case ORVIK_SERVICE_HELP:
        return answer("Usage:\n"
                      "  --set-frequency PCI MIN MAX\n"
                      "  --set-profile PCI PROFILE\n"
                      "Hardware writes are disabled.\n")
                   ? ORVIK_SERVICE_EXIT_OK
                   : ORVIK_SERVICE_EXIT_OUTPUT;
    case ORVIK_SERVICE_SET_FREQUENCY:
    case ORVIK_SERVICE_SET_PROFILE:
        break;
    default:
        return fail(error_code(request.command), ORVIK_SERVICE_EXIT_INVALID);
    }

    // Root by all four ids (not only by the effective ones of a set-user-id
    // path or a half-dropped identity), in the system's first user
    // namespace, with the capability a hardware write rests on.
    if (!orvik_service_privileged() || !harden())
        return fail("PRIVILEGE_REQUIRED", ORVIK_SERVICE_EXIT_PRIVILEGE);

    // Hardware writes are disabled in this release: the request is refused
    // before any GPU attribute is opened.
    return fail("WRITE_DISABLED", ORVIK_SERVICE_EXIT_WRITE_DISABLED);
}
