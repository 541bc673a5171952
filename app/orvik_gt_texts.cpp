#include "orvik_gt_texts.h"

#include <glib.h>
#include <glib/gi18n.h>

void orvik_gt_title(const orvik_gt *gt, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    if (gt && gt->role == ORVIK_GT_ROLE_RENDER)
        g_strlcpy(out, _("Render GT"), size);
    else if (gt && gt->role == ORVIK_GT_ROLE_MEDIA)
        g_strlcpy(out, _("Media GT"), size);
    else
        // TRANSLATORS: a GT whose role the kernel does not tell, with its number.
        g_snprintf(out, size, _("GT %u"), gt ? gt->id : 0u);
}

void orvik_gt_title_among(const orvik_gt *gts, size_t count, size_t index, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    if (!gts || index >= count) {
        orvik_gt_title(nullptr, out, size);
        return;
    }
    orvik_gt_title(&gts[index], out, size);
    bool tiles = false;
    for (size_t i = 0; i < count; ++i)
        tiles = tiles || gts[i].tile != gts[index].tile;
    if (!tiles)
        return;
    char title[64];
    g_strlcpy(title, out, sizeof title);
    // TRANSLATORS: a GT's title and the tile that holds it, on GPUs of several tiles.
    g_snprintf(out, size, _("%s (tile %u)"), title, gts[index].tile);
}

const char *orvik_throttle_reason_text(orvik_throttle_reason reason)
{
    switch (reason) {
    case ORVIK_THROTTLE_PL1:
        return _("Power limit 1");
    case ORVIK_THROTTLE_PL2:
        return _("Power limit 2");
    case ORVIK_THROTTLE_PL4:
        return _("Power limit 4");
    case ORVIK_THROTTLE_THERMAL:
        return _("Thermal");
    case ORVIK_THROTTLE_PROCHOT:
        // TRANSLATORS: the processor's "hot" signal; usually left as it is.
        return _("PROCHOT");
    case ORVIK_THROTTLE_RATL:
        return _("Ratio limit");
    case ORVIK_THROTTLE_VR_THERMALERT:
        // TRANSLATORS: VR is the voltage regulator.
        return _("VR thermal alert");
    case ORVIK_THROTTLE_VR_TDC:
        return _("VR current limit");
    default:
        return nullptr;
    }
}

size_t orvik_throttle_reasons_text(const orvik_throttle_reasons *reasons, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!reasons || reasons->state != ORVIK_STATE_VALID)
        return 0;
    size_t active = 0;
    auto append = [&](const char *name) {
        if (active++ > 0)
            g_strlcat(out, ", ", size);
        g_strlcat(out, name, size);
    };
    for (orvik_throttle_reason reason = 0; reason < ORVIK_THROTTLE_KNOWN_REASONS; ++reason)
        if (reasons->active & (1u << reason))
            append(orvik_throttle_reason_text(reason));
    const size_t others = reasons->other_count < ORVIK_MAX_OTHER_THROTTLE_REASONS ? reasons->other_count
                                                                                  : ORVIK_MAX_OTHER_THROTTLE_REASONS;
    for (size_t i = 0; i < others; ++i)
        if (reasons->others[i].active)
            append(reasons->others[i].name);
    return active;
}
