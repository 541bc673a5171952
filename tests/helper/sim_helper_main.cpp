// orvik-monitor-helper over simulated GPUs, for the process tests and the
// benchmarks; never installed. ORVIK_SIM_GPUS names the simulated GPUs
// (default "a380,i915", empty for a machine without GPUs);
// ORVIK_SIM_BACKEND=none, no-memory or no-engines takes the backend or one
// of its reading operations away. The installed helper asks polkit; this
// one is authorised unless ORVIK_SIM_AUTHORIZATION says "refused" or
// "unavailable", or "while:PATH" (authorised while PATH exists, refused
// after) or "answering-while:PATH" (authorised while PATH exists, no
// answer at all after), or
// ORVIK_SIM_PKCHECK names a stand-in for pkcheck, which it then asks as the
// installed helper asks /usr/bin/pkcheck (about its own process only).
// ORVIK_SIM_RECHECK_MS sets
// the interval of the checks while streaming. The lock that lets one
// helper at a time hand out the CPU's energy is taken on /proc/self/exe
// below the kernel root: a file of this helper's own unless
// ORVIK_SIM_ENERGY_LOCK names one that several helpers share.
#include "machine.h"
#include "orvik_config.h"
#include "orvik_monitor_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

orvik_backend without_memory;
orvik_backend without_engines;

const orvik_backend *no_backend(orvik_driver)
{
    return nullptr;
}

const orvik_backend *no_memory(orvik_driver driver)
{
    const orvik_backend *real = orvik_backend_get(driver);
    if (!real)
        return nullptr;
    without_memory = *real;
    without_memory.read_memory = nullptr;
    return &without_memory;
}

const orvik_backend *no_engines(orvik_driver driver)
{
    const orvik_backend *real = orvik_backend_get(driver);
    if (!real)
        return nullptr;
    without_engines = *real;
    without_engines.read_engines = nullptr;
    return &without_engines;
}

orvik_helper_authorization authorized(pid_t, pid_t)
{
    return ORVIK_HELPER_AUTHORIZED;
}

orvik_helper_authorization refused(pid_t, pid_t)
{
    return ORVIK_HELPER_NOT_AUTHORIZED;
}

orvik_helper_authorization unavailable(pid_t, pid_t)
{
    return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
}

const char *grant_file;

orvik_helper_authorization while_file_exists(pid_t, pid_t)
{
    return access(grant_file, F_OK) == 0 ? ORVIK_HELPER_AUTHORIZED : ORVIK_HELPER_NOT_AUTHORIZED;
}

orvik_helper_authorization answering_while_file_exists(pid_t, pid_t)
{
    if (access(grant_file, F_OK) == 0)
        return ORVIK_HELPER_AUTHORIZED;
    for (;;)
        pause();
}

const char *pkcheck_stand_in;

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}


orvik_helper_authorization ask_stand_in(pid_t helper, pid_t)
{
    return orvik_helper_polkit_check_for(pkcheck_stand_in, helper);
}

// The /proc entries the check reads, copied from the real ones below the
// kernel root.
void copy_process(sim::Machine &machine, const std::string &entry, pid_t pid)
{
    const std::string real = "/proc/" + std::to_string(pid);
    machine.tree().write("/proc/" + entry + "/stat", read_file(real + "/stat"));
    machine.tree().write("/proc/" + entry + "/status", read_file(real + "/status"));
    char exe[4096];
    const ssize_t length = readlink((real + "/exe").c_str(), exe, sizeof exe - 1);
    if (length > 0)
        machine.tree().symlink(std::string(exe, static_cast<size_t>(length)), "/proc/" + entry + "/exe");
}

}  // namespace

// The leak checker stops the process through ptrace, which a process with a
// changed identity refuses; such runs start in secure-execution mode and
// ignore ASAN_OPTIONS, so the choice is built in.
extern "C" __attribute__((used)) const char *__lsan_default_options()
{
    return "detect_leaks=0";
}

int main(int argc, char **argv)
{
    const char *gpus = getenv("ORVIK_SIM_GPUS");
    const char *backend = getenv("ORVIK_SIM_BACKEND");
    orvik_helper_backend_lookup lookup = orvik_backend_get;
    if (backend && strcmp(backend, "none") == 0)
        lookup = no_backend;
    else if (backend && strcmp(backend, "no-memory") == 0)
        lookup = no_memory;
    else if (backend && strcmp(backend, "no-engines") == 0)
        lookup = no_engines;
    const char *authorization = getenv("ORVIK_SIM_AUTHORIZATION");
    pkcheck_stand_in = getenv("ORVIK_SIM_PKCHECK");
    const char *recheck = getenv("ORVIK_SIM_RECHECK_MS");
    const uint32_t recheck_ms = recheck ? static_cast<uint32_t>(strtoul(recheck, nullptr, 10)) : ORVIK_HELPER_RECHECK_MS;
    orvik_helper_authorize authorize = authorized;
    if (pkcheck_stand_in)
        authorize = ask_stand_in;
    else if (authorization && strcmp(authorization, "refused") == 0)
        authorize = refused;
    else if (authorization && strcmp(authorization, "unavailable") == 0)
        authorize = unavailable;
    else if (authorization && strncmp(authorization, "while:", 6) == 0) {
        grant_file = authorization + 6;
        authorize = while_file_exists;
    } else if (authorization && strncmp(authorization, "answering-while:", 16) == 0) {
        grant_file = authorization + 16;
        authorize = answering_while_file_exists;
    }
    try {
        sim::Machine machine(gpus ? gpus : "a380,i915");
        if (pkcheck_stand_in) {
            // The subjects come from /proc below the kernel root: the real
            // lines of this process and of its parent.
            copy_process(machine, "self", getpid());
            copy_process(machine, std::to_string(getpid()), getpid());
            copy_process(machine, std::to_string(getppid()), getppid());
        }
        const char *lock = getenv("ORVIK_SIM_ENERGY_LOCK");
        if (!lock || !lock[0]) {
            machine.tree().write("/proc/self/energy-lock", "");
            machine.tree().symlink(machine.tree().path("/proc/self/energy-lock"), "/proc/self/exe");
        } else {
            machine.tree().symlink(lock, "/proc/self/exe");
        }
        return orvik_helper_run_rechecked(argc, argv, lookup, authorize, recheck_ms);
    } catch (const std::exception &error) {
        fprintf(stderr, "simulated machine: %s\n", error.what());
        return 1;
    }
}
