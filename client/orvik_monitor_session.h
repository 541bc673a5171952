// The monitoring session of one window: the 500 ms tick, the direct reads
// of sensors, clocks, every GT and graphics memory, the monitoring helper
// for the selected GPU, and the merge of helper and direct values into one
// finished sample per tick for the page to show. GLib only: the page tells it what
// is selected, shown and authorised, and it answers through callbacks.
#pragma once

#include "orvik_clients.h"
#include "orvik_helper_client.h"
#include "orvik_monitor.h"
#include "orvik_runtime_pm.h"

#include <glib.h>

#include <cstdint>

// GPU position meaning "no GPU" in every field that holds a position; it is
// also what a drop-down reports without a selection (GTK_INVALID_LIST_POSITION).
inline constexpr uint32_t ORVIK_NO_GPU = 0xFFFFFFFFu;

enum class orvik_monitor_outcome {
    no_gpu,      // nothing selected, or a position beyond the list
    no_backend,  // the GPU's driver has no monitoring backend
    sampled,     // `sample` holds the tick's values
    // The GPU is runtime suspended and nothing was read: every reading of
    // it would wake it. `sample` is cleared; the page keeps what it showed.
    asleep,
};

// One tick's result, valid only during the call that hands it over.
struct orvik_monitor_frame {
    orvik_monitor_outcome outcome;
    uint32_t position;
    const orvik_gpu *gpu;        // null for no_gpu
    const orvik_sample *sample;  // cleared unless sampled
    double milliseconds;         // time spent reading directly
    // The GPU's runtime PM as this tick found it (null for no_gpu).
    const orvik_runtime_pm *runtime_pm;
    // asleep: seconds this sleep has lasted, from the growth of
    // runtime_suspended_time since the session last saw the GPU awake;
    // negative when it has not seen it awake (then only the kernel's total
    // is known).
    double asleep_seconds;
};

struct orvik_monitor_callbacks {
    // A finished tick.
    void (*show)(const orvik_monitor_frame *frame, gpointer user_data);
    // The helper status text changed (not called once the session closes).
    void (*status)(const char *text, gpointer user_data);
    // After orvik_monitor_session_close returned true: the helper has ended.
    void (*ended)(gpointer user_data);
    // The helper could not start, or ended without being asked to: the
    // kind, its details (the path concerned, the helper's or polkit's own
    // words); `started` when it had delivered a sample. Monitoring goes on
    // directly.
    void (*failed)(orvik_helper_failure failure, const char *details, bool started, gpointer user_data);
    // The helper's authorised start asks polkit (asking true), which may
    // ask the user at the agent; then polkit granted (asking false and
    // granted) or did not (asking false, and `failed` follows). Every new
    // helper asks for itself: a GPU change asks again.
    void (*authorization)(bool asking, bool granted, gpointer user_data);
};

struct orvik_monitor_session {
    const orvik_gpu_list *gpus;  // borrowed from the window, which outlives it
    orvik_monitor_callbacks callbacks;
    gpointer user_data;
    // What the page says: the selected GPU, whether the page is shown and
    // whether hardware monitoring is authorised.
    uint32_t gpu;
    int32_t shown;
    int32_t authorized;
    int32_t closing;
    // The 500 ms timer, present only while shown and not stopped.
    guint timer_id;
    int32_t stopped;
    uint32_t sampled_gpu;
    // The user asked to read the selected GPU although it sleeps (until the
    // selection changes).
    int32_t wake;
    // The GPU whose runtime_suspended_time was last seen while it was
    // awake, and that time in seconds.
    uint32_t awake_gpu;
    double awake_suspended_seconds;
    // The GTs' previous idle counters: the idle share compares with them.
    orvik_gt_history gt_history;
    uint64_t ticks;
    int64_t max_duration_us;
    int64_t total_duration_us;
    // The helper: the running client, the GPU it measures and its newest
    // sample; what is wanted for which GPU, and whether it was started for
    // that target already.
    orvik_helper_client *helper;
    orvik_sample helper_sample;
    uint32_t helper_gpu;
    uint64_t helper_samples;
    int32_t helper_has_sample;
    // The running helper has delivered a sample.
    int32_t helper_delivered;
    int32_t helper_stopping;
    int32_t helper_started;
    int32_t helper_wanted;
    uint32_t helper_target;
    char helper_status[256];
    // Where the GPU has no engine counters the session may read (xe
    // before 6.15, or monitoring off), the engine load of the user's own
    // programs from their fdinfo: the reader and its list, made at the
    // first such tick, and the GPU they were read for.
    orvik_clients *clients;
    orvik_client_list *client_list;
    uint32_t clients_gpu;
};

// A session over `gpus`, nothing selected and not shown; its 500 ms timer
// runs while it is shown.
orvik_monitor_session *orvik_monitor_session_new(const orvik_gpu_list *gpus, const orvik_monitor_callbacks *callbacks,
                                                 gpointer user_data);
// Removes the timer and abandons a helper that still runs.
void orvik_monitor_session_free(orvik_monitor_session *session);

// Each of these updates what the helper should do and, while shown, takes a
// sample at once.
void orvik_monitor_session_set_gpu(orvik_monitor_session *session, uint32_t position);
void orvik_monitor_session_set_shown(orvik_monitor_session *session, bool shown);
void orvik_monitor_session_set_authorized(orvik_monitor_session *session, bool authorized);

// Reads the selected GPU from now on although it is runtime suspended,
// which wakes it, and takes a sample at once; a new selection ends it.
void orvik_monitor_session_wake(orvik_monitor_session *session);

// One sampling step, as the timer runs it: nothing while not shown.
void orvik_monitor_session_tick(orvik_monitor_session *session);
// Removes the timer for good and prints the monitoring summary.
void orvik_monitor_session_stop(orvik_monitor_session *session);
// Stops the helper; its end arrives through the helper client.
void orvik_monitor_session_stop_helper(orvik_monitor_session *session);
// For a closing window: stops sampling (with the summary) and the helper.
// True when the helper is still ending; `ended` follows once it has. A
// second call does nothing and returns false.
bool orvik_monitor_session_close(orvik_monitor_session *session);
