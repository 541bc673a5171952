// Every GT of a GPU: actual and requested clock, idle share and idle
// counter, the C6 state and the throttle reasons. i915 publishes its GTs
// below the card (gt/gtN; kernels without gt/ keep the first GT's files on
// the card itself), xe below the PCI device (tileT/gtN with freq0 and
// gtidle). Everything here is readable without privilege.
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvik;

namespace {

// Entries listed per directory level, and reason files per GT.
constexpr size_t MAX_DIRECTORIES = 32;
constexpr size_t MAX_REASON_FILES = 48;

// Where one GT's attributes are, relative to its directory. A null name:
// the driver has no such file for this GT.
struct gt_files {
    const char *actual;
    const char *requested;
    const char *residency;
    const char *c6;
    const char *throttle_directory;
    const char *reason_prefix;
};

constexpr gt_files I915_GT = {"rps_act_freq_mhz", "rps_cur_freq_mhz", "rc6_residency_ms", nullptr, ".",
                              "throttle_reason_"};
// Kernels without gt/ publish the first GT on the card, without reasons.
constexpr gt_files I915_CARD = {"gt_act_freq_mhz", "gt_cur_freq_mhz", "power/rc6_residency_ms", nullptr, nullptr,
                                nullptr};
constexpr gt_files XE_GT = {"freq0/act_freq", "freq0/cur_freq", "gtidle/idle_residency_ms", "gtidle/idle_status",
                            "freq0/throttle", "reason_"};

// A GT found: who it is, its directory and which files it has.
struct gt_place {
    orvik_gt identity;
    unique_fd directory;
    const gt_files *files;
};

uint64_t monotonic_ns()
{
    struct timespec now {};
    if (orvik_sys.clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// "<prefix><digits>" with nothing behind: the number goes to out.
bool numbered(const char *name, const char *prefix, uint32_t *out)
{
    size_t length = strlen(prefix);
    if (strncmp(name, prefix, length) != 0)
        return false;
    uint64_t value = 0;
    const char *p = name + length;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX)
            return false;
    }
    if (*p != '\0')
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// An unsigned decimal counter as sysfs writes it ("6534\n"). No sign, no
// exponent: a counter read as anything else is an error, not a number.
bool parse_counter(const char *text, uint64_t *out)
{
    uint64_t value = 0;
    const char *p = text;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    while (*p == '\n' || *p == ' ')
        ++p;
    if (*p != '\0')
        return false;
    *out = value;
    return true;
}

bool file_exists(int directory, const char *name)
{
    return faccessat(directory, name, F_OK, 0) == 0;
}

orvik_gt_role xe_role(int gt_directory)
{
    char text[64];
    char word[NAME_SIZE];
    if (!read_text_at(gt_directory, "gtidle/name", text, sizeof text) || !scan_word(text, word))
        return ORVIK_GT_ROLE_UNKNOWN;
    // "gt0-rc": render and compute; "gt1-mc": media.
    size_t length = strlen(word);
    if (length > 3 && strcmp(word + length - 3, "-rc") == 0)
        return ORVIK_GT_ROLE_RENDER;
    if (length > 3 && strcmp(word + length - 3, "-mc") == 0)
        return ORVIK_GT_ROLE_MEDIA;
    return ORVIK_GT_ROLE_UNKNOWN;
}

void identify(gt_place &place, const char *name, uint32_t tile, uint32_t id, orvik_gt_role role,
              const gt_files &files)
{
    memset(&place.identity, 0, sizeof place.identity);
    copy_bounded(place.identity.name, sizeof place.identity.name, name);
    place.identity.tile = tile;
    place.identity.id = id;
    place.identity.role = role;
    place.files = &files;
}

size_t find_i915(const orvik_gpu *gpu, gt_place *places, size_t capacity)
{
    char card[PATH_SIZE];
    if (!orvik_sys_path(card, sizeof card, "/sys/class/drm/%s", gpu->card))
        return 0;
    unique_fd card_fd(open(card, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!card_fd)
        return 0;
    size_t count = 0;
    unique_fd parent(open_at(card_fd.get(), "gt", O_RDONLY | O_DIRECTORY));
    if (parent) {
        char names[MAX_DIRECTORIES][NAME_SIZE];
        size_t listed = list_directory_fd(parent.get(), {"gt", "", true}, names, MAX_DIRECTORIES);
        for (size_t i = 0; i < listed && count < capacity; ++i) {
            uint32_t id = 0;
            if (!numbered(names[i], "gt", &id))
                continue;
            gt_place &place = places[count];
            place.directory.reset(open_at(parent.get(), names[i], O_RDONLY | O_DIRECTORY));
            if (!place.directory)
                continue;
            // Beyond GT 0 i915 drives only the standalone media GT of
            // Meteor Lake; its multi-tile parts are gone from the driver.
            identify(place, names[i], 0, id, id == 0 ? ORVIK_GT_ROLE_RENDER : ORVIK_GT_ROLE_MEDIA, I915_GT);
            ++count;
        }
    }
    if (count > 0 || capacity == 0)
        return count;
    if (!file_exists(card_fd.get(), I915_CARD.actual) && !file_exists(card_fd.get(), I915_CARD.requested) &&
        !file_exists(card_fd.get(), I915_CARD.residency))
        return 0;
    places[0].directory = std::move(card_fd);
    identify(places[0], "gt0", 0, 0, ORVIK_GT_ROLE_RENDER, I915_CARD);
    return 1;
}

size_t find_xe(const orvik_gpu *gpu, gt_place *places, size_t capacity)
{
    char device[PATH_SIZE];
    if (!orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path))
        return 0;
    unique_fd device_fd(open(device, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!device_fd)
        return 0;
    char tiles[MAX_DIRECTORIES][NAME_SIZE];
    size_t tile_count = list_directory_fd(device_fd.get(), {"tile", "", true}, tiles, MAX_DIRECTORIES);
    size_t count = 0;
    for (size_t t = 0; t < tile_count && count < capacity; ++t) {
        uint32_t tile_number = 0;
        if (!numbered(tiles[t], "tile", &tile_number))
            continue;
        unique_fd tile(open_at(device_fd.get(), tiles[t], O_RDONLY | O_DIRECTORY));
        if (!tile)
            continue;
        char gts[MAX_DIRECTORIES][NAME_SIZE];
        size_t gt_count = list_directory_fd(tile.get(), {"gt", "", true}, gts, MAX_DIRECTORIES);
        for (size_t g = 0; g < gt_count && count < capacity; ++g) {
            uint32_t id = 0;
            if (!numbered(gts[g], "gt", &id))
                continue;
            gt_place &place = places[count];
            place.directory.reset(open_at(tile.get(), gts[g], O_RDONLY | O_DIRECTORY));
            if (!place.directory)
                continue;
            identify(place, gts[g], tile_number, id, xe_role(place.directory.get()), XE_GT);
            ++count;
        }
    }
    return count;
}

size_t find_gts(const orvik_gpu *gpu, gt_place *places, size_t capacity)
{
    if (gpu->driver == ORVIK_DRIVER_I915)
        return find_i915(gpu, places, capacity);
    if (gpu->driver == ORVIK_DRIVER_XE)
        return find_xe(gpu, places, capacity);
    return 0;
}

orvik_reading read_clock(int directory, const char *file)
{
    char text[128];
    if (!read_text_at(directory, file, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value) || value < 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value);
}

orvik_reading read_c6(int directory, const char *file)
{
    if (!file)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    char text[128];
    char word[NAME_SIZE];
    if (!read_text_at(directory, file, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    if (!scan_word(text, word))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (strcmp(word, "gt-c6") == 0)
        return orvik_value(1.0);
    if (strcmp(word, "gt-c0") == 0)
        return orvik_value(0.0);
    // xe says "unknown" while the firmware reports no state it knows.
    if (strcmp(word, "unknown") == 0)
        return orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    return orvik_unavailable(ORVIK_STATE_ERROR);
}

// The idle share since the previous reading of the GT's counter. The
// counter counts whole milliseconds, so two readings can differ by one more
// millisecond than passed, and reading the counter and the clock happens at
// slightly different instants: an overshoot within a millisecond plus 1 %
// of the interval is that rounding and reads 100 %; more is impossible.
orvik_reading idle_share(orvik_gt_idle_previous *previous, uint64_t residency_ms, uint64_t now)
{
    orvik_reading share = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (!previous)
        return share;
    // A counter that went backwards (i915 wraps its 32-bit count) restarts
    // the comparison, like an interval that did not advance.
    if (previous->have_previous && residency_ms >= previous->residency_ms && now > previous->time_ns) {
        const double idle_ns = static_cast<double>(residency_ms - previous->residency_ms) * 1e6;
        const double elapsed_ns = static_cast<double>(now - previous->time_ns);
        const double percent = idle_ns * 100.0 / elapsed_ns;
        if (percent <= 100.0)
            share = orvik_value(percent);
        else if (idle_ns <= elapsed_ns + 1e6 + elapsed_ns / 100.0)
            share = orvik_value(100.0);
        else
            share = orvik_unavailable(ORVIK_STATE_ERROR);
    }
    previous->residency_ms = residency_ms;
    previous->time_ns = now;
    previous->have_previous = 1;
    return share;
}

void read_idle(int directory, const char *file, orvik_gt_idle_previous *previous, orvik_gt &gt)
{
    char text[128];
    if (!read_text_at(directory, file, text, sizeof text)) {
        gt.idle = gt.idle_residency = orvik_unavailable(open_state(errno));
        return;
    }
    uint64_t residency_ms = 0;
    if (!parse_counter(text, &residency_ms)) {
        gt.idle = gt.idle_residency = orvik_unavailable(ORVIK_STATE_ERROR);
        return;
    }
    gt.idle_residency = orvik_value(static_cast<double>(residency_ms) / 1000.0);
    const uint64_t now = monotonic_ns();
    gt.idle = now == 0 ? orvik_unavailable(ORVIK_STATE_ERROR) : idle_share(previous, residency_ms, now);
}

// The known reason's index for a file's key, or -1.
int known_reason(const char *key)
{
    for (orvik_throttle_reason reason = 0; reason < ORVIK_THROTTLE_KNOWN_REASONS; ++reason)
        if (strcmp(key, orvik_throttle_reason_key(reason)) == 0)
            return reason;
    return -1;
}

// The reasons the directory holds: the known ones by bit, the others (newer
// kernels add some) by file name.
void read_reasons(int gt_directory, const gt_files &files, orvik_throttle_reasons &out)
{
    memset(&out, 0, sizeof out);
    if (!files.throttle_directory) {
        out.state = ORVIK_STATE_UNSUPPORTED;
        return;
    }
    unique_fd directory(open_at(gt_directory, files.throttle_directory, O_RDONLY | O_DIRECTORY));
    if (!directory) {
        out.state = open_state(errno);
        return;
    }
    char names[MAX_REASON_FILES][NAME_SIZE];
    const size_t listed = list_directory_fd(directory.get(), {files.reason_prefix, "", false}, names,
                                            MAX_REASON_FILES);
    const size_t prefix = strlen(files.reason_prefix);
    bool any = false;
    out.state = ORVIK_STATE_VALID;
    for (size_t i = 0; i < listed; ++i) {
        const char *key = names[i] + prefix;
        // i915 keeps the overall status beside its reasons.
        if (*key == '\0' || strcmp(key, "status") == 0)
            continue;
        const int reason = known_reason(key);
        // Names too long to keep are left out rather than shown cut.
        if (reason < 0 && strlen(names[i]) >= sizeof out.others[0].name)
            continue;
        any = true;
        char text[64];
        uint64_t value = 0;
        if (!read_text_at(directory.get(), names[i], text, sizeof text)) {
            if (out.state == ORVIK_STATE_VALID)
                out.state = open_state(errno);
            continue;
        }
        if (!parse_counter(text, &value)) {
            if (out.state == ORVIK_STATE_VALID)
                out.state = ORVIK_STATE_ERROR;
            continue;
        }
        if (reason >= 0) {
            out.published |= 1u << reason;
            if (value != 0)
                out.active |= 1u << reason;
        } else if (out.other_count < ORVIK_MAX_OTHER_THROTTLE_REASONS) {
            orvik_throttle_other &other = out.others[out.other_count++];
            copy_bounded(other.name, sizeof other.name, names[i]);
            other.active = value != 0;
        }
    }
    if (!any)
        out.state = ORVIK_STATE_UNSUPPORTED;
}

// The history entry of a GT, made when the GT is new.
orvik_gt_idle_previous *previous_of(orvik_gt_history *history, const orvik_gt &gt)
{
    if (!history)
        return nullptr;
    size_t count = history->count < ORVIK_MAX_GTS ? history->count : ORVIK_MAX_GTS;
    for (size_t i = 0; i < count; ++i)
        if (history->gts[i].tile == gt.tile && history->gts[i].id == gt.id)
            return &history->gts[i];
    if (count == ORVIK_MAX_GTS)
        return nullptr;
    orvik_gt_idle_previous &entry = history->gts[count];
    memset(&entry, 0, sizeof entry);
    entry.tile = gt.tile;
    entry.id = gt.id;
    history->count = count + 1;
    return &entry;
}

}  // namespace

void orvik_gt_history_init(orvik_gt_history *history)
{
    if (history)
        memset(history, 0, sizeof *history);
}

size_t orvik_gt_list(const orvik_gpu *gpu, orvik_gt *gts, size_t capacity)
{
    if (!gpu || !gts)
        return 0;
    gt_place places[ORVIK_MAX_GTS];
    const size_t count = find_gts(gpu, places, capacity < ORVIK_MAX_GTS ? capacity : ORVIK_MAX_GTS);
    for (size_t i = 0; i < count; ++i)
        gts[i] = places[i].identity;
    return count;
}

int orvik_read_gts(orvik_gt_history *history, const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->gt_count = 0;
    memset(sample->gts, 0, sizeof sample->gts);
    if (gpu->driver != ORVIK_DRIVER_I915 && gpu->driver != ORVIK_DRIVER_XE)
        return 0;
    if (history && strncmp(history->pci_address, gpu->pci_address, sizeof history->pci_address) != 0) {
        orvik_gt_history_init(history);
        copy_bounded(history->pci_address, sizeof history->pci_address, gpu->pci_address);
    }

    gt_place places[ORVIK_MAX_GTS];
    const size_t count = find_gts(gpu, places, ORVIK_MAX_GTS);
    for (size_t i = 0; i < count; ++i) {
        const gt_place &place = places[i];
        const gt_files &files = *place.files;
        const int directory = place.directory.get();
        orvik_gt &gt = sample->gts[i];
        gt = place.identity;
        gt.actual_frequency = read_clock(directory, files.actual);
        gt.requested_frequency = read_clock(directory, files.requested);
        read_idle(directory, files.residency, previous_of(history, gt), gt);
        gt.c6 = read_c6(directory, files.c6);
        read_reasons(directory, files, gt.throttle_reasons);
    }
    sample->gt_count = count;
    return count > 0;
}
