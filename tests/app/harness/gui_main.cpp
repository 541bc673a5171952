// Test main for the GUI tests: GTK on the display of the test run (Xvfb in
// the test command). They keep root: the X server and the session bus of
// the run belong to the user who started it.
#include "orvik_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The catalogues of this build; the locale comes from the test's environment.
    orvik_i18n_init(ORVIK_TEST_LOCALEDIR);
    if (!gtk_init_check()) {
        fprintf(stderr, "No display: the GUI tests run under an X server (xvfb-run).\n");
        return 77;
    }
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return RUN_ALL_TESTS();
}
