// The simulated helper as a process on the simulated Arc A380: CPU time per
// frame (difference of a long and a short counted run, so start-up does not
// count), peak resident memory, and - under valgrind, when installed - the
// number of heap allocations per frame (expected: 0).
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

struct outcome {
    int status = -1;
    double cpu_s = 0;
    long max_rss_kb = 0;
    std::string err;
};

outcome run(std::vector<std::string> args)
{
    int err[2];
    if (pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        // Not a pipe: the helper waits at a pipe for its release (as orvik
        // starts it).
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        close(err[0]);
        // The helper refuses root.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(120);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        setenv("ORVIK_SIM_GPUS", "a380", 1);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    close(err[1]);
    outcome result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

std::vector<std::string> helper_args(const char *helper, int samples)
{
    return {helper, "--pci", "0000:03:00.0", "--samples", std::to_string(samples)};
}

long heap_allocations(const char *helper, int samples)
{
    std::vector<std::string> args = {"valgrind", "--tool=memcheck", "--error-exitcode=99"};
    for (const std::string &arg : helper_args(helper, samples))
        args.push_back(arg);
    outcome r = run(args);
    std::smatch m;
    static const std::regex total(R"(total heap usage: ([0-9,]+) allocs)");
    if (r.status != 0 || !std::regex_search(r.err, m, total)) {
        fprintf(stderr, "valgrind run failed (status %d):\n%s", r.status, r.err.c_str());
        return -1;
    }
    std::string digits = m[1].str();
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stol(digits);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *helper = argc > 1 ? argv[1] : getenv("ORVIK_SIM_HELPER");
    if (!helper) {
        fprintf(stderr, "usage: %s SIM-HELPER\n", argv[0]);
        return 2;
    }
    const int short_run = 2, long_run = 12;
    outcome a = run(helper_args(helper, short_run));
    outcome b = run(helper_args(helper, long_run));
    if (a.status != 0 || b.status != 0) {
        fprintf(stderr, "helper failed: %d %d\n%s%s", a.status, b.status, a.err.c_str(), b.err.c_str());
        return 1;
    }
    printf("helper process, simulated Arc A380 (sim build; core readers as on this branch)\n");
    printf("  CPU time, %2d frames:   %.3f ms\n", short_run, a.cpu_s * 1e3);
    printf("  CPU time, %2d frames:   %.3f ms\n", long_run, b.cpu_s * 1e3);
    printf("  CPU time per frame:    %.1f us\n", (b.cpu_s - a.cpu_s) * 1e6 / (long_run - short_run));
    printf("  peak RSS:              %ld KiB\n", b.max_rss_kb);

    if (access("/usr/bin/valgrind", X_OK) == 0) {
        long one = heap_allocations(helper, 1), four = heap_allocations(helper, 4);
        if (one < 0 || four < 0)
            return 1;
        printf("  heap allocations (valgrind): 1 frame %ld, 4 frames %ld, per frame %.2f\n", one, four,
               static_cast<double>(four - one) / 3.0);
    } else {
        printf("  valgrind not installed: heap allocations per frame not measured\n");
    }
    return 0;
}
