// Every GT of a GPU: actual and requested clock, idle share and idle
// counter, the C6 state and the throttle reasons. i915 publishes its GTs
// below the card (gt/gtN; kernels without gt/ keep the first GT's files on
// the card itself), xe below the PCI device (tileT/gtN with freq0 and
// gtidle). Everything here is readable without privilege.
#include "orvik_monitor.h"
#include "orvik_number.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <sys/stat.h>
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
static_assert(ORVIK_MAX_GT_REASON_FILES >= size_t{ORVIK_THROTTLE_KNOWN_REASONS} + ORVIK_MAX_OTHER_THROTTLE_REASONS);

// Where one GT's attributes are, relative to its directory. A null name:
// the driver has no such file for this GT.
struct gt_files {
    const char *actual;
    const char *requested;
    const char *residency;
    const char *c6;
    const char *role;
    const char *throttle_directory;
    const char *reason_prefix;
};

constexpr gt_files I915_GT = {"rps_act_freq_mhz", "rps_cur_freq_mhz", "rc6_residency_ms", nullptr, nullptr, ".",
                              "throttle_reason_"};
// Kernels without gt/ publish the first GT on the card, without reasons.
constexpr gt_files I915_CARD = {"gt_act_freq_mhz", "gt_cur_freq_mhz", "power/rc6_residency_ms", nullptr, nullptr,
                                nullptr, nullptr};
constexpr gt_files XE_GT = {"freq0/act_freq", "freq0/cur_freq", "gtidle/idle_residency_ms", "gtidle/idle_status",
                            "gtidle/name", "freq0/throttle", "reason_"};

// orvik_gt_place.files indexes this table.
constexpr const gt_files *FILES[] = {&I915_GT, &I915_CARD, &XE_GT};
enum : int32_t { FILES_I915_GT = 0, FILES_I915_CARD = 1, FILES_XE_GT = 2 };

// Bits of orvik_gt_place.present.
constexpr uint32_t HAS_ACTUAL = 1u << 0;
constexpr uint32_t HAS_REQUESTED = 1u << 1;
constexpr uint32_t HAS_RESIDENCY = 1u << 2;
constexpr uint32_t HAS_C6 = 1u << 3;
constexpr uint32_t HAS_ROLE = 1u << 4;
constexpr uint32_t HAS_THROTTLE = 1u << 5;

const gt_files &files_of(const orvik_gt_place &place)
{
    const auto index = static_cast<size_t>(place.files);
    return index < sizeof FILES / sizeof FILES[0] ? *FILES[index] : XE_GT;
}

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
    if (!orvik_parse_decimal(name + length, UINT32_MAX, &value))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// An unsigned decimal counter as sysfs writes it ("6534\n"). No sign, no
// exponent: a counter read as anything else is an error, not a number.
bool parse_counter(const char *text, uint64_t *out)
{
    uint64_t value = 0;
    const char *p = text + orvik_read_decimal(text, UINT64_MAX, &value);
    if (p == text)
        return false;
    while (*p == '\n' || *p == ' ')
        ++p;
    if (*p != '\0')
        return false;
    *out = value;
    return true;
}

// A directory's link count: two and one per directory in it.
uint64_t links(int directory)
{
    struct stat info;
    return fstat(directory, &info) == 0 ? static_cast<uint64_t>(info.st_nlink) : 0;
}

bool file_exists(int directory, const char *name)
{
    return name && faccessat(directory, name, F_OK, 0) == 0;
}

// The role gtidle/name (file, below directory) tells; a name file that is
// gone sets *stale.
orvik_gt_role xe_role(int directory, const char *file, bool *stale)
{
    char text[64];
    char word[NAME_SIZE];
    if (!read_text_at(directory, file, text, sizeof text)) {
        if (stale && (errno == ENOENT || errno == ENODEV))
            *stale = true;
        return ORVIK_GT_ROLE_UNKNOWN;
    }
    if (!scan_word(text, word))
        return ORVIK_GT_ROLE_UNKNOWN;
    // "gt0-rc": render and compute; "gt1-mc": media.
    size_t length = strlen(word);
    if (length > 3 && strcmp(word + length - 3, "-rc") == 0)
        return ORVIK_GT_ROLE_RENDER;
    if (length > 3 && strcmp(word + length - 3, "-mc") == 0)
        return ORVIK_GT_ROLE_MEDIA;
    return ORVIK_GT_ROLE_UNKNOWN;
}

