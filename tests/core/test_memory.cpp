// Graphics memory: the DRM memory-region answers of both drivers, the
// render-node identity proof, the capability rule of both drivers and
// every failure mapping.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using orvik::uapi::i915_query;
using orvik::uapi::i915_query_item;
using orvik::uapi::xe_device_query;

constexpr uint64_t GiB = 1ULL << 30;
constexpr uint64_t CAP_SYS_ADMIN = 1ULL << 21, CAP_PERFMON = 1ULL << 38;
constexpr orvik_state V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED, U = ORVIK_STATE_UNSUPPORTED,
                      E = ORVIK_STATE_ERROR, A = ORVIK_STATE_UNAVAILABLE;

class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        sim::write_status(tree, CAP_PERFMON);
    }
    void TearDown() override { orvik_sys_set_root(""); }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    int read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        return gpu.driver == ORVIK_DRIVER_XE ? orvik_xe_read_memory(&gpu, &sample)
                                              : orvik_i915_read_memory(&gpu, &sample);
    }

    // total, used, free, visible with their values; percent
    void expect(orvik_state total_state, uint64_t total, orvik_state usage_state, uint64_t used, uint64_t free,
                uint64_t visible, double percent)
    {
        EXPECT_EQ(sample.vram_total.state, total_state);
        EXPECT_EQ(sample.vram_total.value, total);
        EXPECT_EQ(sample.vram_visible.state, total_state);
        EXPECT_EQ(sample.vram_visible.value, visible);
        EXPECT_EQ(sample.vram_used.state, usage_state);
        EXPECT_EQ(sample.vram_used.value, used);
        EXPECT_EQ(sample.vram_free.state, usage_state);
        EXPECT_EQ(sample.vram_free.value, free);
        EXPECT_EQ(sample.vram_percent.state, usage_state);
        EXPECT_DOUBLE_EQ(sample.vram_percent.value, percent);
    }
    void expect_all(orvik_state state) { expect(state, 0, state, 0, 0, 0, 0); }

    static sim::Gpu discrete_i915(std::vector<sim::MemoryRegion> memory)
    {
        sim::Gpu gpu = sim::i915_igpu("card2", "0000:05:00.0", 130);
        gpu.pci_path = "pci0000:00/0000:00:01.0/0000:05:00.0";
        gpu.device = 0x56a5;
        gpu.memory = std::move(memory);
        return gpu;
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_sample sample;
};

