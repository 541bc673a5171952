/*
 * Drives the program's main window from a test and reads back what it shows. Window::SetUp diverts
 * g_print into a buffer, open() activates the simulated tree and then the shared application, and
 * TearDown destroys the windows and resets the system root. In between, tests pump the default
 * main context through iterate, wait_until or settle, because GTK's events, timers and frames are
 * handled there. The record getters start from the current main toplevel on each call, so no
 * pointer to an earlier test's window is kept.
 */
#include "gui.h"

#include "toplevel.h"

#include <cstdio>

namespace gui {

namespace {

// A print handler replaces GLib's own output, so the line is echoed here to keep it in the test
// log.
void capture(const char *line)
{
    printed() += line;
    fputs(line, stdout);
}

int wanted_width, wanted_height;
gulong size_hook;

// An emission hook sees every widget that is realized, hence the filter for windows with a window
// record; values[0] is the emitting widget.
gboolean size_new_window(GSignalInvocationHint *, guint, const GValue *values, gpointer)
{
    auto *widget = static_cast<GtkWidget *>(g_value_get_object(&values[0]));
    if (wanted_width > 0 && GTK_IS_WINDOW(widget) && orvik_window_of(widget))
        gtk_window_set_default_size(GTK_WINDOW(widget), wanted_width, wanted_height);
    // TRUE keeps the hook installed; FALSE would remove it after the first realized widget.
    return TRUE;
}

}  // namespace

std::string &printed()
{
    static std::string text;
    return text;
}

void size_new_windows(int width, int height)
{
    wanted_width = width;
    wanted_height = height;
    // The hook is installed once and reads the wanted size at each realize, so later calls just
    // change the numbers, and 0 turns it idle.
    if (size_hook != 0 || width <= 0)
        return;
    // The widget class must exist before its signal can be looked up.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    size_hook =
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, size_new_window, nullptr, nullptr);
}

void iterate()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool wait_until(const std::function<bool()> &done, double seconds)
{
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done()) {
        // The condition is tested before the deadline, so a state that already holds succeeds even
        // with a wait of 0 seconds.
        if (g_get_monotonic_time() > end)
            return false;
        // Sleeps 2 ms only when nothing was dispatched, which avoids a busy loop without delaying
        // pending events.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

bool settle(int frames, GtkWidget *widget)
{
    GtkWidget *window = widget ? GTK_WIDGET(gtk_widget_get_root(widget)) : main_window();
    if (!window || !wait_until([&] { return gtk_widget_get_frame_clock(window) != nullptr; }))
        return false;
    GdkFrameClock *clock = gtk_widget_get_frame_clock(window);
    int painted = 0;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock *, int *count) {
        ++*count;
    }), &painted);
    bool done = true;
    // Frames are requested one at a time, since requests made before a paint merge into one. With
    // frames = 2 it asks, waits for painted to reach 1, asks again and waits for 2.
    for (int wanted = 1; done && wanted <= frames; ++wanted) {
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
        done = wait_until([&] { return painted >= wanted; });
    }
    // The handler writes to the local counter, so it must be gone before this function returns.
    g_signal_handler_disconnect(clock, handler);
    iterate();
    return done;
}

void let_time_pass(double seconds)
{
    wait_until([] { return false; }, seconds);
}

std::vector<GtkWidget *> find(GtkWidget *root, const std::function<bool(GtkWidget *)> &match)
{
    std::vector<GtkWidget *> found;
    // A std::function rather than auto, because the lambda has to call itself by name.
    std::function<void(GtkWidget *)> walk = [&](GtkWidget *widget) {
        if (match(widget))
            found.push_back(widget);
        for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(root);
    return found;
}

GtkWidget *find_label(GtkWidget *root, const char *wanted)
{
    auto labels = find(root, [&](GtkWidget *widget) {
        // The type test must come first: text() treats whatever is not an inscription as a label.
        return (GTK_IS_LABEL(widget) || GTK_IS_INSCRIPTION(widget)) && text(widget) == wanted;
    });
    return labels.empty() ? nullptr : labels.front();
}

std::string text(GtkWidget *label)
{
    // Live values are inscriptions; the rest labels.
    if (GTK_IS_INSCRIPTION(label)) {
        const char *shown = gtk_inscription_get_text(GTK_INSCRIPTION(label));
        return shown ? shown : "";
    }
    return gtk_label_get_text(GTK_LABEL(label));
}

guint selector_items(GtkWidget *drop_down)
{
    return g_list_model_get_n_items(gtk_drop_down_get_model(GTK_DROP_DOWN(drop_down)));
}

std::string selector_item(GtkWidget *drop_down, guint position)
{
    GListModel *model = gtk_drop_down_get_model(GTK_DROP_DOWN(drop_down));
    // The position must be below selector_items(): past the end GTK returns null, from which no
    // std::string can be built.
    return gtk_string_list_get_string(GTK_STRING_LIST(model), position);
}

int toplevels(const char *prefix)
{
    GListModel *windows = gtk_window_get_toplevels();
    int count = 0;
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        // g_list_model_get_item returns a new reference, which is released at the end of each
        // round.
        GtkWindow *window = GTK_WINDOW(g_list_model_get_item(windows, i));
        const char *title = gtk_window_get_title(window);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && title && g_str_has_prefix(title, prefix))
            ++count;
        g_object_unref(window);
    }
    return count;
}

GtkWidget *main_window()
{
    return orvik_main_toplevel();
}

orvik_window *win()
{
    return orvik_window_of(main_window());
}

orvik_overview_page *overview()
{
    return orvik_overview_page_of(win()->overview_page);
}

orvik_hardware_page *hardware()
{
    return orvik_hardware_page_of(win()->hardware_page);
}

orvik_monitor_page *monitoring()
{
    return orvik_monitor_page_of(win()->monitoring_page);
}

orvik_monitor_session *session()
{
    return monitoring()->session;
}

orvik_monitor_auth *auth()
{
    return orvik_monitor_auth_of(monitoring()->monitoring_button);
}

GtkWidget *help_window()
{
    orvik_help *help = orvik_help_of(main_window());
    return help ? help->window : nullptr;
}

void Window::SetUp()
{
    g_set_print_handler(capture);
    printed().clear();
}

// One application for the whole test process: GTK exports every
// registered application on the session bus, and a finished one can linger
// until the process ends. Each test builds a new window in it.
GtkApplication *Window::shared_application()
{
    static GtkApplication *application;
    if (!application) {
        application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(orvik_app_activate), nullptr);
        GError *error = nullptr;
        if (!g_application_register(G_APPLICATION(application), nullptr, &error))
            g_error("cannot register the test application: %s", error->message);
    }
    return application;
}

void Window::open()
{
    // The tree comes first, so that the window is built over the simulated machine.
    tree.activate();
    application = shared_application();
    g_application_activate(G_APPLICATION(application));
    // A failed ASSERT leaves only open(), not the calling test.
    ASSERT_NE(main_window(), nullptr);
    iterate();
}

void Window::TearDown()
{
    // The help window is found through the main window, so it has to go first.
    if (GtkWidget *help = help_window())
        gtk_window_destroy(GTK_WINDOW(help));
    if (application && main_window()) {
        if (session()->timer_id)
            orvik_monitor_session_stop(session());
        gtk_window_destroy(GTK_WINDOW(main_window()));
    }
    // Lets work left over from the destruction run before the root changes back.
    iterate();
    orvik_sys_set_root("");
    g_set_print_handler(nullptr);
}

}  // namespace gui
