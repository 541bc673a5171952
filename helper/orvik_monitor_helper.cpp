#include "orvik_monitor_helper.h"

#include "orvik_config.h"
#include "orvik_helper_energy.h"
#include "orvik_sample_read.h"
#include "orvik_sriov.h"
#include "orvik_util.h"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

#ifndef CAP_PERFMON
#define CAP_PERFMON 38
#endif

namespace {

constexpr long INTERVAL_NS = 500'000'000;
constexpr long SECOND_NS = 1'000'000'000;

// The only state a signal handler touches.
volatile sig_atomic_t running = 1;

void stop_handler(int)
{
    running = 0;
}

void usage(const char *program)
{
    // argv[0] may be missing when the caller passed an empty argument vector.
    if (!program)
        program = "orvik-monitor-helper";
    fprintf(stderr, "Usage: %s --pci PCI --samples COUNT\n       %s --pci PCI --continuous\n       %s --version\n",
            program, program, program);
}

bool identity_ok()
{
    uid_t uid = getuid(), euid = geteuid();
    return uid != 0 && euid != 0 && uid == euid && getgid() == getegid();
}

// The process may hold CAP_PERFMON (effective and permitted) and nothing
// else; an inherited inheritable set is cleared first so that nothing the
// caller granted survives into the programs the core might start.
enum class caps_result { ok, clear_failed, failed };

caps_result check_capabilities()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return caps_result::failed;
    if (cap_clear_flag(caps, CAP_INHERITABLE) != 0 || cap_set_proc(caps) != 0) {
        cap_free(caps);
        return caps_result::clear_failed;
    }
    cap_free(caps);

    caps = cap_get_proc();
    if (!caps)
        return caps_result::failed;
    bool ok = true;
    cap_value_t bits = cap_max_bits();
    for (cap_value_t cap = 0; ok && cap < bits; ++cap) {
        cap_flag_value_t effective, permitted, inheritable;
        if (cap_get_flag(caps, cap, CAP_EFFECTIVE, &effective) != 0 ||
            cap_get_flag(caps, cap, CAP_PERMITTED, &permitted) != 0 ||
            cap_get_flag(caps, cap, CAP_INHERITABLE, &inheritable) != 0)
            ok = false;
        else if (inheritable == CAP_SET)
            ok = false;
        else if (cap != CAP_PERFMON && (effective == CAP_SET || permitted == CAP_SET))
            ok = false;
    }
    cap_free(caps);
    return ok ? caps_result::ok : caps_result::failed;
}

bool harden()
{
    const rlimit no_core = {0, 0};
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
           prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && setrlimit(RLIMIT_CORE, &no_core) == 0 &&
           prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool install_signals()
{
    struct sigaction stop = {};
    stop.sa_handler = stop_handler;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: the signal must interrupt the sleep.
    stop.sa_flags = 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A closed reader must show as a write error, not kill the program.
    // SIGCHLD as the system has it: a caller that left it ignored would
    // have the checker reaped before its answer could be read.
    struct sigaction child = {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    return sigaction(SIGINT, &stop, nullptr) == 0 && sigaction(SIGTERM, &stop, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGCHLD, &child, nullptr) == 0;
}

bool flush(FILE *out)
{
    return fflush(out) == 0 && !ferror(out);
}

void add_interval(timespec *time)
{
    time->tv_nsec += INTERVAL_NS;
    if (time->tv_nsec > SECOND_NS - 1) {
        time->tv_sec += 1;
        time->tv_nsec -= SECOND_NS;
    }
}

bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

void write_amount(FILE *out, const char *key, const orvik_size_reading &reading)
{
    unsigned long value = reading.state == ORVIK_STATE_VALID ? reading.value : 0;
    fprintf(out, "%s %s %d %lu\n", ORVIK_HELPER_WORD_MEMORY, key, static_cast<int>(reading.state), value);
}

// A power within the protocol's range, or error; nothing but 0 behind a
// state that is not valid.
void write_power(FILE *out, const char *key, orvik_reading power)
{
    if (power.state != ORVIK_STATE_VALID)
        power.value = 0.0;
    else if (!std::isfinite(power.value) || power.value < 0.0 || power.value > ORVIK_HELPER_POWER_MAX)
        power = orvik_unavailable(ORVIK_STATE_ERROR);
    fprintf(out, "%s %s %d %.6f\n", ORVIK_HELPER_WORD_POWER, key, static_cast<int>(power.state), power.value);
}

bool engine_name_ok(const char (&name)[64])
{
    static_assert(sizeof name == ORVIK_HELPER_ENGINE_NAME_MAX + 1);
    const void *end = memchr(name, '\0', sizeof name);
    return end && orvik_helper_engine_name_valid(name, static_cast<size_t>(static_cast<const char *>(end) - name));
}

// pkcheck of the installed system, by absolute path: never from the
// environment or the command line. The answer is the helper's own; the
// parent lends nothing.
orvik_helper_authorization installed_authorization(pid_t helper, pid_t)
{
    return orvik_helper_polkit_check_for("/usr/bin/pkcheck", helper);
}

// orvik starts the helper with a pipe as its standard input and asks
// polkit, with interaction, about the helper's own process (which must
// exist, and be this program, for polkit to keep an answer for it) before
// it writes the one byte that lets the helper go on to its own check. A
// helper whose standard input is no pipe goes on at once, and so does one
// whose pipe ends without the byte: the check that follows decides in
// every case, this only orders it after orvik's.
void wait_for_release()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    char byte;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR)
        continue;
}

