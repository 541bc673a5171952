// SR-IOV: detection of physical and virtual functions from the PCI core's
// and xe's sysfs files, and every function's engine load from the xe PMU's
// function field, over the SR-IOV fixtures and the simulated kernel.
#include "kernel.h"
#include "orvik_sriov.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cerrno>
#include <cmath>
#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr orvik_state V = ORVIK_STATE_VALID, U = ORVIK_STATE_UNSUPPORTED, PD = ORVIK_STATE_PERMISSION_DENIED,
                      A = ORVIK_STATE_UNAVAILABLE, E = ORVIK_STATE_ERROR;
constexpr uint32_t RCS = 0, BCS = 1, VCS = 2, VECS = 3, CCS = 4;

class Sriov : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(100 * SECOND);
        orvik_engine_counters_init(&engines);
    }
    void TearDown() override
    {
        orvik_engine_counters_cleanup(&engines);
        orvik_sys_set_root("");
    }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    // The engine reader reads the functions after the engines.
    size_t read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        orvik_backend_get(gpu.driver)->read_engines(&engines, &gpu, &sample);
        return sample.function_count;
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_engine_counters engines;
    orvik_sample sample;
};

sim::Gpu native_xe()
{
    sim::Gpu gpu = sim::arc_a380("card0");
    gpu.sriov_capable_without_vfs = true;
    return gpu;
}

TEST_F(Sriov, DetectsEachFixtureAsTheKernelDescribesIt)
{
    struct Vf {
        uint32_t function;
        const char *pci;
        const char *driver;
        int in_use;
    };
    struct Case {
        const char *name;
        sim::Gpu gpu;
        orvik_sriov_role role;
        orvik_reading total, enabled;
        std::vector<Vf> vfs;
        orvik_state profile;
    };
    const Case cases[] = {
        {"xe PF", sim::sriov_xe_pf(), ORVIK_SRIOV_PF, {7, V}, {2, V},
         {{1, "0000:03:00.1", "xe-vfio-pci", 1}, {2, "0000:03:00.2", "", 0}}, V},
        {"i915 PF", sim::sriov_i915_pf(), ORVIK_SRIOV_PF, {7, V}, {2, V},
         {{1, "0000:00:02.1", "vfio-pci", 1}, {2, "0000:00:02.2", "vfio-pci", 0}}, U},
        {"VF in a VM", sim::sriov_guest_vf(), ORVIK_SRIOV_GUEST_VF, {0, U}, {0, U}, {}, U},
        {"GPU without SR-IOV", sim::arc_a380("card0"), ORVIK_SRIOV_NONE, {0, U}, {0, U}, {}, U},
        {"i915 GPU without SR-IOV", sim::i915_igpu(), ORVIK_SRIOV_NONE, {0, U}, {0, U}, {}, U},
        // xe running natively: the capability's files with no VF allowed.
        {"xe native, sriov_totalvfs 0", native_xe(), ORVIK_SRIOV_NONE, {0, U}, {0, U}, {}, U},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Tree own;
        own.activate();
        sim::add_gpu(own, c.gpu);
        const orvik_gpu gpu = sim::detected(c.gpu);
        ASSERT_STREQ(gpu.pci_address, c.gpu.pci.c_str());
        orvik_sriov_info info;
        EXPECT_EQ(orvik_sriov_detect(&gpu, &info), c.role);
        EXPECT_EQ(info.role, c.role);
        EXPECT_EQ(info.total_vfs.state, c.total.state);
        EXPECT_EQ(info.total_vfs.value, c.total.value);
        EXPECT_EQ(info.enabled_vfs.state, c.enabled.state);
        EXPECT_EQ(info.enabled_vfs.value, c.enabled.value);
        ASSERT_EQ(info.vf_count, c.vfs.size());
        for (size_t i = 0; i < c.vfs.size(); ++i) {
            EXPECT_EQ(info.vfs[i].function, c.vfs[i].function);
            EXPECT_STREQ(info.vfs[i].pci_address, c.vfs[i].pci);
            EXPECT_STREQ(info.vfs[i].driver, c.vfs[i].driver);
            EXPECT_EQ(info.vfs[i].in_use, c.vfs[i].in_use);
            EXPECT_EQ(info.vfs[i].profile.exec_quantum_ms.state, c.profile);
        }
        EXPECT_EQ(info.pf_profile.sched_priority_state, c.profile);
    }
}

