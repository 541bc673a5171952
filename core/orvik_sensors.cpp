// Hardware sensors from the GPU's hwmon directory.
#include "orvik_monitor.h"
#include "orvik_power_limit.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <unistd.h>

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
    unsigned temperature_channel;
    const char *voltage;
    unsigned channel;  // of power (powerN_input, else energyN_input)
};

constexpr file_names I915_FILES = {1, "in0_input", 1};
// xe publishes the package on channel 2.
constexpr file_names XE_FILES = {2, "in1_input", 2};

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

static_assert(sizeof(orvik_hwmon_label::file) == NAME_SIZE && sizeof(orvik_hwmon_label::word) == NAME_SIZE);
static_assert(sizeof(orvik_hwmon_layout::path) == PATH_SIZE);
constexpr size_t MAX_ENTRIES = ORVIK_HWMON_ENTRIES;

// The GPU's hwmon directory in a layout: its path (the energy history's
// key is built from it), an open descriptor that its files are opened
// from, and its entries in byte order: a file it does not hold is not
// opened (a B580 has some hundred files, and most of what the readers ask
// for on other cards is missing).
struct hwmon_dir {
    orvik_hwmon_layout *layout;
    // A file the listing has could not be found: the directory is gone or
    // was made anew since it was listed.
    mutable bool vanished = false;
    // The limit files read in this reading and what they gave: the power
    // limit is also one of its channel's limits, read once.
    static constexpr size_t LIMITS = 8;
    mutable char limit_files[LIMITS][NAME_SIZE] = {};
    mutable orvik_reading limits[LIMITS] = {};
    mutable size_t limit_count = 0;

    const char *path() const { return layout->path; }
    int fd() const { return layout->fd; }
    const char (*names() const)[NAME_SIZE] { return layout->names; }
    size_t name_count() const { return layout->name_count; }

