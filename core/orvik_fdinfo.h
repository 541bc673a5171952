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
    // Per class, the one counter the busy share is measured by: busy cycles
    // with the cycles that passed (total) where the class has both
    // drm-cycles and drm-total-cycles (bit in cycles_classes), else busy
    // nanoseconds (drm-engine-). A client that gives both for a class is
    // measured by its cycles alone (drm-usage-stats.rst: cycles with the
    // engine's timestamp are exact, nanoseconds may lag).
    uint64_t busy[ORVIK_ENGINE_CLASSES];
    uint64_t total[ORVIK_ENGINE_CLASSES];
    // Engines of the class, at least 1; up to the largest the field holds
    // (the kernel prints an unsigned long without a bound).
    uint32_t capacity[ORVIK_ENGINE_CLASSES];
    uint32_t busy_present;    // bit per class
    uint32_t total_present;
    uint32_t cycles_classes;  // bit per class: busy and total are cycles
    uint64_t gpu_memory;      // resident bytes in local, vram and device stolen regions
    uint64_t system_memory;   // resident bytes in system, gtt and system stolen regions
    bool has_memory;
    // A region's size, or their sum, beyond 64 bits: that memory figure is
    // no number (never a wrapped-around one).
    bool gpu_memory_overflow;
    bool system_memory_overflow;
};

// Parses the text of an fdinfo file. Unknown keys are ignored, malformed
// lines and an unterminated last line (a cut-off read) are skipped.
void parse_fdinfo(const char *text, size_t length, fdinfo *info);

// The same over a text that comes in pieces of any size (a file read in
// chunks): lines of any length, the keys after them read. A line longer
// than any key the parser knows is skipped whole. No allocation.
class fdinfo_parser {
public:
    explicit fdinfo_parser(fdinfo *info);
    void feed(const char *data, size_t size);
    // Ends the text: an unterminated last line is skipped.
    void finish();

    // Longest line kept; a known key and its value take well under it.
    static constexpr size_t LINE_SIZE = 256;
    // Regions whose resident size was counted, to count a region once when
    // a key repeats or both the legacy drm-memory- and drm-resident- name it.
    static constexpr size_t REGIONS = 16;
    static constexpr size_t REGION_NAME = 32;

    // Internal state, public for the parser's helpers.
    fdinfo *out;
    char line[LINE_SIZE];
    size_t length = 0;
    bool overlong = false;
    char regions[REGIONS][REGION_NAME] = {};
    size_t region_count = 0;
    bool regions_full = false;
    bool has_vram = false;
    uint64_t stolen = 0;  // xe's "stolen": device or system memory, known at the end
    bool has_stolen = false;
    bool stolen_overflow = false;
    uint32_t ns_present = 0;
    uint64_t ns[ORVIK_ENGINE_CLASSES] = {};
    uint32_t cycles_present = 0;
    uint64_t cycles[ORVIK_ENGINE_CLASSES] = {};
    uint32_t capacity_present = 0;
    bool has_driver = false;
    bool has_pdev = false;
};

}  // namespace orvik
