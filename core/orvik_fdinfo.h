// The DRM keys of one /proc/PID/fdinfo/FD text, apart from any file access.
#pragma once

#include "orvik_clients.h"

#include <cstddef>
#include <cstdint>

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