    bool may_have(const char *name) const
    {
        if (!layout->complete)
            return true;
        size_t low = 0, high = layout->name_count;
        while (low < high) {
            const size_t middle = (low + high) / 2;
            const int order = strcmp(layout->names[middle], name);
            if (order == 0)
                return true;
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return false;
    }

    // read_text_at in the directory.
    bool read(const char *file, char *text, size_t size) const
    {
        if (read_text_at(layout->fd, file, text, size))
            return true;
        if ((errno == ENOENT || errno == ENODEV) && layout->complete)
            vanished = true;
        return false;
    }

    // The first word of a label file: 1 with the word, 0 when the file
    // holds none, -1 with errno set when it could not be read. From the
    // layout's labels when it has them all.
    int label(const char *file, char (&word)[NAME_SIZE]) const
    {
        if (layout->labels_complete) {
            for (size_t i = 0; i < layout->label_count; ++i) {
                const orvik_hwmon_label &entry = layout->labels[i];
                if (strcmp(entry.file, file) != 0)
                    continue;
                if (entry.error != 0) {
                    errno = entry.error;
                    return -1;
                }
                memcpy(word, entry.word, NAME_SIZE);
                return word[0] != '\0';
            }
            errno = ENOENT;
            return -1;
        }
        char text[128];
        if (!read(file, text, sizeof text))
            return -1;
        return scan_word(text, word) ? 1 : 0;
    }
};

orvik_reading read_sensor(const hwmon_dir &directory, const char *file, double divisor)
{
    if (!path_fits(directory.path(), file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (!directory.may_have(file))
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    char text[128];
    if (!directory.read(file, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value / divisor);
}

// "<prefix><number><suffix>" with nothing else; the number goes to index.
bool channel_index(const char *name, const char *prefix, const char *suffix, unsigned *index)
{
    const size_t length = strlen(prefix);
    if (strncmp(name, prefix, length) != 0)
        return false;
    const char *p = name + length;
    uint64_t number = 0;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        if (number > UINT32_MAX)
            return false;
    }
    if (strcmp(p, suffix) != 0)
        return false;
    *index = static_cast<unsigned>(number);
    return true;
}

orvik_reading read_vram_temperature(const hwmon_dir &directory)
{
    if (!path_fits(directory.path(), "temp*_label"))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    const char (*labels)[NAME_SIZE] = directory.names();
    const size_t count = directory.name_count();

    orvik_state result = ORVIK_STATE_UNSUPPORTED;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = strlen(labels[i]);
        if (strncmp(labels[i], "temp", 4) != 0 || length < 10 || strcmp(labels[i] + length - 6, "_label") != 0 ||
            !path_fits(directory.path(), labels[i]))
            continue;
        char word[NAME_SIZE];
        const int got = directory.label(labels[i], word);
        if (got < 0) {
            if (errno == EACCES || errno == EPERM)
                result = ORVIK_STATE_PERMISSION_DENIED;
            continue;
        }
        if (got == 0 || strcmp(word, "vram") != 0)
            continue;
        unsigned index = 0;
        if (!channel_index(labels[i], "temp", "_label", &index))
            continue;
        char input[NAME_SIZE];
        snprintf(input, sizeof input, "temp%u_input", index);
        return read_sensor(directory, input, 1000.0);
    }
    return orvik_unavailable(result);
}

// A limit file (microwatts or milliamperes): 0 is the kernel's word for a
// disabled limit, which is no value; *disabled tells it apart from a
// missing file.
orvik_reading read_limit(const hwmon_dir &directory, const char *file, orvik_range_kind quantity, bool *disabled)
{
    *disabled = false;
    const double divisor = quantity == ORVIK_RANGE_CURRENT ? 1000.0 : 1000000.0;
    const size_t kept = directory.limit_count < hwmon_dir::LIMITS ? directory.limit_count : hwmon_dir::LIMITS;
    size_t at = 0;
    while (at < kept && strcmp(directory.limit_files[at], file) != 0)
        ++at;
    orvik_reading reading;
    if (at < kept) {
        reading = directory.limits[at];
    } else {
        reading = read_sensor(directory, file, divisor);
        const size_t slot = directory.limit_count++ % hwmon_dir::LIMITS;
        copy_bounded(directory.limit_files[slot], NAME_SIZE, file);
        directory.limits[slot] = reading;
    }
    if (reading.state == ORVIK_STATE_VALID && orvik_power_limit_disabled(reading.value)) {
        *disabled = true;
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    }
    return orvik_plausible(quantity, reading);
}

// The first word of a label file; false when there is none.
bool read_label(const hwmon_dir &directory, const char *file, char *label, size_t size)
{
    char word[NAME_SIZE];
    if (!path_fits(directory.path(), file) || !directory.may_have(file) || directory.label(file, word) != 1)
        return false;
    copy_bounded(label, size, word);
    return true;
}

// Lists the channels whose "<prefix>N<suffix>" file exists, in ascending
// N, keeping the lowest capacity of them.
size_t list_channels(const hwmon_dir &directory, const char *prefix, const char *suffix, unsigned *channels,
                     size_t capacity)
{
    unsigned found[MAX_ENTRIES];
    size_t total = 0;
    for (size_t i = 0; i < directory.name_count() && total < MAX_ENTRIES; ++i) {
        unsigned index = 0;
        if (!channel_index(directory.names()[i], prefix, suffix, &index))
            continue;
        // The listing is in byte order (temp10 before temp2): sort by number.
        size_t at = total++;
        for (; at > 0 && found[at - 1] > index; --at)
            found[at] = found[at - 1];
        found[at] = index;
    }
    const size_t kept = total < capacity ? total : capacity;
    memcpy(channels, found, kept * sizeof *channels);
    return kept;
}

// "vram_ch_<number>" with nothing behind it.
bool vram_channel(const char *label)
{
    unsigned index = 0;
    return channel_index(label, "vram_ch_", "", &index);
}

// Whether channel a's file names come before channel b's in byte order.
bool byte_order_before(unsigned a, unsigned b)
{
    char first[16], second[16];
    snprintf(first, sizeof first, "%u", a);
    snprintf(second, sizeof second, "%u", b);
    return strcmp(first, second) < 0;
}

void read_temperatures(const hwmon_dir &directory, orvik_sensors *sensors)
{
    unsigned channels[ORVIK_MAX_TEMPERATURES];
    const size_t count = list_channels(directory, "temp", "_input", channels, ORVIK_MAX_TEMPERATURES);
    for (size_t i = 0; i < count; ++i) {
        orvik_temperature &t = sensors->temperatures[sensors->temperature_count];
        const unsigned n = channels[i];
        char file[NAME_SIZE];
        t.channel = n;
        snprintf(file, sizeof file, "temp%u_label", n);
        if (!read_label(directory, file, t.label, sizeof t.label))
            snprintf(t.label, sizeof t.label, "temp%u", n);
        snprintf(file, sizeof file, "temp%u_input", n);
        t.value = orvik_plausible(ORVIK_RANGE_TEMPERATURE, read_sensor(directory, file, 1000.0));
        snprintf(file, sizeof file, "temp%u_crit", n);
        t.critical = orvik_plausible(ORVIK_RANGE_TEMPERATURE, read_sensor(directory, file, 1000.0));
        snprintf(file, sizeof file, "temp%u_emergency", n);
        t.emergency = orvik_plausible(ORVIK_RANGE_TEMPERATURE, read_sensor(directory, file, 1000.0));
        const int32_t index = static_cast<int32_t>(sensors->temperature_count++);
        if (strcmp(t.label, "pkg") == 0 && sensors->package_index < 0)
            sensors->package_index = index;
        else if (strcmp(t.label, "vram") == 0 &&
                 (sensors->vram_index < 0 || byte_order_before(n, sensors->temperatures[sensors->vram_index].channel)))
            // Of several, the first label file in name order, as a scan of
            // the directory finds it (temp10_label before temp9_label).
            sensors->vram_index = index;
        else if (strcmp(t.label, "mctrl") == 0 && sensors->memory_controller_index < 0)
            sensors->memory_controller_index = index;
        else if (strcmp(t.label, "pcie") == 0 && sensors->pcie_index < 0)
            sensors->pcie_index = index;
        else if (vram_channel(t.label)) {
            ++sensors->vram_channel_count;
            const int32_t hottest = sensors->vram_hottest_index;
            if (t.value.state == ORVIK_STATE_VALID &&
                (hottest < 0 || t.value.value > sensors->temperatures[hottest].value.value))
                sensors->vram_hottest_index = index;
        }
    }
}

void read_fans(const hwmon_dir &directory, orvik_sensors *sensors)
{
    unsigned channels[ORVIK_MAX_FANS];
    const size_t count = list_channels(directory, "fan", "_input", channels, ORVIK_MAX_FANS);
    for (size_t i = 0; i < count; ++i) {
        orvik_fan &fan = sensors->fans[sensors->fan_count++];
        char file[NAME_SIZE];
        fan.channel = channels[i];
        snprintf(file, sizeof file, "fan%u_input", channels[i]);
        fan.speed = orvik_plausible(ORVIK_RANGE_FAN, read_sensor(directory, file, 1.0));
        snprintf(file, sizeof file, "fan%u_max", channels[i]);
        fan.max = orvik_plausible(ORVIK_RANGE_FAN, read_sensor(directory, file, 1.0));
        // A maximum of 0 is none.
        if (fan.max.state == ORVIK_STATE_VALID && fan.max.value == 0)
            fan.max = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        if (fan.speed.state != ORVIK_STATE_VALID)
            fan.share = orvik_unavailable(fan.speed.state);
        else if (fan.max.state != ORVIK_STATE_VALID)
            fan.share = orvik_unavailable(fan.max.state);
        else
            fan.share = orvik_value(100.0 * fan.speed.value / fan.max.value);
    }
}

// Reads the energy counter (microjoules) of the hwmon directory; the state
// of the reading, with the counter in *energy when valid.
orvik_state read_energy(const hwmon_dir &directory, const char *file, uint64_t *energy)
{
    if (!path_fits(directory.path(), file))
        return ORVIK_STATE_ERROR;
    if (!directory.may_have(file))
        return ORVIK_STATE_UNSUPPORTED;
    char text[128];
    if (!directory.read(file, text, sizeof text))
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
    if (!join_path(path, sizeof path, directory.path(), file))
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

// The energy counter of a channel in joules, and the power derived from it
// unless the channel has its own power input. A counter at 0 has counted
// nothing since the card started: the card does not fill it (the B580's
// card channel), which is no reading of 0 W.
void read_power_channel(const hwmon_dir &directory, unsigned n, orvik_reading *power, orvik_reading *energy)
{
    char file[NAME_SIZE];
    snprintf(file, sizeof file, "energy%u_input", n);
    uint64_t count = 0;
    orvik_state counter_state = read_energy(directory, file, &count);
    if (counter_state == ORVIK_STATE_VALID && count == 0)
        counter_state = ORVIK_STATE_UNSUPPORTED;
    *energy = counter_state == ORVIK_STATE_VALID ? orvik_value(static_cast<double>(count) / 1000000.0)
                                                 : orvik_unavailable(counter_state);
    char input[NAME_SIZE];
    snprintf(input, sizeof input, "power%u_input", n);
    *power = read_sensor(directory, input, 1000000.0);
    if (power->state != ORVIK_STATE_VALID)
        *power = counter_state == ORVIK_STATE_VALID ? energy_power(directory, file, count)
                                                    : orvik_unavailable(counter_state);
    *power = orvik_plausible(ORVIK_RANGE_POWER, *power);
}

// The domain of hwmon power channel n: its label (power or energy), else
// the drivers' numbering (channel 1 the card, xe's channel 2 the package).
bool channel_domain(const hwmon_dir &directory, unsigned n, char (&label)[16], orvik_power_domain *domain)
{
    char file[NAME_SIZE];
    snprintf(file, sizeof file, "power%u_label", n);
    if (!read_label(directory, file, label, sizeof label)) {
        snprintf(file, sizeof file, "energy%u_label", n);
        if (!read_label(directory, file, label, sizeof label))
            label[0] = '\0';
    }
    if (strcmp(label, "card") == 0)
        *domain = ORVIK_POWER_CARD;
    else if (strcmp(label, "pkg") == 0)
        *domain = ORVIK_POWER_PACKAGE;
    else if (label[0] == '\0' && (n == 1 || n == 2))
        *domain = n == 1 ? ORVIK_POWER_CARD : ORVIK_POWER_PACKAGE;
    else
        return false;
    return true;
}

// The limits of channel n; false when the channel has none of them.
bool read_channel_limits(const hwmon_dir &directory, unsigned n, orvik_power_channel *channel)
{
    static constexpr struct {
        const char *prefix;
        const char *suffix;
        orvik_range_kind quantity;
    } FILES[ORVIK_LIMIT_KINDS] = {
        {"power", "_max", ORVIK_RANGE_POWER},
        {"power", "_cap", ORVIK_RANGE_POWER},
        {"power", "_crit", ORVIK_RANGE_POWER},
        {"curr", "_crit", ORVIK_RANGE_CURRENT},
    };
    bool any = false;
    channel->disabled = 0;
    for (orvik_power_limit_kind kind = 0; kind < ORVIK_LIMIT_KINDS; ++kind) {
        char file[NAME_SIZE];
        snprintf(file, sizeof file, "%s%u%s", FILES[kind].prefix, n, FILES[kind].suffix);
        bool disabled = false;
        channel->limits[kind] = read_limit(directory, file, FILES[kind].quantity, &disabled);
        if (disabled)
            channel->disabled |= 1u << kind;
        any = any || disabled || channel->limits[kind].state != ORVIK_STATE_UNSUPPORTED;
    }
    return any;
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
        if (!first_line_is(text, "Package id 0") || !channel_index(labels[i], "temp", "_label", &index))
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
    if (strcmp(gpu->pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) != 0)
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

void forget_layout(orvik_hwmon_layout *layout)
{
    if (layout->kept && layout->fd >= 0)
        close(layout->fd);
    layout->kept = 0;
    layout->fd = -1;
    layout->complete = layout->labels_complete = 0;
    layout->name_count = layout->label_count = 0;
    layout->path[0] = layout->device[0] = '\0';
}

// Reads every label file of a listed directory into the layout; the
// labels are complete when they all fitted.
void read_labels(orvik_hwmon_layout *layout)
{
    layout->label_count = 0;
    layout->labels_complete = 0;
    if (!layout->complete)
        return;
    for (size_t i = 0; i < layout->name_count; ++i) {
        const char *name = layout->names[i];
        const size_t length = strlen(name);
        if (length < 6 || strcmp(name + length - 6, "_label") != 0)
            continue;
        if (layout->label_count == ORVIK_HWMON_LABELS)
            return;
        orvik_hwmon_label &entry = layout->labels[layout->label_count++];
        memcpy(entry.file, name, length + 1);
        entry.word[0] = '\0';
        entry.error = 0;
        char text[128];
        if (!read_text_at(layout->fd, name, text, sizeof text))
            entry.error = errno != 0 ? errno : EIO;
        else if (!scan_word(text, entry.word))
            entry.word[0] = '\0';
    }
    layout->labels_complete = 1;
}

// The first hwmon directory (in name order) whose name file names the
// driver, opened and listed into the layout (and its labels read with
// labels); false, with the layout empty, when there is none.
bool find_hwmon(const orvik_gpu *gpu, orvik_hwmon_layout *layout, bool labels)
{
    forget_layout(layout);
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
        if (!join_path(layout->path, sizeof layout->path, parent, entries[i]) || !path_fits(layout->path, "name"))
            continue;
        unique_fd fd(open_at(parent_fd.get(), entries[i], O_RDONLY | O_DIRECTORY));
        char text[128];
        char word[NAME_SIZE];
        if (!fd || !read_text_at(fd.get(), "name", text, sizeof text) || !scan_word(text, word) ||
            strcmp(word, wanted) != 0)
            continue;
        layout->fd = fd.release();
        layout->kept = 1;
        lseek(layout->fd, 0, SEEK_SET);
        layout->name_count = list_directory_fd(layout->fd, {"", "", false}, layout->names, MAX_ENTRIES);
        layout->complete = layout->name_count < MAX_ENTRIES;
        if (labels)
            read_labels(layout);
        layout->driver = gpu->driver;
        copy_bounded(layout->device, sizeof layout->device, gpu->sysfs_path);
        layout->listed_ns = monotonic_ns();
        return true;
    }
    layout->path[0] = '\0';
    return false;
}

// Clears the sensors' readings and reads the CPU package's temperature;
// false for a GPU of no driver this reader knows.
bool start_sensors(const orvik_gpu *gpu, orvik_sample *sample)
{
    orvik_reading *readings[] = {&sample->gpu_temperature, &sample->vram_temperature, &sample->fan1,
                                 &sample->fan2,           &sample->gpu_voltage,      &sample->power,
                                 &sample->power_limit,    &sample->energy,           &sample->package_temperature};
    for (orvik_reading *reading : readings)
        *reading = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    memset(&sample->sensors, 0, sizeof sample->sensors);
    sample->sensors.package_index = sample->sensors.gpu_index = sample->sensors.vram_index =
        sample->sensors.memory_controller_index = sample->sensors.pcie_index = sample->sensors.vram_hottest_index = -1;
    if (gpu->driver != ORVIK_DRIVER_I915 && gpu->driver != ORVIK_DRIVER_XE)
        return false;
    // An integrated GPU has no hwmon directory of its own.
    sample->package_temperature = read_package_temperature(gpu);
    return true;
}

// Every reading of the GPU's hwmon directory.
void read_hwmon(const orvik_gpu *gpu, const hwmon_dir &directory, orvik_sample *sample)
{
    const file_names &files = gpu->driver == ORVIK_DRIVER_I915 ? I915_FILES : XE_FILES;
    // Every channel first; the sample's own temperatures and fans are
    // among them and are not read twice.
    orvik_sensors &sensors = sample->sensors;
    read_temperatures(directory, &sensors);
    read_fans(directory, &sensors);
    sample->gpu_temperature = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    for (size_t i = 0; i < sensors.temperature_count; ++i)
        if (sensors.temperatures[i].channel == files.temperature_channel) {
            sample->gpu_temperature = sensors.temperatures[i].value;
            sensors.gpu_index = static_cast<int32_t>(i);
        }
    const orvik_fan *fan1 = nullptr, *fan2 = nullptr;
    for (size_t i = 0; i < sensors.fan_count; ++i) {
        if (sensors.fans[i].channel == 1)
            fan1 = &sensors.fans[i];
        else if (sensors.fans[i].channel == 2)
            fan2 = &sensors.fans[i];
    }
    sample->fan1 = fan1 ? fan1->speed : orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    sample->fan2 = fan2 ? fan2->speed : orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    // The first channel labelled "vram"; without one, what the labels tell.
    sample->vram_temperature = sensors.vram_index >= 0 ? sensors.temperatures[sensors.vram_index].value
                                                       : read_vram_temperature(directory);
    sample->gpu_voltage = orvik_plausible(ORVIK_RANGE_VOLTAGE, read_sensor(directory, files.voltage, 1000.0));
    // The first limit file that exists is the limit, also when it is
    // disabled: the performance page writes that file.
    sample->power_limit = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    const orvik_power_limit_files limits = orvik_power_limit_candidates(gpu->driver);
    bool disabled = false;
    for (size_t i = 0; i < limits.count && sample->power_limit.state == ORVIK_STATE_UNSUPPORTED && !disabled; ++i)
        sample->power_limit = read_limit(directory, limits.names[i], ORVIK_RANGE_POWER, &disabled);

    // Power and energy of both channels, each counter read once: the
    // sample's own power is the driver's channel (i915 1, xe 2).
    for (unsigned n = 1; n <= 2; ++n) {
        orvik_reading power, energy;
        read_power_channel(directory, n, &power, &energy);
        if (n == files.channel) {
            sample->power = power;
            sample->energy = energy;
        }
        char label[16];
        orvik_power_domain domain = ORVIK_POWER_CARD;
        if (!channel_domain(directory, n, label, &domain) || sensors.power[domain].channel != 0)
            continue;
        orvik_power_channel channel{};
        const bool has_limits = read_channel_limits(directory, n, &channel);
        if (!has_limits && label[0] == '\0' && power.state == ORVIK_STATE_UNSUPPORTED &&
            energy.state == ORVIK_STATE_UNSUPPORTED)
            continue;
        channel.channel = n;
        copy_bounded(channel.label, sizeof channel.label, label);
        channel.power = power;
        channel.energy = energy;
        sensors.power[domain] = channel;
    }
    sample->timestamp_ns = monotonic_ns();
}

}  // namespace

int orvik_read_sensors(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample || !start_sensors(gpu, sample))
        return 0;
    // A layout for this reading only: its labels are read where they are
    // needed, not all at once.
    orvik_hwmon_layout layout;
    layout.kept = 0;
    if (!find_hwmon(gpu, &layout, false))
        return 0;
    read_hwmon(gpu, hwmon_dir{&layout}, sample);
    forget_layout(&layout);
    return 1;
}

int orvik_read_sensors_kept(orvik_hwmon_layout *layout, uint64_t max_age_ns, const orvik_gpu *gpu,
                            orvik_sample *sample)
{
    if (!layout)
        return orvik_read_sensors(gpu, sample);
    if (!gpu || !sample || !start_sensors(gpu, sample))
        return 0;
    const uint64_t now = monotonic_ns();
    bool found = false;
    if (!layout->kept || layout->driver != gpu->driver || strcmp(layout->device, gpu->sysfs_path) != 0 ||
        now - layout->listed_ns >= max_age_ns) {
        if (!find_hwmon(gpu, layout, true))
            return 0;
        found = true;
    }
    const hwmon_dir directory{layout};
    read_hwmon(gpu, directory, sample);
    if (directory.vanished && !found) {
        // Read again from the directory as it is now: nothing of the
        // reading that saw it go is kept.
        forget_layout(layout);
        return orvik_read_sensors_kept(layout, max_age_ns, gpu, sample);
    }
    return 1;
}

void orvik_hwmon_layout_cleanup(orvik_hwmon_layout *layout)
{
    if (layout)
        forget_layout(layout);
}
