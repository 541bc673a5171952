// Writes the simulated machine of the system test into the real locations
// below DEST (normally "/" inside the test's private mount namespace, where
// /sys/class, /sys/bus, /sys/devices and /dev/dri are empty tmpfs mounts):
// an Arc A380 on xe with its performance controls, and an integrated GPU on
// i915 whose PMU is the kernel's software PMU. Its engine events name
// software events, so the installed helper opens and reads real perf
// counters for them. Test-only; never installed.
#include "sim.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The kernel's software PMU: PERF_TYPE_SOFTWARE and some of its events.
constexpr uint32_t SOFTWARE_PMU = 1;
constexpr uint64_t CPU_CLOCK = 0;
constexpr uint64_t CONTEXT_SWITCHES = 3;
constexpr uint64_t DUMMY = 9;

// The only parts of the tree that are copied: the test mounts these.
constexpr const char *MOUNTED[] = {"/sys/class", "/sys/bus", "/sys/devices", "/dev/dri"};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] != '/') {
        fprintf(stderr, "Usage: %s DEST\n", argv[0]);
        return 2;
    }
    try {
        umask(022);
        sim::Tree tree;
        sim::Gpu arc = sim::arc_a380("card1", "0000:03:00.0", 129);
        sim::add_gpu(tree, arc);

        sim::Gpu igpu = sim::i915_igpu("card0", "0000:00:02.0", 128);
        igpu.pmu_type = SOFTWARE_PMU;
        igpu.pmu_events = {
            {"rcs0-busy", CPU_CLOCK},
            {"bcs0-busy", CONTEXT_SWITCHES},
            {"vcs0-busy", DUMMY},
        };
        sim::add_gpu(tree, igpu);

        const fs::path dest = argv[1];
        for (const char *part : MOUNTED) {
            const fs::path from = tree.path(part);
            if (!fs::exists(from))
                continue;
            const fs::path to = dest / fs::path(part).relative_path();
            fs::create_directories(to);
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    } catch (const std::exception &error) {
        fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
