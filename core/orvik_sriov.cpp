// SR-IOV detection from the PCI core's sysfs files and xe's sriov_admin/,
// and every function's engine load from the xe PMU's `function` field.
#include "orvik_sriov.h"

#include "orvik_number.h"
#include "orvik_read.h"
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

constexpr const char *CLASS_NAMES[ORVIK_FUNCTION_CLASSES] = {"rcs", "bcs", "vcs", "vecs", "ccs"};
// Counter and time are read at slightly different instants (see the
// engine reader): up to 101 % is read skew.
constexpr double MAX_OVERSHOOT = 101.0;

// The last component of the link `name` below directory (a kernel path);
// false when there is no such link.
bool link_target(const char *directory, const char *name, char *out, size_t size)
{
    char path[PATH_SIZE];
    char target[PATH_SIZE];
    if (!orvik_sys_path(path, sizeof path, "%s/%s", directory, name))
        return false;
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char *last = base_name(target);
    if (strlen(last) >= size)
        return false;
    copy_bounded(out, size, last);
    return true;
}

bool exists(const char *directory, const char *name)
{
    char path[PATH_SIZE];
    return orvik_sys_path(path, sizeof path, "%s/%s", directory, name) && access(path, F_OK) == 0;
}

// An unsigned number from a small attribute file.
orvik_reading read_number(const char *directory, const char *name)
{
    char path[PATH_SIZE];
    char text[64];
    if (!orvik_sys_path(path, sizeof path, "%s/%s", directory, name))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (!read_text(path, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    uint64_t value = 0;
    if (!orvik_parse_attribute_decimal(text, UINT64_MAX, &value))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(static_cast<double>(value));
}

// sched_priority lists the choices with the active one in brackets
// ("low [normal] high"); a file with one bare word names that one.
void read_priority(const char *directory, orvik_sriov_profile *profile)
{
    char path[PATH_SIZE];
    char text[128];
    if (!orvik_sys_path(path, sizeof path, "%s/sched_priority", directory)) {
        profile->sched_priority_state = ORVIK_STATE_ERROR;
        return;
    }
    if (!read_text(path, text, sizeof text)) {
        profile->sched_priority_state = open_state(errno);
        return;
    }
    const char *open = strchr(text, '[');
    const char *close = open ? strchr(open, ']') : nullptr;
    char word[NAME_SIZE];
    if (open && close && close > open + 1 && static_cast<size_t>(close - open - 1) < sizeof profile->sched_priority) {
        memcpy(profile->sched_priority, open + 1, static_cast<size_t>(close - open - 1));
        profile->sched_priority[close - open - 1] = '\0';
    } else if (!open && scan_word(text, word) && strlen(word) < sizeof profile->sched_priority) {
        copy_bounded(profile->sched_priority, sizeof profile->sched_priority, word);
    } else {
        profile->sched_priority_state = ORVIK_STATE_ERROR;
        return;
    }
    for (const char *p = profile->sched_priority; *p; ++p)
        if (*p < 'a' || *p > 'z') {
            profile->sched_priority[0] = '\0';
            profile->sched_priority_state = ORVIK_STATE_ERROR;
            return;
        }
    profile->sched_priority_state = ORVIK_STATE_VALID;
}

// A profile file the kernel refused with EUCLEAN holds a value that
// differs across the card's tiles or GTs: no read error, a reading that
// has no one value. Marks it in profile->differs and says whether it was.
bool differs(orvik_state *state, uint32_t bit, orvik_sriov_profile *profile, int error)
{
    if (error != EUCLEAN)
        return false;
    *state = ORVIK_STATE_UNAVAILABLE;
    profile->differs |= bit;
    return true;
}

void read_profile_number(const char *directory, const char *name, uint32_t bit, orvik_sriov_profile *profile,
                         orvik_reading *out)
{
    errno = 0;
    *out = read_number(directory, name);
    differs(&out->state, bit, profile, errno);
}

// vram_quota: bytes, up to the whole 64-bit range.
void read_vram_quota(const char *directory, orvik_sriov_profile *profile)
{
    profile->vram_quota = {0, ORVIK_STATE_UNSUPPORTED};
    char path[PATH_SIZE];
    char text[64];
    if (!orvik_sys_path(path, sizeof path, "%s/vram_quota", directory)) {
        profile->vram_quota.state = ORVIK_STATE_ERROR;
        return;
    }
    if (access(path, F_OK) != 0)
        return;  // before 7.0, or an integrated GPU
    if (!read_text(path, text, sizeof text)) {
        const int error = errno;
        if (!differs(&profile->vram_quota.state, ORVIK_SRIOV_VRAM_QUOTA, profile, error))
            profile->vram_quota.state = open_state(error);
        return;
    }
    uint64_t bytes = 0;
    if (!orvik_parse_attribute_decimal(text, UINT64_MAX, &bytes)) {
        profile->vram_quota.state = ORVIK_STATE_ERROR;
        return;
    }
    profile->vram_quota = {bytes, ORVIK_STATE_VALID};
}

void read_profile(const char *device, const char *function, orvik_sriov_profile *profile)
{
    char directory[PATH_SIZE];
    profile->differs = 0;
    profile->vram_quota = {0, ORVIK_STATE_UNSUPPORTED};
    if (snprintf(directory, sizeof directory, "%s/sriov_admin/%s/profile", device, function) >=
        static_cast<int>(sizeof directory)) {
        profile->exec_quantum_ms = profile->preempt_timeout_us = orvik_unavailable(ORVIK_STATE_ERROR);
        profile->sched_priority_state = ORVIK_STATE_ERROR;
        return;
    }
    read_profile_number(directory, "exec_quantum_ms", ORVIK_SRIOV_EXEC_QUANTUM, profile, &profile->exec_quantum_ms);
    read_profile_number(directory, "preempt_timeout_us", ORVIK_SRIOV_PREEMPT_TIMEOUT, profile,
                        &profile->preempt_timeout_us);
    errno = 0;
    read_priority(directory, profile);
    differs(&profile->sched_priority_state, ORVIK_SRIOV_SCHED_PRIORITY, profile, errno);
    // The PF has no quota of its own; a VF's is beside its profile.
    if (strcmp(function, "pf") != 0)
        read_vram_quota(directory, profile);
}

void unsupported_profile(orvik_sriov_profile *profile)
{
    profile->exec_quantum_ms = profile->preempt_timeout_us = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    profile->sched_priority_state = ORVIK_STATE_UNSUPPORTED;
    profile->vram_quota = {0, ORVIK_STATE_UNSUPPORTED};
    profile->differs = 0;
}

// xe registers no PMU and no GT frequency directory on a virtual function:
// a device on xe without both, and without the PCI core's SR-IOV files, is
// a VF whose host is elsewhere.
bool xe_guest_vf(const orvik_gpu *gpu)
{
    if (gpu->driver != ORVIK_DRIVER_XE || exists(gpu->sysfs_path, "tile0/gt0/freq0"))
        return false;
    char address[32];
    copy_bounded(address, sizeof address, gpu->pci_address);
    for (char *p = address; *p; ++p)
        if (*p == ':')
            *p = '_';
    char pmu[PATH_SIZE];
    return orvik_sys_path(pmu, sizeof pmu, "/sys/bus/event_source/devices/xe_%s", address) && access(pmu, F_OK) != 0;
}

}  // namespace

const char *orvik_sriov_role_name(orvik_sriov_role role)
{
    switch (role) {
    case ORVIK_SRIOV_NONE:
        return "none";
    case ORVIK_SRIOV_PF:
        return "pf";
    case ORVIK_SRIOV_VF:
        return "vf";
    case ORVIK_SRIOV_GUEST_VF:
        return "guest-vf";
    default:
        return "unknown";
    }
}

const char *orvik_function_class_name(uint32_t engine_class)
{
    return engine_class < ORVIK_FUNCTION_CLASSES ? CLASS_NAMES[engine_class] : nullptr;
}

orvik_sriov_role orvik_sriov_detect(const orvik_gpu *gpu, orvik_sriov_info *info)
{
    if (!info)
        return ORVIK_SRIOV_NONE;
    memset(info, 0, sizeof *info);
    info->total_vfs = info->enabled_vfs = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    unsupported_profile(&info->pf_profile);
    if (!gpu || gpu->sysfs_path[0] == '\0')
        return ORVIK_SRIOV_NONE;
    const char *device = gpu->sysfs_path;

    if (link_target(device, "physfn", info->pf_address, sizeof info->pf_address)) {
        info->role = ORVIK_SRIOV_VF;
        return info->role;
    }
    if (!exists(device, "sriov_totalvfs")) {
        info->role = xe_guest_vf(gpu) ? ORVIK_SRIOV_GUEST_VF : ORVIK_SRIOV_NONE;
        return info->role;
    }

    // The PCI core publishes sriov_totalvfs for every device with the
    // SR-IOV capability; xe running natively sets it to 0
    // (xe_sriov.c, xe_sriov_probe_early: "Support for SR-IOV is not
    // available", pci_sriov_set_totalvfs(pdev, 0)). Such a device can have
    // no VF: it is a GPU of its own, not a physical function.
    const orvik_reading total = read_number(device, "sriov_totalvfs");
    if (total.state == ORVIK_STATE_VALID && total.value == 0) {
        info->role = ORVIK_SRIOV_NONE;
        return info->role;
    }
    info->role = ORVIK_SRIOV_PF;
    info->total_vfs = total;
    info->enabled_vfs = read_number(device, "sriov_numvfs");
    const bool admin = exists(device, "sriov_admin");
    if (admin)
        read_profile(device, "pf", &info->pf_profile);

    // virtfnN links VF N + 1; the kernel makes them for the enabled VFs,
    // virtfn0 to virtfn(numvfs - 1) (drivers/pci/iov.c, pci_iov_add_virtfn).
    uint32_t links = ORVIK_MAX_FUNCTIONS - 1;
    if (info->enabled_vfs.state == ORVIK_STATE_VALID && info->enabled_vfs.value < links)
        links = static_cast<uint32_t>(info->enabled_vfs.value);
    for (uint32_t n = 0; n < links; ++n) {
        char name[32];
        snprintf(name, sizeof name, "virtfn%u", n);
        orvik_sriov_vf &vf = info->vfs[info->vf_count];
        if (!link_target(device, name, vf.pci_address, sizeof vf.pci_address))
            continue;
        vf.function = n + 1;
        char vf_device[PATH_SIZE];
        snprintf(vf_device, sizeof vf_device, "%s/%s", device, name);
        if (!link_target(vf_device, "driver", vf.driver, sizeof vf.driver))
            vf.driver[0] = '\0';
        const orvik_reading enable = read_number(vf_device, "enable");
        vf.in_use = enable.state == ORVIK_STATE_VALID && enable.value > 0;
        char function[16];
        snprintf(function, sizeof function, "vf%u", vf.function);
        if (admin)
            read_profile(device, function, &vf.profile);
        else
            unsupported_profile(&vf.profile);
        ++info->vf_count;
    }
    return info->role;
}

// --- per-function engine counters ----------------------------------------

namespace {

struct function_pmu {
    uint32_t type;
    int cpu;
    unsigned long long active_event;
    unsigned long long total_event;
};

bool read_pmu_text(const char *directory, const char *file, char (&text)[256])
{
    char path[PATH_SIZE];
    return join_path(path, sizeof path, directory, file) && read_text(path, text, sizeof text);
}

// The PMU's type, CPU and tick events; false unless it has the function
// field where this reader puts it.
bool read_function_pmu(const orvik_gpu *gpu, function_pmu *pmu)
{
    char address[32];
    copy_bounded(address, sizeof address, gpu->pci_address);
    for (char *p = address; *p; ++p)
        if (*p == ':')
            *p = '_';
    char directory[PATH_SIZE];
    char text[256];
    char word[NAME_SIZE];
    if (!orvik_sys_path(directory, sizeof directory, "/sys/bus/event_source/devices/xe_%s", address) ||
        !read_pmu_text(directory, "type", text) || !scan_pmu_type(text, &pmu->type))
        return false;
    if (!read_pmu_text(directory, "cpumask", text) || sscanf(text, "%d", &pmu->cpu) != 1 || pmu->cpu < 0)
        return false;
    static constexpr const char *FORMATS[][2] = {
        {"format/event", "config:0-11"},        {"format/engine_instance", "config:12-19"},
        {"format/engine_class", "config:20-27"}, {"format/function", "config:44-59"},
        {"format/gt", "config:60-63"},
    };
    for (const auto &format : FORMATS)
        if (!read_pmu_text(directory, format[0], text) || !scan_word(text, word) || strcmp(word, format[1]) != 0)
            return false;
    return read_pmu_text(directory, "events/engine-active-ticks", text) &&
           sscanf(text, "event=%llx", &pmu->active_event) == 1 && pmu->active_event <= 0xFFF &&
           read_pmu_text(directory, "events/engine-total-ticks", text) &&
           sscanf(text, "event=%llx", &pmu->total_event) == 1 && pmu->total_event <= 0xFFF;
}

// An engine of the engine reader's list: "gt<G>-<class><instance>-busy" on
// xe, "<class><instance>-busy" on i915.
bool parse_engine(const char *name, bool xe, uint32_t *gt, uint32_t *engine_class, uint32_t *instance)
{
    *gt = 0;
    if (xe) {
        if (sscanf(name, "gt%u-", gt) != 1 || *gt > 15)
            return false;
        name = strchr(name, '-') + 1;
    }
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
        const size_t length = strlen(CLASS_NAMES[c]);
        unsigned value = 0;
        char rest[8];
        if (strncmp(name, CLASS_NAMES[c], length) == 0 && name[length] >= '0' && name[length] <= '9' &&
            sscanf(name + length, "%u%7s", &value, rest) == 2 && strcmp(rest, "-busy") == 0 && value <= 255) {
            *engine_class = c;
            *instance = value;
            return true;
        }
    }
    return false;
}

orvik_state refused_state(int error)
{
    // The kernel answers a function it does not count (no SR-IOV, a VF
    // beyond its range) with one of these: that function is unsupported.
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    if (error == ENOENT || error == ENODEV || error == EOPNOTSUPP || error == EINVAL)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

void close_group(orvik_function_group &group)
{
    // Members before their leader.
    for (size_t i = group.count; i > 0; --i)
        if (group.descriptors[i - 1] >= 0 && group.descriptors[i - 1] != group.leader)
            close(group.descriptors[i - 1]);
    if (group.leader >= 0)
        close(group.leader);
    group.leader = -1;
    group.count = 0;
}

int open_counter(const function_pmu &pmu, uint64_t config, int group)
{
    perf_event_attr attr{};
    attr.type = pmu.type;
    attr.size = PERF_ATTR_SIZE;
    attr.config = config;
    attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_GROUP;
    // The leader starts disabled so that the whole group starts together.
    attr.flags = group < 0 ? PERF_ATTR_FLAG_DISABLED : 0;
    return orvik_sys.perf_event_open(&attr, -1, pmu.cpu, group, PERF_FLAG_FD_CLOEXEC);
}

struct engine_place {
    uint32_t gt, engine_class, instance;
};

void open_group(const function_pmu &pmu, const engine_place *engines, size_t count, orvik_function_group &group)
{
    const uint64_t function = static_cast<uint64_t>(group.function) << 44;
    for (size_t e = 0; e < count; ++e) {
        const uint64_t engine = static_cast<uint64_t>(engines[e].instance) << 12 |
                                static_cast<uint64_t>(engines[e].engine_class) << 20 |
                                static_cast<uint64_t>(engines[e].gt) << 60 | function;
        for (int total = 0; total < 2; ++total) {
            const int fd = open_counter(pmu, (total ? pmu.total_event : pmu.active_event) | engine, group.leader);
            if (fd < 0) {
                group.open_state = refused_state(errno);
                close_group(group);
                return;
            }
            if (group.leader < 0)
                group.leader = fd;
            group.descriptors[group.count++] = fd;
        }
        group.classes[e] = static_cast<uint8_t>(engines[e].engine_class);
    }
    if (group.leader >= 0 && orvik_sys.perf_ioctl(group.leader, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP) != 0) {
        group.open_state = refused_state(errno);
        close_group(group);
    }
}

void open_functions(orvik_function_counters *counters, const orvik_gpu *gpu, const orvik_sample *sample,
                    size_t functions)
{
    counters->opened = 1;
    engine_place engines[ORVIK_MAX_FUNCTION_ENGINES];
    size_t engine_count = 0;
    const bool xe = gpu->driver == ORVIK_DRIVER_XE;
    const size_t listed = sample->engine_count < ORVIK_MAX_ENGINES ? sample->engine_count : ORVIK_MAX_ENGINES;
    for (size_t i = 0; i < listed && engine_count < ORVIK_MAX_FUNCTION_ENGINES; ++i) {
        engine_place &place = engines[engine_count];
        if (parse_engine(sample->engines[i].name, xe, &place.gt, &place.engine_class, &place.instance)) {
            counters->classes |= 1u << place.engine_class;
            ++engine_count;
        }
    }
    function_pmu pmu{};
    const bool have_pmu = xe && engine_count > 0 && read_function_pmu(gpu, &pmu);
    counters->count = functions;
    for (size_t f = 0; f < functions; ++f) {
        orvik_function_group &group = counters->groups[f];
        group.function = static_cast<uint32_t>(f);
        group.leader = -1;
        group.open_state = ORVIK_STATE_UNSUPPORTED;
        if (!have_pmu)
            continue;
        group.open_state = ORVIK_STATE_VALID;
        open_group(pmu, engines, engine_count, group);
    }
}

void read_group(orvik_function_group &group, orvik_function_busy &out)
{
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
        out.busy[c] = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    if (group.leader < 0) {
        out.counter_state = group.open_state;
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
            out.busy[c] = orvik_unavailable(group.open_state);
        return;
    }
    // nr, time enabled, time running, then the values in opening order.
    uint64_t values[3 + 2 * ORVIK_MAX_FUNCTION_ENGINES];
    const size_t expected = (3 + group.count) * sizeof(uint64_t);
    const ssize_t got = orvik_sys.perf_read(group.leader, values, expected);
    if (got < static_cast<ssize_t>(expected) || values[0] != group.count) {
        group.have_previous = 0;
        out.counter_state = ORVIK_STATE_ERROR;
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
            out.busy[c] = orvik_unavailable(ORVIK_STATE_ERROR);
        return;
    }
    uint64_t active[ORVIK_FUNCTION_CLASSES] = {};
    uint64_t total[ORVIK_FUNCTION_CLASSES] = {};
    for (size_t e = 0; e < group.count / 2; ++e) {
        active[group.classes[e]] += values[3 + 2 * e];
        total[group.classes[e]] += values[4 + 2 * e];
    }
    out.counter_state = ORVIK_STATE_VALID;
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
        if (!(out.classes & (1u << c)))
            continue;
        out.active_ticks[c] = active[c];
        out.total_ticks[c] = total[c];
        out.busy[c] = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
        if (!group.have_previous)
            continue;
        if (active[c] < group.previous_active[c] || total[c] < group.previous_total[c]) {
            out.busy[c] = orvik_unavailable(ORVIK_STATE_ERROR);
        } else if (total[c] > group.previous_total[c]) {
            const double busy = static_cast<double>(active[c] - group.previous_active[c]) * 100.0 /
                                static_cast<double>(total[c] - group.previous_total[c]);
            if (busy >= 0.0 && busy <= 100.0)
                out.busy[c] = orvik_value(busy);
            else if (busy > 100.0 && busy <= MAX_OVERSHOOT)
                out.busy[c] = orvik_value(100.0);
            else
                out.busy[c] = orvik_unavailable(ORVIK_STATE_ERROR);
        }
    }
    memcpy(group.previous_active, active, sizeof active);
    memcpy(group.previous_total, total, sizeof total);
    group.have_previous = 1;
}

}  // namespace