// --- polkit asked again while streaming ---------------------------------
//
// The check runs in a child of the helper (the checker), so that frames
// keep their 500 ms rhythm while pkcheck works: the loop starts it after a
// frame and looks for its answer, without waiting, after each later one.
// The checker holds what the helper holds (CAP_PERFMON, not dumpable), so
// the user can no more trace it than the helper; stopping or killing it
// only ends the stream.

// The checker's own deadline: its pkcheck runs (its own process and the
// parent's), each with its deadline, and a second for the rest.
constexpr long CHECKER_DEADLINE_MS = 2L * ORVIK_PKCHECK_DEADLINE_MS + 1000;

struct recheck {
    pid_t checker;
    pid_t parent;     // the parent the last answer was given with
    timespec due;     // when the next check starts
    timespec started; // when the running one started
};

long ms_between(const timespec &from, const timespec &to)
{
    return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

void add_ms(timespec *time, uint32_t ms)
{
    time->tv_sec += static_cast<time_t>(ms / 1000);
    time->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (time->tv_nsec > SECOND_NS - 1) {
        time->tv_sec += 1;
        time->tv_nsec -= SECOND_NS;
    }
}

[[noreturn]] void run_checker(orvik_helper_authorize authorize, pid_t helper, pid_t parent)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    sigaction(SIGTERM, &default_action, nullptr);
    // The checker ends with the helper; a helper already gone asks nothing.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != helper)
        _exit(ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
    // _exit: nothing of the helper's buffered output is written twice.
    _exit(authorize(helper, parent));
}

void stop_checker(recheck *check)
{
    if (check->checker <= 0)
        return;
    kill(check->checker, SIGKILL);
    while (waitpid(check->checker, nullptr, 0) < 0 && errno == EINTR)
        continue;
    check->checker = -1;
}

// Called after each frame: starts a check when one is due or the parent
// changed, and takes a finished check's answer. ORVIK_HELPER_EXIT_OK to go
// on, or the exit status that ends the stream.
int keep_authorized(recheck *check, orvik_helper_authorize authorize, uint32_t interval_ms)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return ORVIK_HELPER_EXIT_IO;
    if (check->checker > 0) {
        int status = 0;
        const pid_t waited = waitpid(check->checker, &status, WNOHANG);
        if (waited == 0 && ms_between(check->started, now) < CHECKER_DEADLINE_MS)
            return ORVIK_HELPER_EXIT_OK;
        if (waited == 0) {
            stop_checker(check);
            return ORVIK_HELPER_EXIT_NO_AUTHORITY;
        }
        check->checker = -1;
        if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE)
            return ORVIK_HELPER_EXIT_NO_AUTHORITY;
        if (WEXITSTATUS(status) != ORVIK_HELPER_AUTHORIZED)
            return ORVIK_HELPER_EXIT_NOT_AUTHORIZED;
        check->due = now;
        add_ms(&check->due, interval_ms);
        return ORVIK_HELPER_EXIT_OK;
    }
    // A new parent (the one that started the helper ended, or the helper
    // was adopted): no answer rests on it, but the session it came from
    // may have changed, so polkit is asked again at once.
    const pid_t parent = getppid();
    if (parent == check->parent && later(check->due, now))
        return ORVIK_HELPER_EXIT_OK;
    check->parent = parent;
    check->started = now;
    const pid_t helper = getpid();
    const pid_t checker = fork();
    if (checker == 0)
        run_checker(authorize, helper, parent);
    if (checker < 0)
        return ORVIK_HELPER_EXIT_NO_AUTHORITY;
    check->checker = checker;
    return ORVIK_HELPER_EXIT_OK;
}

