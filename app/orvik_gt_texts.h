// The user's words for the GTs of a GPU and for the reasons that hold a
// GT's clock down, translated.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>

// "Render GT", "Media GT", or "GT" and its number for a GT of unknown role.
void orvik_gt_title(const orvik_gt *gt, char *out, size_t size);
// The title of gts[index] among the GPU's GTs, unique on a GPU of several
// tiles: there with the tile it sits on ("Render GT (tile 1)").
void orvik_gt_title_among(const orvik_gt *gts, size_t count, size_t index, char *out, size_t size);

// "Power limit 1", "Thermal", ...; null for a reason beyond the known ones.
const char *orvik_throttle_reason_text(orvik_throttle_reason reason);

// The active reasons of a GT, joined with ", " in the order of the known
// reasons, then the others by their file names; cut to fit `size`. Returns
// how many are active (0 with an empty text when none is, and when the
// reasons could not be read: look at reasons->state).
size_t orvik_throttle_reasons_text(const orvik_throttle_reasons *reasons, char *out, size_t size);
