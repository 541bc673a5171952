// The parser of a /proc/PID/fdinfo/FD text. It touches no file: the
// reader of the clients (orvik_clients.cpp) hands it the text it read.
#include "orvik_fdinfo.h"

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

struct text_view {
    const char *data;
    size_t size;

    bool equals(const char *word) const { return strlen(word) == size && memcmp(data, word, size) == 0; }
    bool starts_with(const char *prefix) const
    {
        size_t length = strlen(prefix);
        return size >= length && memcmp(data, prefix, length) == 0;
    }
    text_view after(size_t count) const { return {data + count, size - count}; }
};

// Strips a known prefix; false when the key does not start with it.
bool take(text_view &key, const char *prefix)
{
    if (!key.starts_with(prefix))
        return false;
    key = key.after(strlen(prefix));
    return true;
}

int find_class(text_view name)
{
    for (const class_name &entry : CLASS_NAMES)
        if (name.equals(entry.name))
            return entry.engine_class;
    return -1;
}

void skip_blanks(text_view &text)
{
    while (text.size > 0 && (text.data[0] == ' ' || text.data[0] == '\t')) {
        ++text.data;
        --text.size;
    }
}

// A decimal number at the start; false without digits or on overflow.
bool take_number(text_view &text, uint64_t *value)
{
    uint64_t number = 0;
    size_t digits = 0;
    while (digits < text.size && text.data[digits] >= '0' && text.data[digits] <= '9') {
        unsigned digit = static_cast<unsigned>(text.data[digits] - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
        ++digits;
    }
    if (digits == 0)
        return false;
    text = text.after(digits);
    *value = number;
    return true;
}

// The value of a line: a number, then exactly one of the allowed units
// (nullptr in the list stands for none), nothing else.
bool scan_value(text_view text, uint64_t *value, const char *const *units, size_t unit_count, size_t *unit)
{
    skip_blanks(text);
    uint64_t number;
    if (!take_number(text, &number))
        return false;
    skip_blanks(text);
    for (size_t i = 0; i < unit_count; ++i) {
        if (units[i] ? text.equals(units[i]) : text.size == 0) {
            *value = number;
            *unit = i;
            return true;
        }
    }
    return false;
}

bool scan_plain(text_view text, uint64_t *value)
{
    static const char *const none[] = {nullptr};
    size_t unit;
    return scan_value(text, value, none, 1, &unit);
}

// Memory sizes: bytes without a unit, or KiB, MiB, GiB.
bool scan_size(text_view text, uint64_t *value)
{
    static const char *const units[] = {nullptr, "KiB", "MiB", "GiB"};
    size_t unit;
    uint64_t number;
    if (!scan_value(text, &number, units, 4, &unit))
        return false;
    const unsigned shift = static_cast<unsigned>(unit) * 10;
    if (shift > 0 && number > (UINT64_MAX >> shift))
        return false;
    *value = number << shift;
    return true;
}

void parse_line(text_view key, text_view value, fdinfo *info)
{
    uint64_t number;
    if (key.equals("drm-driver")) {
        skip_blanks(value);
        info->driver = value.equals("i915") ? ORVIK_DRIVER_I915 : value.equals("xe") ? ORVIK_DRIVER_XE
                                                                                        : ORVIK_DRIVER_UNKNOWN;
        return;
    }
    if (key.equals("drm-pdev")) {
        skip_blanks(value);
        if (value.size > 0 && value.size < sizeof info->pdev) {
            memcpy(info->pdev, value.data, value.size);
            info->pdev[value.size] = '\0';
        }
        return;
    }
    if (key.equals("drm-client-id")) {
        if (scan_plain(value, &number)) {
            info->client_id = number;
            info->has_client_id = true;
        }
        return;
    }
    int engine_class;
    if (take(key, "drm-engine-capacity-")) {
        if ((engine_class = find_class(key)) >= 0 && scan_plain(value, &number) && number > 0 && number <= 64)
            info->capacity[engine_class] = static_cast<uint32_t>(number);
        return;
    }
    if (take(key, "drm-engine-")) {
        static const char *const ns[] = {"ns"};
        size_t unit;
        if ((engine_class = find_class(key)) >= 0 && scan_value(value, &number, ns, 1, &unit)) {
            info->busy[engine_class] = number;
            info->busy_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-cycles-")) {
        if ((engine_class = find_class(key)) >= 0 && scan_plain(value, &number)) {
            info->busy[engine_class] = number;
            info->busy_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-total-cycles-")) {
        if ((engine_class = find_class(key)) >= 0 && scan_plain(value, &number)) {
            info->total[engine_class] = number;
            info->total_present |= 1u << engine_class;
        }
        return;
    }
    if (take(key, "drm-resident-")) {
        uint64_t *sum = nullptr;
        if (key.starts_with("local") || key.starts_with("vram") || key.starts_with("stolen-local"))
            sum = &info->gpu_memory;
        else if (key.starts_with("system") || key.starts_with("gtt") || key.starts_with("stolen-system"))
            sum = &info->system_memory;
        if (sum && scan_size(value, &number)) {
            *sum += number;
            info->has_memory = true;
        }
    }
}

}  // namespace

void parse_fdinfo(const char *text, size_t length, fdinfo *info)
{
    *info = fdinfo{};
    for (uint32_t &capacity : info->capacity)
        capacity = 1;
    size_t start = 0;
    while (start < length) {
        const auto *end = static_cast<const char *>(memchr(text + start, '\n', length - start));
        // A line without its newline was cut off: its number may be too.
        if (!end)
            break;
        text_view line{text + start, static_cast<size_t>(end - (text + start))};
        start += line.size + 1;
        const auto *colon = static_cast<const char *>(memchr(line.data, ':', line.size));
        if (!colon)
            continue;
        text_view key{line.data, static_cast<size_t>(colon - line.data)};
        parse_line(key, line.after(key.size + 1), info);
    }
}

}  // namespace orvik

