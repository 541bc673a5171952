// The hardware-monitoring button: switching on starts monitoring, whose
// helper is authorised for itself (the session's authorised start asks
// polkit, the agent perhaps for a password): that is the one question. The
// button waits for the answer while it is asked, then shows it.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

typedef void (*orvik_monitor_auth_changed)(bool authorized, gpointer user_data);

// The button's state, owned by the button.
struct orvik_monitor_auth {
    GtkWidget *button;
    // polkit is being asked about the helper: insensitive, label unchanged.
    int32_t pending;
    // Switched on (granted, or waiting for the page to start the helper).
    int32_t authorized;
    // Set once the window closes: a click does nothing and a late answer
    // changes nothing.
    int32_t closing;
    orvik_monitor_auth_changed changed;
    gpointer user_data;
};

// A new button; `changed` hears every switch on or off.
GtkWidget *orvik_monitor_auth_new(orvik_monitor_auth_changed changed, gpointer user_data);
orvik_monitor_auth *orvik_monitor_auth_of(GtkWidget *button);
// The helper's authorised start asks polkit (asking true) or has its answer
// (asking false): granted shows monitoring on; a refusal is reported
// through orvik_monitor_auth_switch_off.
void orvik_monitor_auth_answer(GtkWidget *button, bool asking, bool granted);
// Hardware monitoring ended without the user, or was not granted: the
// button offers to switch it on again and tells its owner.
void orvik_monitor_auth_switch_off(GtkWidget *button);
// For a closing window: a late answer changes nothing.
void orvik_monitor_auth_close(GtkWidget *button);
// pkcheck runs not yet reaped, also those of helpers that are gone: the
// program waits for them before it ends.
unsigned orvik_monitor_auth_pending_checks(void);
