// The parser of a /proc/PID/fdinfo/FD text. It touches no file: the
// reader of the clients (orvik_clients.cpp) hands it the text it read.
//
// The keys are those of Documentation/gpu/drm-usage-stats.rst as the
// drivers print them: drm_show_memory_stats / drm_print_memory_stats
// (drivers/gpu/drm/drm_file.c: drm-total-, drm-shared-, drm-active-,
// drm-resident-, drm-purgeable-<region>, sizes in bytes, KiB or MiB),
// i915_drm_client.c (drm-engine-<class> in ns, drm-engine-capacity-,
// regions system0, local0, stolen-system0, stolen-local0) and
// xe_drm_client.c (drm-cycles- and drm-total-cycles-<class>, capacity,
// regions system, gtt, vram0, vram1, stolen).
#include "orvik_fdinfo.h"

#include "orvik_number.h"

#include <cstring>

namespace orvik {

namespace {

struct class_name {
    const char *name;
    orvik_engine_class engine_class;
};

// i915 and xe name the same classes differently.
constexpr class_name CLASS_NAMES[] = {
    {"render", ORVIK_ENGINE_RENDER},   {"copy", ORVIK_ENGINE_COPY},
    {"video", ORVIK_ENGINE_VIDEO},     {"video-enhance", ORVIK_ENGINE_VIDEO_ENHANCE},
    {"compute", ORVIK_ENGINE_COMPUTE}, {"rcs", ORVIK_ENGINE_RENDER},
    {"bcs", ORVIK_ENGINE_COPY},        {"vcs", ORVIK_ENGINE_VIDEO},
    {"vecs", ORVIK_ENGINE_VIDEO_ENHANCE}, {"ccs", ORVIK_ENGINE_COMPUTE},
    {"other", ORVIK_ENGINE_OTHER},
};

// Strips a known prefix; false when the key does not start with it.
bool take(const char *&key, const char *prefix)
{
    const size_t length = strlen(prefix);
    if (strncmp(key, prefix, length) != 0)
        return false;
    key += length;
    return true;
}

int find_class(const char *name)
{
    for (const class_name &entry : CLASS_NAMES)
        if (strcmp(name, entry.name) == 0)
            return entry.engine_class;
    return -1;
}

const char *skip_blanks(const char *text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// The value of a line: a number, then exactly one of the allowed units
// (nullptr in the list stands for none), nothing else. *overflow tells a
// number beyond 64 bits from no number.
bool scan_value(const char *text, uint64_t *value, const char *const *units, size_t unit_count, size_t *unit,
                bool *overflow = nullptr)
{
    text = skip_blanks(text);
    uint64_t number = 0;
    const size_t digits = orvik_read_decimal(text, UINT64_MAX, &number);
    if (digits == 0) {
        if (overflow && *text >= '0' && *text <= '9')
            *overflow = true;
        return false;
    }
    text = skip_blanks(text + digits);
    for (size_t i = 0; i < unit_count; ++i) {
        if (units[i] ? strcmp(text, units[i]) == 0 : *text == '\0') {
            *value = number;
            *unit = i;
            return true;
        }
    }
    if (overflow)
        *overflow = false;
    return false;
}

bool scan_plain(const char *text, uint64_t *value)
{
    static const char *const none[] = {nullptr};
    size_t unit;
    return scan_value(text, value, none, 1, &unit);
}

// Memory sizes: bytes without a unit, or KiB, MiB (the ABI's), GiB.
// False for no size; *overflow for one beyond 64 bits.
bool scan_size(const char *text, uint64_t *value, bool *overflow)
{
    static const char *const units[] = {nullptr, "KiB", "MiB", "GiB"};
    size_t unit;
    uint64_t number;
    *overflow = false;
    if (!scan_value(text, &number, units, 4, &unit, overflow))
        return false;
    const unsigned shift = static_cast<unsigned>(unit) * 10;
    if (shift > 0 && number > (UINT64_MAX >> shift)) {
        *overflow = true;
        return false;
    }
    *value = number << shift;
    return true;
}

// Adds a region's size to a sum; a sum beyond 64 bits is refused.
void add_size(uint64_t *sum, bool *overflow, uint64_t size)
{
    if (size > UINT64_MAX - *sum)
        *overflow = true;
    else
        *sum += size;
}

// The memory a region's name stands for: the drivers' region names.
enum class region_kind { none, device, system, stolen };

region_kind kind_of(const char *region)
{
    auto starts = [region](const char *prefix) { return strncmp(region, prefix, strlen(prefix)) == 0; };
    if (starts("local") || starts("vram") || starts("stolen-local"))
        return region_kind::device;
    // "memory" is the name the ABI reserves for normal system memory.
    if (starts("system") || starts("gtt") || starts("stolen-system") || strcmp(region, "memory") == 0)
        return region_kind::system;
    // xe's one stolen region lies in VRAM on a discrete card and in system
    // memory on an integrated one (xe_ttm_stolen_mgr.c); which, the text
    // tells by whether it has a VRAM region at all (show_meminfo prints
    // every region the device has).
    if (strcmp(region, "stolen") == 0)
        return region_kind::stolen;
    return region_kind::none;
}

// Whether the region was counted already; remembers it otherwise. With
// the list full, a region is counted (never dropped for want of room).
bool seen_region(fdinfo_parser &p, const char *region)
{
    for (size_t i = 0; i < p.region_count; ++i)
        if (strcmp(p.regions[i], region) == 0)
            return true;
    const size_t length = strlen(region);
    if (p.region_count < fdinfo_parser::REGIONS && length < fdinfo_parser::REGION_NAME) {
        memcpy(p.regions[p.region_count++], region, length + 1);
    } else {
        p.regions_full = true;
    }
    return false;
}

void resident(fdinfo_parser &p, const char *region, const char *value)
{
    fdinfo &info = *p.out;
    const region_kind kind = kind_of(region);
    if (kind == region_kind::none)
        return;
    uint64_t number = 0;
    bool overflow = false;
    const bool ok = scan_size(value, &number, &overflow);
    if (!ok && !overflow)
        return;
    // A key given twice, or a region under both its legacy drm-memory- and
    // its drm-resident- name (drm-usage-stats.rst: aliases), once.
    if (seen_region(p, region))
        return;
    info.has_memory = true;
    if (strncmp(region, "vram", 4) == 0)
        p.has_vram = true;
    if (kind == region_kind::stolen) {
        p.has_stolen = true;
        if (overflow)
            p.stolen_overflow = true;
        else
            add_size(&p.stolen, &p.stolen_overflow, number);
        return;
    }
    uint64_t *sum = kind == region_kind::device ? &info.gpu_memory : &info.system_memory;
    bool *refused = kind == region_kind::device ? &info.gpu_memory_overflow : &info.system_memory_overflow;
    if (overflow)
        *refused = true;
    else
        add_size(sum, refused, number);
}

void parse_line(fdinfo_parser &p, const char *key, const char *value)
{
    fdinfo &info = *p.out;
    uint64_t number;
    // The first of a repeated key holds.
    if (strcmp(key, "drm-driver") == 0) {
        if (p.has_driver)
            return;
        p.has_driver = true;
        value = skip_blanks(value);
        info.driver = strcmp(value, "i915") == 0 ? ORVIK_DRIVER_I915
                      : strcmp(value, "xe") == 0 ? ORVIK_DRIVER_XE
                                                 : ORVIK_DRIVER_UNKNOWN;
        return;
    }
    if (strcmp(key, "drm-pdev") == 0) {
        value = skip_blanks(value);
        const size_t length = strlen(value);
        if (!p.has_pdev && length > 0 && length < sizeof info.pdev) {
            memcpy(info.pdev, value, length + 1);
            p.has_pdev = true;
        }
        return;
    }
    if (strcmp(key, "drm-client-id") == 0) {
        if (!info.has_client_id && scan_plain(value, &number)) {
            info.client_id = number;
            info.has_client_id = true;
        }
        return;
    }
    int engine_class;
    if (take(key, "drm-engine-capacity-")) {
        if ((engine_class = find_class(key)) >= 0 && !(p.capacity_present & (1u << engine_class)) &&
            scan_plain(value, &number) && number > 0 && number <= UINT32_MAX) {
            info.capacity[engine_class] = static_cast<uint32_t>(number);
            p.capacity_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-engine-")) {
        static const char *const ns[] = {"ns"};
        size_t unit;
        if ((engine_class = find_class(key)) >= 0 && !(p.ns_present & (1u << engine_class)) &&
            scan_value(value, &number, ns, 1, &unit)) {
            p.ns[engine_class] = number;
            p.ns_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-cycles-")) {
        if ((engine_class = find_class(key)) >= 0 && !(p.cycles_present & (1u << engine_class)) &&
            scan_plain(value, &number)) {
            p.cycles[engine_class] = number;
            p.cycles_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-total-cycles-")) {
        if ((engine_class = find_class(key)) >= 0 && !(info.total_present & (1u << engine_class)) &&
            scan_plain(value, &number)) {
            info.total[engine_class] = number;
            info.total_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-resident-") || take(key, "drm-memory-"))
        resident(p, key, value);
}

// One whole line, without its line feed.
void take_line(fdinfo_parser &p, char *line)
{
    char *colon = strchr(line, ':');
    if (!colon)
        return;
    *colon = '\0';
    parse_line(p, line, colon + 1);
}

}  // namespace

fdinfo_parser::fdinfo_parser(fdinfo *info) : out(info)
{
    *info = fdinfo{};
    for (uint32_t &capacity : info->capacity)
        capacity = 1;
}

void fdinfo_parser::feed(const char *data, size_t size)
{
    while (size > 0) {
        const auto *end = static_cast<const char *>(memchr(data, '\n', size));
        const size_t piece = end ? static_cast<size_t>(end - data) : size;
        if (!overlong) {
            if (length + piece < LINE_SIZE) {
                memcpy(line + length, data, piece);
                length += piece;
            } else {
                overlong = true;
            }
        }
        if (!end)
            return;
        // A text with a zero byte inside a line is no line of the ABI.
        if (!overlong && memchr(line, '\0', length) == nullptr) {
            line[length] = '\0';
            take_line(*this, line);
        }
        length = 0;
        overlong = false;
        data = end + 1;
        size -= piece + 1;
    }
}

void fdinfo_parser::finish()
{
    // A line without its newline was cut off: its number may be too.
    length = 0;
    overlong = false;
    fdinfo &info = *out;
    // Per class one unit: cycles where the class has both cycle keys, else
    // nanoseconds.
    for (size_t c = 0; c < ORVIK_ENGINE_CLASSES; ++c) {
        const uint32_t bit = 1u << c;
        if ((cycles_present & bit) && (info.total_present & bit)) {
            info.busy[c] = cycles[c];
            info.busy_present |= bit;
            info.cycles_classes |= bit;
        } else if (ns_present & bit) {
            info.busy[c] = ns[c];
            info.busy_present |= bit;
            info.total_present &= ~bit;
            info.total[c] = 0;
        } else if (cycles_present & bit) {
            // Cycles without the cycles that passed: the class is there,
            // its share cannot be told.
            info.busy[c] = cycles[c];
            info.busy_present |= bit;
            info.cycles_classes |= bit;
        } else {
            info.total_present &= ~bit;
            info.total[c] = 0;
        }
    }
    if (has_stolen) {
        uint64_t *sum = has_vram ? &info.gpu_memory : &info.system_memory;
        bool *refused = has_vram ? &info.gpu_memory_overflow : &info.system_memory_overflow;
        if (stolen_overflow)
            *refused = true;
        else
            add_size(sum, refused, stolen);
        has_stolen = false;
    }
}

void parse_fdinfo(const char *text, size_t length, fdinfo *info)
{
    fdinfo_parser parser(info);
    parser.feed(text, length);
    parser.finish();
}

}  // namespace orvik