TEST_F(Sriov, ReadsXeProfilesReadOnlyAndNamesTheActivePriority)
{
    const orvik_gpu gpu = add(sim::sriov_xe_pf());
    orvik_sriov_info info;
    ASSERT_EQ(orvik_sriov_detect(&gpu, &info), ORVIK_SRIOV_PF);
    EXPECT_STREQ(info.pf_profile.sched_priority, "normal");
    EXPECT_EQ(info.pf_profile.exec_quantum_ms.value, 0);
    EXPECT_STREQ(info.vfs[0].profile.sched_priority, "low");
    EXPECT_EQ(info.vfs[0].profile.exec_quantum_ms.value, 20);
    EXPECT_EQ(info.vfs[0].profile.preempt_timeout_us.value, 40000);

    // A priority file without the brackets names its one word; garbage is
    // an error, not a word.
    const std::string profile = sim::device_dir(sim::sriov_xe_pf()) + "/sriov_admin/vf2/profile/sched_priority";
    tree.write(profile, "high\n");
    orvik_sriov_detect(&gpu, &info);
    EXPECT_STREQ(info.vfs[1].profile.sched_priority, "high");
    tree.write(profile, "low [NORMAL\n");
    orvik_sriov_detect(&gpu, &info);
    EXPECT_EQ(info.vfs[1].profile.sched_priority_state, ORVIK_STATE_ERROR);
    EXPECT_STREQ(info.vfs[1].profile.sched_priority, "");
}

// vram_quota (7.0 on) beside each VF's profile, in bytes; the PF has none.
// A profile file the kernel refuses with EUCLEAN differs across the card's
// tiles or GTs: said so, not a read error; any other failure stays one.
TEST_F(Sriov, VramQuotaAndValuesThatDifferAcrossTiles)
{
    const sim::Gpu fixture = sim::sriov_xe_pf();
    const orvik_gpu gpu = add(fixture);
    orvik_sriov_info info;
    ASSERT_EQ(orvik_sriov_detect(&gpu, &info), ORVIK_SRIOV_PF);
    EXPECT_EQ(info.pf_profile.vram_quota.state, U);
    EXPECT_EQ(info.vfs[0].profile.vram_quota.state, V);
    EXPECT_EQ(info.vfs[0].profile.vram_quota.value, 1536ULL << 20);
    EXPECT_EQ(info.vfs[1].profile.vram_quota.value, 2ULL << 30);
    EXPECT_EQ(info.vfs[0].profile.differs, 0u);

    const std::string vf1 = sim::device_dir(fixture) + "/sriov_admin/vf1/profile/";
    const struct {
        const char *file;
        int error;
        uint32_t differs;
        orvik_state quantum, timeout, priority, quota;
    } cases[] = {
        {"exec_quantum_ms", EUCLEAN, ORVIK_SRIOV_EXEC_QUANTUM, A, V, V, V},
        {"preempt_timeout_us", EUCLEAN, ORVIK_SRIOV_PREEMPT_TIMEOUT, V, A, V, V},
        {"sched_priority", EUCLEAN, ORVIK_SRIOV_SCHED_PRIORITY, V, V, A, V},
        {"vram_quota", EUCLEAN, ORVIK_SRIOV_VRAM_QUOTA, V, V, V, A},
        {"vram_quota", EIO, 0, V, V, V, E},
        // A read refused after the open is an error of the value.
        {"exec_quantum_ms", EACCES, 0, E, V, V, V},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + strerror(c.error));
        kernel.read_errors = {{vf1 + c.file, c.error}};
        ASSERT_EQ(orvik_sriov_detect(&gpu, &info), ORVIK_SRIOV_PF);
        const orvik_sriov_profile &profile = info.vfs[0].profile;
        EXPECT_EQ(profile.differs, c.differs);
        EXPECT_EQ(profile.exec_quantum_ms.state, c.quantum);
        EXPECT_EQ(profile.preempt_timeout_us.state, c.timeout);
        EXPECT_EQ(profile.sched_priority_state, c.priority);
        EXPECT_EQ(profile.vram_quota.state, c.quota);
        EXPECT_EQ(info.vfs[1].profile.differs, 0u);
    }
    kernel.read_errors.clear();
    // A quota past 2^64 is no number.
    tree.write(vf1 + "vram_quota", "18446744073709551616\n");
    orvik_sriov_detect(&gpu, &info);
    EXPECT_EQ(info.vfs[0].profile.vram_quota.state, E);
    tree.write(vf1 + "vram_quota", "18446744073709551615\n");
    orvik_sriov_detect(&gpu, &info);
    EXPECT_EQ(info.vfs[0].profile.vram_quota.value, UINT64_MAX);
}

