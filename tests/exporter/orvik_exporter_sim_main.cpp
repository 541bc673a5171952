// orvik-exporter over a simulated machine, for the process tests, the
// Prometheus test and the benchmarks; never installed. The machine moves
// (sim::Machine::tick) before each reading.
//   ORVIK_SIM_GPUS         GPUs of the machine (sim::Machine), default "a380,i915"
//   ORVIK_SIM_BUSY         share (0 to 1) every engine of every GPU is busy
//   ORVIK_SIM_STEADY       1: a steady power draw (the energy counter grows
//                          by the GPU's watts every second)
//   ORVIK_SIM_NO_PERFMON   1: the process has no CAP_PERFMON; counters
//                          refuse to open as the kernel refuses them
//   ORVIK_SIM_IDLE_SECONDS seconds after which an idle connection is closed
//   ORVIK_SIM_SHOW_ROOT    1: say on standard error where the machine's tree
//                          is (the benchmark points node_exporter at it)
//   ORVIK_SIM_FROZEN       1: the sysfs values do not move, the GTs' idle
//                          counters included (the benchmark measures the
//                          exporter, not the simulation); the engine
//                          counters still count
//   ORVIK_SIM_REASON_FILE  a throttle reason file of that name (any bytes)
//                          beside the others of the first GPU's GT 0 (xe)
//   ORVIK_SIM_BAD_VOLTAGE  1: the first GPU's voltage file reads empty, a
//                          failure at every reading
//   ORVIK_SIM_THROTTLE     a reason ("pl1", "thermal", ...) that holds down
//                          the clock of the first GPU's GT 0
//   ORVIK_SIM_NO_RENDER_NODE 1: sysfs lists the first GPU's render node but
//                          /dev/dri lacks it (a container without the device)
//   ORVIK_SIM_FAULT_DIR    a directory: while it holds a file named as an
//                          attribute ("in1_input"), every read of that
//                          attribute fails after its open with EIO, as
//                          sysfs fails one (whoever runs the program, root
//                          included)
#include "machine.h"
#include "orvik_exporter.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

void tick(void *machine)
{
    static_cast<sim::Machine *>(machine)->tick();
}

bool flag(const char *name)
{
    const char *value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *gpus = getenv("ORVIK_SIM_GPUS");
    try {
        sim::Machine machine(gpus ? gpus : "a380,i915");
        if (const char *busy = getenv("ORVIK_SIM_BUSY")) {
            const double share = strtod(busy, nullptr);
            for (const sim::Gpu &gpu : machine.gpus()) {
                sim::Gpu *simulated = machine.kernel().find(gpu.pci);
                for (sim::PmuEvent &event : simulated->pmu_events)
                    if (event.name.ends_with("-busy"))
                        event.busy = share;
                for (sim::XeEngine &engine : simulated->engines)
                    engine.busy = share;
            }
        }
        // The process's own figures (process_*) are those of the real
        // process, whatever the simulated machine holds.
        for (const char *entry : {"statm", "fd"})
            if (symlink((std::string("/proc/self/") + entry).c_str(),
                        (machine.tree().root() + "/proc/self/" + entry).c_str()) != 0)
                fprintf(stderr, "simulated machine: cannot link /proc/self/%s: %s\n", entry, strerror(errno));
        if (const char *reason = getenv("ORVIK_SIM_REASON_FILE"))
            machine.tree().write(sim::device_dir(machine.gpus()[0]) + "/tile0/gt0/freq0/throttle/" + reason, "1\n",
                                 0444);
        if (const char *reason = getenv("ORVIK_SIM_THROTTLE"))
            machine.throttle(0, {reason});
        if (flag("ORVIK_SIM_BAD_VOLTAGE")) {
            const std::string hwmon = sim::device_dir(machine.gpus()[0]) + "/hwmon";
            if (DIR *dir = opendir(machine.tree().path(hwmon).c_str())) {
                while (const dirent *entry = readdir(dir))
                    if (strncmp(entry->d_name, "hwmon", 5) == 0)
                        machine.tree().write(hwmon + "/" + entry->d_name + "/in1_input", "", 0444);
                closedir(dir);
            }
        }
        if (flag("ORVIK_SIM_NO_RENDER_NODE"))
            machine.tree().remove(sim::render_node(machine.gpus()[0]));
        if (flag("ORVIK_SIM_SHOW_ROOT"))
            fprintf(stderr, "simulated machine at %s\n", machine.tree().root().c_str());
        if (flag("ORVIK_SIM_STEADY"))
            machine.set_power_swing(0.0);
        if (flag("ORVIK_SIM_NO_PERFMON")) {
            sim::write_status(machine.tree(), 0);
            machine.kernel().perf_open_error = [](const sim::PerfOpen &) { return EACCES; };
        }
        if (const char *faults = getenv("ORVIK_SIM_FAULT_DIR")) {
            const std::string directory = faults;
            machine.kernel().attribute_read_error = [directory](const std::string &path) {
                const std::string marker = directory + "/" + path.substr(path.rfind('/') + 1);
                return access(marker.c_str(), F_OK) == 0 ? EIO : 0;
            };
        }
        if (flag("ORVIK_SIM_FROZEN"))
            machine.kernel().freeze_live_counters();
        orvik_exporter_hooks hooks{flag("ORVIK_SIM_FROZEN") ? nullptr : tick, &machine, nullptr, 0};
        if (const char *idle = getenv("ORVIK_SIM_IDLE_SECONDS"))
            hooks.idle_seconds = static_cast<unsigned>(strtoul(idle, nullptr, 10));
        return orvik_exporter_run_with(argc, argv, &hooks);
    } catch (const std::exception &error) {
        fprintf(stderr, "simulated machine: %s\n", error.what());
        return 1;
    }
}