// A frame holds graphics memory, the engines and SR-IOV functions, and,
// where the caller counts them, the CPU's energy: a runtime-suspended
// card's frame holds nothing but that energy (orvik_read_sample).
uint32_t frame_readings(bool energy)
{
    return ORVIK_READ_MEMORY | ORVIK_READ_ENGINES | (energy ? ORVIK_READ_RAPL : 0u);
}

// What the streaming helper counts beside a frame: the CPU's energy and
// the functions' loads by the machine's one window (orvik_helper_energy.h),
// timed by the frame's place in the schedule so that a window spans two
// frames exactly.
struct frame_energy {
    orvik_helper_energy *energy;
    orvik_rapl_counters *rapl;
    uint64_t deadline_ns;
};

void energy_by_window(void *data, const orvik_backend *, const orvik_gpu *gpu, orvik_sample *sample)
{
    const auto *energy = static_cast<const frame_energy *>(data);
    orvik_helper_energy_read(energy->energy, energy->rapl, gpu, energy->deadline_ns, sample);
}

void read_streamed_frame(orvik_engine_counters *counters, frame_energy *energy, const orvik_gpu *gpu,
                         const orvik_backend *backend, orvik_sample *sample)
{
    const orvik_sample_plan plan = {frame_readings(true), 0, nullptr, nullptr, energy_by_window, nullptr};
    orvik_sample_state state = {nullptr, nullptr, counters, nullptr, nullptr, nullptr, 0, energy};
    orvik_read_sample(&plan, &state, gpu, backend, sample);
}

}  // namespace

int orvik_helper_valid_pci(const char *text)
{
    return orvik::pci_address_valid(text) ? 1 : 0;
}

int orvik_helper_parse_count(const char *text, uint64_t *count)
{
    uint64_t value = 0;
    if (!text || !count || !orvik_parse_decimal(text, ORVIK_HELPER_MAX_SAMPLES, &value) || value < 1)
        return 0;
    *count = value;
    return 1;
}

void orvik_helper_read_frame(orvik_engine_counters *counters, orvik_rapl_counters *rapl, const orvik_gpu *gpu,
                             const orvik_backend *backend, orvik_sample *sample)
{
    orvik_monitor_init(sample);
    if (!gpu || !backend)
        return;
    const orvik_sample_plan plan = {frame_readings(rapl != nullptr), 0, nullptr, nullptr, nullptr, nullptr};
    orvik_sample_state state = {nullptr, nullptr, counters, rapl, nullptr, nullptr, 0, nullptr};
    orvik_read_sample(&plan, &state, gpu, backend, sample);
}

void orvik_helper_write_frame(FILE *out, uint64_t sequence, const orvik_gpu *gpu, const orvik_sample *sample)
{
    fprintf(out, "%s %lu %s %s\n", ORVIK_HELPER_WORD_BEGIN, static_cast<unsigned long>(sequence),
            gpu->pci_address, orvik_driver_name(gpu->driver));
    write_amount(out, ORVIK_HELPER_KEY_TOTAL, sample->vram_total);
    write_amount(out, ORVIK_HELPER_KEY_USED, sample->vram_used);
    write_amount(out, ORVIK_HELPER_KEY_FREE, sample->vram_free);
    write_amount(out, ORVIK_HELPER_KEY_VISIBLE, sample->vram_visible);

    orvik_reading percent = sample->vram_percent;
    if (percent.state != ORVIK_STATE_VALID)
        percent.value = 0.0;
    else if (!std::isfinite(percent.value))
        percent = orvik_unavailable(ORVIK_STATE_ERROR);
    fprintf(out, "%s %s %d %.6f\n", ORVIK_HELPER_WORD_VALUE, ORVIK_HELPER_KEY_PERCENT, static_cast<int>(percent.state),
            percent.value);
    write_power(out, ORVIK_HELPER_KEY_GPU_POWER, sample->rapl_gpu_power);
    write_power(out, ORVIK_HELPER_KEY_PACKAGE_POWER, sample->rapl_package_power);

    size_t count = sample->engine_count < ORVIK_MAX_ENGINES ? sample->engine_count : ORVIK_MAX_ENGINES;
    for (size_t i = 0; i < count; ++i) {
        const orvik_engine &engine = sample->engines[i];
        if (!engine_name_ok(engine.name))
            continue;
        orvik_reading busy = engine.busy;
        if (busy.state != ORVIK_STATE_VALID)
            busy.value = 0.0;
        else if (!std::isfinite(busy.value) || busy.value < 0.0 || busy.value > 100.0)
            busy = orvik_unavailable(ORVIK_STATE_ERROR);
        fprintf(out, "%s %s %d %.6f\n", ORVIK_HELPER_WORD_ENGINE, engine.name, static_cast<int>(busy.state),
                busy.value);
    }
    count = sample->function_count < ORVIK_MAX_FUNCTIONS ? sample->function_count : ORVIK_MAX_FUNCTIONS;
    for (size_t f = 0; f < count; ++f) {
        const orvik_function_busy &function = sample->functions[f];
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
            if (!(function.classes & (1u << c)))
                continue;
            orvik_reading busy = function.busy[c];
            if (busy.state != ORVIK_STATE_VALID)
                busy.value = 0.0;
            else if (!std::isfinite(busy.value) || busy.value < 0.0 || busy.value > 100.0)
                busy = orvik_unavailable(ORVIK_STATE_ERROR);
            // Numbered by position: the reader takes functions from 0 on
            // without a gap.
            fprintf(out, "%s %zu %s %d %.6f\n", ORVIK_HELPER_WORD_FUNCTION, f, orvik_function_class_name(c),
                    static_cast<int>(busy.state), busy.value);
        }
    }
    fprintf(out, "%s %lu\n", ORVIK_HELPER_WORD_END, static_cast<unsigned long>(sequence));
}

