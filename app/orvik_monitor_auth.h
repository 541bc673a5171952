// The hardware-monitoring button: switching on asks polkit through pkcheck
// whether this process may use hardware monitoring (the agent may ask for a
// password); the button then reports the answer to its owner.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

typedef void (*orvik_monitor_auth_changed)(bool authorized, gpointer user_data);
// pkcheck did not grant: its exit status (-1 when it did not exit) and what
// it wrote on standard error (also passed on to ours).
typedef void (*orvik_monitor_auth_refused)(int exit_status, const char *errors, gpointer user_data);

// The button's state, owned by the button.
struct orvik_monitor_auth {
    GtkWidget *button;
    // The running pkcheck (its completion holds the reference), or null.
    GSubprocess *process;
    int32_t pending;
    int32_t authorized;
    // Set once the window closes: a click does nothing and a late answer
    // changes nothing.
    int32_t closing;
    orvik_monitor_auth_changed changed;
    gpointer user_data;
    orvik_monitor_auth_refused refused;
    gpointer refused_data;
};

// A new button; `changed` hears every switch on or off.
GtkWidget *orvik_monitor_auth_new(orvik_monitor_auth_changed changed, gpointer user_data);
orvik_monitor_auth *orvik_monitor_auth_of(GtkWidget *button);
// `refused` hears why a switch on was not granted.
void orvik_monitor_auth_on_refused(GtkWidget *button, orvik_monitor_auth_refused refused, gpointer user_data);
// Hardware monitoring ended without the user: the button offers to switch
// it on again (no polkit call) and tells its owner.
void orvik_monitor_auth_switch_off(GtkWidget *button);
// For a closing window: kills a running pkcheck and ignores its answer.
void orvik_monitor_auth_close(GtkWidget *button);
// pkcheck runs not yet reaped, also those of buttons that are gone: the
// program waits for them before it ends.
unsigned orvik_monitor_auth_pending_checks(void);
