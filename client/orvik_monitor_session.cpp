// The sampling controller behind the monitoring page. Every 500 ms, while
// the page is shown, sensors, clocks and the GTs are read directly
// (orvik_read_sample, as the helper and the exporter read theirs); graphics
// memory, engines and the CPU package's power come from the monitoring
// helper when it runs for the selected GPU and has a fresh sample,
// otherwise graphics memory is read directly and the package's power is
// refused (only the helper may count it).
#include "orvik_monitor_session.h"

#include "orvik_config.h"
#include "orvik_engine_load.h"
#include "orvik_monitor_paths.h"
#include "orvik_sample_read.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr guint INTERVAL_MS = 500;
// A helper sample older than this is not shown: the helper has stalled.
constexpr gint64 HELPER_SAMPLE_MAX_AGE_US = 1500000;

// Standard output is read by scripts: its numbers have three decimals and
// a full stop in every locale.
const char *stdout_number(char (&text)[G_ASCII_DTOSTR_BUF_SIZE], double value)
{
    return g_ascii_formatd(text, sizeof text, "%.3f", value);
}

bool known_gpu(const orvik_monitor_session *session, uint32_t position)
{
    return position != ORVIK_NO_GPU && position < session->gpus->count && position < ORVIK_MAX_GPUS;
}

void set_status(orvik_monitor_session *session, const char *text)
{
    g_strlcpy(session->helper_status, text ? text : "", sizeof session->helper_status);
    if (!session->closing && session->callbacks.status)
        session->callbacks.status(session->helper_status, session->user_data);
}

void show(orvik_monitor_session *session, const orvik_monitor_frame &frame)
{
    if (session->callbacks.show)
        session->callbacks.show(&frame, session->user_data);
}

// Graphics memory, engines and the CPU's energy from the helper while it
// runs for the sampled GPU (nothing while its sample is stale); without
// it, the core reads memory directly and refuses the package's power.
bool from_helper(void *data, const orvik_gpu *, orvik_sample *sample)
{
    auto *session = static_cast<orvik_monitor_session *>(data);
    if (!session->helper || session->helper_stopping || session->gpu != session->helper_gpu)
        return false;
    const orvik_sample &helper = session->helper_sample;
    const gint64 sampled_at = static_cast<gint64>(helper.timestamp_ns / 1000u);
    if (!session->helper_has_sample || g_get_monotonic_time() - sampled_at > HELPER_SAMPLE_MAX_AGE_US) {
        set_status(session, _("Waiting for helper readings"));
        return true;
    }
    sample->vram_total = helper.vram_total;
    sample->vram_used = helper.vram_used;
    sample->vram_free = helper.vram_free;
    sample->vram_visible = helper.vram_visible;
    sample->vram_percent = helper.vram_percent;
    sample->engine_count = std::min<size_t>(helper.engine_count, ORVIK_MAX_ENGINES);
    std::copy_n(helper.engines, sample->engine_count, sample->engines);
    sample->rapl_gpu_power = helper.rapl_gpu_power;
    sample->rapl_package_power = helper.rapl_package_power;
    sample->function_count = std::min<size_t>(helper.function_count, ORVIK_MAX_FUNCTIONS);
    std::copy_n(helper.functions, sample->function_count, sample->functions);
    return true;
}

gboolean timer_fired(gpointer data)
{
    orvik_monitor_session_tick(static_cast<orvik_monitor_session *>(data));
    return G_SOURCE_CONTINUE;
}

void helper_start(orvik_monitor_session *session);

// The timer runs only while the page is shown: another page costs no timer
// work at all. Once stopped (the summary printed) it stays off.
void update_timer(orvik_monitor_session *session)
{
    const bool wanted = session->shown && !session->closing && !session->stopped;
    if (wanted && session->timer_id == 0)
        session->timer_id = g_timeout_add(INTERVAL_MS, timer_fired, session);
    else if (!wanted)
        g_clear_handle_id(&session->timer_id, g_source_remove);
}