// The reason files a GT's throttle directory holds, in name order: the
// known ones and the others whose names fit.
void list_reasons(int gt_directory, const gt_files &files, orvik_gt_place &place)
{
    place.reason_count = 0;
    if (!files.throttle_directory)
        return;
    unique_fd directory(open_at(gt_directory, files.throttle_directory, O_RDONLY | O_DIRECTORY));
    if (!directory)
        return;
    place.present |= HAS_THROTTLE;
    char names[MAX_REASON_FILES][NAME_SIZE];
    const size_t listed = list_directory_fd(directory.get(), {files.reason_prefix, "", false}, names,
                                            MAX_REASON_FILES);
    const size_t prefix = strlen(files.reason_prefix);
    size_t others = 0;
    for (size_t i = 0; i < listed && place.reason_count < ORVIK_MAX_GT_REASON_FILES; ++i) {
        const char *key = names[i] + prefix;
        // i915 keeps the overall status beside its reasons.
        if (*key == '\0' || strcmp(key, "status") == 0)
            continue;
        bool known = false;
        for (orvik_throttle_reason reason = 0; reason < ORVIK_THROTTLE_KNOWN_REASONS; ++reason)
            known = known || strcmp(key, orvik_throttle_reason_key(reason)) == 0;
        // Names too long to keep are left out rather than shown cut, and
        // beyond the others a GT keeps there is nothing to show.
        if (!known && (strlen(names[i]) >= sizeof place.reasons[0] || others == ORVIK_MAX_OTHER_THROTTLE_REASONS))
            continue;
        others += known ? 0 : 1;
        copy_bounded(place.reasons[place.reason_count++], sizeof place.reasons[0], names[i]);
    }
}

// Records a GT found in directory (relative to the card or the device),
// open as gt_directory.
bool place_gt(orvik_gt_place &place, const char *directory, int gt_directory, const char *name, uint32_t tile,
              uint32_t id, orvik_gt_role role, int32_t files_index)
{
    memset(&place, 0, sizeof place);
    if (strlen(directory) >= sizeof place.directory)
        return false;
    copy_bounded(place.directory, sizeof place.directory, directory);
    copy_bounded(place.name, sizeof place.name, name);
    place.tile = tile;
    place.id = id;
    place.role = role;
    place.files = files_index;
    const gt_files &files = *FILES[files_index];
    place.present = (file_exists(gt_directory, files.actual) ? HAS_ACTUAL : 0) |
                    (file_exists(gt_directory, files.requested) ? HAS_REQUESTED : 0) |
                    (file_exists(gt_directory, files.residency) ? HAS_RESIDENCY : 0) |
                    (file_exists(gt_directory, files.c6) ? HAS_C6 : 0) |
                    (file_exists(gt_directory, files.role) ? HAS_ROLE : 0);
    list_reasons(gt_directory, files, place);
    return true;
}

size_t find_i915(const orvik_gpu *gpu, orvik_gt_place *places, size_t capacity, uint64_t *base_links)
{
    char card[PATH_SIZE];
    if (!orvik_sys_path(card, sizeof card, "/sys/class/drm/%s", gpu->card))
        return 0;
    unique_fd card_fd(open(card, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!card_fd)
        return 0;
    *base_links = links(card_fd.get());
    size_t count = 0;
    unique_fd parent(open_at(card_fd.get(), "gt", O_RDONLY | O_DIRECTORY));
    if (parent) {
        char names[MAX_DIRECTORIES][NAME_SIZE];
        size_t listed = list_directory_fd(parent.get(), {"gt", "", true}, names, MAX_DIRECTORIES);
        for (size_t i = 0; i < listed && count < capacity; ++i) {
            uint32_t id = 0;
            if (!numbered(names[i], "gt", &id))
                continue;
            unique_fd directory(open_at(parent.get(), names[i], O_RDONLY | O_DIRECTORY));
            char relative[NAME_SIZE + 4];
            snprintf(relative, sizeof relative, "gt/%s", names[i]);
            // Beyond GT 0 i915 drives only the standalone media GT of
            // Meteor Lake; its multi-tile parts are gone from the driver.
            if (directory && place_gt(places[count], relative, directory.get(), names[i], 0, id,
                                      id == 0 ? ORVIK_GT_ROLE_RENDER : ORVIK_GT_ROLE_MEDIA, FILES_I915_GT))
                places[count++].parent_links = links(parent.get());
        }
    }
    if (count > 0 || capacity == 0)
        return count;
    if (!file_exists(card_fd.get(), I915_CARD.actual) && !file_exists(card_fd.get(), I915_CARD.requested) &&
        !file_exists(card_fd.get(), I915_CARD.residency))
        return 0;
    return place_gt(places[0], ".", card_fd.get(), "gt0", 0, 0, ORVIK_GT_ROLE_RENDER, FILES_I915_CARD) ? 1 : 0;
}

size_t find_xe(const orvik_gpu *gpu, orvik_gt_place *places, size_t capacity, uint64_t *base_links)
{
    char device[PATH_SIZE];
    if (!orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path))
        return 0;
    unique_fd device_fd(open(device, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!device_fd)
        return 0;
    *base_links = links(device_fd.get());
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
            unique_fd directory(open_at(tile.get(), gts[g], O_RDONLY | O_DIRECTORY));
            if (!directory)
                continue;
            char relative[2 * NAME_SIZE];
            snprintf(relative, sizeof relative, "%s/%s", tiles[t], gts[g]);
            if (place_gt(places[count], relative, directory.get(), gts[g], tile_number, id,
                         xe_role(directory.get(), XE_GT.role, nullptr), FILES_XE_GT))
                places[count++].parent_links = links(tile.get());
        }
    }
    return count;
}

