// Graphics memory from the driver's memory-region query on the render node.
#include "orvik_drm_node.h"
#include "orvik_monitor.h"
#include "orvik_process.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "orvik_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace orvik;

namespace {

constexpr size_t MAX_ANSWER = 0x1000000;

void set_all(orvik_sample *sample, orvik_state state)
{
    sample->vram_total = sample->vram_used = sample->vram_free = sample->vram_visible = {0, state};
    sample->vram_percent = orvik_unavailable(state);
}

void set_usage_state(orvik_sample *sample, orvik_state state)
{
    sample->vram_used.state = state;
    sample->vram_free.state = state;
    sample->vram_percent = orvik_unavailable(state);
}

orvik_state failure_state(int error)
{
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    if (error == ENOTTY || error == EOPNOTSUPP)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

// The render node, verified; -1 after the five fields got the failure state.
int open_gpu(const orvik_gpu *gpu, const char *name, orvik_sample *sample)
{
    unique_fd fd(open_render_node(gpu));
    if (!fd) {
        set_all(sample, failure_state(errno));
        return -1;
    }
    if (!node_belongs_to(fd.get(), gpu, name)) {
        set_all(sample, ORVIK_STATE_ERROR);
        return -1;
    }
    return fd.release();
}

// This thread's readings between orvik_memory_permission_hold and release:
// -1 nothing held, -2 held but not looked up yet, else the answer (0 or 1).
thread_local int held_permission = -1;

// Whether the process may trust the drivers' usage figures: i915 reports free
// memory and xe used memory only to CAP_PERFMON or CAP_SYS_ADMIN and gives
// everyone else zeros.
bool look_up_memory_permission()
{
    return orvik_own_perfmon();
}

bool has_memory_permission()
{
    if (held_permission == -1)
        return look_up_memory_permission();
    if (held_permission == -2)
        held_permission = look_up_memory_permission() ? 1 : 0;
    return held_permission != 0;
}

void set_usage(orvik_sample *sample, uint64_t total, uint64_t used)
{
    if (total == 0 || used > total) {
        set_usage_state(sample, ORVIK_STATE_ERROR);
        return;
    }
    sample->vram_used = {used, ORVIK_STATE_VALID};
    sample->vram_free = {total - used, ORVIK_STATE_VALID};
    sample->vram_percent = orvik_value(static_cast<double>(used) * 100.0 / static_cast<double>(total));
}

bool add(uint64_t *sum, uint64_t value)
{
    return !__builtin_add_overflow(*sum, value, sum);
}

orvik_state negative_length_state(int32_t length)
{
    if (length == -EACCES || length == -EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    if (length == -ENOTTY || length == -EOPNOTSUPP)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

// The fields from the device-memory regions' sums: unsupported without a
// device region, sizes valid, usage only for a caller allowed to see it (or
// when the kernel showed it anyway: given_to_all) and only when the sums
// were consistent.
int finish(orvik_sample *sample, bool device_region, uint64_t total, uint64_t visible, bool used_known, uint64_t used,
           bool given_to_all = false)
{
    if (!device_region || total == 0) {
        set_all(sample, ORVIK_STATE_UNSUPPORTED);
        return 0;
    }
    sample->vram_total = {total, ORVIK_STATE_VALID};
    sample->vram_visible = {visible, ORVIK_STATE_VALID};
    if (!given_to_all && !has_memory_permission())
        set_usage_state(sample, ORVIK_STATE_PERMISSION_DENIED);
    else if (!used_known)
        set_usage_state(sample, ORVIK_STATE_ERROR);
    else
        set_usage(sample, total, used);
    return 1;
}

int common_start(const orvik_gpu *gpu, orvik_sample *sample, orvik_driver driver)
{
    set_all(sample, ORVIK_STATE_UNAVAILABLE);
    if (gpu->driver != driver)
        return -1;
    return open_gpu(gpu, orvik_driver_name(driver), sample);
}

}  // namespace

void orvik_memory_permission_hold(void)
{
    held_permission = -2;
}

void orvik_memory_permission_release(void)
{
    held_permission = -1;
}

int orvik_i915_read_memory(const orvik_gpu *gpu, orvik_sample *sample)
{
    using namespace orvik::uapi;
    if (!gpu || !sample)
        return 0;
    unique_fd fd(common_start(gpu, sample, ORVIK_DRIVER_I915));
    if (!fd)
        return 0;

    i915_query_item item{};
    item.query_id = I915_QUERY_MEMORY_REGIONS;
    i915_query query{};
    query.num_items = 1;
    query.items_ptr = reinterpret_cast<uintptr_t>(&item);
    if (query_ioctl(fd.get(), I915_QUERY_REQUEST, &query) != 0) {
        set_all(sample, failure_state(errno));
        return 0;
    }
    if (item.length < 0) {
        set_all(sample, negative_length_state(item.length));
        return 0;
    }
    size_t length = static_cast<size_t>(item.length);
    query_buffer buffer;
    if (length < sizeof(i915_memory_regions) || length > MAX_ANSWER || !buffer.obtain(length)) {
        set_all(sample, ORVIK_STATE_ERROR);
        return 0;
    }
    item.data_ptr = reinterpret_cast<uintptr_t>(buffer.data());
    if (query_ioctl(fd.get(), I915_QUERY_REQUEST, &query) != 0) {
        set_all(sample, failure_state(errno));
        return 0;
    }
    fd.reset();
    i915_memory_regions header;
    memcpy(&header, buffer.data(), sizeof header);
    if (item.length < static_cast<int32_t>(sizeof header) || static_cast<size_t>(item.length) > length ||
        (static_cast<size_t>(item.length) - sizeof header) / sizeof(i915_memory_region_info) < header.num_regions) {
        set_all(sample, ORVIK_STATE_ERROR);
        return 0;
    }
    if (header.num_regions == 0) {
        set_all(sample, ORVIK_STATE_UNSUPPORTED);
        return 0;
    }

    uint64_t total = 0, visible_sum = 0, free_sum = 0;
    bool device_region = false, free_reliable = true;
    for (uint32_t i = 0; i < header.num_regions; ++i) {
        i915_memory_region_info region;
        memcpy(&region, buffer.data() + sizeof header + i * sizeof region, sizeof region);
        if (region.memory_class != I915_MEMORY_CLASS_DEVICE)
            continue;
        device_region = true;
        uint64_t visible = region.probed_cpu_visible_size;
        if (visible == 0)
            visible = region.probed_size;
        else if (visible > region.probed_size) {
            set_all(sample, ORVIK_STATE_ERROR);
            return 0;
        }
        if (!add(&total, region.probed_size) || !add(&visible_sum, visible)) {
            set_all(sample, ORVIK_STATE_ERROR);
            return 0;
        }
        uint64_t next = free_sum;
        if (region.unallocated_size <= region.probed_size && add(&next, region.unallocated_size))
            free_sum = next;
        else
            free_reliable = false;
    }
    const bool used_known = free_reliable && free_sum <= total;
    return finish(sample, device_region, total, visible_sum, used_known, used_known ? total - free_sum : 0);
}

int orvik_xe_read_memory(const orvik_gpu *gpu, orvik_sample *sample)
{
    using namespace orvik::uapi;
    if (!gpu || !sample)
        return 0;
    unique_fd fd(common_start(gpu, sample, ORVIK_DRIVER_XE));
    if (!fd)
        return 0;

    xe_device_query query{};
    query.query = XE_QUERY_MEM_REGIONS;
    if (query_ioctl(fd.get(), XE_DEVICE_QUERY_REQUEST, &query) != 0) {
        set_all(sample, failure_state(errno));
        return 0;
    }
    size_t size = query.size;
    query_buffer buffer;
    if (size < sizeof(xe_mem_regions) || size > MAX_ANSWER || !buffer.obtain(size)) {
        set_all(sample, ORVIK_STATE_ERROR);
        return 0;
    }
    query.data = reinterpret_cast<uintptr_t>(buffer.data());
    if (query_ioctl(fd.get(), XE_DEVICE_QUERY_REQUEST, &query) != 0) {
        set_all(sample, failure_state(errno));
        return 0;
    }
    fd.reset();
    xe_mem_regions header;
    memcpy(&header, buffer.data(), sizeof header);
    if (query.size < sizeof header || query.size > size ||
        (query.size - sizeof header) / sizeof(xe_mem_region) < header.num_mem_regions) {
        set_all(sample, ORVIK_STATE_ERROR);
        return 0;
    }
    if (header.num_mem_regions == 0) {
        set_all(sample, ORVIK_STATE_UNSUPPORTED);
        return 0;
    }

    uint64_t total = 0, visible_sum = 0, used_sum = 0;
    bool device_region = false, used_reliable = true;
    // xe answered used with 0 to callers without CAP_PERFMON until
    // "drm/xe/uapi: loosen used tracking restriction" (xe_query.c,
    // query_mem_regions; upstream in 6.18, sent to the stable kernels from
    // 6.8 on), which fills it in for every caller. A region with a non-zero
    // used therefore comes from a kernel that shows it to everyone: the
    // figures are valid without the capability. All zeros stay undecided:
    // an older kernel hiding them, so permission denied.
    bool given_to_all = false;
    for (uint32_t i = 0; i < header.num_mem_regions; ++i) {
        xe_mem_region region;
        memcpy(&region, buffer.data() + sizeof header + i * sizeof region, sizeof region);
        given_to_all = given_to_all || region.used != 0;
        if (region.mem_class != XE_MEM_REGION_CLASS_VRAM)
            continue;
        device_region = true;
        if (region.cpu_visible_size > region.total_size || !add(&total, region.total_size) ||
            !add(&visible_sum, region.cpu_visible_size)) {
            set_all(sample, ORVIK_STATE_ERROR);
            return 0;
        }
        uint64_t next = used_sum;
        if (region.used <= region.total_size && add(&next, region.used))
            used_sum = next;
        else
            used_reliable = false;
    }
    return finish(sample, device_region, total, visible_sum, used_reliable && used_sum <= total, used_sum,
                  given_to_all);
}
