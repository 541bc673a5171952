// Hardware sensors from the GPU's hwmon directory.
#include "orvik_monitor.h"
#include "orvik_power_limit.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

using namespace orvik;

namespace {

// Previous energy counter values, one entry per energy file the process has
// read; power is the energy used between two calls over the time between them.
struct energy_state {
    char path[PATH_SIZE];
    uint64_t energy;
    uint64_t time;
    int32_t in_use;
};

constexpr size_t ENERGY_STATES = 64;
energy_state states[ENERGY_STATES];

// The sustained power limit follows orvik_power_limit.h.
struct file_names {
    const char *temperature;
    const char *voltage;
    const char *power_input;
    const char *energy_input;
};

constexpr file_names I915_FILES = {"temp1_input", "in0_input", "power1_input", "energy1_input"};
// xe publishes the package on channel 2.
constexpr file_names XE_FILES = {"temp2_input", "in1_input", "power2_input", "energy2_input"};

// Enough hwmon directories and temperature labels for any GPU.
constexpr size_t MAX_HWMON = 32;
constexpr size_t MAX_LABELS = 64;

uint64_t monotonic_ns()
{
    struct timespec now {};
    if (orvik_sys.clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// The GPU's hwmon directory: its path (the energy history's key is built
// from it) and an open descriptor that its files are opened from.
struct hwmon_dir {
    char path[PATH_SIZE];
    unique_fd fd;
};

orvik_reading read_sensor(const hwmon_dir &directory, const char *file, double divisor)
{
    if (!path_fits(directory.path, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    char text[128];
    if (!read_text_at(directory.fd.get(), file, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value / divisor);
}

// "temp<number>_label" with nothing behind it; the number goes to index.
bool label_index(const char *name, unsigned *index)
{
    if (strncmp(name, "temp", 4) != 0)
        return false;
    const char *p = name + 4;
    uint64_t number = 0;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        if (number > UINT32_MAX)
            return false;
    }
    if (strcmp(p, "_label") != 0)
        return false;
    *index = static_cast<unsigned>(number);
    return true;
}

orvik_reading read_vram_temperature(const hwmon_dir &directory)
{
    if (!path_fits(directory.path, "temp*_label"))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    char labels[MAX_LABELS][NAME_SIZE];
    size_t count = list_directory_fd(directory.fd.get(), {"temp", "_label", false}, labels, MAX_LABELS);

    orvik_state result = ORVIK_STATE_UNSUPPORTED;
    for (size_t i = 0; i < count; ++i) {
        char text[128];
        if (!path_fits(directory.path, labels[i]))
            continue;
        if (!read_text_at(directory.fd.get(), labels[i], text, sizeof text)) {
            if (errno == EACCES || errno == EPERM)
                result = ORVIK_STATE_PERMISSION_DENIED;
            continue;
        }
        char word[NAME_SIZE];
        if (!scan_word(text, word) || strcmp(word, "vram") != 0)
            continue;
        unsigned index = 0;
        if (!label_index(labels[i], &index))
            continue;
        char input[NAME_SIZE];
        snprintf(input, sizeof input, "temp%u_input", index);
        return read_sensor(directory, input, 1000.0);
    }
    return orvik_unavailable(result);
}

// Reads the energy counter (microjoules) of the hwmon directory; the state
// of the reading, with the counter in *energy when valid.
orvik_state read_energy(const hwmon_dir &directory, const char *file, uint64_t *energy)
{
    if (!path_fits(directory.path, file))
        return ORVIK_STATE_ERROR;
    char text[128];
    if (!read_text_at(directory.fd.get(), file, text, sizeof text))
        return open_state(errno);
    // An unsigned decimal count: a sign (which strtoull would wrap around)
    // or a count beyond 64 bits is no counter reading.
    if (text[0] < '0' || text[0] > '9')
        return ORVIK_STATE_ERROR;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno == ERANGE)
        return ORVIK_STATE_ERROR;
    while (*end == '\n' || *end == ' ')
        ++end;
    if (*end != '\0')
        return ORVIK_STATE_ERROR;
    *energy = value;
    return ORVIK_STATE_VALID;
}

// The power drawn since the previous counter value of the same file.
orvik_reading energy_power(const hwmon_dir &directory, const char *file, uint64_t energy)
{
    char path[PATH_SIZE];
    if (!join_path(path, sizeof path, directory.path, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    uint64_t now = monotonic_ns();
    if (now == 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);

    energy_state *entry = nullptr;
    for (energy_state &state : states)
        if (state.in_use && strcmp(state.path, path) == 0) {
            entry = &state;
            break;
        }
    bool known = entry != nullptr;
    if (!entry)
        for (energy_state &state : states)
            if (!state.in_use) {
                entry = &state;
                break;
            }
    if (!entry)
        return orvik_unavailable(ORVIK_STATE_ERROR);

    orvik_reading power = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (known && energy >= entry->energy && entry->time < now) {
        double joules = static_cast<double>(energy - entry->energy) / 1000000.0;
        double seconds = static_cast<double>(now - entry->time) / 1000000000.0;
        power = orvik_value(joules / seconds);
    }
    memcpy(entry->path, path, strlen(path) + 1);
    entry->energy = energy;
    entry->time = now;
    entry->in_use = 1;
    return power;
}

// The first line of a text without its line feed equals wanted.
bool first_line_is(const char *text, const char *wanted)
{
    size_t length = strcspn(text, "\n");
    return length == strlen(wanted) && strncmp(text, wanted, length) == 0;
}

// The temperature whose label reads "Package id 0" in a coretemp hwmon
// directory: unsupported without one, permission denied when a label
// could not be read for that reason.
orvik_reading package_temperature_in(int directory)
{
    char labels[MAX_LABELS][NAME_SIZE];
    size_t count = list_directory_fd(directory, {"temp", "_label", false}, labels, MAX_LABELS);
    orvik_state result = ORVIK_STATE_UNSUPPORTED;
    for (size_t i = 0; i < count; ++i) {
        char text[128];
        if (!read_text_at(directory, labels[i], text, sizeof text)) {
            if (errno == EACCES || errno == EPERM)
                result = ORVIK_STATE_PERMISSION_DENIED;
            continue;
        }
        unsigned index = 0;
        if (!first_line_is(text, "Package id 0") || !label_index(labels[i], &index))
            continue;
        char input[NAME_SIZE];
        snprintf(input, sizeof input, "temp%u_input", index);
        if (!read_text_at(directory, input, text, sizeof text))
            return orvik_unavailable(open_state(errno));
        double value = 0;
        if (!scan_double(text, &value) || !std::isfinite(value))
            return orvik_unavailable(ORVIK_STATE_ERROR);
        return orvik_value(value / 1000.0);
    }
    return orvik_unavailable(result);
}

// The CPU package's temperature, which only the integrated GPU shares: the
// first hwmon directory (in name order) named coretemp.
orvik_reading read_package_temperature(const orvik_gpu *gpu)
{
    if (strcmp(gpu->pci_address, INTEGRATED_GPU_ADDRESS) != 0)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    char parent[PATH_SIZE];
    if (!orvik_sys_path(parent, sizeof parent, "/sys/class/hwmon"))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    unique_fd parent_fd(open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    char entries[MAX_HWMON][NAME_SIZE];
    size_t count = list_directory_fd(parent_fd.get(), {"hwmon", "", false}, entries, MAX_HWMON);
    for (size_t i = 0; i < count; ++i) {
        unique_fd hwmon(open_at(parent_fd.get(), entries[i], O_RDONLY | O_DIRECTORY));
        char text[128];
        char word[NAME_SIZE];
        if (hwmon && read_text_at(hwmon.get(), "name", text, sizeof text) && scan_word(text, word) &&
            strcmp(word, "coretemp") == 0)
            return package_temperature_in(hwmon.get());
    }
    return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
}

// The first hwmon directory (in name order) whose name file names the driver.
bool find_hwmon(const orvik_gpu *gpu, hwmon_dir &out)
{
    char parent[PATH_SIZE];
    if (!orvik_sys_path(parent, sizeof parent, "%s/hwmon", gpu->sysfs_path) || !path_fits(parent, "hwmon*"))
        return false;
    unique_fd parent_fd(open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd)
        return false;
    char entries[MAX_HWMON][NAME_SIZE];
    size_t count = list_directory_fd(parent_fd.get(), {"hwmon", "", false}, entries, MAX_HWMON);
    const char *wanted = orvik_driver_name(gpu->driver);
    for (size_t i = 0; i < count; ++i) {
        if (!join_path(out.path, sizeof out.path, parent, entries[i]) || !path_fits(out.path, "name"))
            continue;
        out.fd.reset(open_at(parent_fd.get(), entries[i], O_RDONLY | O_DIRECTORY));
        char text[128];
        char word[NAME_SIZE];
        if (out.fd && read_text_at(out.fd.get(), "name", text, sizeof text) && scan_word(text, word) &&
            strcmp(word, wanted) == 0)
            return true;
    }
    return false;
}

}  // namespace

int orvik_read_sensors(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    orvik_reading *readings[] = {&sample->gpu_temperature, &sample->vram_temperature, &sample->fan1,
                                 &sample->fan2,           &sample->gpu_voltage,      &sample->power,
                                 &sample->power_limit,    &sample->energy,           &sample->package_temperature};
    for (orvik_reading *reading : readings)
        *reading = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (gpu->driver != ORVIK_DRIVER_I915 && gpu->driver != ORVIK_DRIVER_XE)
        return 0;
    const file_names &files = gpu->driver == ORVIK_DRIVER_I915 ? I915_FILES : XE_FILES;
    // An integrated GPU has no hwmon directory of its own.
    sample->package_temperature = read_package_temperature(gpu);

    hwmon_dir directory;
    if (!find_hwmon(gpu, directory))
        return 0;

    sample->gpu_temperature = read_sensor(directory, files.temperature, 1000.0);
    sample->fan1 = read_sensor(directory, "fan1_input", 1.0);
    sample->fan2 = read_sensor(directory, "fan2_input", 1.0);
    sample->vram_temperature = read_vram_temperature(directory);
    sample->gpu_voltage = read_sensor(directory, files.voltage, 1000.0);
    sample->power_limit = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    const orvik_power_limit_files limits = orvik_power_limit_candidates(gpu->driver);
    for (size_t i = 0; i < limits.count && sample->power_limit.state == ORVIK_STATE_UNSUPPORTED; ++i)
        sample->power_limit = read_sensor(directory, limits.names[i], 1000000.0);
    sample->power = read_sensor(directory, files.power_input, 1000000.0);
    uint64_t energy = 0;
    const orvik_state counter_state = read_energy(directory, files.energy_input, &energy);
    sample->energy = counter_state == ORVIK_STATE_VALID ? orvik_value(static_cast<double>(energy) / 1000000.0)
                                                       : orvik_unavailable(counter_state);
    if (sample->power.state != ORVIK_STATE_VALID)
        sample->power = counter_state == ORVIK_STATE_VALID ? energy_power(directory, files.energy_input, energy)
                                                          : orvik_unavailable(counter_state);
    sample->timestamp_ns = monotonic_ns();
    return 1;
}