void sample_received(const orvik_sample *sample, gpointer data)
{
    auto *session = static_cast<orvik_monitor_session *>(data);
    if (session->closing || !session->shown || session->helper_stopping || session->gpu != session->helper_gpu)
        return;
    session->helper_sample = *sample;
    ++session->helper_samples;
    session->helper_delivered = 1;
    session->helper_has_sample = 1;
    // The values reach the page on the next tick; a status that stays the
    // same costs no frame.
    const char *active = _("Monitoring helper active");
    if (g_strcmp0(session->helper_status, active) != 0)
        set_status(session, active);
    if (session->helper_samples == 1 || session->helper_samples % 20 == 0)
        g_print("Helper: Sample=%lu Engines=%zu VRAM=%s\n", static_cast<unsigned long>(session->helper_samples),
                sample->engine_count, orvik_state_name(sample->vram_used.state));
}

void report_authorization(orvik_monitor_session *session, bool asking, bool granted)
{
    if (!session->closing && session->callbacks.authorization)
        session->callbacks.authorization(asking, granted, session->user_data);
}

void helper_released(gpointer data)
{
    report_authorization(static_cast<orvik_monitor_session *>(data), false, true);
}

void helper_finished(gboolean success, orvik_helper_failure failure, const char *message, gpointer data)
{
    auto *session = static_cast<orvik_monitor_session *>(data);
    const bool requested = session->helper_stopping != 0;
    // A helper of an authorised start that ends before it was let go ends
    // its question too (the pkcheck run is reaped before this call).
    const bool was_asking = session->helper && session->helper->authorization && !session->helper->released;
    session->helper = nullptr;
    session->helper_has_sample = 0;
    session->helper_stopping = 0;
    session->helper_gpu = ORVIK_NO_GPU;
    orvik_monitor_init(&session->helper_sample);
    g_print("Helper finished: %s (%s)\n", success ? "SUCCESS" : "ERROR", message ? message : "");

    if (session->closing) {
        // The close waited for this.
        if (session->callbacks.ended)
            session->callbacks.ended(session->user_data);
        return;
    }

    if (was_asking)
        report_authorization(session, false, false);
    if (requested) {
        set_status(session, _("Monitoring helper stopped"));
        // The target changed while the old helper was ending.
        if (session->helper_wanted && session->shown && !session->helper_started)
            helper_start(session);
    } else {
        // No restart: a helper that fails on its own would fail again.
        set_status(session, _("Helper ended - direct monitoring"));
        if (session->callbacks.failed)
            session->callbacks.failed(failure == orvik_helper_failure::none ? orvik_helper_failure::ended : failure,
                                      message ? message : "", session->helper_delivered != 0, session->user_data);
    }
    orvik_monitor_session_tick(session);
}