TEST_F(Sriov, AVfOnTheHostIsListedUnderItsPfNotAsAGpu)
{
    // The second VF bound to xe on the host: it gets a card of its own, and
    // detection leaves it to its PF.
    sim::Gpu pf = sim::sriov_xe_pf();
    pf.vfs[1].driver = "xe";
    add(pf);
    sim::Gpu vf = sim::arc_a380("card1", "0000:03:00.2", 129);
    vf.pci_path = "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/0000:03:00.2";
    vf.pmu_type = 0;
    vf.device_files.clear();
    sim::add_gpu(tree, vf);
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 1);
    EXPECT_STREQ(list.gpus[0].pci_address, "0000:03:00.0");

    // Its own record, looked at directly, names its PF.
    orvik_gpu record = list.gpus[0];
    snprintf(record.sysfs_path, sizeof record.sysfs_path, "%s", sim::device_dir(vf).c_str());
    orvik_sriov_info info;
    EXPECT_EQ(orvik_sriov_detect(&record, &info), ORVIK_SRIOV_VF);
    EXPECT_STREQ(info.pf_address, "0000:03:00.0");
}

TEST_F(Sriov, CountsEveryFunctionsTicksInOneGroupPerFunction)
{
    const orvik_gpu gpu = add(sim::sriov_xe_pf());
    ASSERT_EQ(read(gpu), 3u);
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(sample.functions[f].function, f);
        EXPECT_EQ(sample.functions[f].counter_state, V);
        EXPECT_EQ(sample.functions[f].classes, 0x1Fu);
        EXPECT_EQ(sample.functions[f].busy[RCS].state, A) << "no share before a second reading";
    }
    // Every group opens disabled with its leader, the members joining it:
    // 7 engines, two counters each, per function.
    size_t leaders = 0;
    for (const sim::PerfOpen &open : kernel.opened())
        if (open.config >> 44 != 0 || open.group_fd < 0)
            leaders += open.group_fd < 0;
    EXPECT_EQ(leaders, 7u + 3u) << "one group per engine for the engine card, one per function";

    kernel.advance(SECOND / 2);
    ASSERT_EQ(read(gpu), 3u);
    // Function 0 (the PF) has the engines' own loads; VF 1 is busy 60 %
    // on every engine, VF 2 idle. A class's share is its engines' together.
    struct Expect {
        size_t function;
        uint32_t engine_class;
        double busy;
    };
    const Expect expected[] = {
        {0, RCS, 35.0}, {0, BCS, 2.0}, {0, VCS, 5.0}, {0, VECS, 2.5}, {0, CCS, 0.0},
        {1, RCS, 60.0}, {1, VCS, 60.0}, {1, CCS, 60.0}, {2, RCS, 0.0}, {2, VECS, 0.0},
    };
    for (const Expect &e : expected) {
        const orvik_reading busy = sample.functions[e.function].busy[e.engine_class];
        EXPECT_EQ(busy.state, V) << e.function << "/" << e.engine_class;
        EXPECT_NEAR(busy.value, e.busy, 0.01) << e.function << "/" << e.engine_class;
    }
    // Ticks for the exporter: the class's engines added up (two vcs).
    EXPECT_EQ(sample.functions[1].total_ticks[VCS], 2 * sample.functions[1].total_ticks[RCS]);
    EXPECT_GT(sample.functions[1].active_ticks[RCS], 0u);
}

