// Which GPU the window opens on: a card of its own that is at work, as far
// as can be told without privilege and without waking a card that sleeps.
#pragma once

#include "orvik_monitor.h"

#include <cstdint>

// What one look at a GPU tells.
struct orvik_gpu_activity {
    // Runtime suspended (or on its way): nothing else of it was read.
    bool asleep;
    // A GT of it runs: its actual clock is above 0 and, where the kernel
    // says so, it is not in C6.
    bool at_work;
};

// Why the window opened on the GPU it did.
enum class orvik_first_reason : uint8_t {
    only,          // one GPU, or none: no choice was made
    at_work,       // the first card of its own at work
    none_at_work,  // no card of its own at work: the first awake one
    all_asleep,    // every card of its own sleeps: the first of them
};

struct orvik_first_gpu {
    uint32_t position;
    orvik_first_reason reason;
};

// Reads the GPU's runtime PM state and, only while it is awake, its GTs'
// actual clocks and C6 state (files every user may read).
void orvik_gpu_activity_read(const orvik_gpu *gpu, orvik_gpu_activity *activity);

// The GPU to open on, among `gpus` with activity[i] for GPU i: the first
// card of its own (any GPU but the integrated one) at work, else the first
// awake card of its own, else the first card of its own.
orvik_first_gpu orvik_first_gpu_choose(const orvik_gpu_list *gpus, const orvik_gpu_activity *activity);
