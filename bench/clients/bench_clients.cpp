// Cost of one reading of a GPU's clients on a busy machine: a simulated
// /proc of 1,000 processes with 100 descriptors each (100,000 in all), 20 of
// which hold a render node of the GPU. Side by side in one run:
//   steady_refresh  a reading with the state of the previous ones kept, as
//                   the processes page refreshes every second
//   first_refresh   a reading by a fresh reader (every descriptor new)
//   floor_readlink  one readlink of every descriptor, no listing, no parsing
//   floor_list      listing every process's fd/ once (what a reading that
//                   looked for new descriptors everywhere would cost at least)
// Goal: steady_refresh well under the floor, and under 5 ms.
#include "clients.h"
#include "kernel.h"
#include "orvik_clients.h"
#include "orvik_sys.h"
#include "sim.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int PROCESSES = 1000, DESCRIPTORS = 100, CLIENTS = 20;
constexpr const char *PCI = "0000:03:00.0";

struct Fixture {
    sim::Tree tree;
    sim::Kernel kernel{tree};
    std::vector<std::pair<int, int>> descriptors;

    Fixture()
    {
        tree.activate();
        const sim::Gpu gpu = sim::arc_a380("card0", PCI, 128);
        for (int i = 0; i < PROCESSES; ++i) {
            const int pid = 3000 + i * 7;
            // Every process has its stat, as on a kernel: the reader looks up
            // the start time of those holding a GPU descriptor.
            sim::Process process{pid, "worker", {}, static_cast<uint64_t>(1000 + i)};
            const bool client = i % (PROCESSES / CLIENTS) == 0;
            for (int fd = 0; fd < DESCRIPTORS; ++fd) {
                const bool gpu_fd = client && fd == DESCRIPTORS - 1;
                process.descriptors.push_back(
                    {fd, gpu_fd ? sim::render_node(gpu) : "socket:[" + std::to_string(100000 + pid * 128 + fd) + "]"});
                descriptors.push_back({pid, fd});
            }
            sim::write_process(tree, process);
            if (client) {
                sim::Client c{static_cast<uint64_t>(pid), "xe", PCI, {{pid, DESCRIPTORS - 1}},
                              {{"rcs", 0.3}, {"bcs", 0.01}, {"vcs", 0.1, 2}, {"vecs", 0, 2}, {"ccs", 0}},
                              {"drm-resident-vram0:\t120 MiB", "drm-resident-gtt:\t4 MiB"}};
                sim::write_client(tree, c, kernel.now());
            }
        }
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void check(benchmark::State &state, const orvik_client_list &list)
{
    if (list.state != ORVIK_STATE_VALID || list.count != CLIENTS)
        state.SkipWithError("the simulated /proc did not give its 20 clients");
}

void steady_refresh(benchmark::State &state)
{
    fixture();
    orvik_clients *reader = orvik_clients_new();
    auto list = std::make_unique<orvik_client_list>();
    // Processes count as young (listed at every reading) for their first
    // ten readings; the steady state begins after them.
    for (int i = 0; i < 12; ++i)
        orvik_clients_read(reader, PCI, list.get());
    for (auto _ : state) {
        orvik_clients_read(reader, PCI, list.get());
        benchmark::DoNotOptimize(list->count);
    }
    check(state, *list);
    orvik_clients_free(reader);
}
BENCHMARK(steady_refresh)->Unit(benchmark::kMillisecond);

void first_refresh(benchmark::State &state)
{
    fixture();
    auto list = std::make_unique<orvik_client_list>();
    for (auto _ : state) {
        orvik_clients *reader = orvik_clients_new();
        orvik_clients_read(reader, PCI, list.get());
        benchmark::DoNotOptimize(list->count);
        orvik_clients_free(reader);
    }
    check(state, *list);
}
BENCHMARK(first_refresh)->Unit(benchmark::kMillisecond);

void floor_readlink(benchmark::State &state)
{
    Fixture &f = fixture();
    char path[4096], target[256];
    orvik_sys_path(path, sizeof path, "/proc");
    const int proc = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        for (const auto &[pid, fd] : f.descriptors) {
            char name[32];
            snprintf(name, sizeof name, "%d/fd/%d", pid, fd);
            benchmark::DoNotOptimize(readlinkat(proc, name, target, sizeof target));
        }
    }
    close(proc);
}
BENCHMARK(floor_readlink)->Unit(benchmark::kMillisecond);

// Listing every process's fd/ directory once: what finding new descriptors
// costs at least.
void floor_list(benchmark::State &state)
{
    fixture();
    char path[4096];
    alignas(8) char entries[32768];
    orvik_sys_path(path, sizeof path, "/proc");
    const int proc = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        for (int i = 0; i < PROCESSES; ++i) {
            char name[32];
            snprintf(name, sizeof name, "%d/fd", 3000 + i * 7);
            int dir = openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            while (getdents64(dir, entries, sizeof entries) > 0) {
            }
            close(dir);
        }
    }
    close(proc);
}
BENCHMARK(floor_list)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
