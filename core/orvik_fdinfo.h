// The DRM keys of one /proc/PID/fdinfo/FD text, apart from any file access.
// The engine classes are named here, where the kernel's keys name them; the
// reader of the clients (orvik_clients.h) builds on this.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Engine classes as both drivers name them in fdinfo: i915 "render", "copy",
// "video", "video-enhance", "compute"; xe "rcs", "bcs", "vcs", "vecs",
// "ccs", "other".
typedef int32_t orvik_engine_class;
enum : orvik_engine_class {
    ORVIK_ENGINE_RENDER = 0,
    ORVIK_ENGINE_COPY = 1,
    ORVIK_ENGINE_VIDEO = 2,
    ORVIK_ENGINE_VIDEO_ENHANCE = 3,
    ORVIK_ENGINE_COMPUTE = 4,
    ORVIK_ENGINE_OTHER = 5,
};

enum : size_t {
    ORVIK_ENGINE_CLASSES = 6,
};

}  // extern "C"

namespace orvik {

struct fdinfo {
    orvik_driver driver;  // unknown: not a client of i915 or xe
    char pdev[32];        // PCI address; empty when missing
    uint64_t client_id;
    bool has_client_id;
    // Per class: i915 busy nanoseconds, or xe busy cycles.
    uint64_t busy[ORVIK_ENGINE_CLASSES];
    // xe: the cycles that passed on the class's engines.
    uint64_t total[ORVIK_ENGINE_CLASSES];
    uint32_t capacity[ORVIK_ENGINE_CLASSES];  // engines of the class, at least 1
    uint32_t busy_present;                    // bit per class
    uint32_t total_present;
    uint64_t gpu_memory;     // resident bytes in local or vram regions
    uint64_t system_memory;  // resident bytes in system or gtt regions
    bool has_memory;
};

// Parses the text of an fdinfo file. Unknown keys are ignored, malformed
// lines and an unterminated last line (a cut-off read) are skipped.
void parse_fdinfo(const char *text, size_t length, fdinfo *info);

}  // namespace orvik