TEST_F(Memory, UsageNeedsPerfmonOrSysAdminOnBothDrivers)
{
    // i915: 8 GiB probed, 6 GiB unallocated, CPU-visible size 0 (all of it).
    // xe (the A380): 6 GiB, 1.5 GiB used, all of it CPU-visible. Without the
    // capability both kernels answer zeros for the usage (i915 unallocated,
    // xe used), which must not read as a valid figure.
    orvik_gpu i915 = add(discrete_i915({{0, 0, 16 * GiB, 4 * GiB, 0}, {1, 0, 8 * GiB, 2 * GiB, 0}}));
    orvik_gpu xe = add(sim::arc_a380());
    const struct {
        const char *name;
        uint64_t cap_eff;
        bool permitted;
    } cases[] = {
        {"CAP_PERFMON", CAP_PERFMON, true},
        {"CAP_SYS_ADMIN", CAP_SYS_ADMIN, true},
        {"all", 0x000001ffffffffffULL, true},
        {"other capabilities", 0x3000000000ULL | (1ULL << 20), false},
        {"none", 0, false},
    };
    uint64_t xe_used_answered = 1;
    kernel.ioctl_answered = [&](unsigned long request, void *argument) {
        auto *query = static_cast<xe_device_query *>(argument);
        if (request == orvik::uapi::XE_DEVICE_QUERY_REQUEST && query->data) {
            orvik::uapi::xe_mem_region region;
            memcpy(&region, reinterpret_cast<unsigned char *>(query->data) + sizeof(orvik::uapi::xe_mem_regions) +
                                sizeof region, sizeof region);
            xe_used_answered = region.used;
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::write_status(tree, c.cap_eff);
        EXPECT_EQ(read(i915), 1);
        if (c.permitted)
            expect(V, 8 * GiB, V, 2 * GiB, 6 * GiB, 8 * GiB, 25.0);
        else
            expect(V, 8 * GiB, PD, 0, 0, 8 * GiB, 0);
        EXPECT_EQ(read(xe), 1);
        EXPECT_EQ(xe_used_answered, c.permitted ? 1536ULL << 20 : 0);
        if (c.permitted)
            expect(V, 6 * GiB, V, 1536ULL << 20, 4608ULL << 20, 6 * GiB, 25.0);
        else
            expect(V, 6 * GiB, PD, 0, 0, 6 * GiB, 0);
    }
    kernel.ioctl_answered = nullptr;
    // No status file, or one without a CapEff line: not permitted.
    tree.write("/proc/self/status", "Name:\torvik\nCapPrm:\t0000004000000000\n");
    for (const orvik_gpu &gpu : {i915, xe}) {
        read(gpu);
        EXPECT_EQ(sample.vram_used.state, PD);
    }
    tree.remove("/proc/self/status");
    for (const orvik_gpu &gpu : {i915, xe}) {
        read(gpu);
        EXPECT_EQ(sample.vram_used.state, PD);
    }
}

// xe kernels with "loosen used tracking restriction" answer used to every
// caller: a non-zero figure is valid without the capability; only the
// all-zero answer of a kernel that hides it stays permission denied.
TEST_F(Memory, XeUsedGivenToEveryCallerIsValidWithoutCapability)
{
    sim::Gpu loosened = sim::arc_a380("card1", "0000:03:00.0", 129);
    loosened.release.xe_used_for_all = true;
    sim::Gpu hiding = sim::arc_a380("card2", "0000:04:00.0", 130);
    sim::Gpu idle_vram = sim::arc_a380("card3", "0000:05:00.0", 131);
    idle_vram.release.xe_used_for_all = true;
    idle_vram.memory[1].used = 0;  // nothing in VRAM, 5 GiB in system memory
    sim::Gpu all_zero = idle_vram;
    all_zero.card = "card4";
    all_zero.pci = "0000:06:00.0";
    all_zero.pci_path = "pci0000:00/0000:06:00.0";
    all_zero.ports.clear();
    all_zero.render_minor = 132;
    all_zero.memory[0].used = 0;
    const orvik_gpu gpus[] = {add(loosened), add(hiding), add(idle_vram), add(all_zero)};
    const struct {
        const char *name;
        orvik_state state;
        uint64_t used;
    } cases[] = {
        {"loosened kernel", V, 1536ULL << 20},
        {"kernel hiding used", PD, 0},
        {"loosened, VRAM empty, system memory used", V, 0},
        // Indistinguishable from a hiding kernel: no figure is given.
        {"loosened, every region empty", PD, 0},
    };
    for (uint64_t cap_eff : {0ULL, 1ULL << 20}) {
        sim::write_status(tree, cap_eff);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            ASSERT_NE(gpus[i].driver, ORVIK_DRIVER_UNKNOWN);
            EXPECT_EQ(read(gpus[i]), 1);
            EXPECT_EQ(sample.vram_used.state, cases[i].state);
            EXPECT_EQ(sample.vram_used.value, cases[i].used);
            EXPECT_EQ(sample.vram_total.state, V);
        }
    }
}

TEST_F(Memory, CapabilitiesHeldForReadingsInARow)
{
    // Between hold and release the first reading's answer stands for the
    // readings after it; the next hold looks again, and without a hold
    // every reading looks.
    orvik_gpu i915 = add(discrete_i915({{1, 0, 8 * GiB, 2 * GiB, 0}}));
    orvik_gpu xe = add(sim::arc_a380());
    const struct {
        const char *name;
        bool hold;
        uint64_t first, then;
        orvik_state first_state, then_state, xe_then_state;
    } cases[] = {
        {"held: capability dropped", true, CAP_PERFMON, 0, V, V, V},
        // xe's non-zero used is the kernel's own answer: valid whatever
        // the held permission says.
        {"held: capability gained", true, 0, CAP_SYS_ADMIN, PD, PD, V},
        {"not held: dropped", false, CAP_PERFMON, 0, V, PD, PD},
        {"not held: gained", false, 0, CAP_SYS_ADMIN, PD, V, V},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hold)
            orvik_memory_permission_hold();
        sim::write_status(tree, c.first);
        read(i915);
        EXPECT_EQ(sample.vram_used.state, c.first_state);
        sim::write_status(tree, c.then);
        read(xe);
        EXPECT_EQ(sample.vram_used.state, c.xe_then_state);
        read(i915);
        EXPECT_EQ(sample.vram_used.state, c.then_state);
        orvik_memory_permission_release();
        // After the release, and at the next hold, the status as it is now.
        read(xe);
        EXPECT_EQ(sample.vram_used.state, c.then == 0 ? PD : V);
        orvik_memory_permission_hold();
        read(i915);
        EXPECT_EQ(sample.vram_used.state, c.then == 0 ? PD : V);
        orvik_memory_permission_release();
    }
}

