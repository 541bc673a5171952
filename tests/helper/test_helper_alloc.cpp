// The frame loop reuses one sample and the buffered standard output: taking
// and writing a frame must not touch the heap. This program replaces the
// allocator to count calls (built only without sanitizers, which bring
// their own allocator).
#include "orvik_monitor_helper.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {
// Counted only while armed, so that the test framework's own use does not count.
bool armed;
unsigned long allocations;
}  // namespace

extern "C" {
void *malloc(size_t size)
{
    if (armed)
        ++allocations;
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *pointer = memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void *pointer)
{
    __libc_free(pointer);
}
}

namespace {

int fill_memory(const orvik_gpu *, orvik_sample *sample)
{
    sample->vram_total = {6ull << 30, ORVIK_STATE_VALID};
    sample->vram_used = {1ull << 30, ORVIK_STATE_VALID};
    sample->vram_free = {5ull << 30, ORVIK_STATE_VALID};
    sample->vram_visible = {256ull << 20, ORVIK_STATE_VALID};
    sample->vram_percent = orvik_value(16.666667);
    return 1;
}

// A full engine table with every kind of value the writer handles.
int fill_engines(orvik_engine_counters *, const orvik_gpu *, orvik_sample *sample)
{
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        snprintf(sample->engines[i].name, sizeof sample->engines[i].name, "gt%zu-vcs%zu-busy", i / 64, i % 64);
        sample->engines[i].busy = i % 3 ? orvik_value(static_cast<double>(i) * 0.7) : orvik_unavailable(2);
    }
    sample->engines[5].busy = orvik_value(250.0);
    sample->engines[6].name[3] = ' ';
    sample->engine_count = ORVIK_MAX_ENGINES;
    return 1;
}

const orvik_backend full = {"full", ORVIK_DRIVER_I915, nullptr, nullptr, fill_memory, fill_engines};

TEST(HelperAllocation, FrameLoopDoesNotAllocate)
{
    FILE *out = fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    static char buffer[BUFSIZ];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);

    orvik_gpu gpu{};
    strcpy(gpu.pci_address, "0000:00:02.0");
    strcpy(gpu.render_node, "/dev/dri/renderD128");
    gpu.driver = ORVIK_DRIVER_I915;
    static orvik_sample sample;
    static orvik_engine_counters counters;

    // The first frame may set up the stream; every later one must not allocate.
    orvik_helper_read_frame(&counters, nullptr, &gpu, &full, &sample);
    orvik_helper_write_frame(out, 1, &gpu, &sample);
    fflush(out);

    armed = true;
    for (uint64_t sequence = 2; sequence < 200; ++sequence) {
        orvik_helper_read_frame(&counters, nullptr, &gpu, &full, &sample);
        orvik_helper_write_frame(out, sequence, &gpu, &sample);
        fflush(out);
    }
    armed = false;
    EXPECT_EQ(allocations, 0u);

    // The counter works.
    armed = true;
    void *probe = malloc(16);
    armed = false;
    free(probe);
    EXPECT_EQ(allocations, 1u);
    fclose(out);
}

}  // namespace
