// What the Settings page checks of the installation and the kernel, each
// with what it found and what to do: the helper where this build looks and
// its capability, the polkit action, an authentication agent, the kernel
// release, and perf_event_paranoid. GLib only.
#pragma once

#include "orvik_install_paths.h"

#include <cstddef>
#include <cstdint>

enum class orvik_check_state : uint8_t {
    ok,       // as it should be
    problem,  // monitoring cannot work so: the remedy says what to do
    note,     // how it is, nothing to do
};

struct orvik_setup_check {
    const char *caption;  // translated
    char value[512];
    char remedy[768];     // empty when there is nothing to do
    orvik_check_state state;
};

inline constexpr size_t ORVIK_SETUP_CHECKS = 5;

// The five checks, in the order the page shows them, for the helper at
// `helper_path` of `installation`. Files of the system (the polkit action,
// /proc) are read below the kernel seam's root prefix.
void orvik_setup_check_run(const char *helper_path, const orvik_installation &installation,
                           orvik_setup_check (&checks)[ORVIK_SETUP_CHECKS]);

// Whether a file's security.capability attribute (the kernel's
// vfs_cap_data, revision 2 or 3) gives CAP_PERFMON permitted and effective.
bool orvik_file_caps_give_perfmon(const uint8_t *data, size_t size);