TEST_F(Memory, I915RegionFigures)
{
    const struct {
        const char *name;
        std::vector<sim::MemoryRegion> regions;
        orvik_state total_state;
        uint64_t total;
        orvik_state usage_state;
        uint64_t used;
        uint64_t visible;
    } cases[] = {
        {"visible part", {{1, 0, 8 * GiB, 2 * GiB, 256 << 20}}, V, 8 * GiB, V, 2 * GiB, 256 << 20},
        {"unallocated above probed", {{1, 0, 8 * GiB, 8 * GiB + 1, 0}}, V, 8 * GiB, E, 0, 8 * GiB},
        {"visible above probed", {{1, 0, 8 * GiB, 0, 8 * GiB + 1}}, E, 0, E, 0, 0},
        {"two regions", {{1, 0, 4 * GiB, 1 * GiB, 0}, {1, 1, 4 * GiB, 3 * GiB, 0}}, V, 8 * GiB, V, 4 * GiB, 8 * GiB},
        {"total overflows", {{1, 0, 1ULL << 63, 0, 0}, {1, 1, 1ULL << 63, 0, 0}}, E, 0, E, 0, 0},
        {"system memory only", {{0, 0, 16 * GiB, 1 * GiB, 0}}, U, 0, U, 0, 0},
        {"size 0", {{1, 0, 0, 0, 0}}, U, 0, U, 0, 0},
        {"no regions", {}, U, 0, U, 0, 0},
    };
    int card = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char pci[32];
        snprintf(pci, sizeof pci, "0000:%02x:00.0", card + 2);
        sim::Gpu simulated = discrete_i915(c.regions);
        simulated.card = "card" + std::to_string(card);
        simulated.pci = pci;
        simulated.pci_path = std::string("pci0000:00/") + pci;
        simulated.render_minor = 128 + card++;
        orvik_gpu gpu = add(simulated);
        EXPECT_EQ(read(gpu), c.total_state == V ? 1 : 0);
        uint64_t free = c.usage_state == V ? c.total - c.used : 0;
        double percent = c.usage_state == V ? static_cast<double>(c.used) * 100.0 / static_cast<double>(c.total) : 0;
        expect(c.total_state, c.total_state == V ? c.total : 0, c.usage_state, c.used, free, c.visible, percent);
    }
}

TEST_F(Memory, XeRegions)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    // The A380: 6 GiB, 1.5 GiB used, all of it CPU-visible.
    EXPECT_EQ(read(gpu), 1);
    expect(V, 6 * GiB, V, 1536ULL << 20, 4608ULL << 20, 6 * GiB, 25.0);

    sim::Gpu &live = *kernel.find(arc.pci);
    const struct {
        const char *name;
        std::vector<sim::MemoryRegion> regions;
        orvik_state total_state;
        uint64_t total;
        orvik_state usage_state;
        uint64_t used;
        uint64_t visible;
    } cases[] = {
        {"two VRAM regions", {{0, 0, 32 * GiB, 0, 32 * GiB}, {1, 0, 4 * GiB, 1 * GiB, 4 * GiB}, {1, 1, 4 * GiB, 2 * GiB, 1 * GiB}},
         V, 8 * GiB, V, 3 * GiB, 5 * GiB},
        {"no CPU-visible part", {{1, 0, 4 * GiB, 1 * GiB, 0}}, V, 4 * GiB, V, 1 * GiB, 0},
        {"used above total", {{1, 0, 4 * GiB, 4 * GiB + 1, 0}}, V, 4 * GiB, E, 0, 0},
        {"visible above total", {{1, 0, 4 * GiB, 0, 4 * GiB + 1}}, E, 0, E, 0, 0},
        {"visible sum overflows", {{1, 0, 1ULL << 63, 0, 1ULL << 63}, {1, 1, 1ULL << 62, 0, 1ULL << 62}, {1, 2, 1ULL << 62, 0, 1ULL << 62}},
         E, 0, E, 0, 0},
        {"system memory only", {{0, 0, 16 * GiB, 0, 16 * GiB}}, U, 0, U, 0, 0},
        {"no regions", {}, U, 0, U, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        live.memory = c.regions;
        EXPECT_EQ(read(gpu), c.total_state == V ? 1 : 0);
        uint64_t free = c.usage_state == V ? c.total - c.used : 0;
        double percent = c.usage_state == V ? static_cast<double>(c.used) * 100.0 / static_cast<double>(c.total) : 0;
        expect(c.total_state, c.total_state == V ? c.total : 0, c.usage_state, c.used, free, c.visible, percent);
    }
}