void helper_start(orvik_monitor_session *session)
{
    if (!session->helper_wanted || session->closing || !session->shown || session->helper ||
        session->helper_started || session->helper_target != session->gpu ||
        !known_gpu(session, session->helper_target))
        return;
    const orvik_gpu &gpu = session->gpus->gpus[session->helper_target];
    if (!orvik_backend_get(gpu.driver))
        return;

    // Every helper is authorised for itself, so a new target (a GPU change
    // while monitoring is on) asks polkit again, about the new helper. The
    // user of an active local session is granted without a question
    // (allow_active yes). Anyone else needs an administrator, and polkit's
    // auth_admin_keep keeps that answer for the process it was given to:
    // the helper that has ended, not the next one. polkit 127 and later
    // also let a new process share a kept answer, but only one with the
    // same parent, cgroup and controlling terminal, tracked by pidfds from
    // end to end; pkcheck's --process names a process by pid and start
    // time, and orvik started from a desktop has no terminal. So such a
    // user is asked once per helper, each GPU change included; monitoring
    // stays on while the new helper is asked about.
    session->helper_gpu = session->helper_target;
    session->helper_started = 1;
    session->helper_has_sample = 0;
    session->helper_delivered = 0;
    set_status(session, _("Monitoring helper starting"));

    GError *error = nullptr;
    session->helper =
        orvik_monitor_helper_start(gpu.pci_address, gpu.driver, sample_received, helper_finished, session, &error);
    if (session->helper) {
        g_print("Helper started: PCI=%s Driver=%s\n", gpu.pci_address, orvik_driver_name(gpu.driver));
        orvik_helper_client_on_released(session->helper, helper_released);
        if (session->helper->authorizing)
            report_authorization(session, true, false);
        return;
    }
    // helper_started stays set: no new attempt until the target changes.
    session->helper_gpu = ORVIK_NO_GPU;
    const orvik_helper_failure failure = error && error->domain == ORVIK_HELPER_ERROR
                                             ? static_cast<orvik_helper_failure>(error->code)
                                             : orvik_helper_failure::ended;
    g_autofree char *details = g_strdup(error && error->message ? error->message : "");
    g_print("Helper unavailable: %s: %s\n", orvik_helper_failure_text(failure), details);
    g_clear_error(&error);
    set_status(session, _("Direct monitoring - helper not available"));
    if (session->callbacks.failed)
        session->callbacks.failed(failure, details, false, session->user_data);
}

void update_target(orvik_monitor_session *session)
{
    int32_t wanted = 0;
    uint32_t target = ORVIK_NO_GPU;
    if (!session->closing && session->shown && session->authorized) {
        wanted = 1;
        target = session->gpu;
    }
    if (!known_gpu(session, target)) {
        wanted = 0;
        target = ORVIK_NO_GPU;
    }
    if (wanted == session->helper_wanted && target == session->helper_target)
        return;

    session->helper_wanted = wanted;
    session->helper_target = target;
    session->helper_started = 0;
    g_print("Helper target: wanted=%d GPU=%u\n", wanted, target);

    if (session->helper) {
        if (wanted && target == session->helper_gpu && !session->helper_stopping)
            session->helper_started = 1;
        else
            orvik_monitor_session_stop_helper(session);
    } else if (wanted) {
        helper_start(session);
    }
}

// After a change of what the page says: the helper follows, and a shown
// page gets a sample at once.
void changed(orvik_monitor_session *session)
{
    if (session->closing)
        return;
    update_target(session);
    orvik_monitor_session_tick(session);
}

// The engines the sample shows, in the order the kernel gives them: the
// helper's PMU engines; where the kernel publishes a PMU that the window
// cannot read yet (monitoring off, the helper starting) still the PMU's,
// which the card asks hardware monitoring for; else the busy share per
// class of the user's own programs from their fdinfo; else none, with the
// render GT's awake share as the one row the card shows. The sample says
// which.
void choose_engine_source(orvik_monitor_session *session, uint32_t position, const orvik_gpu &gpu,
                          orvik_sample *sample)
{
    if (orvik_engines_readable(sample) || orvik_engine_pmu_published(&gpu)) {
        sample->engine_source = ORVIK_ENGINE_SOURCE_PMU;
        return;
    }
    if (!session->clients) {
        session->clients = orvik_clients_new();
        session->client_list = g_new0(orvik_client_list, 1);
    }
    orvik_class_load load;
    orvik_class_load_from_clients(nullptr, &load);
    if (session->clients && session->client_list) {
        if (session->clients_gpu != position)
            orvik_clients_restart(session->clients);
        session->clients_gpu = position;
        orvik_clients_read(session->clients, gpu.pci_address, session->client_list);
        orvik_class_load_from_clients(session->client_list, &load);
    }
    sample->engine_source = orvik_engine_source_of(sample, &load);
    if (sample->engine_source == ORVIK_ENGINE_SOURCE_CLIENTS) {
        orvik_class_load_as_engines(&load, sample);
        return;
    }
    // No engine counters at all: the GPU's activity is the share of the
    // time the render GT was awake, which every release counts.
    orvik_engine &activity = sample->engines[0];
    memset(&activity, 0, sizeof activity);
    g_strlcpy(activity.name, _("GPU activity"), sizeof activity.name);
    activity.busy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (sample->gt_count > 0 && sample->gts[0].idle.state == ORVIK_STATE_VALID)
        activity.busy = orvik_value(std::clamp(100.0 - sample->gts[0].idle.value, 0.0, 100.0));
    else if (sample->gt_count > 0)
        activity.busy = orvik_unavailable(sample->gts[0].idle.state);
    activity.counter_state = ORVIK_STATE_UNSUPPORTED;
    sample->engine_count = 1;
}

}  // namespace

