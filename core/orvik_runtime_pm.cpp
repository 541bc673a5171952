/*
 * Turns the text files in a GPU's power directory into an orvik_runtime_pm and answers from it
 * whether the device is asleep. One table of words serves both directions, parsing the status file
 * and naming a status. The reader first fills the result with defaults, then reads status, the two
 * times and control independently, so a failure in one leaves the others usable. No state is kept
 * between calls.
 */
#include "orvik_runtime_pm.h"

#include "orvik_number.h"
#include "orvik_read.h"
#include "orvik_sys.h"

#include <cerrno>
#include <cstring>

using namespace orvik;

namespace {

struct status_word {
    const char *word;
    orvik_runtime_status status;
};

// runtime_status_show (drivers/base/power/sysfs.c) writes one of these and
// a line feed; the error and unsupported words come before the state.
constexpr status_word WORDS[] = {
    {"active", ORVIK_RUNTIME_ACTIVE},       {"suspended", ORVIK_RUNTIME_SUSPENDED},
    {"suspending", ORVIK_RUNTIME_SUSPENDING}, {"resuming", ORVIK_RUNTIME_RESUMING},
    {"unsupported", ORVIK_RUNTIME_UNSUPPORTED}, {"error", ORVIK_RUNTIME_ERROR},
};

// Builds the path from sysfs_path when there is one, else from the PCI address. An address with a
// slash is refused, as it would lead to a different directory. The caller must rule out both being
// empty.
bool power_path(char *path, size_t size, const orvik_gpu *gpu, const char *file)
{
    if (gpu->sysfs_path[0])
        return orvik_sys_path(path, size, "%s/power/%s", gpu->sysfs_path, file);
    return !strchr(gpu->pci_address, '/') &&
           orvik_sys_path(path, size, "/sys/bus/pci/devices/%s/power/%s", gpu->pci_address, file);
}

// runtime_active_time and runtime_suspended_time: "%llu\n" milliseconds.
orvik_reading read_milliseconds(const orvik_gpu *gpu, const char *file)
{
    char path[PATH_SIZE];
    char text[32];
    if (!power_path(path, sizeof path, gpu, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (!read_text(path, text, sizeof text))
        return orvik_unavailable(errno == ENOENT ? ORVIK_STATE_UNSUPPORTED : open_state(errno));
    uint64_t ms = 0;
    if (!orvik_parse_attribute_decimal(text, UINT64_MAX, &ms))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    // Milliseconds become seconds: 1500 gives 1.5.
    return orvik_value(static_cast<double>(ms) / 1000.0);
}

}  // namespace

void orvik_read_runtime_pm(const orvik_gpu *gpu, orvik_runtime_pm *pm)
{
    if (!pm)
        return;
    // These defaults are what a null gpu, or one with neither path nor address, gets back.
    memset(pm, 0, sizeof *pm);
    pm->state = ORVIK_STATE_UNAVAILABLE;
    pm->may_suspend = -1;
    pm->active_time = pm->suspended_time = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (!gpu || (!gpu->sysfs_path[0] && !gpu->pci_address[0]))
        return;

    char path[PATH_SIZE];
    char text[32];
    if (!power_path(path, sizeof path, gpu, "runtime_status")) {
        pm->state = ORVIK_STATE_ERROR;
    } else if (!read_text(path, text, sizeof text)) {
        pm->state = errno == ENOENT ? ORVIK_STATE_UNSUPPORTED : open_state(errno);
    } else {
        // The error stands unless a whole word matches below.
        pm->state = ORVIK_STATE_ERROR;
        const size_t length = strcspn(text, "\n");
        // Accepts one word with at most one line feed at its very end: for "active\n" length is 6
        // and text[7] must be the terminator.
        const bool one_line = text[length] == '\0' || (text[length] == '\n' && text[length + 1] == '\0');
        for (const status_word &w : WORDS)
            if (one_line && length == strlen(w.word) && memcmp(text, w.word, length) == 0) {
                pm->status = w.status;
                pm->state = ORVIK_STATE_VALID;
            }
    }
    pm->active_time = read_milliseconds(gpu, "runtime_active_time");
    pm->suspended_time = read_milliseconds(gpu, "runtime_suspended_time");
    // control_show writes "auto" or "on".
    if (power_path(path, sizeof path, gpu, "control") && read_text(path, text, sizeof text)) {
        // The line feed is required here; other text leaves may_suspend at -1.
        if (strcmp(text, "auto\n") == 0)
            pm->may_suspend = 1;
        else if (strcmp(text, "on\n") == 0)
            pm->may_suspend = 0;
    }
}

int orvik_runtime_pm_asleep(const orvik_runtime_pm *pm)
{
    // A status that could not be read counts as awake, so 0 does not prove the device is active.
    return pm && pm->state == ORVIK_STATE_VALID &&
           (pm->status == ORVIK_RUNTIME_SUSPENDED || pm->status == ORVIK_RUNTIME_SUSPENDING);
}

int orvik_gpu_asleep(const orvik_gpu *gpu)
{
    orvik_runtime_pm pm;
    // Fills pm even when gpu is null, which then gives 0.
    orvik_read_runtime_pm(gpu, &pm);
    return orvik_runtime_pm_asleep(&pm);
}

const char *orvik_runtime_status_name(orvik_runtime_status status)
{
    // The returned word is a string literal, so the caller must not free it.
    for (const status_word &w : WORDS)
        if (w.status == status)
            return w.word;
    return "unknown";
}
