// orvik-monitor-helper over simulated GPUs, for the process tests and the
// benchmarks; never installed. ORVIK_SIM_GPUS names the simulated GPUs
// (default "a380,i915", empty for a machine without GPUs);
// ORVIK_SIM_BACKEND=none, no-memory or no-engines takes the backend or one
// of its reading operations away.
#include "machine.h"
#include "orvik_monitor_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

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
    try {
        sim::Machine machine(gpus ? gpus : "a380,i915");
        return orvik_helper_run_with(argc, argv, lookup);
    } catch (const std::exception &error) {
        fprintf(stderr, "simulated machine: %s\n", error.what());
        return 1;
    }
}