orvik_monitor_session *orvik_monitor_session_new(const orvik_gpu_list *gpus, const orvik_monitor_callbacks *callbacks,
                                                 gpointer user_data)
{
    auto *session = g_new0(orvik_monitor_session, 1);
    session->gpus = gpus;
    if (callbacks)
        session->callbacks = *callbacks;
    session->user_data = user_data;
    session->gpu = ORVIK_NO_GPU;
    session->sampled_gpu = ORVIK_NO_GPU;
    session->awake_gpu = ORVIK_NO_GPU;
    session->helper_gpu = ORVIK_NO_GPU;
    session->helper_target = ORVIK_NO_GPU;
    session->clients_gpu = ORVIK_NO_GPU;
    orvik_monitor_init(&session->helper_sample);
    orvik_gt_history_init(&session->gt_history);
    return session;
}

void orvik_monitor_session_free(orvik_monitor_session *session)
{
    if (!session)
        return;
    g_clear_handle_id(&session->timer_id, g_source_remove);
    if (session->helper) {
        g_debug("Monitoring session ends while its helper runs; the helper is stopped unattended");
        orvik_helper_client_abandon(session->helper);
        session->helper = nullptr;
    }
    orvik_clients_free(session->clients);
    g_free(session->client_list);
    g_free(session);
}

void orvik_monitor_session_set_gpu(orvik_monitor_session *session, uint32_t position)
{
    if (position != session->gpu)
        session->wake = 0;
    session->gpu = position;
    changed(session);
}

void orvik_monitor_session_wake(orvik_monitor_session *session)
{
    session->wake = 1;
    orvik_monitor_session_tick(session);
}

void orvik_monitor_session_set_shown(orvik_monitor_session *session, bool shown)
{
    session->shown = shown ? 1 : 0;
    update_timer(session);
    changed(session);
}

void orvik_monitor_session_set_authorized(orvik_monitor_session *session, bool authorized)
{
    session->authorized = authorized ? 1 : 0;
    changed(session);
}

