// Kernel interface records of the DRM query ioctls and of perf counters,
// written from their documented layouts. The asserts pin every size and
// offset the readers rely on, so a layout slip fails the build instead of
// confusing the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik::uapi {

// DRM_IOCTL_I915_QUERY and its memory-region answer.
constexpr unsigned long I915_QUERY_REQUEST = 0xC0106479UL;
constexpr uint64_t I915_QUERY_MEMORY_REGIONS = 4;
constexpr uint16_t I915_MEMORY_CLASS_DEVICE = 1;

struct i915_query_item {
    uint64_t query_id;
    int32_t length;
    uint32_t flags;
    uint64_t data_ptr;
};

struct i915_query {
    uint32_t num_items;
    uint32_t flags;
    uint64_t items_ptr;
};

struct i915_memory_region_info {
    uint16_t memory_class;
    uint16_t memory_instance;
    uint32_t reserved0;
    uint64_t probed_size;
    uint64_t unallocated_size;
    uint64_t probed_cpu_visible_size;
    uint64_t unallocated_cpu_visible_size;
    uint64_t reserved1[6];
};

struct i915_memory_regions {
    uint32_t num_regions;
    uint32_t reserved[3];
    // followed by num_regions i915_memory_region_info
};

static_assert(sizeof(i915_query_item) == 24);
static_assert(offsetof(i915_query_item, length) == 8);
static_assert(offsetof(i915_query_item, flags) == 12);
static_assert(offsetof(i915_query_item, data_ptr) == 16);
static_assert(sizeof(i915_query) == 16);
static_assert(offsetof(i915_query, items_ptr) == 8);
static_assert(sizeof(i915_memory_region_info) == 88);
static_assert(offsetof(i915_memory_region_info, probed_size) == 8);
static_assert(offsetof(i915_memory_region_info, unallocated_size) == 16);
static_assert(offsetof(i915_memory_region_info, probed_cpu_visible_size) == 24);
static_assert(offsetof(i915_memory_region_info, unallocated_cpu_visible_size) == 32);
static_assert(sizeof(i915_memory_regions) == 16);

// DRM_IOCTL_XE_DEVICE_QUERY with its memory-region and engine answers.
constexpr unsigned long XE_DEVICE_QUERY_REQUEST = 0xC0286440UL;
constexpr uint32_t XE_QUERY_ENGINES = 0;
constexpr uint32_t XE_QUERY_MEM_REGIONS = 1;
constexpr uint16_t XE_MEM_REGION_CLASS_VRAM = 1;

struct xe_device_query {
    uint64_t extensions;
    uint32_t query;
    uint32_t size;
    uint64_t data;
    uint64_t reserved[2];
};

struct xe_mem_region {
    uint16_t mem_class;
    uint16_t instance;
    uint32_t min_page_size;
    uint64_t total_size;
    uint64_t used;
    uint64_t cpu_visible_size;
    uint64_t cpu_visible_used;
    uint64_t reserved[6];
};

struct xe_mem_regions {
    uint32_t num_mem_regions;
    uint32_t pad;
    // followed by num_mem_regions xe_mem_region
};

struct xe_engine {
    uint16_t engine_class;
    uint16_t engine_instance;
    uint16_t gt_id;
    uint16_t pad;
    uint64_t reserved[3];
};

struct xe_engines {
    uint32_t num_engines;
    uint32_t pad;
    // followed by num_engines xe_engine
};

static_assert(sizeof(xe_device_query) == 40);
static_assert(offsetof(xe_device_query, query) == 8);
static_assert(offsetof(xe_device_query, size) == 12);
static_assert(offsetof(xe_device_query, data) == 16);
static_assert(offsetof(xe_device_query, reserved) == 24);
static_assert(sizeof(xe_mem_region) == 88);
static_assert(offsetof(xe_mem_region, min_page_size) == 4);
static_assert(offsetof(xe_mem_region, total_size) == 8);
static_assert(offsetof(xe_mem_region, used) == 16);
static_assert(offsetof(xe_mem_region, cpu_visible_size) == 24);
static_assert(offsetof(xe_mem_region, cpu_visible_used) == 32);
static_assert(sizeof(xe_mem_regions) == 8);
static_assert(sizeof(xe_engine) == 32);
static_assert(offsetof(xe_engine, engine_instance) == 2);
static_assert(offsetof(xe_engine, gt_id) == 4);
static_assert(sizeof(xe_engines) == 8);

