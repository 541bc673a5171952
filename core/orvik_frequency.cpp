// GT clock frequencies from sysfs: i915 per-GT or legacy card attributes,
// xe freq0 attributes. Only the first GT of a GPU is read; the sample notes
// which one, so that the GT reader does not read its clocks again.
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvik;

namespace {

constexpr size_t MAX_DIRECTORIES = 32;

// A directory of frequency attributes: its path (for the length rule) and
// a descriptor that the attributes are opened from.
struct attribute_dir {
    char path[PATH_SIZE];
    unique_fd fd;
};

orvik_reading read_frequency(const attribute_dir &directory, const char *file)
{
    if (!path_fits(directory.path, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    char text[128];
    bool got;
    if (directory.fd) {
        got = read_text_at(directory.fd.get(), file, text, sizeof text);
    } else {
        // The directory itself could not be opened: the file's own open
        // tells why (a missing directory means a missing attribute).
        char path[PATH_SIZE];
        got = join_path(path, sizeof path, directory.path, file) && read_text(path, text, sizeof text);
    }
    if (!got)
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value) || value < 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value);
}

// A clock in MHz; 10 GHz or more is no clock of a GPU (an unset register
// reads 4294967295).
orvik_reading read_clock(const attribute_dir &directory, const char *file)
{
    return orvik_plausible(ORVIK_RANGE_FREQUENCY, read_frequency(directory, file));
}

void reset(orvik_sample *sample)
{
    sample->main_clock_gt[0] = '\0';
    sample->actual_frequency = sample->requested_frequency = sample->min_frequency = sample->max_frequency =
        sample->boost_frequency = sample->throttle = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
}

int result(const orvik_sample *sample)
{
    return sample->actual_frequency.state == ORVIK_STATE_VALID ||
           sample->requested_frequency.state == ORVIK_STATE_VALID;
}

// The GT directory the main clocks come from, for the GT reader.
void main_clock_gt(orvik_sample *sample, const char *first, const char *second)
{
    if (static_cast<size_t>(snprintf(sample->main_clock_gt, sizeof sample->main_clock_gt, "%s/%s", first,
                                     second)) >= sizeof sample->main_clock_gt)
        sample->main_clock_gt[0] = '\0';
}

uint64_t monotonic_ns()
{
    struct timespec now {};
    if (orvik_sys.clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// The clocks of one xe GT's freq0 directory.
void read_xe_clocks(const attribute_dir &freq0, orvik_sample *sample)
{
    sample->actual_frequency = read_clock(freq0, "act_freq");
    sample->requested_frequency = read_clock(freq0, "cur_freq");
    sample->min_frequency = read_clock(freq0, "min_freq");
    sample->max_frequency = read_clock(freq0, "max_freq");
    sample->boost_frequency = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    sample->throttle = read_frequency(freq0, "throttle/status");
}

// First match in name order of <device>/tile*/gt*/freq0; the sample keeps
// which GT it is.
bool find_xe_freq0(const char *device, attribute_dir &out, orvik_sample *sample)
{
    if (!path_fits(device, "tile*/gt*/freq0"))
        return false;
    unique_fd device_fd(open(device, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!device_fd)
        return false;
    char tiles[MAX_DIRECTORIES][NAME_SIZE];
    size_t tile_count = list_directory_fd(device_fd.get(), {"tile", "", false}, tiles, MAX_DIRECTORIES);
    for (size_t t = 0; t < tile_count; ++t) {
        unique_fd tile(open_at(device_fd.get(), tiles[t], O_RDONLY | O_DIRECTORY));
        if (!tile)
            continue;
        char gts[MAX_DIRECTORIES][NAME_SIZE];
        size_t gt_count = list_directory_fd(tile.get(), {"gt", "", false}, gts, MAX_DIRECTORIES);
        for (size_t g = 0; g < gt_count; ++g) {
            char relative[3 * NAME_SIZE];
            snprintf(relative, sizeof relative, "%s/%s/freq0", tiles[t], gts[g]);
            if (!join_path(out.path, sizeof out.path, device, relative))
                continue;
            out.fd.reset(open_at(tile.get(), relative + strlen(tiles[t]) + 1, O_PATH));
            if (out.fd) {
                main_clock_gt(sample, tiles[t], gts[g]);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int orvik_i915_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    reset(sample);
    if (gpu->driver != ORVIK_DRIVER_I915)
        return 0;

    char gt_parent[PATH_SIZE];
    if (!orvik_sys_path(gt_parent, sizeof gt_parent, "/sys/class/drm/%s/gt", gpu->card) ||
        !path_fits(gt_parent, "gt[0-9]*"))
        return 0;
    {
        unique_fd parent(open(gt_parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        char gts[1][NAME_SIZE];
        attribute_dir gt;
        if (parent && list_directory_fd(parent.get(), {"gt", "", true}, gts, 1) == 1 &&
            join_path(gt.path, sizeof gt.path, gt_parent, gts[0])) {
            gt.fd.reset(open_at(parent.get(), gts[0], O_PATH));
            main_clock_gt(sample, "gt", gts[0]);
            sample->actual_frequency = read_clock(gt, "rps_act_freq_mhz");
            sample->requested_frequency = read_clock(gt, "rps_cur_freq_mhz");
            sample->min_frequency = read_clock(gt, "rps_min_freq_mhz");
            sample->max_frequency = read_clock(gt, "rps_max_freq_mhz");
            sample->boost_frequency = read_clock(gt, "rps_boost_freq_mhz");
            sample->throttle = read_frequency(gt, "throttle_reason_status");
            if (result(sample))
                return 1;
        }
    }
    sample->main_clock_gt[0] = '\0';

    // Kernels without per-GT directories keep the first GT's clocks on the card.
    attribute_dir card;
    if (!orvik_sys_path(card.path, sizeof card.path, "/sys/class/drm/%s", gpu->card))
        return 0;
    card.fd.reset(open(card.path, O_PATH | O_CLOEXEC));
    copy_bounded(sample->main_clock_gt, sizeof sample->main_clock_gt, ".");
    sample->actual_frequency = read_clock(card, "gt_act_freq_mhz");
    sample->requested_frequency = read_clock(card, "gt_cur_freq_mhz");
    sample->min_frequency = read_clock(card, "gt_min_freq_mhz");
    sample->max_frequency = read_clock(card, "gt_max_freq_mhz");
    sample->boost_frequency = read_clock(card, "gt_boost_freq_mhz");
    sample->throttle = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    return result(sample);
}

int orvik_xe_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    reset(sample);
    if (gpu->driver != ORVIK_DRIVER_XE)
        return 0;

    char device[PATH_SIZE];
    attribute_dir freq0;
    if (!orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path) || !find_xe_freq0(device, freq0, sample))
        return 0;
    read_xe_clocks(freq0, sample);
    return result(sample);
}

int orvik_xe_read_frequencies_kept(orvik_clock_place *place, uint64_t max_age_ns, const orvik_gpu *gpu,
                                   orvik_sample *sample)
{
    if (!place)
        return orvik_xe_read_frequencies(gpu, sample);
    if (!gpu || !sample)
        return 0;
    const uint64_t now = monotonic_ns();
    if (place->found && gpu->driver == ORVIK_DRIVER_XE &&
        strncmp(place->device, gpu->sysfs_path, sizeof place->device) == 0 && now - place->found_ns < max_age_ns) {
        reset(sample);
        char device[PATH_SIZE];
        char relative[sizeof place->gt + 8];
        attribute_dir freq0;
        snprintf(relative, sizeof relative, "%s/freq0", place->gt);
        if (orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path) &&
            join_path(freq0.path, sizeof freq0.path, device, relative)) {
            freq0.fd.reset(open(freq0.path, O_PATH | O_CLOEXEC));
            if (freq0.fd) {
                copy_bounded(sample->main_clock_gt, sizeof sample->main_clock_gt, place->gt);
                read_xe_clocks(freq0, sample);
                if (result(sample))
                    return 1;
            }
        }
    }
    // Found afresh: the GT is gone, or its clocks did not read.
    place->found = 0;
    const int read = orvik_xe_read_frequencies(gpu, sample);
    if (gpu->driver == ORVIK_DRIVER_XE && sample->main_clock_gt[0] != '\0' &&
        strlen(sample->main_clock_gt) < sizeof place->gt && strlen(gpu->sysfs_path) < sizeof place->device) {
        copy_bounded(place->device, sizeof place->device, gpu->sysfs_path);
        copy_bounded(place->gt, sizeof place->gt, sample->main_clock_gt);
        place->found_ns = now;
        place->found = 1;
    }
    return read;
}