// The kernel's two rules (xe_guc_engine_activity.c): with VFs enabled
// function 0 reads the function buffer, the PF alone, not the whole GPU
// (engine_activity_map); a function's total ticks are the time scaled by
// its share of the engines' time (get_engine_total_ticks: quanta_ratio /
// TOTAL_QUANTA), so active over total is its share of its own slice. The
// fixture gives the PF half the time and each VF a quarter.
TEST_F(Sriov, FunctionTicksAreEachFunctionsOwnTimeSlice)
{
    const orvik_gpu gpu = add(sim::sriov_xe_pf());
    ASSERT_EQ(read(gpu), 3u);
    const orvik_sample first = sample;
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 3u);
    const struct {
        size_t function;
        double quanta;  // elapsed ticks per second over 19.2 MHz
        double share;   // rcs active over elapsed
    } cases[] = {{0, 0.5, 0.35}, {1, 0.25, 0.60}, {2, 0.25, 0.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        const uint64_t total = sample.functions[c.function].total_ticks[RCS] - first.functions[c.function].total_ticks[RCS];
        const uint64_t active =
            sample.functions[c.function].active_ticks[RCS] - first.functions[c.function].active_ticks[RCS];
        EXPECT_NEAR(static_cast<double>(total), c.quanta * 19.2e6, 2);
        EXPECT_NEAR(static_cast<double>(active) / static_cast<double>(total), c.share, 1e-6);
        EXPECT_NEAR(sample.functions[c.function].busy[RCS].value, 100 * c.share, 1e-4);
    }
    // The engine card's own counters are function 0's: the PF's slice, not
    // the time that passed.
    ASSERT_GT(sample.engine_count, 0u);
    EXPECT_STREQ(sample.engines[0].name, "gt0-rcs0-busy");
    EXPECT_NEAR(static_cast<double>(sample.engines[0].total_count - first.engines[0].total_count), 0.5 * 19.2e6, 2);
    EXPECT_NEAR(sample.engines[0].busy.value, 35.0, 1e-4);

    // Without VFs the same counters count the whole GPU over all the time.
    sim::Gpu native = sim::sriov_xe_pf("card1", "0000:04:00.0", 129);
    native.vfs.clear();
    native.pmu_type = 28;  // a PMU of its own
    const orvik_gpu whole = add(native);
    orvik_engine_counters counters;
    orvik_engine_counters_init(&counters);
    static orvik_sample before, after;
    orvik_monitor_init(&before);
    ASSERT_EQ(orvik_xe_read_engines(&counters, &whole, &before), 1);
    kernel.advance(SECOND);
    orvik_monitor_init(&after);
    ASSERT_EQ(orvik_xe_read_engines(&counters, &whole, &after), 1);
    EXPECT_EQ(after.function_count, 0u);
    EXPECT_NEAR(static_cast<double>(after.engines[0].total_count - before.engines[0].total_count), 19.2e6, 2);
    orvik_engine_counters_cleanup(&counters);
}

