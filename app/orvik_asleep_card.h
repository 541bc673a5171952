// The card a page shows while its GPU is runtime suspended: how long it
// has slept, that what only the card itself can tell is read once it is
// awake, and "Wake and measure". Almost every file below a sleeping card
// resumes it (docs/runtime-pm.md), so a page that reads a GPU once when it
// is chosen asks here first and reads only what does not wake it; the card
// then looks at power/* (which never wakes it) every few seconds and calls
// the page back once the card is awake, or at once when the user asks.
#pragma once

#include "orvik_monitor.h"
#include "orvik_runtime_pm.h"

#include <gtk/gtk.h>

#include <cstddef>

// How often a sleeping card's power/runtime_status is looked at.
inline constexpr guint ORVIK_ASLEEP_CHECK_SECONDS = 2;

// What the page does to read its GPU in full: it calls
// orvik_asleep_card_set_gpu again, which then answers false.
typedef void (*orvik_asleep_card_read)(gpointer data, const orvik_gpu *gpu);

// The card, hidden; read and data (the page's, which owns the card) are
// called from the main loop.
GtkWidget *orvik_asleep_card_new(orvik_asleep_card_read read, gpointer data);

// Looks at gpu's runtime PM. While it sleeps (and the user did not ask to
// wake this GPU), shows the card, watches for the card to wake and answers
// true: the page reads only what does not wake it. Otherwise hides the
// card and answers false. A GPU other than the last one forgets the
// request. gpu may be null (no GPU: false).
bool orvik_asleep_card_set_gpu(GtkWidget *card, const orvik_gpu *gpu);

// The button, for tests and the keyboard.
GtkWidget *orvik_asleep_card_wake_button(GtkWidget *card);
// The title line ("Asleep: runtime suspended for 3 min").
GtkWidget *orvik_asleep_card_title(GtkWidget *card);

// The title of a sleeping card: for asleep_seconds when they are known
// (not negative), else the kernel's total of suspended time, else none.
void orvik_asleep_title(double asleep_seconds, const orvik_runtime_pm *pm, char *text, size_t size);
