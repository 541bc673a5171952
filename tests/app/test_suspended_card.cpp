// A minute of the window's ticks, the helper's frames and the exporter's
// scrapes over a machine whose Arc card the kernel has runtime suspended,
// beside its integrated GPU, which drives the display and is awake. Every
// open and read below each GPU's PCI device is seen by an inotify watch of
// the simulated tree, every ioctl and perf counter open by the simulated
// kernel; tests/sim/wake.cpp says which of them resume a device.
#include "kernel.h"
#include "machine.h"
#include "wake.h"

#include "orvik_exporter_collector.h"
#include "orvik_monitor_helper.h"
#include "orvik_monitor_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr uint64_t TICK_NS = 500000000ULL;      // the window's tick and the helper's frame
constexpr uint64_t SCRAPE_NS = 15000000000ULL;  // a Prometheus scrape interval
constexpr uint64_t MINUTE_NS = 60000000000ULL;

struct collector_free {
    void operator()(orvik_exporter_collector *collector) const
    {
        orvik_exporter_collector_cleanup(collector);
        free(collector);
    }
};

// How the programs are run: as they are, or as they were before they
// looked at power/runtime_status (the window's "Wake and measure", the
// exporter's --collector.wake-suspended and the helper's reads made
// directly), which tells what looking first saves.
enum class Run { as_shipped, reading_anyway };

struct Minute {
    sim::WakeTally dgpu, igpu;
    size_t resumes = 0;  // times the simulated kernel woke the card
};

Minute run_minute(Run run)
{
    sim::Machine machine("a380,i915");
    const sim::Gpu &a380 = machine.gpus()[0];
    const sim::Gpu &igpu = machine.gpus()[1];
    // Suspended three minutes ago, after 113 s of work since boot; a read
    // that would resume it does (and is counted).
    machine.kernel().suspend(a380.pci, 113594, 180000);
    machine.kernel().set_time(machine.kernel().now());

    static orvik_gpu_list gpus;
    orvik_gpu_detect(&gpus);
    EXPECT_EQ(gpus.count, 2u);
    const orvik_gpu *dgpu = orvik_gpu_find(&gpus, a380.pci.c_str());
    EXPECT_NE(dgpu, nullptr);
    if (!dgpu)
        return {};
    const uint32_t position = static_cast<uint32_t>(dgpu - gpus.gpus);

    sim::OpenWatch dgpu_watch(machine.tree(), a380);
    sim::OpenWatch igpu_watch(machine.tree(), igpu);

    orvik_monitor_session *session = orvik_monitor_session_new(&gpus, nullptr, nullptr);
    orvik_monitor_session_set_gpu(session, position);
    if (run == Run::reading_anyway)
        orvik_monitor_session_wake(session);

    static orvik_engine_counters counters;
    static orvik_rapl_counters rapl;
    static orvik_sample frame;
    orvik_engine_counters_init(&counters);
    orvik_rapl_counters_init(&rapl);

    std::unique_ptr<orvik_exporter_collector, collector_free> collector(
        static_cast<orvik_exporter_collector *>(calloc(1, sizeof(orvik_exporter_collector))));
    orvik_exporter_collector_init(collector.get(), true, nullptr);
    collector->wake_suspended = run == Run::reading_anyway;

    const orvik_backend *backend = orvik_backend_get(dgpu->driver);
    for (uint64_t at = 0; at < MINUTE_NS; at += TICK_NS) {
        // The page is shown from the first tick on; the session ticks as
        // its timer would.
        if (at == 0)
            orvik_monitor_session_set_shown(session, true);
        else
            orvik_monitor_session_tick(session);
        if (run == Run::as_shipped) {
            orvik_helper_read_frame(&counters, &rapl, dgpu, backend, &frame);
        } else {
            orvik_monitor_init(&frame);
            backend->read_memory(dgpu, &frame);
            backend->read_engines(&counters, dgpu, &frame);
        }
        if (at % SCRAPE_NS == 0)
            orvik_exporter_collect(collector.get());
        machine.kernel().advance(TICK_NS);
        dgpu_watch.collect();
        igpu_watch.collect();
    }
    orvik_monitor_session_free(session);
    orvik_engine_counters_cleanup(&counters);
    orvik_rapl_counters_cleanup(&rapl);
    collector.reset();
    dgpu_watch.collect();
    igpu_watch.collect();
    EXPECT_FALSE(dgpu_watch.overflowed());
    EXPECT_FALSE(igpu_watch.overflowed());

    Minute minute;
    minute.resumes = machine.kernel().resumes(a380.pci);
    minute.dgpu = sim::tally_wakes(dgpu_watch, a380, machine.kernel());
    minute.igpu = sim::tally_wakes(igpu_watch, igpu, machine.kernel());
    return minute;
}

TEST(SuspendedCard, AMinuteOfTicksFramesAndScrapesWakesNothing)
{
    const Minute minute = run_minute(Run::as_shipped);
    minute.dgpu.print("Suspended A380, one minute (ticks, frames, scrapes):");
    minute.igpu.print("Integrated GPU, awake, the same minute:");

    // Nothing below the sleeping card that the table does not know.
    EXPECT_EQ(minute.dgpu.unknown, 0u) << minute.dgpu.unknown_files;
    // Per reading: none of those that resume it.
    for (const auto &[reading, opens] : minute.dgpu.waking_opens)
        EXPECT_EQ(opens, 0u) << reading;
    EXPECT_EQ(minute.dgpu.ioctls, 0u);
    EXPECT_EQ(minute.dgpu.perf_opens, 0u);
    EXPECT_EQ(minute.dgpu.wakes(), 0u);
    EXPECT_EQ(minute.resumes, 0u);
    // Its state was read, and only that.
    EXPECT_GT(minute.dgpu.of("runtime PM state"), 0u);

    // The awake integrated GPU is read as before by the exporter: its GT
    // files, the memory query and its engine counters.
    EXPECT_GT(minute.igpu.of("i915 GT files"), 0u);
    EXPECT_GT(minute.igpu.ioctls, 0u);
    EXPECT_GT(minute.igpu.perf_opens, 0u);
}

// The control: read anyway, the same minute opens the files that wake the
// card, so the watch and the table see what they are meant to see.
TEST(SuspendedCard, ReadingAnywayWakesItAtEveryTick)
{
    const Minute minute = run_minute(Run::reading_anyway);
    minute.dgpu.print("Suspended A380 read anyway, one minute:");
    EXPECT_EQ(minute.dgpu.unknown, 0u) << minute.dgpu.unknown_files;
    EXPECT_GT(minute.dgpu.waking("hwmon sensors"), 120u);
    EXPECT_GT(minute.dgpu.waking("xe GT clocks"), 120u);
    EXPECT_GT(minute.dgpu.ioctls, 120u);
    EXPECT_GT(minute.dgpu.perf_opens, 0u);
    // The first of them woke it, and nothing let it sleep again.
    EXPECT_EQ(minute.resumes, 1u);
}

}  // namespace