void orvik_function_counters_init(orvik_function_counters *counters)
{
    if (!counters)
        return;
    memset(counters, 0, sizeof *counters);
    for (orvik_function_group &group : counters->groups)
        group.leader = -1;
}

void orvik_function_counters_cleanup(orvik_function_counters *counters)
{
    if (!counters)
        return;
    const size_t count = counters->count < ORVIK_MAX_FUNCTIONS ? counters->count : ORVIK_MAX_FUNCTIONS;
    for (size_t f = 0; f < count; ++f)
        close_group(counters->groups[f]);
    const int32_t no_pf = counters->no_pf;
    orvik_function_counters_init(counters);
    counters->no_pf = no_pf;
}

size_t orvik_read_functions(orvik_function_counters *counters, const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!sample)
        return 0;
    sample->function_count = 0;
    if (!counters || !gpu)
        return 0;
    if (counters->no_pf) {
        if (counters->count > 0)
            orvik_function_counters_cleanup(counters);
        return 0;
    }
    // Reads only the PCI core's count of enabled VFs: the sampling path
    // lists no directory.
    const orvik_reading enabled = read_number(gpu->sysfs_path, "sriov_numvfs");
    if (enabled.state != ORVIK_STATE_VALID || enabled.value < 1) {
        orvik_function_counters_cleanup(counters);
        return 0;
    }
    size_t functions = static_cast<size_t>(enabled.value) + 1;
    if (functions > ORVIK_MAX_FUNCTIONS)
        functions = ORVIK_MAX_FUNCTIONS;
    if (strcmp(counters->pci_address, gpu->pci_address) != 0 || counters->count != functions) {
        orvik_function_counters_cleanup(counters);
        copy_bounded(counters->pci_address, sizeof counters->pci_address, gpu->pci_address);
    }
    if (!counters->opened)
        open_functions(counters, gpu, sample, functions);

    for (size_t f = 0; f < counters->count; ++f) {
        orvik_function_busy &out = sample->functions[f];
        memset(&out, 0, sizeof out);
        out.function = counters->groups[f].function;
        out.classes = counters->classes;
        read_group(counters->groups[f], out);
    }
    sample->function_count = counters->count;
    return counters->count;
}
