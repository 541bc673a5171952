// Helpers for the GUI tests: the real window built by the real `activate`
// in a GtkApplication of the test process, read back through GTK.
#pragma once

#include "orvik_app.h"
#include "orvik_help.h"
#include "orvik_info_pages.h"
#include "orvik_monitor_auth.h"
#include "orvik_monitor_page.h"
#include "orvik_monitor_session.h"
#include "orvik_sys.h"
#include "orvik_widgets.h"
#include "orvik_window.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gui {

// Everything the program wrote with g_print since the last clear.
std::string &printed();

// Runs the main context until nothing is pending.
void iterate();
// Runs the main context until `done` holds or about `seconds` passed.
bool wait_until(const std::function<bool()> &done, double seconds = 5.0);
// Runs the main context until the window of `widget` (the main window when
// null) has drawn `frames` more frames: what was changed before the call is
// then laid out and painted (a resize that a layout queues is taken up by
// the next frame). False when no frame came within 5 s.
bool settle(int frames = 2, GtkWidget *widget = nullptr);
// Runs the main context for `seconds`: only for a check that something
// does not happen in that time (a timer that must not fire).
void let_time_pass(double seconds);

// Widgets below `root` (depth first, root included) that satisfy `match`.
std::vector<GtkWidget *> find(GtkWidget *root, const std::function<bool(GtkWidget *)> &match);
// The first label below `root` whose text is `text`, or null.
GtkWidget *find_label(GtkWidget *root, const char *text);
// The text a label or inscription shows (without markup).
std::string text(GtkWidget *label);
std::string selector_item(GtkWidget *drop_down, guint position);
guint selector_items(GtkWidget *drop_down);
// Main windows built from now on get this default size (0 × 0: the
// program's own), set when they are realized, before their first size.
void size_new_windows(int width, int height);
// Top-level windows whose title begins with `prefix`.
int toplevels(const char *prefix);

// The program's main window (the toplevel that carries a window record),
// or null; and the records of it and of its pages. Each of these but
// main_window() expects the window to be there.
GtkWidget *main_window();
orvik_window *win();
orvik_overview_page *overview();
orvik_hardware_page *hardware();
orvik_monitor_page *monitoring();
orvik_monitor_session *session();
orvik_monitor_auth *auth();
// The open help window of the main window, or null.
GtkWidget *help_window();

// A simulated machine (empty until the test adds GPUs) and the window over
// it. `open()` activates the tree and emits "activate" on the test
// application; TearDown destroys the window and leaves the real kernel root.
class Window : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void open();
    static GtkApplication *shared_application();

    sim::Tree tree;
    GtkApplication *application = nullptr;
};

}  // namespace gui