TEST_F(Memory, RenderNodeOfAnotherDeviceIsNeverQueried)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(sim::i915_igpu());
    struct variant {
        const char *name;
        orvik_gpu gpu;
    };
    std::vector<variant> variants;
    variants.push_back({"other PCI address", arc});
    snprintf(variants.back().gpu.pci_address, sizeof arc.pci_address, "0000:04:00.0");
    variants.push_back({"other device id", arc});
    variants.back().gpu.device_id = 0x56a6;
    variants.push_back({"other vendor", arc});
    variants.back().gpu.vendor_id = 0x1002;
    variants.push_back({"node of an i915 device", arc});
    snprintf(variants.back().gpu.render_node, sizeof arc.render_node, "%s", igpu.render_node);
    variants.push_back({"node of an xe device", igpu});
    snprintf(variants.back().gpu.render_node, sizeof igpu.render_node, "%s", arc.render_node);
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        size_t before = kernel.drm_queries();
        EXPECT_EQ(read(v.gpu), 0);
        expect_all(E);
        EXPECT_EQ(kernel.drm_queries(), before);
    }
}

TEST_F(Memory, RenderNodeOpenFailures)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    tree.chmod(sim::render_node(arc), 0);
    EXPECT_EQ(read(gpu), 0);
    expect_all(PD);
    tree.remove(sim::render_node(arc));
    EXPECT_EQ(read(gpu), 0);
    expect_all(E);
    tree.write("/dev/dri/renderD131", "");
    tree.symlink("renderD131", sim::render_node(arc));  // never followed
    EXPECT_EQ(read(gpu), 0);
    expect_all(E);
}

TEST_F(Memory, QueryFailures)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(discrete_i915({{1, 0, 8 * GiB, 2 * GiB, 0}}));
    const struct {
        int error;
        orvik_state state;
    } cases[] = {{EACCES, PD}, {EPERM, PD}, {ENOTTY, U}, {EOPNOTSUPP, U}, {EIO, E}, {EINVAL, E}};
    for (const orvik_gpu &gpu : {arc, igpu}) {
        for (int call : {1, 2}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << gpu.pci_address << " call " << call << " errno " << c.error);
                int calls = 0;
                kernel.ioctl_error = [&](unsigned long, void *) { return ++calls == call ? c.error : 0; };
                EXPECT_EQ(read(gpu), 0);
                expect_all(c.state);
            }
        }
    }
}

TEST_F(Memory, QueriesAnsweredWithEagainAreTriedAFewTimes)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(discrete_i915({{1, 0, 8 * GiB, 2 * GiB, 0}}));
    // failures: EAGAIN answers before the driver answers (or for ever);
    // interruptions in between never count as tries.
    const struct {
        int failures;
        bool interrupted;
        orvik_state state;
    } cases[] = {{1, false, V}, {7, false, V}, {7, true, V}, {8, false, E}, {1000, false, E}, {1000, true, E}};
    for (const orvik_gpu &gpu : {arc, igpu}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << gpu.pci_address << " " << c.failures << (c.interrupted ? " with EINTR" : ""));
            int again = 0;
            bool interrupt = false;
            kernel.ioctl_error = [&](unsigned long, void *) {
                if (again >= c.failures)
                    return 0;
                interrupt = c.interrupted && !interrupt;
                if (interrupt)
                    return EINTR;
                ++again;
                return EAGAIN;
            };
            size_t before = kernel.drm_queries();
            EXPECT_EQ(read(gpu), c.state == V ? 1 : 0);
            EXPECT_EQ(sample.vram_total.state, c.state);
            EXPECT_EQ(sample.vram_used.state, c.state);
            if (c.state == E) {
                EXPECT_EQ(again, 8);
                EXPECT_EQ(kernel.drm_queries() - before, c.interrupted ? 16u : 8u);
            }
        }
    }
    kernel.ioctl_error = nullptr;
}

TEST_F(Memory, I915NegativeItemLength)
{
    orvik_gpu gpu = add(discrete_i915({{1, 0, 8 * GiB, 2 * GiB, 0}}));
    const struct {
        int32_t length;
        orvik_state state;
    } cases[] = {{-13, PD}, {-1, PD}, {-25, U}, {-95, U}, {-22, E}, {-5, E}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        kernel.ioctl_answered = [&](unsigned long, void *argument) {
            auto *query = static_cast<i915_query *>(argument);
            reinterpret_cast<i915_query_item *>(static_cast<uintptr_t>(query->items_ptr))->length = c.length;
        };
        EXPECT_EQ(read(gpu), 0);
        expect_all(c.state);
    }
}

