// Helpers for the GUI tests: the real window built by the real `activate`
// in a GtkApplication of the test process, read back through GTK.
#pragma once

#include "orvik_app.h"
#include "orvik_sys.h"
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

// Widgets below `root` (depth first, root included) that satisfy `match`.
std::vector<GtkWidget *> find(GtkWidget *root, const std::function<bool(GtkWidget *)> &match);
// The first label below `root` whose text is `text`, or null.
GtkWidget *find_label(GtkWidget *root, const char *text);
std::string text(GtkWidget *label);
std::string selector_item(GtkWidget *drop_down, guint position);
guint selector_items(GtkWidget *drop_down);
// Top-level windows whose title begins with `prefix`.
int toplevels(const char *prefix);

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
