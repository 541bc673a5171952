/*
 * Walks the DRM card entries in sysfs and lists those that are not Intel GPUs on i915 or xe. Each
 * entry is gathered in a local card from its links and id files, then passes the driver filter,
 * the duplicate check and the capacity check before it is copied into the caller's list. What
 * cannot be read stays empty or zero and does not end the walk.
 */
#include "orvik_other_cards.h"

#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

using orvik::base_name;
using orvik::glob_result;

namespace {

constexpr uint16_t INTEL_VENDOR = 0x8086;

// The last component of a link's target into field; false when there is
// no such link or it does not fit.
template <size_t N>
bool link_name(const char *card_path, const char *link, char (&field)[N])
{
    char path[PATH_MAX];
    char target[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", card_path, link) >= static_cast<int>(sizeof path))
        return false;
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char *name = base_name(target);
    if (strlen(name) >= N)
        return false;
    memcpy(field, name, strlen(name) + 1);
    return true;
}

bool taken_by_detection(const orvik_other_card &card)
{
    return card.vendor_id == INTEL_VENDOR && (strcmp(card.driver, "i915") == 0 || strcmp(card.driver, "xe") == 0);
}

}  // namespace

int orvik_other_cards_detect(orvik_other_card_list *list)
{
    if (!list)
        return -1;
    memset(list, 0, sizeof *list);
    char pattern[PATH_MAX];
    if (!orvik_sys_path(pattern, sizeof pattern, "/sys/class/drm/card[0-9]*"))
        return -1;
    glob_result cards;
    const int status = cards.run(pattern);
    if (status == GLOB_NOMATCH)
        return 0;
    if (status != 0)
        return -1;

    for (size_t i = 0; i < cards.size(); ++i) {
        const char *name = base_name(cards[i]);
        // Connectors (card0-DP-1) share the prefix.
        if (!orvik::drm_card_name(name) || strlen(name) >= sizeof list->cards[0].card)
            continue;
        orvik_other_card card{};
        memcpy(card.card, name, strlen(name) + 1);
        // A failed read leaves the zeros from card{}, so an empty driver means none was found.
        link_name(cards[i], "device/driver", card.driver);
        // Only a PCI device has vendor and device files; simpledrm's
        // platform device has neither.
        if (orvik::read_pci_id(cards[i], "vendor", &card.vendor_id) && orvik::read_pci_id(cards[i], "device", &card.device_id))
            link_name(cards[i], "device", card.pci_address);
        else
            card.vendor_id = card.device_id = 0;
        if (taken_by_detection(card))
            continue;
        // An empty address never matches, so displays without a PCI device are not dropped as
        // duplicates of each other.
        bool known = false;
        for (size_t j = 0; j < list->count; ++j)
            known = known || (*card.pci_address && strcmp(list->cards[j].pci_address, card.pci_address) == 0);
        if (known)
            continue;
        // Tested after the duplicate check, so a repeat of a listed device does not set truncated.
        if (list->count == ORVIK_MAX_GPUS) {
            list->truncated = 1;
            continue;
        }
        list->cards[list->count++] = card;
    }
    return static_cast<int>(list->count);
}
