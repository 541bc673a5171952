#include "orvik_exporter.h"

#include "orvik_config.h"
#include "orvik_exporter_json.h"
#include "orvik_exporter_log.h"
#include "orvik_exporter_page.h"
#include "orvik_process.h"
#include "orvik_sys.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

double unix_time()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// SIGINT and SIGTERM (and SIGHUP for the server, which reads its web
// configuration again then) as a readable descriptor; the signals are
// blocked so that they only arrive there.
int stop_descriptor(bool hangup)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (hangup)
        sigaddset(&signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

struct collector_deleter {
    void operator()(orvik_exporter_collector *collector) const
    {
        orvik_exporter_collector_cleanup(collector);
        free(collector);
    }
};
using collector_ptr = std::unique_ptr<orvik_exporter_collector, collector_deleter>;

collector_ptr new_collector(bool engines, const orvik_exporter_options &options, const orvik_exporter_hooks *hooks)
{
    // The record has room for 32 GPUs with 128 engines each (about 3 MiB).
    // calloc gets it as fresh zero pages, so that only the slots of GPUs
    // present ever become resident; the collector's initialisation leaves
    // zeroed slots untouched.
    auto *memory = static_cast<orvik_exporter_collector *>(calloc(1, sizeof(orvik_exporter_collector)));
    if (!memory)
        return nullptr;
    collector_ptr collector(memory);
    orvik_exporter_collector_init(collector.get(), engines, hooks ? hooks->lookup : nullptr);
    collector->package_energy = options.package_energy;
    collector->wake_suspended = options.wake_suspended;
    return collector;
}

void read_gpus(orvik_exporter_collector *collector, const orvik_exporter_hooks *hooks)
{
    if (hooks && hooks->before_reading)
        hooks->before_reading(hooks->data);
    orvik_exporter_collect(collector);
}

// What is missing without CAP_PERFMON, said once.
void say_missing_capability(bool engines)
{
    if (orvik_exporter_has_perfmon())
        return;
    fputs(engines ? "orvik-exporter: without CAP_PERFMON the engine counters, the CPU's energy counters of an "
                    "integrated GPU and the graphics memory use of i915 GPUs are left out\n"
                  : "orvik-exporter: without CAP_PERFMON the graphics memory use of i915 GPUs is left out\n",
          stderr);
}

int run_once(const orvik_exporter_options &options, const orvik_exporter_hooks *hooks)
{
    // Engine counters and the CPU's energy counters count from the moment
    // they are opened: a single page would show next to nothing, and a
    // fresh start at every run.
    say_missing_capability(false);
    collector_ptr collector = new_collector(false, options, hooks);
    read_gpus(collector.get(), hooks);
    std::string page;
    orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &page);
    if (fwrite(page.data(), 1, page.size(), stdout) != page.size() || fflush(stdout) != 0) {
        fprintf(stderr, "orvik-exporter: cannot write the page: %s\n", strerror(errno));
        return ORVIK_EXPORTER_EXIT_FAILURE;
    }
    return ORVIK_EXPORTER_EXIT_OK;
}

// Waits until the monotonic time deadline_ms or a stop signal; false after
// a stop signal.
bool wait_until(uint64_t deadline_ms, int stop_fd)
{
    for (;;) {
        const uint64_t now = monotonic_ms();
        const int timeout = now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now);
        pollfd fd = {stop_fd, POLLIN, 0};
        const int ready = poll(&fd, 1, timeout);
        if (ready > 0)
            return false;
        if (ready == 0)
            return true;
        if (errno != EINTR)
            return true;
    }
}

int run_json(const orvik_exporter_options &options, const orvik_exporter_hooks *hooks, int stop_fd)
{
    say_missing_capability(true);
    collector_ptr collector = new_collector(true, options, hooks);
    // Whoever reads the JSON lines runs the program with its privilege.
    collector->rapl_period_ns = 0;
    collector->privileged_period_ns = 0;
    // Every line has the engines' load, also of an idle xe card: its
    // counters stay open (and keep it awake) while the lines are written.
    collector->keep_idle_counters = true;
    // A first reading that is not printed: the busy shares and the power
    // from the energy counter of the first interval compare with it.
    read_gpus(collector.get(), hooks);
    uint64_t deadline = monotonic_ms();
    for (uint64_t sequence = 1; options.count == 0 || sequence <= options.count; ++sequence) {
        deadline += options.interval_ms;
        // A late interval shifts the schedule instead of bursting.
        if (deadline < monotonic_ms())
            deadline = monotonic_ms();
        if (!wait_until(deadline, stop_fd))
            break;
        read_gpus(collector.get(), hooks);
        const double time = unix_time();
        for (size_t i = 0; i < collector->count; ++i) {
            std::string line =
                orvik_exporter_json_object(orvik_exporter_collected(collector.get(), i), sequence, time, true);
            line += '\n';
            if (fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
                fprintf(stderr, "orvik-exporter: cannot write: %s\n", strerror(errno));
                return ORVIK_EXPORTER_EXIT_FAILURE;
            }
        }
        if (fflush(stdout) != 0) {
            fprintf(stderr, "orvik-exporter: cannot write: %s\n", strerror(errno));
            return ORVIK_EXPORTER_EXIT_FAILURE;
        }
    }
    return ORVIK_EXPORTER_EXIT_OK;
}