// A PF lists and counts every VF the kernel enabled, past the first 15:
// 40 of 63 here, at the routing IDs after the PF (functions of the next
// devices on the bus, as ARI numbers them).
TEST_F(Sriov, EveryEnabledVfIsFollowed)
{
    sim::Gpu pf = sim::sriov_xe_pf();
    pf.sriov_total = 63;
    pf.vfs.clear();
    for (unsigned n = 1; n <= 40; ++n) {
        char address[32];
        snprintf(address, sizeof address, "0000:03:%02x.%u", n / 8, n % 8);
        pf.vfs.push_back({address, "xe-vfio-pci", n % 2 == 1, 0.5, 1.0 / 64, 1ULL << 28});
    }
    const orvik_gpu gpu = add(pf);
    orvik_sriov_info info;
    ASSERT_EQ(orvik_sriov_detect(&gpu, &info), ORVIK_SRIOV_PF);
    ASSERT_EQ(info.vf_count, 40u);
    EXPECT_EQ(info.vfs[39].function, 40u);
    EXPECT_STREQ(info.vfs[39].pci_address, "0000:03:05.0");
    EXPECT_STREQ(info.vfs[15].pci_address, "0000:03:02.0");
    EXPECT_EQ(info.vfs[39].profile.vram_quota.value, 1ULL << 28);

    ASSERT_EQ(read(gpu), 41u);
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 41u);
    for (size_t f = 1; f <= 40; ++f) {
        EXPECT_EQ(sample.functions[f].function, f);
        EXPECT_EQ(sample.functions[f].counter_state, V) << f;
        EXPECT_NEAR(sample.functions[f].busy[RCS].value, 50.0, 1e-3) << f;
    }
}

