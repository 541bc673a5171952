// Reader of the monitoring helper's line protocol (orvik_helper_protocol.h),
// one line at a time. No I/O, no allocation, no GTK.
#pragma once

#include "orvik_helper_protocol.h"
#include "orvik_monitor.h"

#include <cstdint>

// A new helper run gets a new parser.
struct orvik_helper_parser {
    char pci_address[32];
    orvik_driver driver;
    uint64_t last_sequence;
    // Value lines accepted in the current frame: 1 vram_total, 2 vram_used,
    // 4 vram_free, 8 vram_visible, 16 vram_percent, 32 rapl_gpu_power,
    // 64 rapl_package_power.
    int32_t seen;
    int32_t header_seen;
    int32_t in_frame;
    int32_t done;
    // Permanent: once set every further line is refused.
    int32_t failed;
    orvik_sample sample;
};

void orvik_helper_parser_init(orvik_helper_parser *parser, const char *pci_address, orvik_driver driver);

// Feeds one line (a trailing line feed is allowed). Returns -1 when the line
// is refused or the parser failed before, 0 when accepted, 1 for a valid END
// (the frame's sample is copied to *out, which is written only then), 2 for a
// valid DONE.
int orvik_helper_parser_feed(orvik_helper_parser *parser, const char *line, orvik_sample *out);

namespace orvik::helper {

// A percentage from 0 to 100 in plain decimal notation ("25", "25.500000"),
// independent of the locale. text must be non-null.
int parse_percent(const char *text, double *out);
// The same for any number from 0 to limit (watts up to the power limit).
int parse_fixed(const char *text, double limit, double *out);

}  // namespace orvik::helper
