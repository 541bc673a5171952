// The readers that run every sample allocate nothing once the engine
// counters are open, and read each engine once per call. The allocator of
// this program counts allocations while a flag is set. (Sanitizer builds
// own the allocator; there the count is left out.)
#include "machine.h"
#include "orvik_clients.h"
#include "orvik_monitor.h"
#include "orvik_runtime_pm.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ORVIK_OWN_ALLOCATOR 0
#endif
#endif
#ifndef ORVIK_OWN_ALLOCATOR
#define ORVIK_OWN_ALLOCATOR 1
#endif

namespace {
bool counting = false;
size_t allocations = 0;
}  // namespace

#if ORVIK_OWN_ALLOCATOR
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

void *malloc(size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc(pointer, size);
}
}
#endif

TEST(NoAllocation, SensorsClocksEnginesGtsAndPackageOfEverySample)
{
    if (!ORVIK_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer owns the allocator";
    sim::Machine machine("a380,i915");
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 2);
    static orvik_sample sample;
    // One GPU per counters object, as in the helper.
    static orvik_engine_counters counters[2];
    static orvik_rapl_counters rapl[2];
    static orvik_gt_history histories[2];
    for (orvik_engine_counters &c : counters)
        orvik_engine_counters_init(&c);
    for (size_t g = 0; g < 2; ++g) {
        orvik_rapl_counters_init(&rapl[g]);
        orvik_gt_history_init(&histories[g]);
    }

    // The first round opens the counters.
    for (size_t g = 0; g < list.count; ++g) {
        const orvik_backend *backend = orvik_backend_get(list.gpus[g].driver);
        orvik_monitor_init(&sample);
        backend->read_sensors(&list.gpus[g], &sample);
        backend->read_frequencies(&list.gpus[g], &sample);
        ASSERT_EQ(backend->read_engines(&counters[g], &list.gpus[g], &sample), 1);
        backend->read_gts(&histories[g], &list.gpus[g], &sample);
        orvik_read_rapl(&rapl[g], &list.gpus[g], &sample);
    }

    for (int round = 0; round < 3; ++round) {
        machine.tick();
        for (size_t g = 0; g < list.count; ++g) {
            const orvik_backend *backend = orvik_backend_get(list.gpus[g].driver);
            size_t reads = machine.kernel().perf_reads();
            allocations = 0;
            counting = true;
            orvik_monitor_init(&sample);
            orvik_runtime_pm pm;
            orvik_read_runtime_pm(&list.gpus[g], &pm);
            EXPECT_EQ(pm.state, ORVIK_STATE_VALID);
            backend->read_sensors(&list.gpus[g], &sample);
            backend->read_frequencies(&list.gpus[g], &sample);
            backend->read_engines(&counters[g], &list.gpus[g], &sample);
            const size_t engine_reads = machine.kernel().perf_reads() - reads;
            backend->read_gts(&histories[g], &list.gpus[g], &sample);
            orvik_read_rapl(&rapl[g], &list.gpus[g], &sample);
            counting = false;
            EXPECT_EQ(allocations, 0u) << list.gpus[g].pci_address;
            EXPECT_EQ(engine_reads, sample.engine_count);
            EXPECT_GT(sample.engine_count, 0u);
            EXPECT_EQ(sample.gt_count, 1u);
            EXPECT_EQ(sample.gts[0].idle.state, ORVIK_STATE_VALID);
        }
    }
    // The count works: libdrm's identity records of the memory reader are
    // allocated (here by the simulated kernel).
    allocations = 0;
    counting = true;
    orvik_xe_read_memory(&list.gpus[0], &sample);
    counting = false;
    EXPECT_GT(allocations, 0u);
    for (orvik_engine_counters &c : counters)
        orvik_engine_counters_cleanup(&c);
    for (orvik_rapl_counters &c : rapl)
        orvik_rapl_counters_cleanup(&c);
}

// An SR-IOV host's engine reading adds one group read per function, and
// still no allocation.
TEST(NoAllocation, EveryFunctionOfAnSriovHost)
{
    if (!ORVIK_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer owns the allocator";
    sim::Machine machine("sriov-xe");
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 1);
    static orvik_sample sample;
    static orvik_engine_counters counters;
    orvik_engine_counters_init(&counters);
    orvik_monitor_init(&sample);
    ASSERT_EQ(orvik_xe_read_engines(&counters, &list.gpus[0], &sample), 1);
    ASSERT_EQ(sample.function_count, 3u);
    for (int round = 0; round < 3; ++round) {
        machine.tick();
        const size_t reads = machine.kernel().perf_reads();
        allocations = 0;
        counting = true;
        orvik_monitor_init(&sample);
        orvik_xe_read_engines(&counters, &list.gpus[0], &sample);
        counting = false;
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(machine.kernel().perf_reads() - reads, sample.engine_count + sample.function_count);
    }
    orvik_engine_counters_cleanup(&counters);
}

// The GPU clients reader takes its memory once, when it is made.
TEST(NoAllocation, ClientsReadings)
{
    if (!ORVIK_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer owns the allocator";
    sim::Machine machine("a380,i915");
    orvik_clients *reader = orvik_clients_new();
    static orvik_client_list clients;
    for (int round = 0; round < 3; ++round) {
        machine.kernel().advance(1000000000ULL);
        machine.tick();
        for (const sim::Gpu &gpu : machine.gpus()) {
            allocations = 0;
            counting = true;
            orvik_clients_read(reader, gpu.pci.c_str(), &clients);
            counting = false;
            EXPECT_EQ(allocations, 0u) << gpu.pci;
            EXPECT_GT(clients.count, 0u);
        }
    }
    orvik_clients_free(reader);
}
