// The line protocol between orvik-monitor-helper and the desktop: its
// constants, its words and the rules for its tokens. The helper writes it
// (orvik_monitor_helper.cpp) and the desktop reads it back
// (client/orvik_helper_parser.cpp); both take every rule from here.
//
// Grammar, one line each, at most ORVIK_HELPER_LINE_MAX printable ASCII
// characters before the line feed. The helper separates fields by one
// blank; the reader splits at runs of blanks and ignores blanks before the
// first and after the last field:
//
//   stream := header frame* done
//   header := "ORVIK_HELPER" VERSION
//   frame  := "BEGIN" SEQUENCE PCI DRIVER
//             "MEM" key STATE BYTES       (each of the four memory keys once)
//             "VAL vram_percent" STATE PERCENT
//             "POWER" key STATE WATTS     (each of the two power keys once)
//             ("ENGINE" NAME STATE PERCENT)*   (at most 128, names unique)
//             ("FUNCTION" NUMBER CLASS STATE PERCENT)*
//             "END" SEQUENCE
//   done   := "DONE" SEQUENCE             (the sequence of the last frame)
//
// SEQUENCE counts from 1; STATE is an orvik_state number; a value whose
// state is not valid is written as 0. PERCENT and WATTS are plain decimals
// written with six decimals.
//
// Version 2 added the POWER lines: the GPU and package power of the CPU's
// energy counters, which only a process with CAP_PERFMON can read (for the
// integrated GPU; unsupported for every other).
//
// Version 3 added the FUNCTION lines: on a physical function with SR-IOV
// virtual functions enabled, every function's busy share per engine class
// (function 0 the PF, N virtual function N; CLASS one of rcs, bcs, vcs,
// vecs, ccs). Functions come in order from 0 without a gap, each function's
// classes once; at most ORVIK_MAX_FUNCTIONS functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvik_number.h"

inline constexpr unsigned ORVIK_HELPER_PROTOCOL_VERSION = 3;
// Longest protocol line, without its line feed.
inline constexpr size_t ORVIK_HELPER_LINE_MAX = 256;
// Largest sample count of a counted helper run.
inline constexpr unsigned ORVIK_HELPER_MAX_SAMPLES = 120;
// Longest engine name; the record holds one more byte for the terminator.
inline constexpr size_t ORVIK_HELPER_ENGINE_NAME_MAX = 63;

// The polkit action that lets a user read the hardware counters: the
// desktop asks for it (with interaction) about the helper's own process
// while the helper waits at its start, and the helper asks again (without)
// about itself before it reads anything and while it streams.
inline constexpr char ORVIK_MONITOR_ACTION[] = "org.orvik.monitor";

// The helper's exit statuses for its own authorization check and the line
// it writes on standard error with each; the desktop reports the line as
// the helper's reason.
enum : int {
    ORVIK_HELPER_EXIT_NOT_AUTHORIZED = 6,
    ORVIK_HELPER_EXIT_NO_AUTHORITY = 7,
};
inline constexpr char ORVIK_HELPER_TEXT_NOT_AUTHORIZED[] = "Not authorized to read hardware counters";
inline constexpr char ORVIK_HELPER_TEXT_NO_AUTHORITY[] = "Cannot ask polkit for authorization";
// The line of a helper started as root or with changed identities, which it
// refuses before anything else.
inline constexpr char ORVIK_HELPER_TEXT_IDENTITY_REFUSED[] = "Root or changed identity refused";

inline constexpr char ORVIK_HELPER_WORD_HEADER[] = "ORVIK_HELPER";
inline constexpr char ORVIK_HELPER_WORD_BEGIN[] = "BEGIN";
inline constexpr char ORVIK_HELPER_WORD_MEMORY[] = "MEM";
inline constexpr char ORVIK_HELPER_WORD_VALUE[] = "VAL";
inline constexpr char ORVIK_HELPER_WORD_POWER[] = "POWER";
inline constexpr char ORVIK_HELPER_WORD_ENGINE[] = "ENGINE";
inline constexpr char ORVIK_HELPER_WORD_FUNCTION[] = "FUNCTION";
inline constexpr char ORVIK_HELPER_WORD_END[] = "END";
inline constexpr char ORVIK_HELPER_WORD_DONE[] = "DONE";

inline constexpr char ORVIK_HELPER_KEY_TOTAL[] = "vram_total";
inline constexpr char ORVIK_HELPER_KEY_USED[] = "vram_used";
inline constexpr char ORVIK_HELPER_KEY_FREE[] = "vram_free";
inline constexpr char ORVIK_HELPER_KEY_VISIBLE[] = "vram_visible";
inline constexpr char ORVIK_HELPER_KEY_PERCENT[] = "vram_percent";
inline constexpr char ORVIK_HELPER_KEY_GPU_POWER[] = "rapl_gpu_power";
inline constexpr char ORVIK_HELPER_KEY_PACKAGE_POWER[] = "rapl_package_power";

// Largest power a POWER line carries, in watts: far above any CPU package,
// and short enough that every line stays well within ORVIK_HELPER_LINE_MAX.
inline constexpr double ORVIK_HELPER_POWER_MAX = 100000.0;

// Engine names: 1 to 63 characters of letters, digits, '_' and '-'.
inline bool orvik_helper_engine_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True when the first `length` characters of name form an engine name.
inline bool orvik_helper_engine_name_valid(const char *name, size_t length)
{
    if (length < 1 || length > ORVIK_HELPER_ENGINE_NAME_MAX)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!orvik_helper_engine_char(name[i]))
            return false;
    return true;
}