size_t find_gts(const orvik_gpu *gpu, orvik_gt_place *places, size_t capacity, uint64_t *base_links)
{
    *base_links = 0;
    if (gpu->driver == ORVIK_DRIVER_I915)
        return find_i915(gpu, places, capacity, base_links);
    if (gpu->driver == ORVIK_DRIVER_XE)
        return find_xe(gpu, places, capacity, base_links);
    return 0;
}

// The directory the GT directories are relative to: the card (i915) or the
// PCI device (xe).
int open_base(const orvik_gpu *gpu)
{
    char path[PATH_SIZE];
    const bool fits = gpu->driver == ORVIK_DRIVER_I915
                          ? orvik_sys_path(path, sizeof path, "/sys/class/drm/%s", gpu->card)
                          : orvik_sys_path(path, sizeof path, "%s", gpu->sysfs_path);
    if (!fits) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool layout_fits(const orvik_gt_layout &layout, const orvik_gpu *gpu)
{
    return layout.found && layout.driver == gpu->driver &&
           strncmp(layout.card, gpu->card, sizeof layout.card) == 0 &&
           strncmp(layout.sysfs_path, gpu->sysfs_path, sizeof layout.sysfs_path) == 0;
}

void find_layout(orvik_gt_layout &layout, const orvik_gpu *gpu)
{
    memset(&layout, 0, sizeof layout);
    layout.found = 1;
    layout.driver = gpu->driver;
    copy_bounded(layout.card, sizeof layout.card, gpu->card);
    copy_bounded(layout.sysfs_path, sizeof layout.sysfs_path, gpu->sysfs_path);
    layout.count = find_gts(gpu, layout.gts, ORVIK_MAX_GTS, &layout.base_links);
}

// A kept file or directory that fails so: the driver let go of the device
// (unbound, reloaded) and the layout has to be found again.
bool gone(int error)
{
    return error == ENOENT || error == ENODEV;
}

// A GT's file relative to the directory the GT directories are below.
struct below {
    char path[3 * NAME_SIZE];

    below(const char *directory, const char *file)
    {
        const bool here = directory[0] == '.' && directory[1] == '\0';
        const size_t first = here ? 0 : strlen(directory);
        const size_t second = strlen(file);
        // Longer than any name the layout keeps: no such file.
        if (first + 1 + second >= sizeof path) {
            memcpy(path, "/", 2);
            return;
        }
        memcpy(path, directory, first);
        size_t at = first;
        if (!here)
            path[at++] = '/';
        memcpy(path + at, file, second + 1);
    }
};

// One pass over the kept layout notes here whether a file or directory
// the layout holds was gone.
struct pass {
    // The layout was found for this pass: read what is there, whatever
    // went meanwhile.
    bool fresh = false;
    bool stale = false;

    // Stop here and find the layout again.
    bool give_up() const { return stale && !fresh; }

    // A failed read of a file the layout says is there.
    orvik_state failed(bool kept)
    {
        const int error = errno;
        stale = stale || (kept && gone(error));
        return open_state(error);
    }
};

orvik_reading read_clock(pass &p, int directory, const char *file, bool kept)
{
    char text[128];
    if (!read_text_at(directory, file, text, sizeof text))
        return orvik_unavailable(p.failed(kept));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value) || value < 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_plausible(ORVIK_RANGE_FREQUENCY, orvik_value(value));
}

