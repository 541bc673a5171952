// Cost of one scrape of orvik-exporter over four simulated Arc A380s, in
// the process: detecting the GPUs, reading every one (sensors, clocks, every
// GT, graphics memory, engine counters) and writing the page. Beside it the
// floor: detecting the same cards and opening, reading and closing the same
// kernel files without any parsing or page.
#include "machine.h"
#include "orvik_exporter_collector.h"
#include "orvik_exporter_page.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Fixture {
    sim::Machine machine{"a380,a380,a380,a380"};
    std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
    std::string page;

    Fixture()
    {
        // Attribute reads as a kernel serves them, as the floor does them.
        machine.kernel().freeze_live_counters();
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        orvik_exporter_collect(collector.get());
    }
    ~Fixture() { orvik_exporter_collector_cleanup(collector.get()); }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void scrape(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        orvik_exporter_collect(f.collector.get());
        orvik_exporter_write_page(f.collector.get(), nullptr, orvik_exporter_format::text, &f.page);
        benchmark::DoNotOptimize(f.page.data());
    }
    if (f.collector->count != 4 || f.page.find("orvik_gpu_engine_active_ticks_total") == std::string::npos)
        state.SkipWithError("the simulated machine did not give four full GPUs");
    state.counters["page_bytes"] = static_cast<double>(f.page.size());
}
BENCHMARK(scrape);

// The files one scrape reads, per card (missing ones included, as the
// readers try them), the render node opened for the memory query, and the
// detection's look at every card.
void floor_open_read_close(benchmark::State &state)
{
    const sim::Machine &machine = fixture().machine;
    std::vector<std::string> files, links;
    for (const sim::Gpu &gpu : machine.gpus()) {
        const std::string card = machine.tree().path("/sys/class/drm/" + gpu.card);
        const std::string device = card + "/device";
        for (const char *name : {"vendor", "device"})
            files.push_back(device + "/" + name);
        links.push_back(device);
        links.push_back(device + "/driver");
        const std::string hwmon = device + "/hwmon/hwmon" + std::to_string(2 + atoi(gpu.card.c_str() + 4)) + "/";
        for (const char *name : {"name", "temp2_input", "fan1_input", "fan2_input", "temp2_label", "temp3_label",
                                 "temp3_input", "in1_input", "power2_max", "power2_input", "energy2_input"})
            files.push_back(hwmon + name);
        for (const char *name : {"act_freq", "cur_freq", "min_freq", "max_freq", "throttle/status"})
            files.push_back(device + "/tile0/gt0/freq0/" + name);
        // Every GT: its role, idle counter and state, and its reasons (GT
        // 0's clocks are the ones read above).
        for (const char *name : {"gtidle/name", "gtidle/idle_residency_ms", "gtidle/idle_status",
                                 "freq0/throttle/reason_pl1", "freq0/throttle/reason_thermal"})
            files.push_back(device + "/tile0/gt0/" + name);
    }
    const std::string cards = machine.tree().path("/sys/class/drm/card[0-9]*");
    std::vector<std::string> nodes;
    for (const sim::Gpu &gpu : machine.gpus())
        nodes.push_back(machine.tree().path(sim::render_node(gpu)));

    char buffer[128];
    for (auto _ : state) {
        glob_t found;
        if (glob(cards.c_str(), 0, nullptr, &found) == 0)
            globfree(&found);
        for (const std::string &link : links)
            benchmark::DoNotOptimize(readlink(link.c_str(), buffer, sizeof buffer));
        for (const std::string &file : files) {
            int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
                close(fd);
            }
        }
        for (const std::string &node : nodes) {
            int fd = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0)
                close(fd);
        }
    }
}
BENCHMARK(floor_open_read_close);

}  // namespace

BENCHMARK_MAIN();