TEST(SriovStates, RefusedOrUncountableFunctionsAreUnsupported)
{
    struct Case {
        const char *name;
        uint32_t total;          // sriov_totalvfs: the functions xe counts
        bool function_format;    // the PMU has the function field
        int error;               // errno of every perf_event_open
        orvik_state pf, vf1, vf2;
    };
    const Case cases[] = {
        {"kernel counts fewer functions than are enabled", 1, true, 0, A, A, U},
        {"PMU without the function field", 7, false, 0, U, U, U},
        {"no permission", 7, true, EACCES, PD, PD, PD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Tree tree;
        tree.activate();
        sim::Kernel kernel(tree);
        kernel.set_time(10 * SECOND);
        sim::Gpu fixture = sim::sriov_xe_pf();
        sim::add_gpu(tree, fixture);
        fixture.sriov_total = c.total;
        kernel.add(fixture);
        if (!c.function_format)
            tree.remove("/sys/devices/xe_0000_03_00.0/format/function");
        const orvik_gpu gpu = sim::detected(fixture);

        static orvik_sample sample;
        orvik_monitor_init(&sample);
        // The engine list as the engine reader would give it.
        sample.engine_count = 1;
        snprintf(sample.engines[0].name, sizeof sample.engines[0].name, "gt0-rcs0-busy");
        kernel.perf_open_error = [&](const sim::PerfOpen &) { return c.error; };
        orvik_function_counters counters;
        orvik_function_counters_init(&counters);
        ASSERT_EQ(orvik_read_functions(&counters, &gpu, &sample), 3u);
        EXPECT_EQ(sample.functions[0].busy[RCS].state, c.pf);
        EXPECT_EQ(sample.functions[1].busy[RCS].state, c.vf1);
        EXPECT_EQ(sample.functions[2].busy[RCS].state, c.vf2);
        EXPECT_EQ(sample.functions[2].counter_state, c.vf2 == A ? V : c.vf2);
        orvik_function_counters_cleanup(&counters);
        EXPECT_EQ(kernel.open_counters(), 0u);
        orvik_sys_set_root("");
    }
}

// The function reader takes the PMU's type by the same strict rule as the
// engine reader: each of these reads as type 2 through "%u", and 2 is
// another PMU (the kernel's PERF_TYPE_TRACEPOINT) whose counters would
// count something else.
TEST_F(Sriov, PmuTypeIsReadAsStrictlyAsTheEngineReaderReadsIt)
{
    const sim::Gpu fixture = sim::sriov_xe_pf();
    const orvik_gpu gpu = add(fixture);
    const std::string type = sim::pmu_dir(fixture) + "/type";
    // The engine list as the engine reader would give it.
    const auto with_engine = [](orvik_sample *s) {
        orvik_monitor_init(s);
        s->engine_count = 1;
        snprintf(s->engines[0].name, sizeof s->engines[0].name, "gt0-rcs0-busy");
    };
    for (const char *text : {"4294967298\n", "-4294967294\n", "+2\n", " 2\n", "2junk\n", "02\n", "2 \n", ""}) {
        SCOPED_TRACE(testing::PrintToString(text));
        tree.write(type, text);
        orvik_function_counters counters;
        orvik_function_counters_init(&counters);
        with_engine(&sample);
        const size_t opens = kernel.perf_opens();
        ASSERT_EQ(orvik_read_functions(&counters, &gpu, &sample), 3u);
        EXPECT_EQ(kernel.perf_opens(), opens) << "no counter opened under a refused type";
        for (size_t f = 0; f < 3; ++f)
            EXPECT_NE(sample.functions[f].busy[RCS].state, V);
        orvik_function_counters_cleanup(&counters);
    }
    // The kernel's own text opens the function counters with its number.
    tree.write(type, std::to_string(fixture.pmu_type) + "\n");
    orvik_function_counters counters;
    orvik_function_counters_init(&counters);
    with_engine(&sample);
    ASSERT_EQ(orvik_read_functions(&counters, &gpu, &sample), 3u);
    ASSERT_FALSE(kernel.opened().empty());
    EXPECT_EQ(kernel.opened().back().type, fixture.pmu_type);
    EXPECT_EQ(sample.functions[1].counter_state, V);
    orvik_function_counters_cleanup(&counters);
}

TEST_F(Sriov, I915SaysPerFunctionActivityIsUnsupported)
{
    const orvik_gpu gpu = add(sim::sriov_i915_pf());
    ASSERT_EQ(read(gpu), 3u);
    const uint32_t classes = 1u << RCS | 1u << BCS | 1u << VCS | 1u << VECS;
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(sample.functions[f].classes, classes);
        EXPECT_EQ(sample.functions[f].busy[RCS].state, U);
        EXPECT_EQ(sample.functions[f].counter_state, U);
    }
}

TEST_F(Sriov, FollowsTheNumberOfEnabledVfsAndClosesWhatItOpened)
{
    const sim::Gpu fixture = sim::sriov_xe_pf();
    const orvik_gpu gpu = add(fixture);
    ASSERT_EQ(read(gpu), 3u);
    const size_t with_functions = kernel.open_counters();
    // The administrator switches the VFs off: nothing to show, every
    // function counter closed; switched on again, they open afresh.
    tree.write(sim::device_dir(fixture) + "/sriov_numvfs", "0\n");
    EXPECT_EQ(read(gpu), 0u);
    EXPECT_EQ(kernel.open_counters(), with_functions - 3 * 14);
    tree.write(sim::device_dir(fixture) + "/sriov_numvfs", "1\n");
    EXPECT_EQ(read(gpu), 2u);
    orvik_engine_counters_cleanup(&engines);
    EXPECT_EQ(kernel.open_counters(), 0u);

    // A GPU without SR-IOV and the VF alone have no functions to show.
    for (const sim::Gpu &other : {sim::arc_a380("card1", "0000:04:00.0", 129), sim::sriov_guest_vf("card2", "0000:00:05.0", 130)}) {
        const orvik_gpu record = add(other);
        EXPECT_EQ(read(record), 0u) << other.pci;
        EXPECT_EQ(sample.function_count, 0u);
    }
}

}  // namespace
