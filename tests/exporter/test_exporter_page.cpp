// The metrics page and the JSON objects over a simulated machine: what a
// valid reading gives, that a reading that is not valid is left out (and
// counted only when it failed), the engine counters between readings, a
// GPU that vanishes and comes back, and the two exposition formats.
#include "machine.h"
#include "orvik_exporter_collector.h"
#include "orvik_exporter_json.h"
#include "orvik_exporter_page.h"

#include "orvik_uapi.h"
#include "orvik_uevent.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr const char *ARC = "0000:03:00.0";
constexpr const char *IGPU = "0000:00:02.0";

// The sample lines of a page (no comments).
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

bool has(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines(text))
        if (l == line)
            return true;
    return false;
}

// The line of a series (name and labels), or an empty text.
std::string series(const std::string &text, const std::string &prefix)
{
    for (const std::string &l : lines(text))
        if (l.rfind(prefix + " ", 0) == 0)
            return l;
    return {};
}

double value(const std::string &text, const std::string &prefix)
{
    const std::string line = series(text, prefix);
    EXPECT_FALSE(line.empty()) << prefix;
    return line.empty() ? -1 : std::stod(line.substr(prefix.size() + 1));
}

// How many sample lines start with prefix.
size_t count_of(const std::string &text, const std::string &prefix)
{
    size_t count = 0;
    for (const std::string &l : lines(text))
        count += l.rfind(prefix, 0) == 0;
    return count;
}

// The error counts of a page that are not 0.
size_t failures_of(const std::string &text)
{
    size_t count = 0;
    for (const std::string &l : lines(text))
        count += l.rfind("orvik_read_errors_total{", 0) == 0 && l.substr(l.size() - 2) != " 0";
    return count;
}

class Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A steady machine at a fixed time: the values are the simulated
        // GPUs' own, and power is the watts of the draw.
        machine.set_power_swing(0.0);
        machine.kernel().set_time(machine.kernel().now());
        machine.tick();
        orvik_exporter_collector_init(collector.get(), true, nullptr);
    }
    void TearDown() override { orvik_exporter_collector_cleanup(collector.get()); }

    void collect(uint64_t after_ns = 0)
    {
        machine.kernel().advance(after_ns);
        machine.tick();
        orvik_exporter_collect(collector.get());
    }

    std::string page(orvik_exporter_format format = orvik_exporter_format::text)
    {
        std::string text;
        orvik_exporter_write_page(collector.get(), nullptr, format, &text);
        return text;
    }

    const orvik_exporter_gpu *gpu(const char *pci) const
    {
        for (size_t i = 0; i < collector->count; ++i)
            if (strcmp(orvik_exporter_collected(collector.get(), i)->gpu.pci_address, pci) == 0)
                return orvik_exporter_collected(collector.get(), i);
        return nullptr;
    }

    sim::Machine machine{"a380,i915"};
    std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
};

