// Writes the simulated machine of the system test into the real locations
// below DEST (normally "/" inside the test's private mount namespace, where
// /sys/class, /sys/bus, /sys/devices and /dev/dri are empty tmpfs mounts):
// an Arc A380 on xe with its performance controls, and an integrated GPU on
// i915 whose PMU is the kernel's software PMU. Its engine events name
// software events, so the installed helper opens and reads real perf
// counters for them. The CPU package's power PMU is the software PMU too:
// its energy events are the cpu-clock (about 1e9 counts a second on one
// CPU), so their scales give known powers, 2.5 W for the GPU and 12 W for
// the package. Test-only; never installed.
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

        sim::Package package;
        package.pmu_type = SOFTWARE_PMU;
        package.coretemp = 0;
        package.celsius = 50;
        sim::add_package(tree, package);
        const std::string events = "/sys/devices/power/events/";
        tree.write(events + "energy-gpu", "event=0x00\n");
        tree.write(events + "energy-gpu.scale", "2.5e-9\n");
        tree.write(events + "energy-pkg", "event=0x00\n");
        tree.write(events + "energy-pkg.scale", "1.2e-8\n");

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
