// Engine utilisation from the i915 and xe PMUs through perf counters. The
// counters of a GPU are opened once and kept in the caller's counters object
// until orvik_engine_counters_cleanup; every later call reads each counter
// (or counter group) once and compares with the previous call.
#include "orvik_drm_node.h"
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sriov.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "orvik_util.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace orvik;
using namespace orvik::uapi;

namespace {

constexpr size_t MAX_ANSWER = 0x1000000;
// Counter and time are read at slightly different instants, so a fully busy
// engine can compute a hair above 100 % (100.000008 % on the kernel's
// software PMU). The skew is microseconds; 1 % of the 500 ms sampling
// interval is 5 ms, so a share up to 101 % is such skew and reads as 100 %,
// while a larger one means the figures are wrong.
constexpr double MAX_OVERSHOOT = 101.0;

orvik_state error_state(int error)
{
    if (error == ENOENT || error == ENODEV || error == EOPNOTSUPP)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

orvik_state counter_open_state(int error)
{
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    return error_state(error);
}

// "/sys/bus/event_source/devices/<prefix>_<address with '_' for ':'>"
bool pmu_directory(const char *prefix, const char *pci_address, char (&out)[PATH_SIZE])
{
    char address[32];
    copy_bounded(address, sizeof address, pci_address);
    for (char *p = address; *p; ++p)
        if (*p == ':')
            *p = '_';
    return orvik_sys_path(out, sizeof out, "/sys/bus/event_source/devices/%s_%s", prefix, address);
}

// i915 names the PMU of a discrete card after its address but registers
// the integrated GPU, always at 0000:00:02.0, as plain "i915". Only that
// address may take the plain name: a discrete card without its own PMU
// must not show the integrated GPU's load.
bool i915_pmu_directory(const char *pci_address, char (&out)[PATH_SIZE])
{
    if (!pmu_directory("i915", pci_address, out))
        return false;
    if (strcmp(pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) != 0 || access(out, F_OK) == 0)
        return true;
    return orvik_sys_path(out, sizeof out, "/sys/bus/event_source/devices/i915");
}

// Reads a small file below directory into text; false when the path is too
// long or the file cannot be read.
bool read_pmu_file(const char *directory, const char *file, char (&text)[256])
{
    char path[PATH_SIZE];
    return join_path(path, sizeof path, directory, file) && read_text(path, text, sizeof text);
}

// The busy share between two readings: error when the kernel's figures give
// no share from 0 to 100 beyond the read skew.
orvik_reading busy_share(uint64_t grown, uint64_t elapsed)
{
    double busy = static_cast<double>(grown) * 100.0 / static_cast<double>(elapsed);
    if (busy >= 0.0 && busy <= 100.0)
        return orvik_value(busy);
    if (busy > 100.0 && busy <= MAX_OVERSHOOT)
        return orvik_value(100.0);
    return orvik_unavailable(ORVIK_STATE_ERROR);
}

void close_counters(orvik_engine_counters *counters)
{
    size_t count = counters->count < ORVIK_MAX_ENGINES ? counters->count : ORVIK_MAX_ENGINES;
    for (size_t i = 0; i < count; ++i) {
        const orvik_engine_counter &counter = counters->counters[i];
        // The group member goes before its leader.
        if (counter.member >= 0)
            close(counter.member);
        if (counter.descriptor >= 0)
            close(counter.descriptor);
    }
}

// The counters for gpu: those of another GPU are closed first. False when
// the GPU cannot have engine counters of the driver.
bool bind(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_driver driver, orvik_sample *sample)
{
    if (!counters || !gpu || !sample)
        return false;
    sample->engine_count = 0;
    sample->function_count = 0;
    if (gpu->driver != driver || gpu->pci_address[0] == '\0')
        return false;
    char address[32];
    copy_bounded(address, sizeof address, gpu->pci_address);
    if (counters->driver != driver || strcmp(counters->pci_address, address) != 0) {
        orvik_engine_counters_cleanup(counters);
        memcpy(counters->pci_address, address, sizeof address);
        counters->driver = driver;
    }
    return true;
}

orvik_engine_counter &new_counter(orvik_engine_counters *counters)
{
    orvik_engine_counter &counter = counters->counters[counters->count++];
    memset(&counter, 0, sizeof counter);
    counter.descriptor = counter.member = -1;
    return counter;
}

// Reads an open counter (or group) into engine and keeps the figures as the
// next reference; false when the read fails.
using counter_reader = bool (*)(orvik_engine_counter &entry, orvik_engine &engine);

// The engines of gpu from its counters of driver, opened by initialize on
// the first call.
int read_engines(orvik_engine_counters *slot, const orvik_gpu *gpu, orvik_sample *sample, orvik_driver driver,
                 int (*initialize)(const orvik_gpu *, orvik_engine_counters *), counter_reader read)
{
    if (!bind(slot, gpu, driver, sample))
        return 0;
    if (slot->count == 0 && !initialize(gpu, slot))
        return 0;

    for (size_t i = 0; i < slot->count; ++i) {
        orvik_engine_counter &entry = slot->counters[i];
        orvik_engine &engine = sample->engines[i];
        copy_bounded(engine.name, sizeof engine.name, entry.name);
        engine.busy_count = engine.total_count = 0;
        // An xe group needs both its counters; an i915 counter has no member.
        if (entry.descriptor < 0 || (driver == ORVIK_DRIVER_XE && entry.member < 0)) {
            engine.busy = orvik_unavailable(entry.open_state);
            engine.counter_state = entry.open_state;
            continue;
        }
        engine.busy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
        engine.counter_state = ORVIK_STATE_VALID;
        if (!read(entry, engine)) {
            entry.have_previous = 0;
            engine.busy = orvik_unavailable(ORVIK_STATE_ERROR);
            engine.counter_state = ORVIK_STATE_ERROR;
        }
    }
    sample->engine_count = slot->count;
    orvik_read_functions(&slot->functions, gpu, sample);
    return 1;
}

// --- i915 -------------------------------------------------------------

int initialize_i915(const orvik_gpu *gpu, orvik_engine_counters *slot)
{
    char directory[PATH_SIZE];
    char text[256];
    uint32_t type = 0;
    if (!i915_pmu_directory(gpu->pci_address, directory) || !read_pmu_file(directory, "type", text) ||
        !scan_pmu_type(text, &type))
        return 0;

    char events[PATH_SIZE];
    if (!join_path(events, sizeof events, directory, "events") || strlen(events) + strlen("/*-busy") >= PATH_SIZE)
        return 0;
    // A few more names than engines: events without a config line do not count.
    constexpr size_t LISTED = ORVIK_MAX_ENGINES + 32;
    char names[LISTED][NAME_SIZE];
    size_t listed = list_directory(events, {"", "-busy", false}, names, LISTED);

    for (size_t i = 0; i < listed && slot->count < ORVIK_MAX_ENGINES; ++i) {
        unsigned long long config = 0;
        if (!read_pmu_file(events, names[i], text) || sscanf(text, "config=%llx", &config) != 1)
            continue;
        orvik_engine_counter &entry = new_counter(slot);
        copy_bounded(entry.name, sizeof entry.name, names[i]);

        perf_event_attr attr{};
        attr.type = type;
        attr.size = PERF_ATTR_SIZE;
        attr.config = config;
        attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
        int fd = orvik_sys.perf_event_open(&attr, -1, 0, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0)
            entry.descriptor = fd;
        else
            entry.open_state = counter_open_state(errno);
    }
    return slot->count > 0;
}

bool read_i915_counter(orvik_engine_counter &entry, orvik_engine &engine)
{
    perf_single_read now{};
    if (orvik_sys.perf_read(entry.descriptor, &now, sizeof now) < static_cast<ssize_t>(sizeof now))
        return false;
    engine.busy_count = now.value;
    // A busy counter never runs backwards: when it does, the figures
    // are wrong, and the new value is the next reference.
    if (entry.have_previous && now.value < entry.previous_busy)
        engine.busy = orvik_unavailable(ORVIK_STATE_ERROR);
    else if (entry.have_previous && now.time_enabled >= entry.previous_enabled &&
             entry.previous_running < now.time_running)
        engine.busy = busy_share(now.value - entry.previous_busy, now.time_running - entry.previous_running);
    entry.previous_busy = now.value;
    entry.previous_enabled = now.time_enabled;
    entry.previous_running = now.time_running;
    entry.have_previous = 1;
    return true;
}

}  // namespace

void orvik_engine_counters_init(orvik_engine_counters *counters)
{
    if (!counters)
        return;
    memset(counters, 0, sizeof *counters);
    orvik_function_counters_init(&counters->functions);
}

void orvik_engine_counters_cleanup(orvik_engine_counters *counters)
{
    if (!counters)
        return;
    close_counters(counters);
    orvik_function_counters_cleanup(&counters->functions);
    orvik_engine_counters_init(counters);
}

int orvik_i915_read_engines(orvik_engine_counters *slot, const orvik_gpu *gpu, orvik_sample *sample)
{
    return read_engines(slot, gpu, sample, ORVIK_DRIVER_I915, initialize_i915, read_i915_counter);
}

namespace {

// --- xe -------------------------------------------------------------------

constexpr const char *XE_CLASS_NAMES[] = {"rcs", "bcs", "vcs", "vecs", "ccs"};

struct xe_pmu {
    uint32_t type;
    int cpu;
    unsigned long long active_event;
    unsigned long long total_event;
};

// The PMU's type, CPU and the two tick events; false unless the kernel
// encodes the counters' config exactly as this reader builds it.
bool read_xe_pmu(const orvik_gpu *gpu, xe_pmu *pmu)
{
    char directory[PATH_SIZE];
    char text[256];
    if (!pmu_directory("xe", gpu->pci_address, directory) || !read_pmu_file(directory, "type", text) ||
        !scan_pmu_type(text, &pmu->type))
        return false;
    if (!read_pmu_file(directory, "cpumask", text) || sscanf(text, "%d", &pmu->cpu) != 1 || pmu->cpu < 0)
        return false;

    // The engine events came in 6.15 without the function field, which
    // 6.16 added (xe_pmu.c, pmu_format_attrs); a kernel without it counts
    // function 0, the whole device, which is what these counters ask for
    // (their function bits stay 0). Where the field is published it must
    // lie where the reader expects it.
    static constexpr struct {
        const char *file;
        const char *bits;
        bool optional;
    } FORMATS[] = {
        {"format/event", "config:0-11", false},        {"format/engine_instance", "config:12-19", false},
        {"format/engine_class", "config:20-27", false}, {"format/function", "config:44-59", true},
        {"format/gt", "config:60-63", false},
    };
    for (const auto &format : FORMATS) {
        char path[PATH_SIZE];
        if (format.optional && join_path(path, sizeof path, directory, format.file) && access(path, F_OK) != 0 &&
            errno == ENOENT)
            continue;
        char word[NAME_SIZE];
        if (!read_pmu_file(directory, format.file, text) || !scan_word(text, word) || strcmp(word, format.bits) != 0)
            return false;
    }
    if (!read_pmu_file(directory, "events/engine-active-ticks", text) ||
        sscanf(text, "event=%llx", &pmu->active_event) != 1 || pmu->active_event > 0xFFF)
        return false;
    if (!read_pmu_file(directory, "events/engine-total-ticks", text) ||
        sscanf(text, "event=%llx", &pmu->total_event) != 1 || pmu->total_event > 0xFFF)
        return false;
    return true;
}

int xe_open_counter(unsigned type, uint64_t config, int cpu, int group)
{
    perf_event_attr attr{};
    attr.type = type;
    attr.size = PERF_ATTR_SIZE;
    attr.config = config;
    attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_GROUP;
    // The leader starts disabled so that both counters start together.
    attr.flags = group < 0 ? PERF_ATTR_FLAG_DISABLED : 0;
    return orvik_sys.perf_event_open(&attr, -1, cpu, group, PERF_FLAG_FD_CLOEXEC);
}

void xe_open_engine(const xe_pmu &pmu, uint64_t engine_config, orvik_engine_counter *entry)
{
    int active = xe_open_counter(pmu.type, pmu.active_event | engine_config, pmu.cpu, -1);
    if (active < 0) {
        entry->open_state = counter_open_state(errno);
        return;
    }
    int total = xe_open_counter(pmu.type, pmu.total_event | engine_config, pmu.cpu, active);
    if (total < 0) {
        entry->open_state = counter_open_state(errno);
        close(active);
        return;
    }
    if (orvik_sys.perf_ioctl(active, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP) != 0) {
        entry->open_state = counter_open_state(errno);
        close(total);
        close(active);
        return;
    }
    entry->descriptor = active;
    entry->member = total;
}

int xe_initialize(const orvik_gpu *gpu, orvik_engine_counters *slot)
{
    xe_pmu pmu{};
    if (!read_xe_pmu(gpu, &pmu) || gpu->render_node[0] == '\0')
        return 0;

    query_buffer buffer;
    xe_device_query query{};
    {
        unique_fd node(open_render_node(gpu));
        if (!node || !node_belongs_to(node.get(), gpu, "xe"))
            return 0;
        query.query = XE_QUERY_ENGINES;
        if (query_ioctl(node.get(), XE_DEVICE_QUERY_REQUEST, &query) != 0 || query.size < sizeof(xe_engines) ||
            query.size > MAX_ANSWER || !buffer.obtain(query.size))
            return 0;
        query.data = reinterpret_cast<uintptr_t>(buffer.data());
        if (query_ioctl(node.get(), XE_DEVICE_QUERY_REQUEST, &query) != 0)
            return 0;
    }
    xe_engines header;
    memcpy(&header, buffer.data(), sizeof header);
    if (query.size > buffer.size() || query.size < sizeof header ||
        (query.size - sizeof header) / sizeof(xe_engine) < header.num_engines)
        return 0;

    for (uint32_t i = 0; i < header.num_engines && slot->count < ORVIK_MAX_ENGINES; ++i) {
        xe_engine engine;
        memcpy(&engine, buffer.data() + sizeof header + i * sizeof engine, sizeof engine);
        if (engine.engine_class > 4 || engine.engine_instance > 255 || engine.gt_id > 15)
            continue;
        orvik_engine_counter &entry = new_counter(slot);
        snprintf(entry.name, sizeof entry.name, "gt%u-%s%u-busy", static_cast<unsigned>(engine.gt_id),
                 XE_CLASS_NAMES[engine.engine_class], static_cast<unsigned>(engine.engine_instance));
        uint64_t engine_config = static_cast<uint64_t>(engine.engine_instance) << 12 |
                                 static_cast<uint64_t>(engine.engine_class) << 20 |
                                 static_cast<uint64_t>(engine.gt_id) << 60;
        xe_open_engine(pmu, engine_config, &entry);
    }
    return slot->count > 0;
}

bool read_xe_counters(orvik_engine_counter &entry, orvik_engine &engine)
{
    perf_group_read now{};
    if (orvik_sys.perf_read(entry.descriptor, &now, sizeof now) < static_cast<ssize_t>(sizeof now) || now.nr != 2)
        return false;
    engine.busy_count = now.active;
    engine.total_count = now.total;
    if (entry.have_previous && (now.active < entry.previous_busy || now.total < entry.previous_total))
        engine.busy = orvik_unavailable(ORVIK_STATE_ERROR);
    else if (entry.have_previous && now.total > entry.previous_total &&
             now.time_enabled >= entry.previous_enabled && now.time_running > entry.previous_running)
        engine.busy = busy_share(now.active - entry.previous_busy, now.total - entry.previous_total);
    entry.previous_busy = now.active;
    entry.previous_total = now.total;
    entry.previous_enabled = now.time_enabled;
    entry.previous_running = now.time_running;
    entry.have_previous = 1;
    return true;
}

}  // namespace

int orvik_xe_read_engines(orvik_engine_counters *slot, const orvik_gpu *gpu, orvik_sample *sample)
{
    return read_engines(slot, gpu, sample, ORVIK_DRIVER_XE, xe_initialize, read_xe_counters);
}

int orvik_engine_pmu_published(const orvik_gpu *gpu)
{
    if (!gpu || gpu->pci_address[0] == '\0')
        return 0;
    char directory[PATH_SIZE];
    char path[PATH_SIZE];
    if (gpu->driver == ORVIK_DRIVER_I915)
        return i915_pmu_directory(gpu->pci_address, directory) && join_path(path, sizeof path, directory, "type") &&
               access(path, F_OK) == 0;
    if (gpu->driver == ORVIK_DRIVER_XE)
        return pmu_directory("xe", gpu->pci_address, directory) &&
               join_path(path, sizeof path, directory, "events/engine-active-ticks") && access(path, F_OK) == 0;
    return 0;
}
