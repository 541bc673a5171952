// GPU and package power of the CPU package that holds the integrated GPU,
// from the CPU's energy counters (RAPL). The kernel offers them as the perf
// PMU "power": system-wide counters on the CPU its cpumask names, which
// need CAP_PERFMON. Each count is `scale` joules; power is the energy
// counted between two readings over the time the counter ran between them.
// (The powercap files under /sys/class/powercap hold the same counters but
// are readable by root only.)
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "orvik_util.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvik;
using namespace orvik::uapi;

namespace {

constexpr char PMU_DIRECTORY[] = "/sys/bus/event_source/devices/power";
constexpr char GPU_EVENT[] = "energy-gpu";
constexpr char PACKAGE_EVENT[] = "energy-pkg";
// The event code is the low byte of the config (format "config:0-7").
constexpr unsigned long long MAX_EVENT = 0xFF;

struct power_pmu {
    char directory[PATH_SIZE];
    uint32_t type;
    int cpu;
};

// Reads a small file below the PMU directory; false with errno set.
bool read_pmu_file(const power_pmu &pmu, const char *file, char (&text)[256])
{
    char path[PATH_SIZE];
    if (!join_path(path, sizeof path, pmu.directory, file)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return read_text(path, text, sizeof text);
}

// The PMU's type and CPU; the state of the reading when they cannot be had
// (unsupported on a machine without the PMU or with another config layout).
orvik_state read_pmu(power_pmu *pmu)
{
    char text[256];
    if (!orvik_sys_path(pmu->directory, sizeof pmu->directory, "%s", PMU_DIRECTORY))
        return ORVIK_STATE_ERROR;
    if (!read_pmu_file(*pmu, "type", text))
        return open_state(errno);
    if (!scan_pmu_type(text, &pmu->type))
        return ORVIK_STATE_ERROR;
    // One CPU per package; the integrated GPU's package is the first.
    if (!read_pmu_file(*pmu, "cpumask", text))
        return open_state(errno);
    if (sscanf(text, "%d", &pmu->cpu) != 1 || pmu->cpu < 0)
        return ORVIK_STATE_ERROR;
    char word[NAME_SIZE];
    if (!read_pmu_file(*pmu, "format/event", text))
        return open_state(errno);
    if (!scan_word(text, word) || strcmp(word, "config:0-7") != 0)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_VALID;
}

orvik_state counter_open_state(int error)
{
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    if (error == ENOENT || error == ENODEV || error == EOPNOTSUPP)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

void set_closed(orvik_energy_counter *counter, orvik_state state)
{
    counter->descriptor = -1;
    counter->open_state = state;
}

// The event's code, scale and unit, then the counter itself. A missing
// event is unsupported: newer CPUs leave out the GPU's counter.
void open_counter(const power_pmu &pmu, const char *event, orvik_energy_counter *counter)
{
    char file[NAME_SIZE];
    char text[256];
    unsigned long long code = 0;
    snprintf(file, sizeof file, "events/%s", event);
    if (!read_pmu_file(pmu, file, text))
        return set_closed(counter, open_state(errno));
    if (sscanf(text, "event=%llx", &code) != 1 || code > MAX_EVENT)
        return set_closed(counter, ORVIK_STATE_ERROR);

    double scale = 0;
    snprintf(file, sizeof file, "events/%s.scale", event);
    if (!read_pmu_file(pmu, file, text)) {
        // An event without its scale is a kernel answer we cannot use.
        const orvik_state state = open_state(errno);
        return set_closed(counter, state == ORVIK_STATE_UNSUPPORTED ? ORVIK_STATE_ERROR : state);
    }
    if (!scan_double(text, &scale) || !std::isfinite(scale) || scale <= 0)
        return set_closed(counter, ORVIK_STATE_ERROR);
    // Counts of anything but energy would give no power.
    char word[NAME_SIZE];
    snprintf(file, sizeof file, "events/%s.unit", event);
    if (!read_pmu_file(pmu, file, text) || !scan_word(text, word) || strcmp(word, "Joules") != 0)
        return set_closed(counter, ORVIK_STATE_ERROR);

    perf_event_attr attr{};
    attr.type = pmu.type;
    attr.size = PERF_ATTR_SIZE;
    attr.config = code;
    attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    int fd = orvik_sys.perf_event_open(&attr, -1, pmu.cpu, -1, PERF_FLAG_FD_CLOEXEC);
    if (fd < 0)
        return set_closed(counter, counter_open_state(errno));
    counter->descriptor = fd;
    counter->open_state = ORVIK_STATE_VALID;
    counter->scale = scale;
}

// Energy since the counter was opened, and power since the previous reading.
void read_counter(orvik_energy_counter *counter, orvik_reading *power, orvik_reading *energy)
{
    if (counter->descriptor < 0) {
        *power = *energy = orvik_unavailable(counter->open_state);
        return;
    }
    perf_single_read now{};
    ssize_t got = orvik_sys.perf_read(counter->descriptor, &now, sizeof now);
    if (got < static_cast<ssize_t>(sizeof now)) {
        counter->have_previous = 0;
        *power = *energy = orvik_unavailable(ORVIK_STATE_ERROR);
        return;
    }
    *energy = orvik_value(static_cast<double>(now.value) * counter->scale);
    *power = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    // The kernel widens the CPU's 32-bit counter to 64 bits, so it never
    // runs backwards; if it does, the comparison restarts from here.
    if (counter->have_previous && now.value >= counter->previous_count &&
        now.time_running > counter->previous_running) {
        const double joules = static_cast<double>(now.value - counter->previous_count) * counter->scale;
        const double seconds = static_cast<double>(now.time_running - counter->previous_running) / 1e9;
        *power = orvik_value(joules / seconds);
    }
    counter->previous_count = now.value;
    counter->previous_running = now.time_running;
    counter->have_previous = 1;
}

void close_counter(orvik_energy_counter *counter)
{
    if (counter->descriptor >= 0)
        close(counter->descriptor);
    counter->descriptor = -1;
}

bool integrated(const orvik_gpu *gpu)
{
    return strcmp(gpu->pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) == 0 &&
           (gpu->driver == ORVIK_DRIVER_I915 || gpu->driver == ORVIK_DRIVER_XE);
}

void set_all(orvik_sample *sample, orvik_state gpu_state, orvik_state package_state)
{
    sample->rapl_gpu_power = sample->rapl_gpu_energy = orvik_unavailable(gpu_state);
    sample->rapl_package_power = sample->rapl_package_energy = orvik_unavailable(package_state);
}

// Whether the event's description is there (readable by everyone).
orvik_state event_published(const power_pmu &pmu, const char *event)
{
    char file[NAME_SIZE];
    char text[256];
    snprintf(file, sizeof file, "events/%s", event);
    return read_pmu_file(pmu, file, text) ? ORVIK_STATE_VALID : open_state(errno);
}

}  // namespace

void orvik_rapl_counters_init(orvik_rapl_counters *counters)
{
    if (!counters)
        return;
    memset(counters, 0, sizeof *counters);
    counters->gpu.descriptor = counters->package.descriptor = -1;
}

void orvik_rapl_counters_cleanup(orvik_rapl_counters *counters)
{
    if (!counters)
        return;
    // Descriptors exist only once opening was tried: a record that was
    // merely zeroed holds 0, which is no counter of ours.
    if (counters->opened) {
        close_counter(&counters->gpu);
        close_counter(&counters->package);
    }
    orvik_rapl_counters_init(counters);
}

int orvik_read_rapl(orvik_rapl_counters *counters, const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!counters || !gpu || !sample)
        return 0;
    set_all(sample, ORVIK_STATE_UNAVAILABLE, ORVIK_STATE_UNAVAILABLE);
    if (!integrated(gpu)) {
        set_all(sample, ORVIK_STATE_UNSUPPORTED, ORVIK_STATE_UNSUPPORTED);
        return 0;
    }
    if (!counters->opened || strcmp(counters->pci_address, gpu->pci_address) != 0) {
        orvik_rapl_counters_cleanup(counters);
        copy_bounded(counters->pci_address, sizeof counters->pci_address, gpu->pci_address);
        counters->opened = 1;
        power_pmu pmu{};
        const orvik_state found = read_pmu(&pmu);
        if (found != ORVIK_STATE_VALID) {
            set_closed(&counters->gpu, found);
            set_closed(&counters->package, found);
        } else {
            open_counter(pmu, GPU_EVENT, &counters->gpu);
            open_counter(pmu, PACKAGE_EVENT, &counters->package);
        }
    }
    read_counter(&counters->gpu, &sample->rapl_gpu_power, &sample->rapl_gpu_energy);
    read_counter(&counters->package, &sample->rapl_package_power, &sample->rapl_package_energy);
    return counters->gpu.descriptor >= 0 || counters->package.descriptor >= 0;
}

void orvik_rapl_without_counters(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return;
    if (!integrated(gpu)) {
        set_all(sample, ORVIK_STATE_UNSUPPORTED, ORVIK_STATE_UNSUPPORTED);
        return;
    }
    power_pmu pmu{};
    const orvik_state found = read_pmu(&pmu);
    if (found != ORVIK_STATE_VALID) {
        set_all(sample, found, found);
        return;
    }
    // Counting would be refused without CAP_PERFMON.
    auto denied_if_published = [&](const char *event) {
        const orvik_state published = event_published(pmu, event);
        return published == ORVIK_STATE_VALID ? ORVIK_STATE_PERMISSION_DENIED : published;
    };
    set_all(sample, denied_if_published(GPU_EVENT), denied_if_published(PACKAGE_EVENT));
}
