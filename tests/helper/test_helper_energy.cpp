// The CPU's energy and the SR-IOV functions' loads as the helper hands
// them out: one helper at a time on the machine (a lock on its own program
// file), windows of at least a second, one decimal; over the simulated
// kernel's power PMU and xe PMU.
#include "kernel.h"
#include "orvik_helper_energy.h"
#include "orvik_monitor.h"
#include "orvik_sriov.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr uint64_t CAP_PERFMON = 1ULL << 38;
constexpr orvik_state A = ORVIK_STATE_UNAVAILABLE, V = ORVIK_STATE_VALID, U = ORVIK_STATE_UNSUPPORTED;
constexpr uint32_t RCS = 0;

class HelperEnergy : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(700 * SECOND);
        sim::write_status(tree, CAP_PERFMON);
        package.pmu_type = 14;
        package.gpu_watts = 2.46;
        package.package_watts = 12.04;
        sim::add_package(tree, package);
        kernel.set_package(package);
        // Every helper of the test runs "the same program": its
        // /proc/self/exe leads to one file.
        tree.write("/program", "");
        tree.symlink(tree.path("/program"), "/proc/self/exe");
        for (helper &h : helpers) {
            orvik_rapl_counters_init(&h.rapl);
            orvik_helper_energy_init(&h.energy);
            orvik_engine_counters_init(&h.engines);
        }
    }
    void TearDown() override
    {
        for (helper &h : helpers) {
            orvik_rapl_counters_cleanup(&h.rapl);
            orvik_helper_energy_cleanup(&h.energy);
            orvik_engine_counters_cleanup(&h.engines);
        }
        orvik_sys_set_root("");
    }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    struct helper {
        orvik_rapl_counters rapl;
        orvik_helper_energy energy;
        orvik_engine_counters engines;
        orvik_sample sample;
    };

    // One frame of helper h at the kernel's time: engines (and functions)
    // as the helper reads them, then the window.
    const orvik_sample &frame(size_t h, const orvik_gpu &gpu)
    {
        helper &one = helpers[h];
        orvik_monitor_init(&one.sample);
        orvik_backend_get(gpu.driver)->read_engines(&one.engines, &gpu, &one.sample);
        orvik_helper_energy_read(&one.energy, &one.rapl, &gpu, kernel.now(), &one.sample);
        return one.sample;
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    sim::Package package;
    helper helpers[3];
};

TEST(HelperEnergyRounding, OneDecimal)
{
    const struct {
        double value, rounded;
    } rows[] = {
        {0.0, 0.0}, {2.46, 2.5}, {2.44, 2.4}, {12.04, 12.0}, {12.05, 12.1}, {99.96, 100.0}, {0.04, 0.0}, {1999.99, 2000.0},
    };
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(orvik_helper_one_decimal(row.value), row.rounded) << row.value;
}

