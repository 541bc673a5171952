#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <climits>
#include <cstdio>
#include <cstring>

using orvik::base_name;
using orvik::glob_result;

namespace {

constexpr uint16_t INTEL_VENDOR = 0x8086;

// The last component of a symbolic link's target, or nullptr.
const char *link_name(const char *path, char (&target)[PATH_MAX])
{
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return nullptr;
    target[length] = '\0';
    return base_name(target);
}

template <size_t N>
bool copy_text(char (&field)[N], const char *text)
{
    size_t length = strlen(text);
    if (length >= N)
        return false;
    memcpy(field, text, length + 1);
    return true;
}

// Builds the record of one card path; false skips the card.
bool build(const char *card_path, orvik_gpu *gpu)
{
    const char *card = base_name(card_path);
    if (!orvik::drm_card_name(card))
        return false;
    if (!orvik::read_pci_id(card_path, "vendor", &gpu->vendor_id) || gpu->vendor_id != INTEL_VENDOR)
        return false;
    if (!orvik::read_pci_id(card_path, "device", &gpu->device_id))
        return false;

    char path[PATH_MAX];
    char target[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/device/driver", card_path) >= static_cast<int>(sizeof path))
        return false;
    const char *driver = link_name(path, target);
    if (!driver)
        return false;
    if (strcmp(driver, "i915") == 0)
        gpu->driver = ORVIK_DRIVER_I915;
    else if (strcmp(driver, "xe") == 0)
        gpu->driver = ORVIK_DRIVER_XE;
    else
        return false;

    if (snprintf(path, sizeof path, "%s/device", card_path) >= static_cast<int>(sizeof path))
        return false;
    const char *pci = link_name(path, target);
    if (!pci || !copy_text(gpu->pci_address, pci))
        return false;
    if (!copy_text(gpu->card, card))
        return false;
    // Records hold the kernel's own paths; the root prefix is only for opening.
    if (!copy_text(gpu->sysfs_path, orvik_sys_strip(path)))
        return false;

    char pattern[PATH_MAX];
    if (snprintf(pattern, sizeof pattern, "%s/device/drm/renderD*", card_path) < static_cast<int>(sizeof pattern)) {
        glob_result render;
        if (render.run(pattern) == 0 && render.size() > 0) {
            int length = snprintf(gpu->render_node, sizeof gpu->render_node, "/dev/dri/%s", base_name(render[0]));
            if (length < 0 || static_cast<size_t>(length) >= sizeof gpu->render_node)
                return false;
        }
    }

    // A virtual function on the host belongs to its physical function's
    // record (orvik_sriov_detect lists it there), not to a GPU of its own.
    if (snprintf(path, sizeof path, "%s/device/physfn/driver", card_path) < static_cast<int>(sizeof path)) {
        const char *pf_driver = link_name(path, target);
        if (pf_driver && (strcmp(pf_driver, "i915") == 0 || strcmp(pf_driver, "xe") == 0))
            return false;
    }

    if (gpu->device_id == 0x56a5)
        copy_text(gpu->name, "Intel Arc A380");
    else
        snprintf(gpu->name, sizeof gpu->name, "Intel Graphics [8086:%04x]", gpu->device_id);
    return true;
}

}  // namespace

int orvik_gpu_detect(orvik_gpu_list *list)
{
    if (!list)
        return -1;
    memset(list, 0, sizeof *list);

    char pattern[PATH_MAX];
    if (!orvik_sys_path(pattern, sizeof pattern, "/sys/class/drm/card[0-9]*"))
        return -1;
    glob_result cards;
    int status = cards.run(pattern);
    if (status == GLOB_NOMATCH)
        return 0;
    if (status != 0)
        return -1;

    for (size_t i = 0; i < cards.size(); ++i) {
        orvik_gpu candidate{};
        if (!build(cards[i], &candidate))
            continue;
        if (orvik_gpu_find(list, candidate.pci_address))
            continue;
        if (list->count == ORVIK_MAX_GPUS) {
            list->truncated = 1;
            continue;
        }
        list->gpus[list->count++] = candidate;
    }
    return static_cast<int>(list->count);
}

const orvik_gpu *orvik_gpu_find(const orvik_gpu_list *list, const char *pci_address)
{
    if (!list || !pci_address)
        return nullptr;
    size_t count = list->count < ORVIK_MAX_GPUS ? list->count : ORVIK_MAX_GPUS;
    for (size_t i = 0; i < count; ++i)
        if (strcmp(list->gpus[i].pci_address, pci_address) == 0)
            return &list->gpus[i];
    return nullptr;
}
