#include "orvik_sys.h"

#include <xf86drm.h>

const orvik_drm_ops orvik_drm_default = {
    drmGetVersion,
    drmFreeVersion,
    drmGetDevice2,
    drmFreeDevice,
};

orvik_drm_ops orvik_drm = orvik_drm_default;