int orvik_helper_run(int argc, char **argv)
{
    return orvik_helper_run_with(argc, argv, orvik_backend_get, installed_authorization);
}

int orvik_helper_run_with(int argc, char **argv, orvik_helper_backend_lookup lookup,
                          orvik_helper_authorize authorize)
{
    return orvik_helper_run_rechecked(argc, argv, lookup, authorize, ORVIK_HELPER_RECHECK_MS);
}

int orvik_helper_run_rechecked(int argc, char **argv, orvik_helper_backend_lookup lookup,
                               orvik_helper_authorize authorize, uint32_t recheck_ms)
{
    running = 1;
    setlocale(LC_ALL, "C");

    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("orvik-monitor-helper protocol %u\n", ORVIK_HELPER_PROTOCOL_VERSION);
        return flush(stdout) ? ORVIK_HELPER_EXIT_OK : ORVIK_HELPER_EXIT_IO;
    }

    if (!identity_ok()) {
        fprintf(stderr, "%s\n", ORVIK_HELPER_TEXT_IDENTITY_REFUSED);
        return ORVIK_HELPER_EXIT_USAGE;
    }

    caps_result caps = check_capabilities();
    if (caps == caps_result::clear_failed)
        fputs("Cannot clear inherited capabilities\n", stderr);
    if (caps != caps_result::ok || !harden()) {
        fputs("Process security check failed\n", stderr);
        return ORVIK_HELPER_EXIT_SECURITY;
    }

    const char *program = argc > 0 ? argv[0] : nullptr;
    bool continuous = argc == 4 && strcmp(argv[1], "--pci") == 0 && strcmp(argv[3], "--continuous") == 0;
    bool counted = argc == 5 && strcmp(argv[1], "--pci") == 0 && strcmp(argv[3], "--samples") == 0;
    if ((!continuous && !counted) || !orvik_helper_valid_pci(argv[2])) {
        usage(program);
        return ORVIK_HELPER_EXIT_USAGE;
    }
    const char *pci = argv[2];

    uint64_t count = 0;
    if (counted && !orvik_helper_parse_count(argv[4], &count)) {
        fputs("Invalid sample count\n", stderr);
        return ORVIK_HELPER_EXIT_USAGE;
    }

    // The capability is on the program, which anyone may run: polkit
    // decides whether this user may read what it opens. No check, no
    // reading.
    wait_for_release();
    recheck check = {-1, getppid(), {}, {}};
    switch (authorize ? authorize(getpid(), check.parent) : ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE) {
    case ORVIK_HELPER_AUTHORIZED:
        if (clock_gettime(CLOCK_MONOTONIC, &check.due) != 0)
            return ORVIK_HELPER_EXIT_IO;
        add_ms(&check.due, recheck_ms);
        break;
    case ORVIK_HELPER_NOT_AUTHORIZED:
        fprintf(stderr, "%s\n", ORVIK_HELPER_TEXT_NOT_AUTHORIZED);
        return ORVIK_HELPER_EXIT_NOT_AUTHORIZED;
    default:
        fprintf(stderr, "%s\n", ORVIK_HELPER_TEXT_NO_AUTHORITY);
        return ORVIK_HELPER_EXIT_NO_AUTHORITY;
    }

    // Large records: kept off the stack of a program that hardens itself.
    static orvik_gpu_list gpus;
    static orvik_sample sample;
    static orvik_engine_counters counters;
    static orvik_rapl_counters rapl;
    static orvik_helper_energy energy;
    orvik_engine_counters_init(&counters);
    orvik_rapl_counters_init(&rapl);
    orvik_helper_energy_init(&energy);
    if (orvik_gpu_detect(&gpus) <= 0) {
        fputs("No supported Intel GPU\n", stderr);
        return ORVIK_HELPER_EXIT_NO_GPU;
    }
    const orvik_gpu *gpu = orvik_gpu_find(&gpus, pci);
    if (!gpu) {
        fputs("GPU not found\n", stderr);
        return ORVIK_HELPER_EXIT_NO_GPU;
    }
    const orvik_backend *backend = lookup ? lookup(gpu->driver) : nullptr;
    if (!backend || !backend->read_memory || !backend->read_engines) {
        fputs("Backend unavailable\n", stderr);
        return ORVIK_HELPER_EXIT_NO_GPU;
    }

    if (!install_signals())
        return ORVIK_HELPER_EXIT_IO;

    printf("%s %u\n", ORVIK_HELPER_WORD_HEADER, ORVIK_HELPER_PROTOCOL_VERSION);
    if (!flush(stdout))
        return ORVIK_HELPER_EXIT_IO;

    timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return ORVIK_HELPER_EXIT_IO;

    uint64_t sequence = 0;
    int status = ORVIK_HELPER_EXIT_OK;
    while (running) {
        if (counted && sequence >= count)
            break;
        if (sequence == UINT64_MAX)
            break;
        ++sequence;
        frame_energy window = {&energy, &rapl,
                                     static_cast<uint64_t>(deadline.tv_sec) * SECOND_NS +
                                         static_cast<uint64_t>(deadline.tv_nsec)};
        read_streamed_frame(&counters, &window, gpu, backend, &sample);
        orvik_helper_write_frame(stdout, sequence, gpu, &sample);
        if (!flush(stdout)) {
            stop_checker(&check);
            orvik_engine_counters_cleanup(&counters);
            orvik_rapl_counters_cleanup(&rapl);
            orvik_helper_energy_cleanup(&energy);
            return ORVIK_HELPER_EXIT_IO;
        }
        if ((counted && sequence >= count) || !running)
            continue;
        status = keep_authorized(&check, authorize, recheck_ms);
        if (status != ORVIK_HELPER_EXIT_OK)
            break;

        // Absolute deadlines keep the rhythm from drifting with the reading
        // time; a late frame shifts the schedule instead of bursting.
        add_interval(&deadline);
        timespec now;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            stop_checker(&check);
            orvik_engine_counters_cleanup(&counters);
            orvik_rapl_counters_cleanup(&rapl);
            orvik_helper_energy_cleanup(&energy);
            return ORVIK_HELPER_EXIT_IO;
        }
        if (later(now, deadline)) {
            deadline = now;
            add_interval(&deadline);
        }
        while (running) {
            int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            if (result == 0)
                break;
            if (result != EINTR) {
                status = ORVIK_HELPER_EXIT_IO;
                running = 0;
            }
        }
    }

    stop_checker(&check);
    orvik_engine_counters_cleanup(&counters);
    orvik_rapl_counters_cleanup(&rapl);
    orvik_helper_energy_cleanup(&energy);
    // polkit's answer changed to no, or could no longer be had: the stream
    // ends without its closing line, and the reason as at the start.
    if (status == ORVIK_HELPER_EXIT_NOT_AUTHORIZED)
        fprintf(stderr, "%s\n", ORVIK_HELPER_TEXT_NOT_AUTHORIZED);
    else if (status == ORVIK_HELPER_EXIT_NO_AUTHORITY)
        fprintf(stderr, "%s\n", ORVIK_HELPER_TEXT_NO_AUTHORITY);
    if (status != ORVIK_HELPER_EXIT_OK)
        return status;
    printf("%s %lu\n", ORVIK_HELPER_WORD_DONE, static_cast<unsigned long>(sequence));
    return flush(stdout) ? ORVIK_HELPER_EXIT_OK : ORVIK_HELPER_EXIT_IO;
}
