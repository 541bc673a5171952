// The window's watch on the kernel's DRM uevents (core/orvik_uevent.h):
// which cards are wedged and with what recovery, and when a card came or
// went, without polling. It also sends the desktop notifications of a card
// that became unwell, each at most once per episode: wedged (until the
// card comes anew), in survivability mode (until it is no longer).
#pragma once

#include "orvik_monitor.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

struct orvik_health_watch;

// What changed: cards_changed when a card came or went (the window
// detects again), else a card's wedged state.
typedef void (*orvik_health_watch_changed)(gpointer data, bool cards_changed);

// Watches through orvik_uevent_monitor_open on the default main context;
// without a monitor it watches nothing and says so in the debug log.
// application sends the notifications (may be null: none).
orvik_health_watch *orvik_health_watch_new(GApplication *application, orvik_health_watch_changed changed,
                                           gpointer data);
void orvik_health_watch_free(orvik_health_watch *watch);

// The recovery a wedged card asked for ("rebind", "bus-reset,rebind",
// "vendor-specific", "unknown"), or null while the card is not wedged.
const char *orvik_health_watch_wedged(const orvik_health_watch *watch, const char *pci_address);

// Sends the survivability notification for a device unless this episode
// already had one; a device no longer in survivability ends its episode.
void orvik_health_watch_survivability(orvik_health_watch *watch, const char *pci_address, bool in_mode);

// How long a card must stay thermally throttled before the notification.
inline constexpr uint64_t ORVIK_THROTTLE_NOTIFY_NS = 60ULL * 1000000000ULL;
// How often the watch looks at the throttle reasons while the window is
// open (every GT's throttle files; a sleeping card is not looked at).
inline constexpr guint ORVIK_THROTTLE_CHECK_SECONDS = 10;

// Starts looking at the throttle reasons of gpus (the window's list, which
// outlives the watch) every ORVIK_THROTTLE_CHECK_SECONDS.
void orvik_health_watch_follow_throttling(orvik_health_watch *watch, const orvik_gpu_list *gpus);
// One look now (the timer's; tests call it with the seam's clock moved):
// a card whose GT has had the thermal reason active for
// ORVIK_THROTTLE_NOTIFY_NS notifies once for that episode, which ends when
// no GT of it is thermally throttled any more.
void orvik_health_watch_check_throttling(orvik_health_watch *watch);

// Notifications sent so far (tests count them).
size_t orvik_health_watch_notifications(const orvik_health_watch *watch);
