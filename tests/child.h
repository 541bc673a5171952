// Runs a piece of a test in a child process, for cases whose fault is to
// block forever (a FIFO in place of a sysfs attribute): the child is ended
// by SIGALRM if it is still running after a generous bound, so such a
// regression fails its test instead of stopping the suite. The bound is a
// guard against hanging, not a speed requirement.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvik_test {

// What the child reported: its exit status (0..255), or HUNG.
constexpr int HUNG = -1;

template <typename Body>
int run_in_child(Body body, unsigned bound_seconds = 10)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return HUNG;
    if (pid == 0) {
        alarm(bound_seconds);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return HUNG;
    return WIFEXITED(status) ? WEXITSTATUS(status) : HUNG;
}

}  // namespace orvik_test
