// orvik-monitor-helper over simulated GPUs, for the process tests and the
// benchmarks; never installed. ORVIK_SIM_GPUS names the simulated GPUs
// (default "a380,i915", empty for a machine without GPUs);
// ORVIK_SIM_BACKEND=none, no-memory or no-engines takes the backend or one
// of its reading operations away. The installed helper asks polkit; this
// one is authorised unless ORVIK_SIM_AUTHORIZATION says "refused" or
// "unavailable", or ORVIK_SIM_PKCHECK names a stand-in for pkcheck, which
// it then asks as the installed helper asks /usr/bin/pkcheck.
#include "machine.h"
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

orvik_helper_authorization authorized()
{
    return ORVIK_HELPER_AUTHORIZED;
}

orvik_helper_authorization refused()
{
    return ORVIK_HELPER_NOT_AUTHORIZED;
}

orvik_helper_authorization unavailable()
{
    return ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE;
}

const char *pkcheck_stand_in;

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

orvik_helper_authorization ask_stand_in()
{
    return orvik_helper_polkit_check(pkcheck_stand_in);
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
    orvik_helper_authorize authorize = authorized;
    if (pkcheck_stand_in)
        authorize = ask_stand_in;
    else if (authorization && strcmp(authorization, "refused") == 0)
        authorize = refused;
    else if (authorization && strcmp(authorization, "unavailable") == 0)
        authorize = unavailable;
    try {
        sim::Machine machine(gpus ? gpus : "a380,i915");
        if (pkcheck_stand_in) {
            // The subjects come from /proc below the kernel root: the real
            // lines of this process and of its parent.
            const std::string parent = "/proc/" + std::to_string(getppid()) + "/stat";
            machine.tree().write("/proc/self/stat", read_file("/proc/self/stat"));
            machine.tree().write(parent, read_file(parent));
        }
        return orvik_helper_run_with(argc, argv, lookup, authorize);
    } catch (const std::exception &error) {
        fprintf(stderr, "simulated machine: %s\n", error.what());
        return 1;
    }
}
