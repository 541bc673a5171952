// Simulated GPU clients: processes under the simulated /proc with a comm,
// descriptor links in fd/ and, for descriptors on a DRM node, the usage
// keys the driver writes into fdinfo/, with counters that move with the
// simulated monotonic clock.
#pragma once

#include "sim.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A simulated process: its comm and what its descriptors refer to
// ("/dev/dri/renderD128", "socket:[4711]", "/dev/null", ...).
struct Process {
    int pid = 0;
    std::string comm;
    std::vector<std::pair<int, std::string>> descriptors;
    // When it started, in clock ticks after boot: written as /proc/PID/stat
    // (fs/proc/array.c do_task_stat, field 22) when not 0.
    uint64_t start = 0;
};

// The load of one engine class. Class names as the driver writes them
// (i915 "render", "video", ...; xe "rcs", "vcs", ...).
struct ClassLoad {
    std::string name;
    double busy = 0;        // share of the class's capacity, 0 to 1
    unsigned capacity = 1;  // engines of the class; written when above 1
};

// One DRM client and every (pid, fd) through which it is reachable.
struct Client {
    uint64_t id = 0;
    std::string driver = "i915";  // "i915" or "xe"
    std::string pci = "0000:00:02.0";
    std::vector<std::pair<int, int>> holders;
    std::vector<ClassLoad> classes;
    // Memory keys written as they are ("drm-resident-vram0:\t2 MiB").
    std::vector<std::string> memory;
    // The driver writes the engine keys (xe from 6.11 on,
    // xe_drm_client.c, show_run_ticks).
    bool engine_keys = true;
};

// The fdinfo text of a descriptor holding the client, at a monotonic time:
// i915 busy nanoseconds, or xe busy and total cycles (a 19.2 MHz
// timestamp), both growing from 0 at time 0.
std::string fdinfo_text(const Client &client, uint64_t now_ns, int fd = 3);

void write_process(const Tree &tree, const Process &process);
void write_client(const Tree &tree, const Client &client, uint64_t now_ns);
void remove_process(const Tree &tree, int pid);

// A few desktop programs using the GPU, with readable names and loads that
// differ; pid_base keeps the processes of several GPUs apart.
struct Desktop {
    std::vector<Process> processes;
    std::vector<Client> clients;
};
Desktop desktop_clients(const Gpu &gpu, int pid_base);

}  // namespace sim