int run_server(const orvik_exporter_options &options, const orvik_exporter_hooks *hooks, int stop_fd)
{
    // A client that goes away must show as a write error, not end the
    // server. (A script's pipe that closes ends --json as it ends any filter.)
    signal(SIGPIPE, SIG_IGN);
    const double start_time = unix_time();
    char error[4400];
    // The web configuration is checked before anything listens: a mistake
    // in it must stop the service, not serve without TLS or passwords.
    std::unique_ptr<orvik_exporter_web_config, decltype(&free)> web(nullptr, free);
    if (options.web_config[0]) {
        web.reset(static_cast<orvik_exporter_web_config *>(calloc(1, sizeof(orvik_exporter_web_config))));
        if (!web) {
            fputs("orvik-exporter: out of memory\n", stderr);
            return ORVIK_EXPORTER_EXIT_FAILURE;
        }
        if (!orvik_exporter_web_config_load(options.web_config, web.get(), error, sizeof error)) {
            fprintf(stderr, "orvik-exporter: %s\n", error);
            return ORVIK_EXPORTER_EXIT_USAGE;
        }
    }
    int listen_fd = orvik_exporter_open_listener(&options.listen, error, sizeof error);
    if (listen_fd < 0) {
        fprintf(stderr, "orvik-exporter: %s\n", error);
        return ORVIK_EXPORTER_EXIT_USAGE;
    }
    say_missing_capability(true);
    collector_ptr collector = new_collector(true, options, hooks);
    if (web && web->warning[0])
        orvik_exporter_log(orvik_exporter_log_level::warn, web->warning, "file", options.web_config, nullptr);
    // The server takes the configuration over: a reload replaces it.
    const orvik_exporter_server_config config{web.release(), options.web_config, start_time};
    const int served = orvik_exporter_serve(listen_fd, stop_fd, collector.get(), hooks, &config);
    return served == 0 ? ORVIK_EXPORTER_EXIT_OK : served == 2 ? ORVIK_EXPORTER_EXIT_USAGE : ORVIK_EXPORTER_EXIT_FAILURE;
}

}  // namespace

bool orvik_exporter_has_perfmon()
{
    return orvik_own_perfmon();
}

int orvik_exporter_run(int argc, char **argv)
{
    return orvik_exporter_run_with(argc, argv, nullptr);
}

int orvik_exporter_run_with(int argc, char **argv, const orvik_exporter_hooks *hooks)
{
    orvik_exporter_options options;
    char error[512];
    if (!orvik_exporter_parse_options(argc, argv, &options, error, sizeof error)) {
        fprintf(stderr, "orvik-exporter: %s\n", error);
        return ORVIK_EXPORTER_EXIT_USAGE;
    }
    orvik_exporter_log_setup(options.log_level, options.log_format);
    switch (options.mode) {
    case orvik_exporter_mode::version:
        printf("orvik-exporter %s\n", ORVIK_VERSION);
        return fflush(stdout) == 0 ? ORVIK_EXPORTER_EXIT_OK : ORVIK_EXPORTER_EXIT_FAILURE;
    case orvik_exporter_mode::help:
        fputs(orvik_exporter_usage(), stdout);
        return fflush(stdout) == 0 ? ORVIK_EXPORTER_EXIT_OK : ORVIK_EXPORTER_EXIT_FAILURE;
    case orvik_exporter_mode::once:
        return run_once(options, hooks);
    default:
        break;
    }

    int stop_fd = stop_descriptor(options.mode == orvik_exporter_mode::serve);
    if (stop_fd < 0) {
        fprintf(stderr, "orvik-exporter: %s\n", strerror(errno));
        return ORVIK_EXPORTER_EXIT_FAILURE;
    }
    int status = options.mode == orvik_exporter_mode::json ? run_json(options, hooks, stop_fd)
                                                           : run_server(options, hooks, stop_fd);
    close(stop_fd);
    return status;
}