TEST_F(Memory, InconsistentAnswers)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(discrete_i915({{1, 0, 8 * GiB, 2 * GiB, 0}}));
    struct change {
        const char *name;
        int call;      // which answer to change
        int64_t size;  // the size or length reported; -1 keeps it
        uint32_t regions;  // the number of regions reported; 0 keeps it
    };
    const change changes[] = {
        {"first size too small", 1, 7, 0},
        {"first size too large", 1, 0x1000001, 0},
        {"second size too small", 2, 7, 0},
        {"second size beyond the buffer", 2, 100000, 0},
        {"more regions than the answer holds", 2, -1, 3},
    };
    for (const orvik_gpu &gpu : {arc, igpu}) {
        for (const change &c : changes) {
            SCOPED_TRACE(testing::Message() << gpu.pci_address << ": " << c.name);
            int calls = 0;
            kernel.ioctl_answered = [&](unsigned long request, void *argument) {
                if (++calls != c.call)
                    return;
                unsigned char *data;
                if (request == orvik::uapi::XE_DEVICE_QUERY_REQUEST) {
                    auto *query = static_cast<xe_device_query *>(argument);
                    if (c.size >= 0)
                        query->size = static_cast<uint32_t>(c.size);
                    data = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(query->data));
                } else {
                    auto *item = reinterpret_cast<i915_query_item *>(
                        static_cast<uintptr_t>(static_cast<i915_query *>(argument)->items_ptr));
                    if (c.size >= 0)
                        item->length = static_cast<int32_t>(c.size);
                    data = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(item->data_ptr));
                }
                if (c.regions)
                    memcpy(data, &c.regions, sizeof c.regions);
            };
            // xe answers hold two regions, the i915 answer one: 3 never fits.
            EXPECT_EQ(read(gpu), 0);
            expect_all(E);
        }
    }
}

TEST_F(Memory, WrongDriverAndNullArguments)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(sim::i915_igpu());
    EXPECT_EQ(orvik_i915_read_memory(&arc, &sample), 0);
    expect_all(A);
    EXPECT_EQ(orvik_xe_read_memory(&igpu, &sample), 0);
    expect_all(A);
    EXPECT_EQ(kernel.drm_queries(), 0u);
    EXPECT_EQ(orvik_xe_read_memory(nullptr, &sample), 0);
    EXPECT_EQ(orvik_i915_read_memory(&igpu, nullptr), 0);
    // The integrated GPU has system memory only.
    EXPECT_EQ(read(igpu), 0);
    expect_all(U);
}

}  // namespace

namespace {

// Graphics memory on every release of the kernel matrix, read without
// CAP_PERFMON: xe's used memory is the kernel's figure where the release
// gives it to every caller, permission denied where it hides it; i915
// hides its usage from such callers on every release. The sizes are read
// everywhere.
struct ReleaseMemory {
    const char *release;
    orvik_state total;
    orvik_state used;
};

class MemoryRelease : public Memory, public ::testing::WithParamInterface<ReleaseMemory> {};

TEST_P(MemoryRelease, UsedAsTheReleaseGivesIt)
{
    const ReleaseMemory &c = GetParam();
    const bool xe = std::string(c.release).rfind("xe", 0) == 0;
    sim::Gpu made;
    ASSERT_TRUE(sim::release_gpu(c.release, "card0", xe ? "0000:03:00.0" : "0000:00:02.0", 128, &made));
    const orvik_gpu gpu = add(made);
    sim::write_status(tree, 0);
    read(gpu);
    EXPECT_EQ(sample.vram_total.state, c.total);
    EXPECT_EQ(sample.vram_used.state, c.used);
    if (c.used == V) {
        EXPECT_EQ(sample.vram_used.value, 1536ULL << 20);
    }
    // With the capability every release gives the figure.
    sim::write_status(tree, CAP_PERFMON);
    read(gpu);
    EXPECT_EQ(sample.vram_used.state, c.total == V ? V : c.total);
}

// The integrated GPU has no device memory: unsupported on every release.
const ReleaseMemory RELEASE_MEMORY[] = {
    {"i915-6.1", U, U}, {"i915-6.1-dg2", V, PD}, {"i915-6.8", U, U}, {"i915-6.12", U, U}, {"xe-6.8", V, PD},
    {"xe-6.12", V, PD}, {"xe-6.15", V, PD}, {"xe-6.16", V, PD},  {"xe-tip", V, V},
};

INSTANTIATE_TEST_SUITE_P(Matrix, MemoryRelease, ::testing::ValuesIn(RELEASE_MEMORY),
                         [](const ::testing::TestParamInfo<ReleaseMemory> &param) {
                             std::string name = param.param.release;
                             for (char &ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

}  // namespace