void orvik_monitor_session_tick(orvik_monitor_session *session)
{
    if (!session->shown)
        return;

    const uint32_t position = session->gpu;
    // About ten kilobytes, on the stack: a sampling step allocates nothing.
    orvik_sample sample;
    orvik_monitor_init(&sample);
    orvik_runtime_pm pm;
    orvik_read_runtime_pm(nullptr, &pm);
    orvik_monitor_frame frame = {orvik_monitor_outcome::no_gpu, position, nullptr, &sample, 0.0, nullptr, -1.0};

    if (!known_gpu(session, position)) {
        show(session, frame);
        return;
    }
    const orvik_gpu &gpu = session->gpus->gpus[position];
    frame.gpu = &gpu;
    const orvik_backend *backend = orvik_backend_get(gpu.driver);
    if (!backend) {
        frame.outcome = orvik_monitor_outcome::no_backend;
        show(session, frame);
        return;
    }
    // The power state first: the sensors, GT files and DRM query of a
    // sleeping card would wake it at every tick and keep it awake
    // (docs/runtime-pm.md). An integrated GPU driving the display is awake
    // and read as always.
    const orvik_sample_plan plan = {ORVIK_READ_SENSORS | ORVIK_READ_FREQUENCIES | ORVIK_READ_GTS | ORVIK_READ_MEMORY |
                                        ORVIK_READ_RAPL,
                                    0, nullptr, nullptr, nullptr, from_helper};
    orvik_sample_state state = {&pm, &session->gt_history, nullptr, nullptr, nullptr, nullptr, session->wake, session};
    frame.runtime_pm = &pm;
    const gint64 start = g_get_monotonic_time();
    const orvik_sample_outcome outcome = orvik_read_sample(&plan, &state, &gpu, backend, &sample);
    if (outcome == ORVIK_SAMPLE_ASLEEP) {
        if (session->awake_gpu == position && pm.suspended_time.state == ORVIK_STATE_VALID &&
            pm.suspended_time.value >= session->awake_suspended_seconds)
            frame.asleep_seconds = pm.suspended_time.value - session->awake_suspended_seconds;
        frame.outcome = orvik_monitor_outcome::asleep;
        show(session, frame);
        return;
    }
    if (!orvik_runtime_pm_asleep(&pm) && pm.suspended_time.state == ORVIK_STATE_VALID) {
        session->awake_gpu = position;
        session->awake_suspended_seconds = pm.suspended_time.value;
    }
    session->sampled_gpu = position;

    choose_engine_source(session, position, gpu, &sample);
    const int64_t duration = g_get_monotonic_time() - start;
    ++session->ticks;
    session->total_duration_us += duration;
    if (duration > session->max_duration_us)
        session->max_duration_us = duration;

    frame.outcome = orvik_monitor_outcome::sampled;
    frame.milliseconds = static_cast<double>(duration) / 1000.0;
    show(session, frame);

    if (session->ticks == 1 || session->ticks % 20 == 0) {
        char milliseconds[G_ASCII_DTOSTR_BUF_SIZE];
        g_print("Monitoring: Sample=%lu GPU=%s Driver=%s Duration=%s ms Engines=%zu Temperature=%s Power=%s "
                "VRAM=%s\n",
                static_cast<unsigned long>(session->ticks), gpu.name, orvik_driver_name(gpu.driver),
                stdout_number(milliseconds, frame.milliseconds), sample.engine_count, orvik_state_name(sample.gpu_temperature.state),
                orvik_state_name(sample.power.state), orvik_state_name(sample.vram_used.state));
    }
}

void orvik_monitor_session_stop(orvik_monitor_session *session)
{
    session->stopped = 1;
    update_timer(session);
    const double average = session->ticks ? static_cast<double>(session->total_duration_us) /
                                                static_cast<double>(session->ticks) / 1000.0
                                          : 0.0;
    g_print("\n===== MONITORING SUMMARY =====\n");
    g_print("Samples: %lu\n", static_cast<unsigned long>(session->ticks));
    char milliseconds[G_ASCII_DTOSTR_BUF_SIZE];
    g_print("Average duration: %s ms\n", stdout_number(milliseconds, average));
    g_print("Maximum duration: %s ms\n",
            stdout_number(milliseconds, static_cast<double>(session->max_duration_us) / 1000.0));
    g_print("Monitoring cleanup: PASS\n");
}

void orvik_monitor_session_stop_helper(orvik_monitor_session *session)
{
    session->helper_has_sample = 0;
    orvik_monitor_init(&session->helper_sample);
    if (!session->helper || session->helper_stopping)
        return;
    session->helper_stopping = 1;
    set_status(session, _("Monitoring helper stopping"));
    orvik_helper_client_stop(session->helper);
}

bool orvik_monitor_session_close(orvik_monitor_session *session)
{
    if (session->closing)
        return false;
    session->closing = 1;
    session->helper_wanted = 0;
    session->helper_target = ORVIK_NO_GPU;
    orvik_monitor_session_stop(session);
    if (!session->helper)
        return false;
    orvik_monitor_session_stop_helper(session);
    return true;
}