orvik_reading read_c6(pass &p, int directory, const char *file, bool kept)
{
    if (!file)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    char text[128];
    char word[NAME_SIZE];
    if (!read_text_at(directory, file, text, sizeof text))
        return orvik_unavailable(p.failed(kept));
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

// The GT's idle counter into idle_residency; counter holds the count and
// the time it was read. The share follows once the pass is known to be
// good.
struct idle_counter {
    bool read;
    uint64_t residency_ms;
    uint64_t time_ns;
};

bool read_residency(pass &p, int directory, const char *file, bool kept, orvik_gt &gt, idle_counter &counter)
{
    counter.read = false;
    uint64_t *residency_ms = &counter.residency_ms;
    char text[128];
    if (!read_text_at(directory, file, text, sizeof text)) {
        gt.idle = gt.idle_residency = orvik_unavailable(p.failed(kept));
        return false;
    }
    if (!parse_counter(text, residency_ms)) {
        gt.idle = gt.idle_residency = orvik_unavailable(ORVIK_STATE_ERROR);
        return false;
    }
    gt.idle_residency = orvik_value(static_cast<double>(*residency_ms) / 1000.0);
    counter.time_ns = monotonic_ns();
    counter.read = true;
    return true;
}

// The known reason's index for a file's key, or -1.
int known_reason(const char *key)
{
    for (orvik_throttle_reason reason = 0; reason < ORVIK_THROTTLE_KNOWN_REASONS; ++reason)
        if (strcmp(key, orvik_throttle_reason_key(reason)) == 0)
            return reason;
    return -1;
}

// The reasons the directory held when the layout was found: the known ones
// by bit, the others (newer kernels add some) by file name.
void read_reasons(pass &p, int base, const orvik_gt_place &place, orvik_throttle_reasons &out)
{
    const gt_files &files = files_of(place);
    memset(&out, 0, sizeof out);
    if (!files.throttle_directory) {
        out.state = ORVIK_STATE_UNSUPPORTED;
        return;
    }
    const bool own_directory = strcmp(files.throttle_directory, ".") != 0;
    const below throttle(place.directory, files.throttle_directory);
    if (own_directory && !(place.present & HAS_THROTTLE)) {
        // A directory that was not there has reasons nobody listed.
        if (faccessat(base, throttle.path, F_OK, 0) == 0)
            p.stale = true;
        out.state = open_state(errno == 0 ? ENOENT : errno);
        return;
    }
    const size_t prefix = strlen(files.reason_prefix);
    out.state = place.reason_count > 0 ? ORVIK_STATE_VALID : ORVIK_STATE_UNSUPPORTED;
    for (size_t i = 0; i < place.reason_count; ++i) {
        const char *name = place.reasons[i];
        const int reason = known_reason(name + prefix);
        char text[64];
        uint64_t value = 0;
        if (!read_text_at(base, below(throttle.path, name).path, text, sizeof text)) {
            const orvik_state state = p.failed(true);
            if (out.state == ORVIK_STATE_VALID)
                out.state = state;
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
            copy_bounded(other.name, sizeof other.name, name);
            other.active = value != 0;
        }
    }
}

// Every GT of the layout into the sample, with each GT's idle counter
// into counters. Notes in the pass whether anything the layout holds was
// gone.
void read_layout(pass &p, const orvik_gt_layout &layout, const orvik_gpu *gpu, orvik_sample *sample,
                 idle_counter *counters)
{
    sample->gt_count = 0;
    memset(sample->gts, 0, sizeof sample->gts);
    if (layout.count == 0)
        return;
    unique_fd base(open_base(gpu));
    if (!base) {
        p.failed(true);
        return;
    }
    // A GT or tile directory that came or went since the layout was found
    // changes the link count of the directory holding it.
    p.stale = p.stale || links(base.get()) != layout.base_links;
    const char *checked = nullptr;
    for (size_t i = 0; i < layout.count && !p.give_up(); ++i) {
        const orvik_gt_place &place = layout.gts[i];
        const char *slash = strrchr(place.directory, '/');
        if (slash && place.parent_links != 0 &&
            (!checked || strncmp(checked, place.directory, static_cast<size_t>(slash - place.directory) + 1) != 0)) {
            char parent[sizeof place.directory];
            copy_bounded(parent, static_cast<size_t>(slash - place.directory) + 1, place.directory);
            struct stat info;
            if (fstatat(base.get(), parent, &info, 0) != 0)
                p.failed(true);
            else if (static_cast<uint64_t>(info.st_nlink) != place.parent_links)
                p.stale = true;
            checked = place.directory;
            if (p.give_up())
                break;
        }
        const gt_files &files = files_of(place);
        orvik_gt &gt = sample->gts[i];
        counters[i].read = false;
        copy_bounded(gt.name, sizeof gt.name, place.name);
        gt.tile = place.tile;
        gt.id = place.id;
        gt.role = place.role;
        const int directory = base.get();
        const char *at = place.directory;
        if (files.role)
            gt.role = xe_role(directory, below(at, files.role).path, (place.present & HAS_ROLE) ? &p.stale : nullptr);
        if (sample->main_clock_gt[0] != '\0' && strcmp(sample->main_clock_gt, place.directory) == 0) {
            // The frequency reader has just read the same two files.
            gt.actual_frequency = sample->actual_frequency;
            gt.requested_frequency = sample->requested_frequency;
        } else {
            gt.actual_frequency = read_clock(p, directory, below(at, files.actual).path, place.present & HAS_ACTUAL);
            gt.requested_frequency =
                read_clock(p, directory, below(at, files.requested).path, place.present & HAS_REQUESTED);
        }
        read_residency(p, directory, below(at, files.residency).path, place.present & HAS_RESIDENCY, gt,
                       counters[i]);
        gt.c6 = files.c6 ? read_c6(p, directory, below(at, files.c6).path, place.present & HAS_C6)
                         : orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        read_reasons(p, directory, place, gt.throttle_reasons);
    }
    sample->gt_count = layout.count;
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
    orvik_gt_place places[ORVIK_MAX_GTS];
    uint64_t base_links = 0;
    const size_t count = find_gts(gpu, places, capacity < ORVIK_MAX_GTS ? capacity : ORVIK_MAX_GTS, &base_links);
    for (size_t i = 0; i < count; ++i) {
        memset(&gts[i], 0, sizeof gts[i]);
        copy_bounded(gts[i].name, sizeof gts[i].name, places[i].name);
        gts[i].tile = places[i].tile;
        gts[i].id = places[i].id;
        gts[i].role = places[i].role;
    }
    return count;
}

int orvik_read_gts(orvik_gt_history *history, const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->gt_count = 0;
    memset(sample->gts, 0, sizeof sample->gts);
    if (gpu->driver != ORVIK_DRIVER_I915 && gpu->driver != ORVIK_DRIVER_XE) {
        sample->main_clock_gt[0] = '\0';
        return 0;
    }
    if (history && strncmp(history->pci_address, gpu->pci_address, sizeof history->pci_address) != 0) {
        orvik_gt_history_init(history);
        copy_bounded(history->pci_address, sizeof history->pci_address, gpu->pci_address);
    }

    // Without a history the layout lives for this reading only.
    orvik_gt_layout scratch;
    orvik_gt_layout &layout = history ? history->layout : scratch;
    bool fresh = false;
    if (!history || !layout_fits(layout, gpu)) {
        // Another driver (or card) at the same address: its idle counters
        // are not the ones read before.
        if (history && layout.found) {
            history->count = 0;
            memset(history->gts, 0, sizeof history->gts);
        }
        find_layout(layout, gpu);
        fresh = true;
    }
    idle_counter counters[ORVIK_MAX_GTS] = {};
    pass first;
    first.fresh = fresh;
    read_layout(first, layout, gpu, sample, counters);
    if (first.give_up()) {
        // Read what the kernel has now, in this same reading.
        find_layout(layout, gpu);
        pass again;
        again.fresh = true;
        read_layout(again, layout, gpu, sample, counters);
    }
    sample->main_clock_gt[0] = '\0';

    for (size_t i = 0; i < sample->gt_count; ++i) {
        orvik_gt &gt = sample->gts[i];
        const idle_counter &counter = counters[i];
        if (counter.read)
            gt.idle = counter.time_ns == 0 ? orvik_unavailable(ORVIK_STATE_ERROR)
                                           : idle_share(previous_of(history, gt), counter.residency_ms,
                                                        counter.time_ns);
    }
    return sample->gt_count > 0;
}