TEST_F(Page, ReadingsOfTheSimulatedMachine)
{
    collect();
    collect(2 * SECOND);
    const std::string text = page();

    for (const char *line : {
             "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"} 1",
             "orvik_gpu_info{pci=\"0000:00:02.0\",driver=\"i915\",name=\"Intel Graphics [8086:4680]\",card=\"card1\"} 1",
             "orvik_gpu_voltage_volts{pci=\"0000:03:00.0\"} 0.88",
             "orvik_gpu_power_watts{pci=\"0000:03:00.0\"} 18.5",
             "orvik_gpu_power_limit_watts{pci=\"0000:03:00.0\"} 120",
             "orvik_gpu_requested_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"} 600000000",
             "orvik_gpu_min_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"} 300000000",
             "orvik_gpu_max_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"} 2450000000",
             "orvik_gpu_boost_frequency_hertz{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\"} 1450000000",
             "orvik_gpu_throttle_status{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"} 0",
             "orvik_gpu_throttle_reason_active{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\",reason=\"pl1\"} 0",
             "orvik_gpu_throttle_reason_active{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\",reason=\"thermal\"} 0",
             // The package of the integrated GPU: 4 W of its 25 W are the
             // GPU's, counted for two seconds.
             "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"rapl\"} 8",
             "orvik_cpu_package_energy_joules_total{pci=\"0000:00:02.0\"} 50",
             "orvik_gpu_memory_total_bytes{pci=\"0000:03:00.0\"} 6442450944",
             "orvik_gpu_memory_used_bytes{pci=\"0000:03:00.0\"} 1610612736",
             "orvik_gpu_memory_free_bytes{pci=\"0000:03:00.0\"} 4831838208",
             "orvik_gpu_memory_cpu_visible_bytes{pci=\"0000:03:00.0\"} 6442450944",
             // Two seconds of counting: rcs0 of the i915 GPU is 30 % busy,
             // the Arc's 35 % of 19.2 MHz ticks.
             "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} 0.6",
             "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"vcs1\"} 0",
             "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"} 13440000",
             "orvik_gpu_engine_elapsed_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"} 38400000",
             "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"vecs1\"} 0",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    // Values that move with time (the simulated sensors swing).
    for (const char *moving : {"orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
                               "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"vram\"}",
                               "orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan1\"}",
                               "orvik_gpu_actual_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}",
                               "orvik_gpu_energy_joules_total{pci=\"0000:03:00.0\",source=\"hwmon\"}",
                               "orvik_gpu_gt_idle_seconds_total{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}",
                               "orvik_gpu_gt_idle_seconds_total{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\"}",
                               "orvik_cpu_package_temperature_celsius{pci=\"0000:00:02.0\"}"})
        EXPECT_GT(value(text, moving), 0) << moving;

    // Not valid, so not on the page: the Arc has no second fan and no
    // boost clock on xe; the integrated GPU has no hwmon and no graphics
    // memory of its own; power on the first reading had nothing to compare with.
    for (const char *missing : {"orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan2\"}",
                                "orvik_gpu_boost_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}",
                                "orvik_cpu_package_temperature_celsius{pci=\"0000:03:00.0\"}",
                                "orvik_gpu_energy_joules_total{pci=\"0000:03:00.0\",source=\"rapl\"}",
                                "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"hwmon\"}",
                                "orvik_gpu_temperature_celsius{pci=\"0000:00:02.0\",sensor=\"gpu\"}",
                                "orvik_gpu_memory_total_bytes{pci=\"0000:00:02.0\"}"})
        EXPECT_EQ(series(text, missing), "") << missing;
    // ... but shown as missing at this reading, by state: none of them is
    // a failure, so nothing is counted and both GPUs are up.
    for (const char *line : {
             "orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"fan2\",state=\"unsupported\"} 1",
             "orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"boost_frequency\",state=\"unsupported\"} 1",
             "orvik_reading_missing{pci=\"0000:00:02.0\",reading=\"gpu_temperature\",state=\"unavailable\"} 1",
             "orvik_reading_missing{pci=\"0000:00:02.0\",reading=\"vram_total\",state=\"unsupported\"} 1",
             "orvik_reading_missing{pci=\"0000:00:02.0\",reading=\"energy\",state=\"unavailable\"} 1",
             "orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"package_temperature\",state=\"unsupported\"} 1",
             "orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"rapl_gpu_energy\",state=\"unsupported\"} 1",
             "orvik_gpu_up{pci=\"0000:03:00.0\"} 1",
             "orvik_gpu_up{pci=\"0000:00:02.0\"} 1",
             "orvik_gpus 2",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("state=\"valid\""), std::string::npos);
    // Every reading the GPUs publish has its error count from the first
    // reading on, at 0 on a healthy machine; one the GPU lacks has none.
    EXPECT_EQ(failures_of(text), 0u) << text;
    for (const char *line : {
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"gpu_temperature\"} 0",
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"engine\"} 0",
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"vram_used\"} 0",
             "orvik_read_errors_total{pci=\"0000:03:00.0\",gt=\"0\",reading=\"gt_idle\"} 0",
             "orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"rapl_gpu_energy\"} 0",
         })
        EXPECT_TRUE(has(text, line)) << line;
    EXPECT_EQ(text.find("orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"fan1\""), std::string::npos) << text;
    // The power of the Arc had nothing to compare with at the first
    // reading only.
    EXPECT_EQ(text.find("orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"power\""), std::string::npos);

    // Every family has its TYPE and HELP once, TYPE first, before its samples.
    EXPECT_NE(text.find("# TYPE orvik_gpu_engine_busy_seconds_total counter\n# HELP orvik_gpu_engine_busy_seconds_total "),
              std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_gpu_info gauge\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_exporter_build_info gauge\n"), std::string::npos);
    EXPECT_EQ(text.find("# UNIT"), std::string::npos) << "OpenMetrics only";
    EXPECT_EQ(text.find("# EOF"), std::string::npos);
}

// One info series per firmware the kernel names, the VRAM BAR's size and
// whether Resizable BAR is on, for the discrete card only; a BAR the
// firmware left small is 0, and a card asleep is not asked for firmware
// again: the versions it gave awake stay.
TEST_F(Page, FirmwareAndResizableBar)
{
    collect();
    std::string text = page();
    for (const char *line : {
             "orvik_gpu_firmware_info{pci=\"0000:03:00.0\",firmware=\"guc\",version=\"1.13.0\"} 1",
             "orvik_gpu_firmware_info{pci=\"0000:03:00.0\",firmware=\"huc\",version=\"7.10.16\"} 1",
             "orvik_gpu_vram_bar_bytes{pci=\"0000:03:00.0\"} 8589934592",
             "orvik_gpu_resizable_bar_enabled{pci=\"0000:03:00.0\"} 1",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    for (const char *missing : {"orvik_gpu_vram_bar_bytes{pci=\"0000:00:02.0\"}",
                                "orvik_gpu_resizable_bar_enabled{pci=\"0000:00:02.0\"}",
                                "orvik_gpu_pcie_link_downgrade_capable{pci=\"0000:03:00.0\"}"})
        EXPECT_EQ(series(text, missing), "") << missing;
    EXPECT_EQ(count_of(text, "orvik_gpu_firmware_info{pci=\"0000:00:02.0\""), 0u);

    const sim::Gpu &arc = machine.gpus()[0];
    machine.tree().write(sim::device_dir(arc) + "/resource",
                         sim::resource_file({{0, 0xa2000000, 16ULL << 20, false}, {2, 0x80000000, 256ULL << 20, true}}),
                         0444);
    machine.tree().write(sim::device_dir(arc) + "/power/runtime_status", "suspended\n", 0444);
    size_t firmware_queries = 0;
    machine.kernel().ioctl_answered = [&](unsigned long, void *argument) {
        firmware_queries += static_cast<orvik::uapi::xe_device_query *>(argument)->query ==
                            orvik::uapi::XE_QUERY_UC_FW_VERSION;
    };
    collect(ORVIK_EXPORTER_DEVICE_PERIOD_NS);
    text = page();
    EXPECT_EQ(firmware_queries, 0u);
    EXPECT_TRUE(has(text, "orvik_gpu_vram_bar_bytes{pci=\"0000:03:00.0\"} 268435456")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_resizable_bar_enabled{pci=\"0000:03:00.0\"} 0")) << text;
    EXPECT_EQ(count_of(text, "orvik_gpu_firmware_info{pci=\"0000:03:00.0\""), 2u);
}

// A card in boot survivability mode has no DRM card and is still on the
// page, found among the devices bound to xe; runtime survivability on a
// card that has one; the kernel's details where the exporter may read them
// (root; here the test's own files), none where it may not.
TEST_F(Page, SurvivabilityMode)
{
    collect();
    EXPECT_EQ(count_of(page(), "orvik_gpu_survivability_mode{"), 0u);

    const sim::Gpu boot = sim::b580_boot_survivability("0000:04:00.0");
    sim::add_gpu(machine.tree(), boot);
    const std::string arc = sim::device_dir(machine.gpus()[0]);
    machine.tree().write(arc + "/survivability_mode", "Runtime\n", 0400);
    machine.tree().write(arc + "/survivability_info/capability_info", "0x2000000f\n", 0000);
    collect(ORVIK_EXPORTER_DEVICE_PERIOD_NS);
    const std::string text = page();
    for (const char *line : {
             "orvik_gpu_survivability_mode{pci=\"0000:04:00.0\",mode=\"boot\"} 1",
             "orvik_gpu_survivability_mode{pci=\"0000:03:00.0\",mode=\"runtime\"} 1",
             "orvik_gpu_survivability_info{pci=\"0000:04:00.0\",name=\"capability_info\",value=\"0x2000000f\"} 1",
             "orvik_gpu_survivability_info{pci=\"0000:04:00.0\",name=\"fdo_mode\",value=\"disabled\"} 1",
             "orvik_gpus 2",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    EXPECT_EQ(count_of(text, "orvik_gpu_survivability_info{pci=\"0000:03:00.0\""), 0u) << text;
}

// The test's end of the uevent socket pair; the collector's monitor reads
// the other end.
int uevent_test_end = -1;
int uevent_monitor_end = -1;

orvik_uevent_monitor *open_test_monitor()
{
    return orvik_uevent_monitor_new_fd(dup(uevent_monitor_end));
}

void send_uevent(const std::string &datagram)
{
    ASSERT_EQ(send(uevent_test_end, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
}

// The kernel's wedged uevents, counted per card, with the card unwell
// until it comes anew; a card that comes is detected at the next reading
// whatever the time since the last detection; a driver that recovered on
// its own (WEDGED=none) leaves the card well.
TEST_F(Page, WedgedEventsAndHotplug)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    uevent_test_end = pair[0];
    uevent_monitor_end = pair[1];
    orvik_uevent_monitor_set_opener(open_test_monitor);
    const sim::Gpu &arc = machine.gpus()[0];

    collect();
    std::string text = page();
    EXPECT_TRUE(has(text, "orvik_gpu_wedged_events_total{pci=\"0000:03:00.0\"} 0")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_health{pci=\"0000:03:00.0\"} 1")) << text;

    send_uevent(sim::card_uevent(arc, "change", {"WEDGED=rebind,bus-reset", "PID=1234", "TASK=game"}));
    // Not a card's: a connector's hotplug of the other card is no wedging.
    send_uevent(sim::card_uevent(machine.gpus()[1], "change", {"HOTPLUG=1"}));
    collect();
    text = page();
    EXPECT_TRUE(has(text, "orvik_gpu_wedged_events_total{pci=\"0000:03:00.0\"} 1")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_wedged{pci=\"0000:03:00.0\",recovery=\"rebind,bus-reset\"} 1")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_health{pci=\"0000:03:00.0\"} 0")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_health{pci=\"0000:00:02.0\"} 1")) << text;

    // The card rebound: it comes anew, healthy; a second card appears and
    // is detected at once, not after the detection period.
    send_uevent(sim::card_uevent(arc, "add", {}));
    sim::Gpu second = sim::arc_a380("card2", "0000:05:00.0", 130);
    second.pci_path = "pci0000:00/0000:00:1c.0/0000:05:00.0";
    second.ports.clear();
    sim::add_gpu(machine.tree(), second);
    send_uevent(sim::card_uevent(second, "add", {}));
    const uint64_t detections = collector->detections;
    collect(SECOND);
    EXPECT_EQ(collector->detections, detections + 1);
    text = page();
    EXPECT_TRUE(has(text, "orvik_gpus 3")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_health{pci=\"0000:03:00.0\"} 1")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_wedged_events_total{pci=\"0000:03:00.0\"} 1")) << text;

    send_uevent(sim::card_uevent(arc, "change", {"WEDGED=none"}));
    collect();
    text = page();
    EXPECT_TRUE(has(text, "orvik_gpu_wedged_events_total{pci=\"0000:03:00.0\"} 2")) << text;
    EXPECT_TRUE(has(text, "orvik_gpu_health{pci=\"0000:03:00.0\"} 1")) << text;

    orvik_uevent_monitor_set_opener(orvik_uevent_monitor_new_udev);
    close(pair[0]);
    close(pair[1]);
}

// A runtime-suspended card: its state and the kernel's times are served,
// its readings left out (reading them would wake it); the awake integrated
// GPU is served as always. Read anyway, it has its readings again.
TEST_F(Page, RuntimeSuspendedCardIsLeftUnread)
{
    const sim::Gpu &arc = machine.gpus()[0];
    sim::set_runtime_pm(machine.tree(), arc, "suspended", 113594, 180250);
    collect();
    collect(2 * SECOND);
    std::string text = page();
    for (const char *line : {
             "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"} 1",
             "orvik_gpu_runtime_suspended{pci=\"0000:03:00.0\"} 1",
             "orvik_gpu_runtime_suspended{pci=\"0000:00:02.0\"} 0",
             "orvik_gpu_runtime_active_seconds_total{pci=\"0000:03:00.0\"} 113.594",
             "orvik_gpu_runtime_suspended_seconds_total{pci=\"0000:03:00.0\"} 180.25",
             "orvik_gpu_up{pci=\"0000:03:00.0\"} 1",
             "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} 0.6",
         })
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    // Nothing else of the Arc: no reading, no missing-reading line, no link.
    for (const std::string &l : lines(text)) {
        if (l.empty() || l[0] == '#' || l.find("pci=\"0000:03:00.0\"") == std::string::npos)
            continue;
        // Its state, and what the PCI core and the uevents tell without
        // asking the device (its health, its VRAM BAR).
        bool state = false;
        for (const char *family : {"orvik_gpu_info{", "orvik_gpu_runtime_", "orvik_gpu_up{", "orvik_gpu_sriov_",
                                   "orvik_gpu_wedged_events_total{", "orvik_gpu_health{", "orvik_gpu_vram_bar_bytes{",
                                   "orvik_gpu_resizable_bar_enabled{"})
            state = state || l.rfind(family, 0) == 0;
        EXPECT_TRUE(state) << l;
    }
    EXPECT_EQ(machine.kernel().device_ioctls(arc.pci), 0u);
    EXPECT_EQ(machine.kernel().device_perf_opens(arc.pci), 0u);
    // The JSON object says why its readings are null.
    const std::string json = orvik_exporter_json_object(gpu(arc.pci.c_str()), 1, 0, true);
    EXPECT_NE(json.find("\"runtime_pm\":{\"status\":\"suspended\",\"unread\":true,"
                        "\"active_seconds\":{\"value\":113.594,\"state\":\"valid\"},"
                        "\"suspended_seconds\":{\"value\":180.25,\"state\":\"valid\"}}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"gpu_temperature_celsius\":{\"value\":null"), std::string::npos) << json;

    collector->wake_suspended = true;
    collect(2 * SECOND);
    text = page();
    EXPECT_NE(text.find("orvik_gpu_power_limit_watts{pci=\"0000:03:00.0\"} 120\n"), std::string::npos) << text;
    EXPECT_NE(text.find("orvik_gpu_runtime_suspended{pci=\"0000:03:00.0\"} 1\n"), std::string::npos);
    EXPECT_GT(machine.kernel().device_ioctls(arc.pci), 0u);
}

// An open xe engine counter keeps its card awake (xe_pmu_event_init takes
// a runtime-PM reference until the counter is closed): the collector closes
// an idle xe card's counters where the kernel may suspend it, so that it
// can; a busy card, or one whose runtime PM is off, keeps them.
TEST_F(Page, IdleXeCountersAreClosedSoTheCardCanSleep)
{
    const sim::Gpu &arc = machine.gpus()[0];
    struct Case {
        const char *control;
        double busy;
        bool closed;
    } cases[] = {{"auto\n", 0.0, true}, {"on\n", 0.0, false}, {"auto\n", 0.35, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " busy " + std::to_string(c.busy));
        orvik_exporter_collector_cleanup(collector.get());
        machine.tree().write(sim::device_dir(arc) + "/power/control", c.control, 0644);
        sim::set_runtime_pm(machine.tree(), arc, "active", 113594, 0);
        for (sim::XeEngine &engine : machine.kernel().find(arc.pci)->engines)
            engine.busy = c.busy;
        // The first scrape opens the counters; the second has their load.
        collect();
        EXPECT_GT(machine.kernel().open_counters(arc.pci), 0u);
        collect(15 * SECOND);
        EXPECT_EQ(machine.kernel().open_counters(arc.pci) == 0, c.closed);
        if (!c.closed)
            continue;
        // Left alone, the kernel suspends it: later scrapes open nothing.
        const size_t opened = machine.kernel().device_perf_opens(arc.pci);
        sim::set_runtime_pm(machine.tree(), arc, "suspended", 113594, 14000);
        collect(15 * SECOND);
        collect(15 * SECOND);
        EXPECT_EQ(machine.kernel().device_perf_opens(arc.pci), opened);
        EXPECT_EQ(machine.kernel().open_counters(arc.pci), 0u);
        // Awake again, its counters open again.
        sim::set_runtime_pm(machine.tree(), arc, "active", 113600, 44000);
        collect(15 * SECOND);
        EXPECT_GT(machine.kernel().open_counters(arc.pci), 0u);
    }
}

// An idle xe card that something else keeps awake (a display, another
// program): closing its counters did not let it sleep, so they stay open
// and its load shows at every scrape, until it is seen asleep once.
TEST_F(Page, IdleXeCardThatStaysAwakeKeepsItsCounters)
{
    const sim::Gpu &arc = machine.gpus()[0];
    sim::set_runtime_pm(machine.tree(), arc, "active", 113594, 5000);
    for (sim::XeEngine &engine : machine.kernel().find(arc.pci)->engines)
        engine.busy = 0.0;
    const auto busy_shown = [&] {
        const orvik_exporter_gpu *g = gpu(arc.pci.c_str());
        return g && g->sample.engine_count > 0 && g->sample.engines[0].busy.state == ORVIK_STATE_VALID;
    };
    collect();
    collect(15 * SECOND);
    EXPECT_TRUE(busy_shown());
    EXPECT_EQ(machine.kernel().open_counters(arc.pci), 0u);  // closed, so that it may sleep
    // It did not: its suspended time has not grown.
    collect(15 * SECOND);
    EXPECT_GT(machine.kernel().open_counters(arc.pci), 0u);
    EXPECT_FALSE(busy_shown());  // counting from the new opening
    for (int scrape = 0; scrape < 3; ++scrape) {
        collect(15 * SECOND);
        EXPECT_TRUE(busy_shown()) << scrape;
        EXPECT_GT(machine.kernel().open_counters(arc.pci), 0u) << scrape;
    }
    // Once seen asleep, an idle scrape lets it sleep again.
    sim::set_runtime_pm(machine.tree(), arc, "suspended", 113594, 9000);
    collect(15 * SECOND);
    sim::set_runtime_pm(machine.tree(), arc, "active", 113700, 20000);
    collect(15 * SECOND);
    EXPECT_TRUE(busy_shown());
    EXPECT_EQ(machine.kernel().open_counters(arc.pci), 0u);
}

TEST_F(Page, ReadingsThatAreNotValid)
{
    // Each case spoils one file: its series leaves the page; a failure
    // (error) is counted and takes the GPU's up to 0, anything else shows
    // as missing with the state the core gave it (by GT for a GT's reading).
    const std::string hwmon = sim::device_dir(machine.gpus()[0]) + "/hwmon/hwmon2/";
    const std::string gt0 = sim::device_dir(machine.gpus()[0]) + "/tile0/gt0/";
    const std::string freq = gt0 + "freq0/";
    const std::string coretemp = "/sys/devices/platform/coretemp.0/hwmon/hwmon2/";
    const struct {
        std::string file;
        const char *content;  // null: removed
        mode_t mode;
        const char *series;
        const char *reading;
        const char *state;
        const char *pci = ARC;
        const char *gt = nullptr;    // a GT's reading
        const char *kept = nullptr;  // a series of the same file set that stays
    } cases[] = {
        {hwmon + "temp2_input", "hot\n", 0444, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
         "gpu_temperature", "error"},
        {hwmon + "temp2_input", "inf\n", 0444, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
         "gpu_temperature", "error"},
        {hwmon + "temp3_input", nullptr, 0, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"vram\"}",
         "vram_temperature", "unsupported"},
        {hwmon + "fan1_input", "1180\n", 0000, "orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan1\"}", "fan1",
         "permission_denied"},
        {hwmon + "in1_input", "", 0444, "orvik_gpu_voltage_volts{pci=\"0000:03:00.0\"}", "gpu_voltage", "error"},
        {hwmon + "power2_max", nullptr, 0, "orvik_gpu_power_limit_watts{pci=\"0000:03:00.0\"}", "power_limit",
         "unsupported"},
        {hwmon + "energy2_input", "-5\n", 0444,
         "orvik_gpu_energy_joules_total{pci=\"0000:03:00.0\",source=\"hwmon\"}", "energy", "error"},
        {freq + "act_freq", "-1\n", 0444,
         "orvik_gpu_actual_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}", "actual_frequency",
         "error", ARC, "0"},
        {freq + "cur_freq", nullptr, 0,
         "orvik_gpu_requested_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}",
         "requested_frequency", "unsupported", ARC, "0"},
        {freq + "throttle/status", "0\n", 0000,
         "orvik_gpu_throttle_status{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}", "throttle",
         "permission_denied"},
        // One reason file unreadable: that reason leaves, the others stay.
        {freq + "throttle/reason_pl1", "0\n", 0000,
         "orvik_gpu_throttle_reason_active{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\",reason=\"pl1\"}",
         "throttle_reasons", "permission_denied", ARC, "0",
         "orvik_gpu_throttle_reason_active{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\",reason=\"thermal\"}"},
        // A counter is a number without sign or exponent.
        {gt0 + "gtidle/idle_residency_ms", "3e5\n", 0444,
         "orvik_gpu_gt_idle_seconds_total{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}", "gt_idle", "error",
         ARC, "0"},
        {sim::card_dir(machine.gpus()[1]) + "/gt/gt0/rc6_residency_ms", nullptr, 0,
         "orvik_gpu_gt_idle_seconds_total{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\"}", "gt_idle",
         "unsupported", IGPU, "0"},
        {coretemp + "temp1_input", "48000\n", 0000, "orvik_cpu_package_temperature_celsius{pci=\"0000:00:02.0\"}",
         "package_temperature", "permission_denied", IGPU},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + c.state);
        // A fresh collector per case: the counts start from nothing.
        orvik_exporter_collector_cleanup(collector.get());
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        collect();
        ASSERT_NE(series(page(), c.series), "");
        std::string saved;
        {
            FILE *file = fopen(machine.tree().path(c.file).c_str(), "re");
            ASSERT_TRUE(file);
            char buffer[256] = {};
            saved.assign(buffer, fread(buffer, 1, sizeof buffer - 1, file));
            fclose(file);
        }
        if (c.content)
            machine.tree().write(c.file, c.content, c.mode);
        else
            machine.tree().remove(c.file);
        orvik_exporter_collect(collector.get());
        const std::string text = page();
        EXPECT_EQ(series(text, c.series), "");
        const std::string gt = c.gt ? std::string("gt=\"") + c.gt + "\"," : "";
        // Every file here was read at the first reading: one refused now
        // (turned unreadable) is a failure too, and still shown as missing.
        const bool error = strcmp(c.state, "error") == 0;
        const bool counted = error || strcmp(c.state, "permission_denied") == 0;
        const std::string labels = std::string("{pci=\"") + c.pci + "\"," + gt + "reading=\"" + c.reading + "\"";
        EXPECT_EQ(has(text, "orvik_read_errors_total" + labels + "} 1"), counted) << text;
        EXPECT_EQ(has(text, "orvik_reading_missing" + labels + ",state=\"" + c.state + "\"} 1"), !error) << text;
        EXPECT_TRUE(has(text, std::string("orvik_gpu_up{pci=\"") + c.pci + "\"} " + (counted ? "0" : "1"))) << text;
        if (c.kept) {
            EXPECT_NE(series(text, c.kept), "");
        }
        machine.tree().write(c.file, saved, 0444);
    }
}

TEST_F(Page, EngineCountersThatCannotOpen)
{
    // Without CAP_PERFMON the kernel refuses every counter: no engine
    // series and no CPU energy, shown as missing, not counted as failures.
    machine.kernel().perf_open_error = [](const sim::PerfOpen &) { return EACCES; };
    collect();
    collect(SECOND);
    const std::string text = page();
    EXPECT_EQ(text.find("orvik_gpu_engine_"), std::string::npos);
    for (const char *pci : {ARC, IGPU})
        EXPECT_TRUE(has(text, std::string("orvik_reading_missing{pci=\"") + pci +
                                  "\",reading=\"engine\",state=\"permission_denied\"} 1"));
    EXPECT_EQ(text.find("source=\"rapl\""), std::string::npos);
    EXPECT_EQ(text.find("orvik_cpu_package_energy_joules_total{"), std::string::npos);
    for (const char *reading : {"rapl_gpu_energy", "rapl_package_energy"})
        EXPECT_TRUE(has(text, std::string("orvik_reading_missing{pci=\"0000:00:02.0\",reading=\"") + reading +
                                  "\",state=\"permission_denied\"} 1"))
            << reading;
    // Refused from the start: the exporter's permission, not a failure.
    EXPECT_EQ(failures_of(text), 0u) << text;
    for (const char *reading : {"engine", "rapl_gpu_energy", "rapl_package_energy"})
        EXPECT_EQ(text.find(std::string("reading=\"") + reading + "\"} "), std::string::npos) << reading;
    // Everything else is still there.
    EXPECT_NE(series(text, "orvik_gpu_power_watts{pci=\"0000:03:00.0\"}"), "");
}

TEST_F(Page, SinglePageWithoutEngineCounters)
{
    orvik_exporter_collector_cleanup(collector.get());
    orvik_exporter_collector_init(collector.get(), false, nullptr);
    collect();
    const std::string text = page();
    EXPECT_EQ(text.find("orvik_gpu_engine_"), std::string::npos);
    EXPECT_EQ(text.find("reading=\"engine\""), std::string::npos);
    EXPECT_EQ(text.find("source=\"rapl\""), std::string::npos);
    EXPECT_EQ(text.find("reading=\"rapl_"), std::string::npos);
    EXPECT_EQ(machine.kernel().perf_opens(), 0u);
    // What is read without counters is there.
    EXPECT_NE(series(text, "orvik_gpu_gt_idle_seconds_total{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}"), "");
    EXPECT_NE(series(text, "orvik_gpu_memory_total_bytes{pci=\"0000:03:00.0\"}"), "");
}

TEST_F(Page, GpuThatVanishesAndComesBack)
{
    const sim::Gpu igpu = machine.gpus()[1];
    collect();
    collect(SECOND);
    EXPECT_EQ(collector->count, 2u);
    // The engine counters, and the CPU's GPU and package energy counters
    // for the integrated GPU.
    EXPECT_EQ(machine.kernel().open_counters(), 14u + 5u + 2u);
    const double busy = value(page(), "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}");
    EXPECT_DOUBLE_EQ(busy, 0.3);

    // The card leaves /sys/class/drm (unbound, or the device is gone).
    machine.tree().remove("/sys/class/drm/" + igpu.card);
    collect(SECOND);
    std::string text = page();
    EXPECT_EQ(collector->count, 1u);
    EXPECT_EQ(text.find(IGPU), std::string::npos) << "no series of the GPU that is gone";
    EXPECT_EQ(machine.kernel().open_counters(), 14u) << "its counters are closed";
    EXPECT_NE(series(text, "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"}"),
              "");

    // Back again: a new GPU to the exporter, its counters count afresh.
    machine.tree().symlink("../../devices/" + igpu.pci_path + "/drm/" + igpu.card, "/sys/class/drm/" + igpu.card);
    collect(SECOND);
    collect(SECOND);
    text = page();
    EXPECT_EQ(collector->count, 2u);
    EXPECT_EQ(machine.kernel().open_counters(), 14u + 5u + 2u);
    EXPECT_DOUBLE_EQ(value(text, "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}"), 0.3);
    EXPECT_TRUE(has(text, "orvik_reading_missing{pci=\"0000:00:02.0\",reading=\"gpu_temperature\",state=\"unavailable\"} 1"));

    // No GPU at all: the page still answers, with the exporter's own series
    // and a count of none, which an alert can see.
    for (const sim::Gpu &gpu : machine.gpus())
        machine.tree().remove("/sys/class/drm/" + gpu.card);
    collect(SECOND);
    text = page();
    EXPECT_EQ(collector->count, 0u);
    EXPECT_EQ(machine.kernel().open_counters(), 0u);
    EXPECT_EQ(text.find("orvik_gpu_"), std::string::npos);
    EXPECT_NE(text.find("orvik_exporter_reading_seconds "), std::string::npos);
    EXPECT_TRUE(has(text, "orvik_gpus 0"));
}

TEST_F(Page, GpusDetectedAgainOnlyWhenTheyCanHaveChanged)
{
    collect();
    const uint64_t first = collector->detections;
    collect(SECOND);
    collect(SECOND);
    EXPECT_EQ(collector->detections, first) << "the same cards: the detection is kept";

    // Rebound to the other driver under the same card: seen at once.
    const std::string driver = sim::device_dir(machine.gpus()[0]) + "/driver";
    machine.tree().remove(driver);
    machine.tree().symlink("../../../../../../bus/pci/drivers/i915", driver);
    collect(SECOND);
    EXPECT_EQ(collector->detections, first + 1);
    ASSERT_NE(gpu(ARC), nullptr);
    EXPECT_EQ(gpu(ARC)->gpu.driver, ORVIK_DRIVER_I915);

    // What the cards' links do not tell (here the device ID, which names
    // the GPU) is seen after the period at the latest.
    machine.tree().write(sim::device_dir(machine.gpus()[0]) + "/device", "0x56a6\n");
    collect(SECOND);
    EXPECT_EQ(collector->detections, first + 1);
    collect(ORVIK_EXPORTER_DEVICE_PERIOD_NS);
    EXPECT_EQ(collector->detections, first + 2);
    ASSERT_NE(gpu(ARC), nullptr);
    EXPECT_EQ(gpu(ARC)->gpu.device_id, 0x56a6);
}

TEST_F(Page, WhatOnlyTheDeviceChangesIsKeptUntilItChanges)
{
    // At a real scrape interval (11 s) the GPUs are not detected again and
    // their names not looked up again in libpci's database.
    collect();
    const uint64_t detections = collector->detections;
    const uint64_t lookups = collector->name_lookups;
    EXPECT_EQ(lookups, 2u) << "one per device";
    const size_t opens = machine.kernel().perf_opens();
    for (int i = 0; i < 6; ++i)
        collect(11 * SECOND);
    EXPECT_EQ(collector->detections, detections);
    EXPECT_EQ(collector->name_lookups, lookups);
    EXPECT_EQ(machine.kernel().perf_opens(), opens);

    // The card removed and added again under the same name (a rebind, a
    // hot-plug between two scrapes) is another entry: detected at once, its
    // name looked up once more, its counters opened afresh; the other GPU
    // keeps everything.
    const std::string card = machine.tree().path("/sys/class/drm/" + machine.gpus()[0].card);
    char target[512] = {};
    ASSERT_GT(readlink(card.c_str(), target, sizeof target - 1), 0);
    const std::string fresh = card + ".new";
    ASSERT_EQ(::symlink(target, fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), card.c_str()), 0);
    const double before = value(page(), "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}");
    collect(11 * SECOND);
    EXPECT_EQ(collector->detections, detections + 1);
    EXPECT_EQ(collector->name_lookups, lookups + 1);
    EXPECT_EQ(machine.kernel().perf_opens(), opens + 14u) << "the xe GPU's counters opened again";
    const std::string text = page();
    EXPECT_TRUE(has(text, "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"} 1"));
    EXPECT_GT(value(text, "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}"), before)
        << "the i915 GPU's counters kept counting";
    collect(11 * SECOND);
    EXPECT_EQ(collector->detections, detections + 1);
}

TEST_F(Page, OpenMetrics)
{
    collect();
    collect(SECOND);
    const std::string text = page(orvik_exporter_format::openmetrics);
    // Families are named without the suffix of their samples.
    EXPECT_NE(text.find("# TYPE orvik_gpu info\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_gpu_engine_busy_seconds counter\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_exporter_build info\n"), std::string::npos);
    EXPECT_TRUE(has(text, "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} 0.3"));
    EXPECT_TRUE(has(text, "orvik_gpu_info{pci=\"0000:00:02.0\",driver=\"i915\",name=\"Intel Graphics [8086:4680]\",card=\"card1\"} 1"));
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
    EXPECT_EQ(text.find("# EOF"), text.size() - 6);
}

TEST_F(Page, ThrottleReasonsByName)
{
    // Newer kernels add reason files: they appear by their file name, the
    // known ones by name; 1 while a reason holds the clock down.
    const std::string throttle = sim::device_dir(machine.gpus()[0]) + "/tile0/gt0/freq0/throttle/";
    machine.tree().write(throttle + "reason_pl1", "1\n", 0444);
    machine.tree().write(throttle + "reason_psys_pl1", "1\n", 0444);
    machine.tree().write(throttle + "reason_soc_thermal", "0\n", 0444);
    collect();
    const std::string text = page();
    const std::string gt = "orvik_gpu_throttle_reason_active{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\",reason=";
    for (const char *line : {"\"pl1\"} 1", "\"thermal\"} 0", "\"reason_psys_pl1\"} 1", "\"reason_soc_thermal\"} 0"})
        EXPECT_TRUE(has(text, gt + line)) << line << "\n" << text;
    EXPECT_EQ(count_of(text, gt), 4u);
    EXPECT_EQ(text.find("orvik_reading_missing{pci=\"0000:03:00.0\",gt=\"0\",reading=\"throttle_reasons\""),
              std::string::npos);
    EXPECT_EQ(failures_of(text), 0u);

    const std::string json = orvik_exporter_json_object(gpu(ARC), 1, 0, false);
    EXPECT_NE(json.find("\"reasons\":{\"pl1\":true,\"thermal\":false,\"reason_psys_pl1\":true,"
                        "\"reason_soc_thermal\":false}"),
              std::string::npos)
        << json;
}

TEST_F(Page, OddFileNamesGiveAValidPage)
{
    // A reason file's name is whatever bytes the directory holds: invalid
    // UTF-8 (a lone continuation byte, a cut-off sequence, an overlong
    // slash, a surrogate), and characters the formats escape.
    const std::string throttle = sim::device_dir(machine.gpus()[0]) + "/tile0/gt0/freq0/throttle/";
    const struct {
        std::string file;
        const char *label;  // the reason's label value as the page writes it
    } cases[] = {
        {"reason_a\x80" "b", "reason_a\xEF\xBF\xBD" "b"},
        {"reason_cut\xE2\x82", "reason_cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"reason_over\xC0\xAF", "reason_over\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"reason_sur\xED\xA0\x80", "reason_sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"reason_\xC3\xA9t\xC3\xA9", "reason_\xC3\xA9t\xC3\xA9"},
        {"reason_q\"b\\s", "reason_q\\\"b\\\\s"},
        {"reason_n\nl", "reason_n\\nl"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        machine.tree().write(throttle + c.file, "1\n", 0444);
        orvik_exporter_collector_cleanup(collector.get());
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        collect();
        for (const auto format : {orvik_exporter_format::text, orvik_exporter_format::openmetrics}) {
            const std::string text = page(format);
            EXPECT_TRUE(has(text, std::string("orvik_gpu_throttle_reason_active{pci=\"0000:03:00.0\",gt=\"0\","
                                              "role=\"render\",tile=\"0\",reason=\"") +
                                      c.label + "\"} 1"))
                << text;
        }
        machine.tree().remove(throttle + c.file);
    }
}

TEST_F(Page, OpenMetricsMetadata)
{
    collect();
    collect(SECOND);
    const std::string om = page(orvik_exporter_format::openmetrics);
    const std::string text = page(orvik_exporter_format::text);
    // TYPE, then UNIT where the family's name ends with its unit, then HELP.
    for (const char *family : {"orvik_gpu_energy_joules", "orvik_gpu_temperature_celsius", "orvik_gpu_fan_rpm",
                               "orvik_gpu_memory_total_bytes", "orvik_gpu_actual_frequency_hertz",
                               "orvik_gpu_engine_busy_seconds"}) {
        SCOPED_TRACE(family);
        const std::string name(family);
        const std::string unit = name.substr(name.rfind('_') + 1);
        const size_t type = om.find("# TYPE " + name + " ");
        ASSERT_NE(type, std::string::npos);
        const size_t unit_line = om.find("\n# UNIT " + name + " " + unit + "\n", type);
        const size_t help = om.find("\n# HELP " + name + " ", type);
        EXPECT_EQ(unit_line, om.find('\n', type));
        EXPECT_EQ(help, om.find('\n', unit_line + 1));
    }
    EXPECT_EQ(om.find("# UNIT orvik_gpus "), std::string::npos);
    EXPECT_EQ(om.find("# UNIT orvik_gpu "), std::string::npos);
    // The double quote of a HELP text is escaped in OpenMetrics only, where
    // its grammar demands it; the text format escapes backslash and newline.
    EXPECT_NE(om.find("(coretemp's \\\"Package id 0\\\")"), std::string::npos);
    EXPECT_NE(text.find("(coretemp's \"Package id 0\")"), std::string::npos);
}

// The CPU's energy and the power from it no finer than the window shows:
// one decimal, whatever the kernel's counter holds.
TEST_F(Page, CpuEnergyWithOneDecimal)
{
    machine.kernel().package().gpu_watts = 2.46;
    machine.kernel().package().package_watts = 12.04;
    collect();
    collect(SECOND);
    const std::string text = page();
    EXPECT_DOUBLE_EQ(value(text, "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"rapl\"}"), 2.5);
    EXPECT_DOUBLE_EQ(value(text, "orvik_cpu_package_energy_joules_total{pci=\"0000:00:02.0\"}"), 12.0);
    collect(SECOND);
    EXPECT_DOUBLE_EQ(value(page(), "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"rapl\"}"), 4.9);

    // --json reads at every interval for a reader who holds the privilege
    // itself: the kernel's figures.
    orvik_exporter_collector_cleanup(collector.get());
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    collector->rapl_period_ns = 0;
    collect();
    collect(SECOND);
    EXPECT_NEAR(value(page(), "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"rapl\"}"), 2.46, 1e-6);
}

TEST_F(Page, CpuEnergyAtMostOnceASecond)
{
    // However often the page is read, the CPU's energy counters (and the
    // power from them) move once a second at most.
    const std::string gpu = "orvik_gpu_energy_joules_total{pci=\"0000:00:02.0\",source=\"rapl\"}";
    const std::string whole = "orvik_cpu_package_energy_joules_total{pci=\"0000:00:02.0\"}";
    collect();
    collect(SECOND);
    EXPECT_DOUBLE_EQ(value(page(), gpu), 4);
    const size_t opens = machine.kernel().perf_opens();
    for (int i = 0; i < 9; ++i) {
        collect(SECOND / 10);
        EXPECT_DOUBLE_EQ(value(page(), gpu), 4) << i;
        EXPECT_DOUBLE_EQ(value(page(), whole), 25) << i;
    }
    collect(SECOND / 10);
    EXPECT_DOUBLE_EQ(value(page(), gpu), 8);
    EXPECT_DOUBLE_EQ(value(page(), whole), 50);
    EXPECT_EQ(machine.kernel().perf_opens(), opens);
    // The engine counters are read again after the second too.
    EXPECT_DOUBLE_EQ(value(page(), "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}"), 0.6);

    // The CPU package's energy can be left out; the GPU part stays.
    orvik_exporter_collector_cleanup(collector.get());
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    collector->package_energy = false;
    collect();
    collect(SECOND);
    const std::string text = page();
    EXPECT_EQ(series(text, whole), "");
    EXPECT_EQ(text.find("reading=\"rapl_package_energy\""), std::string::npos);
    EXPECT_DOUBLE_EQ(value(text, gpu), 4);
}

TEST_F(Page, PrivilegedCountersAtMostOnceASecond)
{
    // The engine counters and the graphics memory, which the kernel gives
    // only to privileged readers, move once a second at most however often
    // the page is read: no counter read and no memory query in between.
    const std::string i915 = "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}";
    const std::string xe = "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"}";
    collect();
    collect(SECOND);
    const double busy = value(page(), i915);
    const double ticks = value(page(), xe);
    const size_t reads = machine.kernel().perf_reads();
    const size_t queries = machine.kernel().drm_queries();
    for (int i = 0; i < 9; ++i) {
        collect(SECOND / 10);
        const std::string text = page();
        EXPECT_DOUBLE_EQ(value(text, i915), busy) << i;
        EXPECT_DOUBLE_EQ(value(text, xe), ticks) << i;
        EXPECT_NE(series(text, "orvik_gpu_memory_used_bytes{pci=\"0000:03:00.0\"}"), "") << i;
    }
    EXPECT_EQ(machine.kernel().perf_reads(), reads);
    EXPECT_EQ(machine.kernel().drm_queries(), queries);
    collect(SECOND / 10);
    EXPECT_GT(value(page(), i915), busy);
    EXPECT_GT(value(page(), xe), ticks);
    EXPECT_GT(machine.kernel().perf_reads(), reads);
    EXPECT_GT(machine.kernel().drm_queries(), queries);
}

TEST_F(Page, OneFailureIsCountedFromZero)
{
    // Every reading's count is on the page at 0 from the first reading, so
    // that a single failed read raises it by one where a rate sees it; it
    // stays when the reading recovers. A read that fails after the open is
    // the kernel's failure (sysfs answers EIO or EACCES), whoever reads.
    const std::string device = sim::device_dir(machine.gpus()[0]);
    const std::string igpu = sim::card_dir(machine.gpus()[1]);
    const struct {
        std::string file;
        int error;
        const char *errors;  // the count's series
        const char *kept;    // the reading's own series
    } cases[] = {
        {device + "/hwmon/hwmon2/in1_input", EIO, "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"gpu_voltage\"}",
         "orvik_gpu_voltage_volts{pci=\"0000:03:00.0\"}"},
        {device + "/hwmon/hwmon2/temp2_input", EACCES,
         "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"gpu_temperature\"}",
         "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}"},
        {device + "/tile0/gt0/freq0/act_freq", EIO,
         "orvik_read_errors_total{pci=\"0000:03:00.0\",gt=\"0\",reading=\"actual_frequency\"}",
         "orvik_gpu_actual_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}"},
        {igpu + "/gt/gt0/rc6_residency_ms", EACCES,
         "orvik_read_errors_total{pci=\"0000:00:02.0\",gt=\"0\",reading=\"gt_idle\"}",
         "orvik_gpu_gt_idle_seconds_total{pci=\"0000:00:02.0\",gt=\"0\",role=\"render\",tile=\"0\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        orvik_exporter_collector_cleanup(collector.get());
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        collect();
        EXPECT_TRUE(has(page(), std::string(c.errors) + " 0")) << page();
        const std::string pci = std::string(c.errors).substr(29, 12);
        const std::string up = "orvik_gpu_up{pci=\"" + pci + "\"} ";
        machine.kernel().attribute_read_error = [&](const std::string &path) { return path == c.file ? c.error : 0; };
        collect(SECOND);
        std::string text = page();
        EXPECT_TRUE(has(text, std::string(c.errors) + " 1")) << text;
        EXPECT_EQ(series(text, c.kept), "");
        EXPECT_TRUE(has(text, up + "0"));
        machine.kernel().attribute_read_error = nullptr;
        collect(SECOND);
        text = page();
        EXPECT_TRUE(has(text, std::string(c.errors) + " 1"));
        EXPECT_NE(series(text, c.kept), "");
        EXPECT_TRUE(has(text, up + "1"));
        EXPECT_EQ(failures_of(text), 1u);
    }
}

TEST_F(Page, XeWithoutEngineCounters)
{
    // An xe kernel without the PMU: no engine series, and the page says why.
    machine.tree().remove(sim::pmu_dir(machine.gpus()[0]));
    collect();
    collect(SECOND);
    const std::string text = page();
    EXPECT_EQ(text.find("orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\""), std::string::npos);
    EXPECT_TRUE(has(text, "orvik_reading_missing{pci=\"0000:03:00.0\",reading=\"engine\",state=\"unsupported\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "orvik_gpu_up{pci=\"0000:03:00.0\"} 1"));
}

// Every real machine's readings, with the counters advanced by two seconds
// between two readings: each counter grows by what the machine did in them.
TEST(ExporterMachines, EveryMachine)
{
    const struct {
        const char *machine;
        const char *pci;
        std::vector<std::array<const char *, 3>> gts;  // GT, role and tile
        bool idle;          // the GTs have an idle counter
        size_t reasons;     // reason files per GT
        bool hwmon_energy;  // a card with its own energy counter
    } cases[] = {
        {"a380-i915", "0000:0b:00.0", {{"0", "render", "0"}}, true, 8, true},
        {"a380-xe", "0000:08:00.0", {{"0", "render", "0"}}, true, 8, true},
        {"b580", "0000:0b:00.0", {{"0", "render", "0"}, {"1", "media", "0"}}, true, 8, true},
        {"tigerlake-xe", "0000:00:02.0", {{"0", "render", "0"}}, true, 8, false},
        {"meteorlake", "0000:00:02.0", {{"0", "render", "0"}, {"1", "media", "0"}}, true, 8, false},
        // Only the card-level clock files: no idle counter, no reasons.
        {"cometlake", "0000:00:02.0", {{"0", "render", "0"}}, false, 0, false},
        // A render GT on each of two tiles, told apart by the tile label.
        {"max1550", "0000:3a:00.0", {{"0", "render", "0"}, {"1", "render", "1"}}, true, 8, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        sim::Machine machine(c.machine);
        machine.set_power_swing(0.0);
        machine.kernel().set_time(machine.kernel().now());
        machine.tick();
        const sim::Gpu &simulated = machine.gpus()[0];
        const sim::Package &package = machine.package();
        const bool integrated = strcmp(c.pci, IGPU) == 0;

        auto collector = std::make_unique<orvik_exporter_collector>();
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        std::string before, after;
        orvik_exporter_collect(collector.get());
        orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &before);
        machine.kernel().advance(2 * SECOND);
        machine.tick();
        orvik_exporter_collect(collector.get());
        orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &after);
        orvik_exporter_collector_cleanup(collector.get());

        const std::string pci = std::string("{pci=\"") + c.pci + "\"";
        auto growth = [&](const std::string &name) { return value(after, name) - value(before, name); };

        EXPECT_EQ(count_of(after, "orvik_gpu_actual_frequency_hertz{"), c.gts.size());
        EXPECT_EQ(count_of(after, "orvik_gpu_gt_idle_seconds_total{"), c.idle ? c.gts.size() : 0u);
        for (const auto &[gt, role, tile] : c.gts) {
            SCOPED_TRACE(std::string("gt ") + gt);
            const std::string labels = pci + ",gt=\"" + gt + "\",role=\"" + role + "\",tile=\"" + tile + "\"}";
            EXPECT_NE(series(after, "orvik_gpu_actual_frequency_hertz" + labels), "");
            EXPECT_GT(value(after, "orvik_gpu_requested_frequency_hertz" + labels), 0);
            if (c.idle) {
                EXPECT_NEAR(growth("orvik_gpu_gt_idle_seconds_total" + labels), 2 * simulated.gt_idle, 0.002);
            }
            const std::string reason = "orvik_gpu_throttle_reason_active" + labels.substr(0, labels.size() - 1);
            EXPECT_EQ(count_of(after, reason), c.reasons);
            if (c.reasons) {
                EXPECT_TRUE(has(after, reason + ",reason=\"vr_tdc\"} 0")) << after;
            }
        }

        const std::string hwmon = "orvik_gpu_energy_joules_total" + pci + ",source=\"hwmon\"}";
        const std::string rapl = "orvik_gpu_energy_joules_total" + pci + ",source=\"rapl\"}";
        const std::string whole = "orvik_cpu_package_energy_joules_total" + pci + "}";
        const std::string celsius = "orvik_cpu_package_temperature_celsius" + pci + "}";
        if (c.hwmon_energy) {
            EXPECT_NEAR(growth(hwmon), 2 * simulated.watts, 1e-3);
        } else {
            EXPECT_EQ(series(after, hwmon), "");
        }
        if (integrated) {
            // Counted from the first reading on.
            EXPECT_DOUBLE_EQ(value(before, rapl), 0);
            EXPECT_NEAR(value(after, rapl), 2 * package.gpu_watts, 1e-6);
            EXPECT_NEAR(value(after, whole), 2 * package.package_watts, 1e-6);
            EXPECT_NEAR(value(after, celsius), package.celsius, 2.5);
        } else {
            // A discrete card's package is not the GPU's.
            for (const std::string &name : {rapl, whole, celsius})
                EXPECT_EQ(series(after, name), "") << name;
        }

        // What the machine lacks is missing, by GT for a GT's reading, and
        // never a failure: a healthy machine counts no errors.
        EXPECT_EQ(count_of(after, "orvik_reading_missing" + pci + ",gt="), c.idle ? 0u : 2u) << after;
        if (!c.idle) {
            for (const char *reading : {"gt_idle", "throttle_reasons"})
                EXPECT_TRUE(has(after, "orvik_reading_missing" + pci + ",gt=\"0\",reading=\"" + reading +
                                           "\",state=\"unsupported\"} 1"))
                    << reading;
        }
        if (!integrated) {
            EXPECT_TRUE(has(after, "orvik_reading_missing" + pci +
                                       ",reading=\"rapl_gpu_energy\",state=\"unsupported\"} 1"));
        }
        EXPECT_EQ(failures_of(after), 0u) << after;
        EXPECT_TRUE(has(after, "orvik_gpu_up" + pci + "} 1"));
    }
}

TEST(ExporterSriov, FunctionsAndVirtualFunctionCounts)
{
    // Per machine: the PF's address, its VF counts (negative: no series),
    // and per function the share of its own time slice its rcs ticks grow
    // at and that slice's share of the time (GuC's quanta: the function's
    // elapsed ticks are the time scaled by it).
    struct Function {
        const char *pci;
        double share;
        double quanta;
    };
    const struct {
        const char *machine;
        const char *pci;
        int supported, enabled;
        std::vector<Function> functions;
    } cases[] = {
        {"sriov-xe",
         "0000:03:00.0",
         7,
         2,
         {{"0000:03:00.0", 0.35, 0.5}, {"0000:03:00.1", 0.6, 0.25}, {"0000:03:00.2", 0, 0.25}}},
        // i915 counts no function: the counts alone.
        {"sriov-i915", "0000:00:02.0", 7, 2, {}},
        {"sriov-guest", "0000:00:05.0", -1, -1, {}},
        {"a380", "0000:03:00.0", -1, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        sim::Machine machine(c.machine);
        machine.kernel().set_time(machine.kernel().now());
        auto collector = std::make_unique<orvik_exporter_collector>();
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        std::string before, after;
        orvik_exporter_collect(collector.get());
        orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &before);
        machine.kernel().advance(2 * SECOND);
        orvik_exporter_collect(collector.get());
        orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &after);
        const std::string line = orvik_exporter_json_object(orvik_exporter_collected(collector.get(), 0), 1, 0, true);
        orvik_exporter_collector_cleanup(collector.get());

        // The JSON line says the same: the VF counts, and each function's
        // ticks and share per class.
        json_error_t error;
        json_t *root = json_loads(line.c_str(), 0, &error);
        ASSERT_NE(root, nullptr) << error.text;
        json_t *sriov = json_object_get(root, "sriov");
        EXPECT_EQ(json_object_get(sriov, "supported_vfs") != nullptr, c.supported >= 0);
        if (c.supported >= 0) {
            EXPECT_EQ(json_real_value(json_object_get(json_object_get(sriov, "supported_vfs"), "value")), c.supported);
            EXPECT_EQ(json_real_value(json_object_get(json_object_get(sriov, "enabled_vfs"), "value")), c.enabled);
            EXPECT_EQ(json_array_size(json_object_get(sriov, "vfs")), static_cast<size_t>(c.enabled));
        }
        json_t *functions = json_object_get(root, "functions");
        if (c.functions.empty()) {
            // i915 lists its functions with nothing counted.
            for (size_t f = 0; f < json_array_size(functions); ++f)
                EXPECT_STREQ(json_string_value(json_object_get(json_array_get(functions, f), "state")),
                             "unsupported");
        } else {
            ASSERT_EQ(json_array_size(functions), c.functions.size());
        }
        for (size_t f = 0; f < c.functions.size(); ++f) {
            json_t *function = json_array_get(functions, f);
            EXPECT_EQ(json_integer_value(json_object_get(function, "function")), static_cast<json_int_t>(f));
            EXPECT_STREQ(json_string_value(json_object_get(function, "pci")), c.functions[f].pci);
            json_t *rcs = json_object_get(json_object_get(json_object_get(function, "classes"), "rcs"), "busy_percent");
            EXPECT_NEAR(json_real_value(json_object_get(rcs, "value")), 100 * c.functions[f].share, 1e-6) << f;
        }
        json_decref(root);

        const std::string pci = std::string("{pci=\"") + c.pci + "\"}";
        for (const auto &[name, wanted] : {std::pair{"orvik_gpu_sriov_supported_vfs", c.supported},
                                           std::pair{"orvik_gpu_sriov_enabled_vfs", c.enabled}}) {
            if (wanted < 0)
                EXPECT_EQ(series(after, name + pci), "") << name;
            else
                EXPECT_EQ(value(after, name + pci), wanted) << name;
        }
        EXPECT_EQ(count_of(after, "orvik_gpu_function_active_ticks_total{"), c.functions.size() * 5);
        // Each VF's provisioned graphics memory, where xe publishes it.
        if (std::string(c.machine) == "sriov-xe") {
            EXPECT_EQ(value(after, "orvik_gpu_sriov_vf_vram_quota_bytes{pci=\"0000:03:00.0\",function=\"1\","
                                   "function_pci=\"0000:03:00.1\"}"),
                      1536.0 * (1 << 20));
            EXPECT_EQ(value(after, "orvik_gpu_sriov_vf_vram_quota_bytes{pci=\"0000:03:00.0\",function=\"2\","
                                   "function_pci=\"0000:03:00.2\"}"),
                      2.0 * (1 << 30));
            json_t *again = json_loads(line.c_str(), 0, &error);
            json_t *first = json_array_get(json_object_get(json_object_get(again, "sriov"), "vfs"), 0);
            EXPECT_EQ(json_integer_value(json_object_get(json_object_get(first, "vram_quota_bytes"), "value")),
                      1536LL << 20);
            json_decref(again);
        } else {
            EXPECT_EQ(count_of(after, "orvik_gpu_sriov_vf_vram_quota_bytes{"), 0u);
        }
        for (size_t f = 0; f < c.functions.size(); ++f) {
            const auto &[address, share, quanta] = c.functions[f];
            const std::string labels = std::string("{pci=\"") + c.pci + "\",function=\"" + std::to_string(f) +
                                       "\",function_pci=\"" + address + "\",engine_class=\"rcs\"}";
            const double active = value(after, "orvik_gpu_function_active_ticks_total" + labels) -
                                  value(before, "orvik_gpu_function_active_ticks_total" + labels);
            const double elapsed = value(after, "orvik_gpu_function_elapsed_ticks_total" + labels) -
                                   value(before, "orvik_gpu_function_elapsed_ticks_total" + labels);
            EXPECT_NEAR(elapsed, quanta * 2 * 19.2e6, 1) << labels;
            EXPECT_NEAR(active / elapsed, share, 1e-6) << labels;
        }
    }
}

TEST(ExporterSriov, FunctionsOfAGpuFoundToBeAPfLater)
{
    // A GPU first seen without SR-IOV (its sriov_totalvfs not there) is
    // read without its functions; once the file is there, the functions
    // come with the next full look at the device.
    sim::Machine machine("sriov-xe");
    machine.kernel().set_time(machine.kernel().now());
    const std::string total = sim::device_dir(machine.gpus()[0]) + "/sriov_totalvfs";
    machine.tree().remove(total);
    auto collector = std::make_unique<orvik_exporter_collector>();
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    std::string text;
    for (int round = 0; round < 2; ++round) {
        orvik_exporter_collect(collector.get());
        machine.kernel().advance(SECOND);
    }
    orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &text);
    EXPECT_EQ(count_of(text, "orvik_gpu_function_active_ticks_total{"), 0u);
    EXPECT_EQ(series(text, "orvik_gpu_sriov_enabled_vfs{pci=\"0000:03:00.0\"}"), "");

    machine.tree().write(total, "7\n");
    machine.kernel().advance(ORVIK_EXPORTER_DEVICE_PERIOD_NS);
    for (int round = 0; round < 2; ++round) {
        orvik_exporter_collect(collector.get());
        machine.kernel().advance(SECOND);
    }
    orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &text);
    EXPECT_EQ(value(text, "orvik_gpu_sriov_enabled_vfs{pci=\"0000:03:00.0\"}"), 2);
    EXPECT_EQ(count_of(text, "orvik_gpu_function_active_ticks_total{"), 3u * 5u);
    orvik_exporter_collector_cleanup(collector.get());
}

TEST(ExporterFormat, AcceptHeaders)
{
    const struct {
        const char *accept;
        orvik_exporter_format format;
    } cases[] = {
        {nullptr, orvik_exporter_format::text},
        {"", orvik_exporter_format::text},
        {"*/*", orvik_exporter_format::text},
        {"text/plain", orvik_exporter_format::text},
        // Prometheus 2.x
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         orvik_exporter_format::openmetrics},
        {"application/openmetrics-text; version=0.0.1; charset=utf-8", orvik_exporter_format::openmetrics},
        {"Application/OpenMetrics-Text", orvik_exporter_format::openmetrics},
        {"application/openmetrics-text;version=2.0.0,text/plain;q=0.5", orvik_exporter_format::text},
        {"application/openmetrics-text;q=0", orvik_exporter_format::text},
        {"text/plain;q=1,application/openmetrics-text;q=0.5", orvik_exporter_format::text},
        {"application/openmetrics-text;q=0.9,text/plain;q=0.5", orvik_exporter_format::openmetrics},
        {"application/openmetrics-text;q=garbage", orvik_exporter_format::text},
        {"application/json", orvik_exporter_format::text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accept ? c.accept : "(none)");
        EXPECT_EQ(orvik_exporter_format_for(c.accept), c.format);
    }
}

TEST(ExporterFormat, StateNamesAreOneWord)
{
    const struct {
        orvik_state state;
        const char *name;
    } cases[] = {{0, "unavailable"}, {1, "valid"}, {2, "permission_denied"}, {3, "unsupported"},
                 {4, "error"},       {5, "unavailable"}, {-1, "unavailable"}};
    for (const auto &c : cases)
        EXPECT_STREQ(orvik_exporter_state_name(c.state), c.name) << c.state;
}

TEST(ExporterEngineLabels, Names)
{
    const struct {
        const char *name;
        bool ok;
        const char *gt;
        const char *engine;
    } cases[] = {
        {"rcs0-busy", true, "", "rcs0"},
        {"vecs1-busy", true, "", "vecs1"},
        {"gt0-rcs0-busy", true, "0", "rcs0"},
        {"gt1-vcs2-busy", true, "1", "vcs2"},
        {"gt15-ccs0-busy", true, "15", "ccs0"},
        {"actual-frequency", true, "", "actual-frequency"},
        {"gtx-busy", true, "", "gtx"},
        {"-busy", false, "", ""},
        {"gt0--busy", false, "0", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char gt[8], engine[64];
        EXPECT_EQ(orvik_exporter_engine_labels(c.name, gt, engine), c.ok);
        EXPECT_STREQ(gt, c.gt);
        EXPECT_STREQ(engine, c.engine);
    }
}

TEST_F(Page, JsonObjects)
{
    collect();
    collect(SECOND);
    const orvik_exporter_gpu *arc = gpu(ARC);
    ASSERT_TRUE(arc);
    const std::string line = orvik_exporter_json_object(arc, 7, 1700000000.25, true);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    json_error_t error;
    json_t *root = json_loads(line.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text << "\n" << line;
    EXPECT_EQ(json_integer_value(json_object_get(root, "sequence")), 7);
    EXPECT_DOUBLE_EQ(json_real_value(json_object_get(root, "time")), 1700000000.25);
    EXPECT_STREQ(json_string_value(json_object_get(root, "pci")), ARC);
    EXPECT_STREQ(json_string_value(json_object_get(root, "driver")), "xe");
    EXPECT_STREQ(json_string_value(json_object_get(root, "name")), "Intel Arc A380");

    json_t *readings = json_object_get(root, "readings");
    const struct {
        const char *key;
        const char *state;
        double value;  // checked when the state is valid
    } cases[] = {
        {"gpu_voltage_volts", "valid", 0.88},
        {"power_limit_watts", "valid", 120},
        {"fan2_rpm", "unsupported", 0},
        {"power_watts", "valid", 18.5},
        {"boost_frequency_mhz", "unsupported", 0},
        {"requested_frequency_mhz", "valid", 600},
        {"memory_total_bytes", "valid", 6442450944.0},
        {"memory_used_percent", "valid", 25},
        {"package_temperature_celsius", "unsupported", 0},
        {"rapl_gpu_power_watts", "unsupported", 0},
        {"rapl_package_energy_joules", "unsupported", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        json_t *reading = json_object_get(readings, c.key);
        ASSERT_TRUE(json_is_object(reading));
        EXPECT_STREQ(json_string_value(json_object_get(reading, "state")), c.state);
        json_t *v = json_object_get(reading, "value");
        if (strcmp(c.state, "valid") == 0)
            EXPECT_DOUBLE_EQ(json_number_value(v), c.value);
        else
            EXPECT_TRUE(json_is_null(v)) << "never a number for a reading that is not valid";
    }
    EXPECT_EQ(json_object_size(readings), 24u);

    json_t *engines = json_object_get(root, "engines");
    ASSERT_EQ(json_array_size(engines), 7u);
    json_t *rcs = json_array_get(engines, 0);
    EXPECT_STREQ(json_string_value(json_object_get(rcs, "name")), "gt0-rcs0-busy");
    json_t *busy = json_object_get(rcs, "busy_percent");
    EXPECT_STREQ(json_string_value(json_object_get(busy, "state")), "valid");
    EXPECT_NEAR(json_real_value(json_object_get(busy, "value")), 35.0, 1e-6);
    json_t *counters = json_object_get(rcs, "counters");
    EXPECT_STREQ(json_string_value(json_object_get(counters, "state")), "valid");
    EXPECT_EQ(json_integer_value(json_object_get(counters, "total_ticks")), 19200000);
    EXPECT_EQ(json_integer_value(json_object_get(counters, "active_ticks")), 6720000);

    // The firmware by name with its state, the VRAM BAR, no survivability
    // mode and no wedged event.
    json_t *health = json_object_get(root, "health");
    json_t *firmware = json_object_get(health, "firmware");
    ASSERT_EQ(json_array_size(firmware), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(firmware, 0), "name")), "guc");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(firmware, 0), "version")), "1.13.0");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(firmware, 1), "state")), "valid");
    json_t *bar = json_object_get(health, "vram_bar");
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(bar, "size_bytes"), "value")), 8LL << 30);
    EXPECT_TRUE(json_is_true(json_object_get(bar, "resizable_bar")));
    EXPECT_TRUE(json_is_null(json_object_get(health, "survivability_mode")));
    EXPECT_EQ(json_integer_value(json_object_get(health, "wedged_events")), 0);
    EXPECT_TRUE(json_is_null(json_object_get(health, "wedged_recovery")));
    json_decref(root);

    // The i915 GPU names its counter in nanoseconds; without engines read
    // there is no list.
    const std::string igpu = orvik_exporter_json_object(gpu(IGPU), 1, 0, false);
    root = json_loads(igpu.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text;
    EXPECT_FALSE(json_object_get(root, "engines"));
    EXPECT_TRUE(json_is_null(json_object_get(json_object_get(json_object_get(root, "readings"), "memory_total_bytes"),
                                             "value")));
    json_decref(root);
    const std::string with_engines = orvik_exporter_json_object(gpu(IGPU), 1, 0, true);
    EXPECT_NE(with_engines.find("\"counters\":{\"state\":\"valid\",\"busy_ns\":300000000}"), std::string::npos)
        << with_engines;

    // The integrated GPU's package over the one second between the
    // readings: 4 W of the GPU part, 25 W in all, at 45 degrees +- 2.
    root = json_loads(with_engines.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text;
    readings = json_object_get(root, "readings");
    const struct {
        const char *key;
        double value;
        double tolerance;
    } package[] = {
        {"rapl_gpu_power_watts", 4, 1e-6},
        {"rapl_package_power_watts", 25, 1e-6},
        {"rapl_gpu_energy_joules", 4, 1e-6},
        {"rapl_package_energy_joules", 25, 1e-6},
        {"package_temperature_celsius", 45, 2},
    };
    for (const auto &c : package) {
        SCOPED_TRACE(c.key);
        json_t *reading = json_object_get(readings, c.key);
        EXPECT_STREQ(json_string_value(json_object_get(reading, "state")), "valid");
        EXPECT_NEAR(json_number_value(json_object_get(reading, "value")), c.value, c.tolerance);
    }
    json_decref(root);

    // Every GT with its readings and reasons: the Arc's one render GT, 75 %
    // idle and awake at this moment.
    root = json_loads(line.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text;
    json_t *gts = json_object_get(root, "gts");
    ASSERT_EQ(json_array_size(gts), 1u);
    json_t *gt = json_array_get(gts, 0);
    EXPECT_STREQ(json_string_value(json_object_get(gt, "name")), "gt0");
    EXPECT_EQ(json_integer_value(json_object_get(gt, "tile")), 0);
    EXPECT_EQ(json_integer_value(json_object_get(gt, "id")), 0);
    EXPECT_STREQ(json_string_value(json_object_get(gt, "role")), "render");
    const struct {
        const char *key;
        double value;  // negative: it moves
    } gt_readings[] = {
        {"actual_frequency_mhz", -1}, {"requested_frequency_mhz", 600}, {"idle_percent", 75}, {"c6", 0}};
    for (const auto &c : gt_readings) {
        SCOPED_TRACE(c.key);
        json_t *reading = json_object_get(gt, c.key);
        EXPECT_STREQ(json_string_value(json_object_get(reading, "state")), "valid");
        if (c.value >= 0) {
            EXPECT_NEAR(json_number_value(json_object_get(reading, "value")), c.value, 0.2);
        }
    }
    EXPECT_GT(json_number_value(json_object_get(json_object_get(gt, "idle_seconds"), "value")), 345.678);
    json_t *reasons = json_object_get(gt, "throttle_reasons");
    EXPECT_STREQ(json_string_value(json_object_get(reasons, "state")), "valid");
    char *dumped = json_dumps(json_object_get(reasons, "reasons"), JSON_COMPACT | JSON_SORT_KEYS);
    EXPECT_STREQ(dumped, "{\"pl1\":false,\"thermal\":false}");
    free(dumped);
    json_decref(root);
}

}  // namespace

namespace {

// The fixture machines as the exporter shows them: the window's name, every
// sensor the layout has, no disabled limit and no impossible value.
TEST(PageMachines, EverySensorAndNoLie)
{
    const struct {
        const char *machine;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"b580-sensors",
         {"orvik_gpu_info{pci=\"0000:0b:00.0\",driver=\"xe\",name=\"Intel Arc B580\",card=\"card0\"} 1",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"gpu\"} 46",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"mctrl\"} 44",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"pcie\"} 41",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"vram_ch_11\"} 45",
          "orvik_gpu_temperature_critical_celsius{pci=\"0000:0b:00.0\",sensor=\"gpu\"} 105",
          "orvik_gpu_temperature_emergency_celsius{pci=\"0000:0b:00.0\",sensor=\"vram_ch_0\"} 90",
          "orvik_gpu_fan_rpm{pci=\"0000:0b:00.0\",sensor=\"fan3\"} 0",
          "orvik_gpu_fan_max_rpm{pci=\"0000:0b:00.0\",sensor=\"fan2\"} 3800",
          "orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"burst\"} 190",
          "orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"critical\"} 380",
          "orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"pkg\",kind=\"sustained\"} 150",
          "orvik_gpu_domain_power_limit_disabled{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"sustained\"} 1",
          "orvik_gpu_domain_power_limit_disabled{pci=\"0000:0b:00.0\",domain=\"pkg\",kind=\"burst\"} 1",
          "orvik_gpu_domain_energy_joules_total{pci=\"0000:0b:00.0\",domain=\"card\"} 41236.009215",
          "orvik_gpu_power_limit_watts{pci=\"0000:0b:00.0\"} 150",
          "orvik_gpu_pcie_link_speed_transfers_per_second{pci=\"0000:0b:00.0\",port=\"0000:09:00.0\",link=\"current\"} "
          "16000000000",
          "orvik_gpu_pcie_link_width_lanes{pci=\"0000:0b:00.0\",port=\"0000:09:00.0\",link=\"max\"} 8"},
         {"orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"sustained\"}",
          "orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"pkg\",kind=\"burst\"}",
          "orvik_gpu_pcie_link_downgraded{pci=\"0000:0b:00.0\"}"}},
        {"b580-impossible",
         {"orvik_gpu_fan_rpm{pci=\"0000:0b:00.0\",sensor=\"fan1\"} 0",
          "orvik_gpu_domain_power_limit_disabled{pci=\"0000:0b:00.0\",domain=\"pkg\",kind=\"sustained\"} 1"},
         {"orvik_gpu_fan_rpm{pci=\"0000:0b:00.0\",sensor=\"fan2\"}", "orvik_gpu_fan_rpm{pci=\"0000:0b:00.0\",sensor=\"fan3\"}",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"vram\"}", "orvik_gpu_voltage_volts{pci=\"0000:0b:00.0\"}",
          "orvik_gpu_power_limit_watts{pci=\"0000:0b:00.0\"}",
          "orvik_gpu_requested_frequency_hertz{pci=\"0000:0b:00.0\",gt=\"0\",role=\"render\",tile=\"0\"}"}},
        {"a380-xe",
         {"orvik_gpu_pcie_link_speed_transfers_per_second{pci=\"0000:08:00.0\",port=\"0000:06:00.0\",link=\"current\"} "
          "8000000000",
          "orvik_gpu_pcie_link_speed_transfers_per_second{pci=\"0000:08:00.0\",port=\"0000:06:00.0\",link=\"max\"} "
          "16000000000",
          "orvik_gpu_domain_power_limit_watts{pci=\"0000:08:00.0\",domain=\"pkg\",kind=\"sustained\"} 55"},
         {"orvik_gpu_pcie_link_speed_transfers_per_second{pci=\"0000:08:00.0\",port=\"0000:08:00.0\","}},
        {"cometlake", {}, {"orvik_gpu_pcie_link_speed_transfers_per_second{", "orvik_gpu_domain_power_watts{"}},
        // The A380's one unlabelled i915 sensor is one series, sensor="gpu";
        // its limit's window is published, its rated power of 0 is none.
        {"a380-i915",
         {"orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"gpu\"} 55",
          "orvik_gpu_power_limit_watts{pci=\"0000:0b:00.0\"} 55",
          "orvik_gpu_domain_power_limit_window_seconds{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"sustained\"} 28"},
         {"orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"temp1\"}",
          "orvik_gpu_domain_rated_power_watts{pci=\"0000:0b:00.0\""}},
        // A burst limit beside no sustained one is no sustained limit.
        {"b580-cap",
         {"orvik_gpu_domain_power_limit_watts{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"burst\"} 190"},
         {"orvik_gpu_power_limit_watts{pci=\"0000:0b:00.0\"}"}},
        {"b580-fan-control",
         {"orvik_gpu_temperature_max_celsius{pci=\"0000:0b:00.0\",sensor=\"gpu\"} 95",
          "orvik_gpu_domain_power_limit_window_seconds{pci=\"0000:0b:00.0\",domain=\"card\",kind=\"burst\"} 0.002",
          "orvik_gpu_domain_burst_limit_max_watts{pci=\"0000:0b:00.0\",domain=\"card\"} 225",
          "orvik_gpu_fan_duty_ratio{pci=\"0000:0b:00.0\",sensor=\"fan2\"} 0.25098",
          "orvik_gpu_fan_duty_ratio{pci=\"0000:0b:00.0\",sensor=\"fan1\"} 0",
          "orvik_gpu_fan_mode{pci=\"0000:0b:00.0\",sensor=\"fan3\",mode=\"firmware_curve\"} 1"},
         {"orvik_gpu_power_limit_watts{pci=\"0000:0b:00.0\"}",
          "orvik_gpu_temperature_celsius{pci=\"0000:0b:00.0\",sensor=\"pkg\"}"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        sim::Machine machine{c.machine};
        machine.kernel().set_time(machine.kernel().now());
        machine.tick();
        std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
        orvik_exporter_collector_init(collector.get(), false, nullptr);
        orvik_exporter_collect(collector.get());
        std::string text;
        orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &text);
        // The JSON object carries the same sensors.
        const std::string json = orvik_exporter_json_object(orvik_exporter_collected(collector.get(), 0), 1, 0, false);
        orvik_exporter_collector_cleanup(collector.get());
        if (std::string(c.machine) == "b580-sensors") {
            EXPECT_NE(json.find("\"sensor\":\"vram_ch_11\""), std::string::npos) << json;
            EXPECT_NE(json.find("\"sustained\":{\"value\":null,\"state\":\"unsupported\",\"disabled\":true}"),
                      std::string::npos)
                << json;
            EXPECT_NE(json.find("\"port\":\"0000:09:00.0\""), std::string::npos) << json;
        }
        if (std::string(c.machine) == "b580-fan-control") {
            // The duty at the exact share pwmN gives, and the curve in --json.
            EXPECT_DOUBLE_EQ(value(text, "orvik_gpu_fan_duty_ratio{pci=\"0000:0b:00.0\",sensor=\"fan2\"}"), 64.0 / 255.0);
            json_error_t error;
            json_t *root = json_loads(json.c_str(), 0, &error);
            ASSERT_NE(root, nullptr) << error.text;
            json_t *fan = json_array_get(json_object_get(json_object_get(root, "sensors"), "fans"), 1);
            EXPECT_EQ(json_integer_value(json_object_get(fan, "fan")), 2);
            EXPECT_STREQ(json_string_value(json_object_get(json_object_get(fan, "mode"), "name")), "firmware_curve");
            json_t *curve = json_object_get(fan, "curve");
            EXPECT_STREQ(json_string_value(json_object_get(curve, "state")), "valid");
            json_t *points = json_object_get(curve, "points");
            ASSERT_EQ(json_array_size(points), 10u);
            EXPECT_DOUBLE_EQ(json_number_value(json_object_get(json_array_get(points, 3), "celsius")), 45.0);
            // 25 % is 64 of 255 in the file, which reads back as 25.1 %.
            EXPECT_NEAR(json_number_value(json_object_get(json_array_get(points, 3), "duty_percent")), 25.0, 0.2);
            EXPECT_DOUBLE_EQ(json_number_value(json_object_get(json_array_get(points, 9), "duty_percent")), 100.0);
            EXPECT_DOUBLE_EQ(json_number_value(json_object_get(json_object_get(curve, "start_celsius"), "value")), 45.0);
            json_decref(root);
        }
        // The simulated machine moved a little while it was written.
        for (const std::string &line : c.present) {
            const size_t space = line.rfind(' ');
            EXPECT_NEAR(value(text, line.substr(0, space)), std::stod(line.substr(space + 1)), 1.0) << line;
        }
        for (const std::string &prefix : c.absent)
            EXPECT_EQ(count_of(text, prefix), 0u) << prefix;
    }
}

}  // namespace

namespace {

// The engine load's source on every release of the kernel matrix, and on
// the releases without engine counters the load of the processes the
// exporter may read, per class: the desktop's xe clients add up to 80 %
// render, 8 % copy and 55 % video.
struct ReleaseLoad {
    const char *release;
    const char *pci;
    const char *source;
    bool classes;  // orvik_gpu_class_busy_percent series
    bool hwmon = true;  // the card's power and temperatures
};

class ReleasePage : public ::testing::TestWithParam<ReleaseLoad> {};

TEST_P(ReleasePage, EngineLoadFromWhereTheKernelGivesIt)
{
    const ReleaseLoad &c = GetParam();
    sim::Machine machine(c.release);
    machine.kernel().set_time(machine.kernel().now());
    machine.tick();
    std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    orvik_exporter_collect(collector.get());
    machine.kernel().advance(SECOND);
    machine.tick();
    orvik_exporter_collect(collector.get());
    std::string text;
    orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &text);
    const std::string line = orvik_exporter_json_object(orvik_exporter_collected(collector.get(), 0), 1, 0, true);
    orvik_exporter_collector_cleanup(collector.get());

    // --json says the same.
    json_error_t error;
    json_t *root = json_loads(line.c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << error.text;
    EXPECT_STREQ(json_string_value(json_object_get(root, "engine_source")), c.source);
    EXPECT_STREQ(json_string_value(json_object_get(root, "engine_scope")), "device");
    json_t *class_busy = json_object_get(root, "class_busy_percent");
    EXPECT_EQ(class_busy != nullptr, c.classes);
    if (c.classes) {
        EXPECT_NEAR(json_real_value(json_object_get(json_object_get(class_busy, "render"), "value")), 80.0, 0.01);
    }
    json_decref(root);

    const std::string pci = c.pci;
    EXPECT_TRUE(has(text, "orvik_gpu_load_source{pci=\"" + pci + "\",source=\"" + c.source + "\",scope=\"device\"} 1"))
        << text;
    EXPECT_EQ(count_of(text, "orvik_gpu_load_source{"), 1u);
    const std::string classes = "orvik_gpu_class_busy_percent{pci=\"" + pci + "\",engine_class=\"";
    if (!c.classes) {
        EXPECT_EQ(count_of(text, "orvik_gpu_class_busy_percent{"), 0u) << text;
    } else {
        EXPECT_NEAR(value(text, classes + "render\",source=\"fdinfo\"}"), 80.0, 0.01);
        EXPECT_NEAR(value(text, classes + "copy\",source=\"fdinfo\"}"), 8.0, 0.01);
        EXPECT_NEAR(value(text, classes + "video\",source=\"fdinfo\"}"), 55.0, 0.01);
    }
    // Before 6.2 i915 has no hwmon for a discrete card: its power, energy
    // and voltage are missing, never 0. (The sensor reader says
    // "unavailable" for a GPU without hwmon, as for an integrated GPU.)
    if (!c.hwmon) {
        for (const char *reading : {"power", "energy", "gpu_voltage", "gpu_temperature"})
            EXPECT_EQ(count_of(text, "orvik_reading_missing{pci=\"" + pci + "\",reading=\"" + reading + "\","), 1u)
                << reading;
        EXPECT_EQ(count_of(text, "orvik_gpu_power_watts{pci=\"" + pci + "\""), 0u);
        EXPECT_EQ(count_of(text, "orvik_gpu_energy_joules_total{pci=\"" + pci + "\""), 0u);
    }
    // Engine counters only where the PMU gives them.
    const bool pmu = std::string(c.source) == "pmu";
    EXPECT_EQ(count_of(text, "orvik_gpu_engine_") > 0, pmu);
    if (!pmu) {
        EXPECT_TRUE(has(text, "orvik_reading_missing{pci=\"" + pci + "\",reading=\"engine\",state=\"unsupported\"} 1"))
            << text;
    }
}

const ReleaseLoad RELEASE_LOADS[] = {
    {"i915-6.1", IGPU, "pmu", false},      {"i915-6.1-dg2", "0000:0b:00.0", "pmu", false, false},
    {"i915-6.8", IGPU, "pmu", false},      {"i915-6.12", IGPU, "pmu", false},
    {"xe-6.8", ARC, "none", false},        {"xe-6.12", ARC, "fdinfo", true}, {"xe-6.15", ARC, "pmu", false},
    {"xe-6.16", ARC, "pmu", false},        {"xe-tip", ARC, "pmu", false},
};

INSTANTIATE_TEST_SUITE_P(Matrix, ReleasePage, ::testing::ValuesIn(RELEASE_LOADS),
                         [](const ::testing::TestParamInfo<ReleaseLoad> &param) {
                             std::string name = param.param.release;
                             for (char &ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// With VFs enabled xe's engine counters of function 0 count the physical
// function alone (xe_guc_engine_activity.c, engine_activity_map reads the
// function buffer): the source says so.
TEST(SriovPage, EngineCountersOfAPfWithVfsArePhysicalFunctionOnly)
{
    sim::Machine machine("sriov-xe");
    machine.kernel().set_time(machine.kernel().now());
    machine.tick();
    std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    orvik_exporter_collect(collector.get());
    std::string text;
    orvik_exporter_write_page(collector.get(), nullptr, orvik_exporter_format::text, &text);
    orvik_exporter_collector_cleanup(collector.get());
    EXPECT_TRUE(has(text, "orvik_gpu_load_source{pci=\"0000:03:00.0\",source=\"pmu\",scope=\"physical_function\"} 1"))
        << text;
}

}  // namespace