// DRM_XE_DEVICE_QUERY_UC_FW_VERSION (query 7, Linux 6.9 on; 6.8's xe
// answers EINVAL) and its answer, drm_xe_query_uc_fw_version. The caller
// sets uc_type; pad, pad2 and reserved must be zero (xe_query.c
// query_uc_fw_version answers EINVAL otherwise) and size must be exactly
// the record's. The GuC type gives the GuC's submission (compatibility)
// version, the HuC type the running HuC's release version or ENODEV while
// no HuC runs. The kernel writes branch_ver as 0.
constexpr uint32_t XE_QUERY_UC_FW_VERSION = 7;
constexpr uint16_t XE_QUERY_UC_TYPE_GUC_SUBMISSION = 0;
constexpr uint16_t XE_QUERY_UC_TYPE_HUC = 1;

struct xe_query_uc_fw_version {
    uint16_t uc_type;
    uint16_t pad;
    uint32_t branch_ver;
    uint32_t major_ver;
    uint32_t minor_ver;
    uint32_t patch_ver;
    uint32_t pad2;
    uint64_t reserved;
};

static_assert(sizeof(xe_query_uc_fw_version) == 32);
static_assert(offsetof(xe_query_uc_fw_version, branch_ver) == 4);
static_assert(offsetof(xe_query_uc_fw_version, major_ver) == 8);
static_assert(offsetof(xe_query_uc_fw_version, minor_ver) == 12);
static_assert(offsetof(xe_query_uc_fw_version, patch_ver) == 16);
static_assert(offsetof(xe_query_uc_fw_version, pad2) == 20);
static_assert(offsetof(xe_query_uc_fw_version, reserved) == 24);

// perf_event_open(2) attributes, as far as the engine counters use them.
constexpr uint32_t PERF_ATTR_SIZE = 176;
constexpr uint64_t PERF_FORMAT_TOTAL_TIME_ENABLED = 1;
constexpr uint64_t PERF_FORMAT_TOTAL_TIME_RUNNING = 2;
constexpr uint64_t PERF_FORMAT_GROUP = 8;
constexpr uint64_t PERF_ATTR_FLAG_DISABLED = 1;  // bit 0 of the flag word
constexpr unsigned long PERF_FLAG_FD_CLOEXEC = 8;
constexpr unsigned long PERF_EVENT_IOC_ENABLE = 0x2400;
constexpr unsigned long PERF_IOC_FLAG_GROUP = 1;

struct perf_event_attr {
    uint32_t type;
    uint32_t size;
    uint64_t config;
    uint64_t sample_period;
    uint64_t sample_type;
    uint64_t read_format;
    uint64_t flags;  // disabled, inherit, pinned, ... one bit each
    uint8_t rest[PERF_ATTR_SIZE - 48];
};

static_assert(sizeof(perf_event_attr) == PERF_ATTR_SIZE);
static_assert(offsetof(perf_event_attr, size) == 4);
static_assert(offsetof(perf_event_attr, config) == 8);
static_assert(offsetof(perf_event_attr, read_format) == 32);
static_assert(offsetof(perf_event_attr, flags) == 40);

// One i915 counter read with read_format 3: value, time enabled, time running.
struct perf_single_read {
    uint64_t value;
    uint64_t time_enabled;
    uint64_t time_running;
};

// One xe group read with read_format 11 and two counters in the group.
struct perf_group_read {
    uint64_t nr;
    uint64_t time_enabled;
    uint64_t time_running;
    uint64_t active;
    uint64_t total;
};

static_assert(sizeof(perf_single_read) == 24);
static_assert(sizeof(perf_group_read) == 40);
static_assert(offsetof(perf_group_read, active) == 24);

}  // namespace orvik::uapi
