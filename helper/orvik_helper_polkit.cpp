// The helper's own polkit check, through pkcheck. pkcheck runs as a child
// with nothing of the caller's: a fixed argument vector and environment,
// /dev/null as its standard streams, no other descriptor, an empty signal
// mask. Linking a D-Bus library into a program that holds a capability
// would instead run that library's start-up code, environment lookups and
// modules inside the privileged process; pkcheck keeps them out of it.
#include "orvik_helper_polkit.h"

#include "orvik_config.h"
#include "orvik_helper_protocol.h"
#include "orvik_process.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef CAP_PERFMON
#define CAP_PERFMON 38
#endif

namespace {

// pkcheck's answers (its manual page).
enum : int {
    PKCHECK_AUTHORIZED = 0,
    PKCHECK_NOT_AUTHORIZED = 1,
    PKCHECK_CHALLENGE = 2,
    PKCHECK_DISMISSED = 3,
};

bool holds_perfmon()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    const bool held = cap_get_flag(caps, CAP_PERFMON, CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET;
    cap_free(caps);
    return held;
}

// In the child before exec: CAP_PERFMON stays through the exec as an
// ambient capability. A process holding a capability that its tracer lacks
// cannot be traced, so the user cannot rewrite pkcheck's exit status.
bool keep_perfmon()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return false;
    const cap_value_t perfmon[] = {CAP_PERFMON};
    const bool set = cap_set_flag(caps, CAP_INHERITABLE, 1, perfmon, CAP_SET) == 0 && cap_set_proc(caps) == 0;
    cap_free(caps);
    return set && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_PERFMON, 0, 0) == 0;
}

void close_from(int first)
{
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    struct rlimit limit;
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                               : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd)
        close(static_cast<int>(fd));
}

[[noreturn]] void exec_pkcheck(const char *path, const char *subject, bool keep, pid_t helper)
{
    // pkcheck ends with the helper; a helper already gone asks nothing.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != helper)
        _exit(127);
    // Dispositions the caller set to "ignore" would survive the exec.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Without O_CLOEXEC: the descriptor may itself be 0, 1 or 2.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(127);
    close_from(3);
    if (keep && !keep_perfmon())
        _exit(127);

    const char *const argv[] = {path, "--action-id", ORVIK_MONITOR_ACTION, "--process", subject, nullptr};
    const char *const environment[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};
    execve(path, const_cast<char *const *>(argv), const_cast<char *const *>(environment));
    _exit(127);
}

long elapsed_ms(const timespec &since)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return -1;
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// Waits for child until deadline_ms have passed since start: true with
// *status set when it ended in time. A process descriptor wakes the wait
// when the child ends; without one (kernels before 5.3) it looks every
// 10 ms.
bool wait_until(pid_t child, const timespec &start, int deadline_ms, int *status)
{
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#endif
    bool ended = false;
    for (;;) {
        const pid_t waited = waitpid(child, status, WNOHANG);
        if (waited == child) {
            ended = true;
            break;
        }
        if (waited < 0 && errno != EINTR)
            break;
        const long passed = elapsed_ms(start);
        if (passed < 0 || passed >= deadline_ms)
            break;
        const long remaining = deadline_ms - passed;
        if (pidfd >= 0) {
            pollfd wake = {pidfd, POLLIN, 0};
            poll(&wake, 1, static_cast<int>(remaining));
        } else {
            const timespec pause = {0, (remaining < 10 ? remaining : 10) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return ended;
}

}  // namespace

namespace orvik::helper {

orvik_helper_authorization pkcheck_outcome(int wait_status)
{
    if (!WIFEXITED(wait_status))
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    switch (WEXITSTATUS(wait_status)) {
    case PKCHECK_AUTHORIZED:
        return ORVIK_HELPER_AUTHORIZED;
    case PKCHECK_NOT_AUTHORIZED:
    case PKCHECK_CHALLENGE:
    case PKCHECK_DISMISSED:
        return ORVIK_HELPER_NOT_AUTHORIZED;
    default:
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    }
}

orvik_helper_authorization ask_pkcheck(const char *pkcheck_path, const char *subject, int deadline_ms)
{
    if (!pkcheck_path || pkcheck_path[0] != '/' || !subject)
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    // A caller that left SIGCHLD ignored would have the child reaped
    // before the helper could read its answer.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    if (sigaction(SIGCHLD, &default_action, nullptr) != 0)
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;

    const bool keep = holds_perfmon();
    const pid_t helper = getpid();
    timespec start;
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0)
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    const pid_t child = fork();
    if (child < 0)
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    if (child == 0)
        exec_pkcheck(pkcheck_path, subject, keep, helper);

    int status = 0;
    if (wait_until(child, start, deadline_ms, &status))
        return pkcheck_outcome(status);
    // No answer in time (a bus that accepts and never answers, a polkitd
    // that hangs, a pkcheck stopped by the user): the check is not
    // interactive, so nothing good comes of waiting longer.
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        continue;
    return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
}

}  // namespace orvik::helper

orvik_helper_authorization orvik_helper_polkit_check_for(const char *pkcheck_path, pid_t helper)
{
    // The helper's own process and nothing else: an answer given to the
    // process that started it (or to any other) is that process's. A
    // parent is not necessarily the caller (clone(CLONE_PARENT) makes a
    // sibling the parent, a subreaper adopts orphans), it may exec another
    // program after the check, and from namespaces of its own /proc/PID/exe
    // can name a program it does not run. orvik instead asks polkit, with
    // interaction, about the helper's own process while the helper waits
    // at its start, so that a kept administrator's answer belongs to it.
    char subject[128];
    if (!(helper == getpid() ? orvik_own_subject(subject, sizeof subject)
                             : orvik_process_subject(helper, getuid(), subject, sizeof subject)))
        return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
    return orvik::helper::ask_pkcheck(pkcheck_path, subject);
}

orvik_helper_authorization orvik_helper_polkit_check(const char *pkcheck_path)
{
    return orvik_helper_polkit_check_for(pkcheck_path, getpid());
}