// The first helper takes the machine's lock; the others report the CPU's
// energy as unavailable, and read no counter of it, until it lets go.
TEST_F(HelperEnergy, OneHelperAtATimeOnTheMachine)
{
    const orvik_gpu igpu = add(sim::i915_igpu());
    frame(0, igpu);
    const size_t opens = kernel.perf_opens();
    for (int step = 0; step < 4; ++step) {
        kernel.advance(SECOND / 2);
        frame(0, igpu);
        for (size_t h : {1, 2}) {
            const orvik_sample &other = frame(h, igpu);
            EXPECT_EQ(other.rapl_gpu_power.state, A);
            EXPECT_EQ(other.rapl_package_power.state, A);
            EXPECT_EQ(other.rapl_gpu_power.value, 0.0);
        }
    }
    EXPECT_EQ(helpers[0].sample.rapl_gpu_power.state, V);
    size_t power_opens = 0;
    for (size_t i = 0; i < kernel.opened().size(); ++i)
        power_opens += kernel.opened()[i].type == package.pmu_type;
    EXPECT_EQ(power_opens, 2u) << "only the holder opened the CPU's energy counters";
    EXPECT_GE(kernel.perf_opens(), opens);

    // The holder ends: the next helper takes over with its next frame,
    // and starts its own first window.
    orvik_helper_energy_cleanup(&helpers[0].energy);
    orvik_rapl_counters_cleanup(&helpers[0].rapl);
    EXPECT_EQ(frame(1, igpu).rapl_gpu_power.state, A) << "no earlier count yet";
    EXPECT_EQ(frame(2, igpu).rapl_gpu_power.state, A);
    kernel.advance(SECOND);
    EXPECT_EQ(frame(1, igpu).rapl_gpu_power.state, V);
    EXPECT_EQ(frame(2, igpu).rapl_gpu_power.state, A);

    // A lock taken by anyone else (any user may open the program) withholds
    // the readings as well; it gives none.
    orvik_helper_energy_cleanup(&helpers[1].energy);
    const int blocker = open(tree.path("/program").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(blocker, 0);
    ASSERT_EQ(flock(blocker, LOCK_EX | LOCK_NB), 0);
    kernel.advance(SECOND);
    EXPECT_EQ(frame(1, igpu).rapl_gpu_power.state, A);
    EXPECT_EQ(frame(2, igpu).rapl_gpu_power.state, A);
    close(blocker);
    kernel.advance(SECOND);
    frame(1, igpu);
    kernel.advance(SECOND);
    EXPECT_EQ(frame(1, igpu).rapl_gpu_power.state, V);
}

// Windows of at least a second, repeated in between, one decimal. The
// GPU's power changes after the first window: a counter read in between
// would show it before the next window.
TEST_F(HelperEnergy, WindowsOfASecondWithOneDecimal)
{
    const orvik_gpu igpu = add(sim::i915_igpu());
    struct step {
        uint64_t after_ms;
        double gpu_watts_now;  // the simulated GPU's power from here on
        orvik_state state;
        double gpu_watts, package_watts;  // what the helper hands out
    };
    const step steps[] = {
        {0, 2.46, A, 0, 0},        // the first count
        {500, 2.46, A, 0, 0},      // still the first window
        {500, 5.04, V, 2.5, 12.0}, // a second after the first: 2.46 W, 12.04 W
        {500, 5.04, V, 2.5, 12.0}, // the same window repeated
        {499, 5.04, V, 2.5, 12.0}, // 0.999 s after the window began: repeated
        {1, 5.04, V, 5.0, 12.0},   // a second after it: a new window
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.after_ms);
        kernel.advance(s.after_ms * 1000000ULL);
        const orvik_sample &sample = frame(0, igpu);
        kernel.package().gpu_watts = s.gpu_watts_now;
        EXPECT_EQ(sample.rapl_gpu_power.state, s.state);
        EXPECT_EQ(sample.rapl_package_power.state, s.state);
        EXPECT_DOUBLE_EQ(sample.rapl_gpu_power.value, s.gpu_watts);
        EXPECT_DOUBLE_EQ(sample.rapl_package_power.value, s.package_watts);
        // The helper hands out power only, never the energy counted.
        EXPECT_NE(sample.rapl_gpu_energy.state, V);
        EXPECT_NE(sample.rapl_package_energy.state, V);
    }
}

// A discrete card without SR-IOV functions needs no lock and takes none:
// it leaves the lock to the integrated GPU's helper.
TEST_F(HelperEnergy, ADiscreteCardLeavesTheLockAlone)
{
    const orvik_gpu arc = add(sim::arc_a380());
    const orvik_gpu igpu = add(sim::i915_igpu());
    for (int step = 0; step < 3; ++step) {
        const orvik_sample &discrete = frame(0, arc);
        EXPECT_EQ(discrete.rapl_gpu_power.state, U);
        frame(1, igpu);
        kernel.advance(SECOND / 2);
    }
    EXPECT_EQ(helpers[1].sample.rapl_gpu_power.state, V);
    EXPECT_EQ(helpers[0].energy.held, 0);
}

// The functions' shares: over the window's ticks, held for the window,
// one decimal; withheld from a helper without the lock.
TEST_F(HelperEnergy, FunctionSharesByTheWindow)
{
    const orvik_gpu pf = add(sim::sriov_xe_pf());
    ASSERT_EQ(frame(0, pf).function_count, 3u);
    EXPECT_EQ(helpers[0].sample.functions[1].busy[RCS].state, A);
    kernel.advance(SECOND / 2);
    const orvik_sample &half = frame(0, pf);
    EXPECT_EQ(half.functions[1].busy[RCS].state, A) << "the reader's own half-second share is not handed out";
    kernel.advance(SECOND / 2);
    const orvik_sample &whole = frame(0, pf);
    ASSERT_EQ(whole.functions[1].busy[RCS].state, V);
    EXPECT_DOUBLE_EQ(whole.functions[1].busy[RCS].value, 60.0);
    EXPECT_DOUBLE_EQ(whole.functions[0].busy[RCS].value, 35.0);
    EXPECT_DOUBLE_EQ(whole.functions[2].busy[RCS].value, 0.0);
    kernel.advance(SECOND / 2);
    const orvik_sample &repeated = frame(0, pf);
    EXPECT_DOUBLE_EQ(repeated.functions[1].busy[RCS].value, 60.0);

    ASSERT_EQ(frame(1, pf).function_count, 3u);
    kernel.advance(SECOND);
    const orvik_sample &other = frame(1, pf);
    for (size_t f = 0; f < 3; ++f)
        for (const orvik_reading &busy : other.functions[f].busy)
            EXPECT_NE(busy.state, V) << f;
}

}  // namespace
