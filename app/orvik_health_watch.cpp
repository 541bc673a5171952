#include "orvik_health_watch.h"

#include "orvik_runtime_pm.h"
#include "orvik_sys.h"
#include "orvik_uevent.h"

#include <glib-unix.h>
#include <glib/gi18n.h>

#include <cstring>

namespace {

constexpr size_t MAX_CARDS = 16;

struct card_state {
    char pci_address[32];
    char recovery[64];  // empty: not wedged
    bool survivability;
    // Thermal throttling: since when (seam clock), and whether this
    // episode has notified.
    bool throttled;
    uint64_t throttled_since;
    bool throttle_notified;
};

uint64_t seam_ns()
{
    timespec now{};
    orvik_sys.clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

struct orvik_health_watch {
    GApplication *application;
    orvik_health_watch_changed changed;
    gpointer data;
    orvik_uevent_monitor *monitor;
    guint source;
    card_state cards[MAX_CARDS];
    size_t card_count;
    size_t notifications;
    const orvik_gpu_list *gpus;
    guint throttle_source;
    orvik_sample *sample;  // the throttle look's, kept: it is large
    orvik_gt_history *history;
};

namespace {

card_state *state_of(orvik_health_watch *watch, const char *pci_address, bool create)
{
    for (size_t i = 0; i < watch->card_count; ++i)
        if (strcmp(watch->cards[i].pci_address, pci_address) == 0)
            return &watch->cards[i];
    if (!create || watch->card_count == MAX_CARDS)
        return nullptr;
    card_state &state = watch->cards[watch->card_count++];
    state = card_state{};
    g_strlcpy(state.pci_address, pci_address, sizeof state.pci_address);
    return &state;
}

void notify(orvik_health_watch *watch, const char *id, const char *title, const char *body)
{
    ++watch->notifications;
    // GIO's notification backends name the sender by its application id:
    // an application without one (tests) or not registered sends nothing.
    if (!watch->application || !g_application_get_application_id(watch->application) ||
        !g_application_get_is_registered(watch->application))
        return;
    g_autoptr(GNotification) notification = g_notification_new(title);
    g_notification_set_body(notification, body);
    g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_HIGH);
    g_application_send_notification(watch->application, id, notification);
}

gboolean readable(gint, GIOCondition, gpointer data)
{
    auto *watch = static_cast<orvik_health_watch *>(data);
    orvik_uevent event;
    bool cards_changed = false, wedged_changed = false;
    while (orvik_uevent_monitor_receive(watch->monitor, &event)) {
        if (orvik_uevent_card_hotplug(&event)) {
            cards_changed = true;
            // A card that comes anew (a rebind, a reset) starts healthy.
            card_state *state = event.pci_address[0] ? state_of(watch, event.pci_address, false) : nullptr;
            if (state && strcmp(event.action, "add") == 0)
                state->recovery[0] = '\0';
            continue;
        }
        if (!event.wedged[0] || !event.pci_address[0])
            continue;
        card_state *state = state_of(watch, event.pci_address, true);
        if (!state)
            continue;
        // WEDGED=none: the driver reset the card and it works again.
        const bool wedged = strcmp(event.wedged, "none") != 0;
        const bool was = state->recovery[0] != '\0';
        g_strlcpy(state->recovery, wedged ? event.wedged : "", sizeof state->recovery);
        wedged_changed = true;
        if (wedged && !was) {
            g_autofree char *id = g_strdup_printf("wedged-%s", event.pci_address);
            g_autofree char *body =
                g_strdup_printf(_("The graphics card %s stopped working (wedged). The kernel asks for this recovery: "
                                  "%s."),
                                event.pci_address, event.wedged);
            notify(watch, id, _("Graphics card wedged"), body);
        }
    }
    if ((cards_changed || wedged_changed) && watch->changed)
        watch->changed(watch->data, cards_changed);
    return G_SOURCE_CONTINUE;
}

}  // namespace

orvik_health_watch *orvik_health_watch_new(GApplication *application, orvik_health_watch_changed changed,
                                           gpointer data)
{
    auto *watch = g_new0(orvik_health_watch, 1);
    watch->application = application;
    watch->changed = changed;
    watch->data = data;
    watch->monitor = orvik_uevent_monitor_open();
    const int fd = orvik_uevent_monitor_fd(watch->monitor);
    if (fd >= 0)
        watch->source = g_unix_fd_add(fd, G_IO_IN, readable, watch);
    else
        g_debug("No DRM uevent monitor: wedged cards and hotplug are not watched");
    return watch;
}

void orvik_health_watch_free(orvik_health_watch *watch)
{
    if (!watch)
        return;
    if (watch->source)
        g_source_remove(watch->source);
    if (watch->throttle_source)
        g_source_remove(watch->throttle_source);
    g_free(watch->sample);
    g_free(watch->history);
    orvik_uevent_monitor_free(watch->monitor);
    g_free(watch);
}

const char *orvik_health_watch_wedged(const orvik_health_watch *watch, const char *pci_address)
{
    if (!watch || !pci_address)
        return nullptr;
    for (size_t i = 0; i < watch->card_count; ++i)
        if (strcmp(watch->cards[i].pci_address, pci_address) == 0)
            return watch->cards[i].recovery[0] ? watch->cards[i].recovery : nullptr;
    return nullptr;
}

void orvik_health_watch_survivability(orvik_health_watch *watch, const char *pci_address, bool in_mode)
{
    if (!watch || !pci_address)
        return;
    card_state *state = state_of(watch, pci_address, in_mode);
    if (!state)
        return;
    if (in_mode && !state->survivability) {
        g_autofree char *id = g_strdup_printf("survivability-%s", pci_address);
        g_autofree char *body =
            g_strdup_printf(_("The graphics card %s is in survivability mode: its firmware needs a flash. The "
                              "overview says what to do."),
                            pci_address);
        notify(watch, id, _("Graphics card needs a firmware flash"), body);
    }
    state->survivability = in_mode;
}

namespace {

gboolean throttle_tick(gpointer data)
{
    orvik_health_watch_check_throttling(static_cast<orvik_health_watch *>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

void orvik_health_watch_follow_throttling(orvik_health_watch *watch, const orvik_gpu_list *gpus)
{
    if (!watch)
        return;
    watch->gpus = gpus;
    if (!watch->throttle_source)
        watch->throttle_source = g_timeout_add_seconds(ORVIK_THROTTLE_CHECK_SECONDS, throttle_tick, watch);
}

void orvik_health_watch_check_throttling(orvik_health_watch *watch)
{
    if (!watch || !watch->gpus)
        return;
    if (!watch->sample) {
        watch->sample = g_new0(orvik_sample, 1);
        watch->history = g_new0(orvik_gt_history, 1);
        orvik_gt_history_init(watch->history);
    }
    const uint64_t now = seam_ns();
    for (size_t g = 0; g < watch->gpus->count && g < ORVIK_MAX_GPUS; ++g) {
        const orvik_gpu &gpu = watch->gpus->gpus[g];
        // The GT files resume a sleeping card; a sleeping card runs cool.
        if (orvik_gpu_asleep(&gpu))
            continue;
        orvik_monitor_init(watch->sample);
        orvik_read_gts(watch->history, &gpu, watch->sample);
        bool thermal = false;
        for (size_t i = 0; i < watch->sample->gt_count && i < ORVIK_MAX_GTS; ++i) {
            const orvik_throttle_reasons &reasons = watch->sample->gts[i].throttle_reasons;
            thermal = thermal || (reasons.state == ORVIK_STATE_VALID &&
                                  (reasons.active & (1u << ORVIK_THROTTLE_THERMAL)) != 0);
        }
        card_state *state = state_of(watch, gpu.pci_address, thermal);
        if (!state)
            continue;
        if (!thermal) {
            state->throttled = state->throttle_notified = false;
            continue;
        }
        if (!state->throttled) {
            state->throttled = true;
            state->throttled_since = now;
        }
        if (!state->throttle_notified && now - state->throttled_since >= ORVIK_THROTTLE_NOTIFY_NS) {
            state->throttle_notified = true;
            g_autofree char *id = g_strdup_printf("throttled-%s", gpu.pci_address);
            g_autofree char *body = g_strdup_printf(
                _("%s has been slowed down by its temperature for more than a minute. Check the card's cooling: "
                  "its fans, the air flow in the case, dust."),
                gpu.name);
            notify(watch, id, _("Graphics card thermally throttled"), body);
        }
    }
}

size_t orvik_health_watch_notifications(const orvik_health_watch *watch)
{
    return watch ? watch->notifications : 0;
}
