// GT clock frequencies from sysfs: i915 per-GT or legacy card attributes,
// xe freq0 attributes. Only the first GT of a GPU is read.
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvik;

namespace {

constexpr size_t MAX_DIRECTORIES = 32;

orvik_reading read_frequency(const char *directory, const char *file)
{
    char path[PATH_SIZE];
    if (!join_path(path, sizeof path, directory, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    char text[128];
    if (!read_text(path, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!scan_double(text, &value) || !std::isfinite(value) || value < 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value);
}

void reset(orvik_sample *sample)
{
    sample->actual_frequency = sample->requested_frequency = sample->min_frequency = sample->max_frequency =
        sample->boost_frequency = sample->throttle = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
}

int result(const orvik_sample *sample)
{
    return sample->actual_frequency.state == ORVIK_STATE_VALID ||
           sample->requested_frequency.state == ORVIK_STATE_VALID;
}

bool exists(const char *path)
{
    struct stat info;
    return lstat(path, &info) == 0;
}

// First match in name order of <device>/tile*/gt*/freq0.
bool find_xe_freq0(const char *device, char (&out)[PATH_SIZE])
{
    if (strlen(device) + strlen("/tile*/gt*/freq0") >= PATH_SIZE)
        return false;
    char tiles[MAX_DIRECTORIES][NAME_SIZE];
    size_t tile_count = list_directory(device, {"tile", "", false}, tiles, MAX_DIRECTORIES);
    for (size_t t = 0; t < tile_count; ++t) {
        char tile[PATH_SIZE];
        if (!join_path(tile, sizeof tile, device, tiles[t]))
            continue;
        char gts[MAX_DIRECTORIES][NAME_SIZE];
        size_t gt_count = list_directory(tile, {"gt", "", false}, gts, MAX_DIRECTORIES);
        for (size_t g = 0; g < gt_count; ++g) {
            int length = snprintf(out, sizeof out, "%s/%s/freq0", tile, gts[g]);
            if (length > 0 && static_cast<size_t>(length) < sizeof out && exists(out))
                return true;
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
        strlen(gt_parent) + strlen("/gt[0-9]*") >= PATH_SIZE)
        return 0;
    char gts[1][NAME_SIZE];
    if (list_directory(gt_parent, {"gt", "", true}, gts, 1) == 1) {
        char gt[PATH_SIZE];
        if (join_path(gt, sizeof gt, gt_parent, gts[0])) {
            sample->actual_frequency = read_frequency(gt, "rps_act_freq_mhz");
            sample->requested_frequency = read_frequency(gt, "rps_cur_freq_mhz");
            sample->min_frequency = read_frequency(gt, "rps_min_freq_mhz");
            sample->max_frequency = read_frequency(gt, "rps_max_freq_mhz");
            sample->boost_frequency = read_frequency(gt, "rps_boost_freq_mhz");
            sample->throttle = read_frequency(gt, "throttle_reason_status");
            if (result(sample))
                return 1;
        }
    }

    // Kernels without per-GT directories keep the first GT's clocks on the card.
    char card[PATH_SIZE];
    if (!orvik_sys_path(card, sizeof card, "/sys/class/drm/%s", gpu->card))
        return 0;
    sample->actual_frequency = read_frequency(card, "gt_act_freq_mhz");
    sample->requested_frequency = read_frequency(card, "gt_cur_freq_mhz");
    sample->min_frequency = read_frequency(card, "gt_min_freq_mhz");
    sample->max_frequency = read_frequency(card, "gt_max_freq_mhz");
    sample->boost_frequency = read_frequency(card, "gt_boost_freq_mhz");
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
    char freq0[PATH_SIZE];
    if (!orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path) || !find_xe_freq0(device, freq0))
        return 0;
    sample->actual_frequency = read_frequency(freq0, "act_freq");
    sample->requested_frequency = read_frequency(freq0, "cur_freq");
    sample->min_frequency = read_frequency(freq0, "min_freq");
    sample->max_frequency = read_frequency(freq0, "max_freq");
    sample->boost_frequency = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    sample->throttle = read_frequency(freq0, "throttle/status");
    return result(sample);
}
