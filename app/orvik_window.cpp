// The main window and the GPU selection.
#include "orvik_window.h"

#include "orvik_control_client.h"
#include "orvik_gpu_names.h"
#include "orvik_health_watch.h"
#include "orvik_help.h"
#include "orvik_info_pages.h"
#include "orvik_monitor_auth.h"
#include "orvik_monitor_page.h"
#include "orvik_monitor_session.h"
#include "orvik_performance_page.h"
#include "orvik_processes_page.h"
#include "orvik_config.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char *KEY = "orvik-window";

GtkStringList *gpu_items(const orvik_gpu_list &gpus)
{
    GtkStringList *items = gtk_string_list_new(nullptr);
    for (size_t i = 0; i < gpus.count && i < ORVIK_MAX_GPUS; ++i) {
        const orvik_gpu &gpu = gpus.gpus[i];
        g_autofree char *item = g_strdup_printf("%s | %s | %s", gpu.name, orvik_driver_name(gpu.driver),
                                                gpu.pci_address);
        gtk_string_list_append(items, item);
    }
    if (gpus.count == 0)
        gtk_string_list_append(items, orvik_no_gpu_text());
    return items;
}

GtkWidget *build_gpu_selector(const orvik_gpu_list &gpus, guint first)
{
    GtkStringList *items = gpu_items(gpus);
    // The drop-down takes over the list. Its button shortens a long name in a
    // narrow window; the list shows the names whole.
    GtkWidget *selector = orvik_drop_down_new(G_LIST_MODEL(items));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), first);
    gtk_widget_set_sensitive(selector, gpus.count > 1);
    orvik_name_control(selector, _("GPU"));
    return selector;
}

// The window opens on a card of its own (beside the integrated GPU, the
// one a user of several GPUs bought and watches) that is at work, from
// one look at each card that wakes none of them.
orvik_first_gpu first_gpu(const orvik_gpu_list &gpus)
{
    orvik_gpu_activity activity[ORVIK_MAX_GPUS] = {};
    const size_t count = gpus.count < ORVIK_MAX_GPUS ? gpus.count : ORVIK_MAX_GPUS;
    for (size_t i = 0; count > 1 && i < count; ++i)
        orvik_gpu_activity_read(&gpus.gpus[i], &activity[i]);
    return orvik_first_gpu_choose(&gpus, activity);
}

// Why the window opened on this GPU, while it shows it.
const char *first_reason_text(orvik_first_reason reason)
{
    switch (reason) {
    case orvik_first_reason::at_work:
        return _("Opened on the card at work");
    case orvik_first_reason::none_at_work:
        return _("Opened on the first card: none is at work");
    case orvik_first_reason::all_asleep:
        return _("Opened on the first card: every card sleeps");
    case orvik_first_reason::only:
        break;
    }
    return nullptr;
}

// Tells every page about the selected GPU and writes the status line.
void update_gpu(orvik_window *window)
{
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(window->gpu_selector));
    if (position == ORVIK_NO_GPU || position >= window->gpu_list.count || position >= ORVIK_MAX_GPUS) {
        orvik_overview_page_set_gpu(window->overview_page, nullptr);
        orvik_hardware_page_set_gpu(window->hardware_page, nullptr);
        orvik_performance_page_set_gpu(window->performance_page, nullptr, nullptr);
        orvik_processes_page_set_gpu(window->processes_page, nullptr);
        gtk_label_set_text(GTK_LABEL(window->status_label), orvik_no_gpu_text());
        return;
    }

    const orvik_gpu &gpu = window->gpu_list.gpus[position];
    orvik_overview_page_set_gpu(window->overview_page, &gpu);
    orvik_performance_page_set_gpu(window->performance_page, gpu.name, gpu.pci_address);
    orvik_hardware_page_set_gpu(window->hardware_page, &gpu);
    orvik_processes_page_set_gpu(window->processes_page, &gpu);

    const size_t count = window->gpu_list.count;
    g_autofree char *detected = g_strdup_printf(
        g_dngettext(nullptr, "%zu GPU detected", "%zu GPUs detected", static_cast<unsigned long>(count)), count);
    g_autofree char *driver = g_strdup_printf(_("Driver: %s"), orvik_driver_name(gpu.driver));
    const char *why = !window->chosen && position == window->first.position
                          ? first_reason_text(window->first.reason)
                          : nullptr;
    g_autofree char *text = g_strdup_printf("%s | %s%s%s%s", detected, driver,
                                            window->gpu_list.truncated ? _(" | GPU list truncated") : "",
                                            why ? " | " : "", why ? why : "");
    gtk_label_set_text(GTK_LABEL(window->status_label), text);
}

void gpu_changed(GtkDropDown *selector, GParamSpec *, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    if (window->closing)
        return;
    const guint position = gtk_drop_down_get_selected(selector);
    g_debug("GPU selection changed to position %u", position);
    window->chosen = true;
    update_gpu(window);
    orvik_monitor_page_set_gpu(window->monitoring_page, position);
}

void page_changed(GtkStack *, GParamSpec *, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    if (window->closing)
        return;
    g_debug("Page shown: %s", gtk_stack_get_visible_child_name(GTK_STACK(window->stack)));
    orvik_monitor_page_set_shown(window->monitoring_page, orvik_page_visible(window->monitoring_page));
}

void show_help(GSimpleAction *, GVariant *, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    if (window->closing)
        return;
    orvik_help_show(GTK_WINDOW(window->window));
}

// The row of the page list that stands for the shown page.
GtkWidget *selected_row(GtkWidget *sidebar)
{
    for (GtkWidget *child = sidebar; child; child = gtk_widget_get_first_child(child))
        if (GTK_IS_LIST_BOX(child))
            return GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(child)));
    return nullptr;
}

bool focus_page_list(orvik_window *window)
{
    GtkWidget *row = selected_row(window->sidebar);
    return row && gtk_widget_grab_focus(row);
}

void focus_on_map(GtkWidget *widget, gpointer data)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(focus_on_map), data);
    focus_page_list(static_cast<orvik_window *>(data));
}

// Tab and Shift+Tab go round the header bar, the page list and the shown
// page in reading order. The page list is one stop: in it, Tab would
// otherwise walk its rows and show each page in turn; the arrow keys move
// within it.
gboolean tab_pressed(GtkEventControllerKey *, guint keyval, guint, GdkModifierType state, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab)
        return FALSE;
    if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))
        return FALSE;
    const bool backward = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK);
    const GtkDirectionType direction = backward ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
    GtkWidget *regions[] = {window->header, window->sidebar, window->stack};
    constexpr int count = G_N_ELEMENTS(regions);
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(window->window));
    int region = -1;
    for (int i = 0; i < count; ++i)
        if (focus && (focus == regions[i] || gtk_widget_is_ancestor(focus, regions[i])))
            region = i;
    // Focus in a popover or nowhere: GTK's own order.
    if (region < 0 || gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER))
        return FALSE;
    // A scrolled window answers TRUE for a page without a stop and leaves
    // the focus where it was: only a focus now inside the region counts.
    auto moved_into = [&](GtkWidget *target) {
        if (!gtk_widget_child_focus(target, direction))
            return false;
        GtkWidget *now = gtk_root_get_focus(GTK_ROOT(window->window));
        return now && now != focus && (now == target || gtk_widget_is_ancestor(now, target));
    };
    if (regions[region] != window->sidebar && moved_into(regions[region]))
        return TRUE;
    for (int step = 1; step <= count; ++step) {
        const int next = (region + (backward ? count - step : step)) % count;
        if (regions[next] == window->sidebar ? focus_page_list(window) : moved_into(regions[next]))
            return TRUE;
    }
    return TRUE;
}

// Ctrl+PageUp and Ctrl+PageDown: the page above or below in the page list.
void switch_page(GSimpleAction *action, GVariant *, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    const bool next = strcmp(g_action_get_name(G_ACTION(action)), "next-page") == 0;
    GtkWidget *shown = gtk_stack_get_visible_child(GTK_STACK(window->stack));
    GtkWidget *page = shown;
    do {
        page = next ? gtk_widget_get_next_sibling(page) : gtk_widget_get_prev_sibling(page);
    } while (page && !gtk_widget_get_visible(page));
    if (page)
        gtk_stack_set_visible_child(GTK_STACK(window->stack), page);
}

// Ctrl+Q closes the window as its close button does, with the same rules.
void quit(GSimpleAction *, GVariant *, gpointer data)
{
    gtk_window_close(GTK_WINDOW(static_cast<orvik_window *>(data)->window));
}

// The page list is SIDEBAR_WIDTH pixels wide where the window's content is
// at least NARROW_WINDOW pixels wide; in a narrower one no wider than its
// titles, so that the page keeps the room.
constexpr int SIDEBAR_WIDTH = 160;
constexpr int NARROW_WINDOW = 600;

// Children of the content box: the page list, its separator and the pages.
template <typename Each>
void content_lay_out(GtkWidget *box, int width, Each each)
{
    GtkWidget *sidebar = gtk_widget_get_first_child(box);
    GtkWidget *separator = gtk_widget_get_next_sibling(sidebar);
    GtkWidget *stack = gtk_widget_get_next_sibling(separator);
    int sidebar_minimum = 0, natural = 0, separator_width = 0, stack_minimum = 0;
    gtk_widget_measure(sidebar, GTK_ORIENTATION_HORIZONTAL, -1, &sidebar_minimum, &natural, nullptr, nullptr);
    gtk_widget_measure(separator, GTK_ORIENTATION_HORIZONTAL, -1, &separator_width, &natural, nullptr, nullptr);
    gtk_widget_measure(stack, GTK_ORIENTATION_HORIZONTAL, -1, &stack_minimum, &natural, nullptr, nullptr);
    const int wide = MAX(sidebar_minimum, SIDEBAR_WIDTH);
    const int sidebar_width = width >= NARROW_WINDOW ? wide : sidebar_minimum;
    each(sidebar, 0, sidebar_width);
    each(separator, sidebar_width, separator_width);
    each(stack, sidebar_width + separator_width, MAX(stack_minimum, width - sidebar_width - separator_width));
}

void content_measure(GtkWidget *box, GtkOrientation orientation, int for_size, int *minimum, int *natural,
                     int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    *minimum = *natural = 0;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        for (GtkWidget *child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
            int child_minimum = 0, child_natural = 0;
            gtk_widget_measure(child, orientation, -1, &child_minimum, &child_natural, nullptr, nullptr);
            *minimum += child_minimum;
            // The page list at its full width.
            *natural += child == gtk_widget_get_first_child(box) ? MAX(child_natural, SIDEBAR_WIDTH) : child_natural;
        }
        return;
    }
    auto heights = [&](GtkWidget *child, int, int w) {
        int child_minimum = 0, child_natural = 0;
        gtk_widget_measure(child, orientation, for_size < 0 ? -1 : w, &child_minimum, &child_natural, nullptr,
                           nullptr);
        *minimum = MAX(*minimum, child_minimum);
        *natural = MAX(*natural, child_natural);
    };
    if (for_size < 0) {
        for (GtkWidget *child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
            heights(child, 0, -1);
        return;
    }
    content_lay_out(box, for_size, heights);
}

GtkSizeRequestMode content_request_mode(GtkWidget *)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void content_allocate(GtkWidget *box, int width, int height, int)
{
    content_lay_out(box, width, [height](GtkWidget *child, int x, int w) {
        const GtkAllocation area = {x, 0, w, height};
        gtk_widget_size_allocate(child, &area, -1);
    });
}

// A page that scrolls up and down in its own window: a narrow window, where
// its lines wrap, grows no taller.
GtkWidget *scrolled(GtkWidget *page)
{
    GtkWidget *scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), page);
    // Not a stop of its own: a page without controls is passed over.
    gtk_widget_set_focusable(scroller, FALSE);
    return scroller;
}

// A card came or went (a uevent): the GPUs are detected again and the
// selection stays on its card where that is still there.
void redetect(orvik_window *window)
{
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(window->gpu_selector));
    char selected[sizeof window->gpu_list.gpus[0].pci_address] = "";
    if (position < window->gpu_list.count && position < ORVIK_MAX_GPUS)
        g_strlcpy(selected, window->gpu_list.gpus[position].pci_address, sizeof selected);
    if (orvik_gpu_detect(&window->gpu_list) < 0)
        window->gpu_list.count = 0;
    orvik_gpu_names_apply(&window->gpu_list);
    guint chosen = 0;
    for (size_t i = 0; i < window->gpu_list.count && i < ORVIK_MAX_GPUS; ++i)
        if (strcmp(window->gpu_list.gpus[i].pci_address, selected) == 0)
            chosen = static_cast<guint>(i);
    g_debug("Cards changed: %zu GPUs detected", window->gpu_list.count);
    // The cards the window opened among are no longer all there are.
    window->chosen = true;
    g_signal_handlers_block_by_func(window->gpu_selector, reinterpret_cast<gpointer>(gpu_changed), window);
    gtk_drop_down_set_model(GTK_DROP_DOWN(window->gpu_selector), G_LIST_MODEL(gpu_items(window->gpu_list)));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(window->gpu_selector), chosen);
    g_signal_handlers_unblock_by_func(window->gpu_selector, reinterpret_cast<gpointer>(gpu_changed), window);
    gtk_widget_set_sensitive(window->gpu_selector, window->gpu_list.count > 1);
    update_gpu(window);
    orvik_monitor_page_set_gpu(window->monitoring_page, chosen);
}

void health_changed(gpointer data, bool cards_changed)
{
    auto *window = static_cast<orvik_window *>(data);
    if (window->closing)
        return;
    if (cards_changed)
        redetect(window);
    else
        update_gpu(window);
}

void window_destroyed(GtkWidget *, gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    orvik_health_watch_free(window->health_watch);
    window->health_watch = nullptr;
}

// The close waited for the helper: the window goes now.
void helper_ended(gpointer data)
{
    auto *window = static_cast<orvik_window *>(data);
    window->helper_ended = 1;
    gtk_window_destroy(GTK_WINDOW(window->window));
}

}  // namespace

GtkWidget *orvik_window_new(GtkApplication *application)
{
    auto *window = g_new0(orvik_window, 1);
    const int detected = orvik_gpu_detect(&window->gpu_list);
    orvik_gpu_names_apply(&window->gpu_list);

    window->window = gtk_application_window_new(application);
    GtkWindow *gtk_window = GTK_WINDOW(window->window);
    orvik_page_state_attach(window->window, KEY, window, g_free);
    gtk_window_set_title(gtk_window, "Orvik");
    gtk_window_set_default_size(gtk_window, 1100, 720);
    orvik_style_sheet_install();

    GtkWidget *root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(gtk_window, root);

    GtkWidget *header = gtk_header_bar_new();
    window->header = header;
    GtkWidget *title = gtk_label_new("Orvik");
    gtk_widget_add_css_class(title, "title");
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title);
    gtk_window_set_titlebar(gtk_window, header);

    static const struct {
        const char *name;
        GCallback activate;
        const char *accels[3];
    } actions[] = {
        {"help", G_CALLBACK(show_help), {"F1", nullptr}},
        {"quit", G_CALLBACK(quit), {"<Control>q", nullptr}},
        {"previous-page", G_CALLBACK(switch_page), {"<Control>Page_Up", nullptr}},
        {"next-page", G_CALLBACK(switch_page), {"<Control>Page_Down", nullptr}},
    };
    for (const auto &entry : actions) {
        GSimpleAction *action = g_simple_action_new(entry.name, nullptr);
        g_signal_connect(action, "activate", entry.activate, window);
        g_action_map_add_action(G_ACTION_MAP(window->window), G_ACTION(action));
        g_object_unref(action);
        g_autofree char *detailed = g_strconcat("win.", entry.name, nullptr);
        gtk_application_set_accels_for_action(application, detailed, entry.accels);
    }
    GtkWidget *help_button = gtk_button_new_with_label(_("Help"));
    gtk_widget_set_tooltip_text(help_button, _("User guide (F1)"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(help_button), "win.help");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), help_button);

    window->first = first_gpu(window->gpu_list);
    window->gpu_selector = build_gpu_selector(window->gpu_list, window->first.position);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), window->gpu_selector);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(content,
                                  gtk_custom_layout_new(content_request_mode, content_measure, content_allocate));
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(root), content);
    window->stack = gtk_stack_new();
    GtkStack *stack = GTK_STACK(window->stack);
    gtk_widget_set_hexpand(window->stack, TRUE);
    gtk_widget_set_vexpand(window->stack, TRUE);
    gtk_stack_set_transition_type(stack, GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    GtkWidget *sidebar = gtk_stack_sidebar_new();
    window->sidebar = sidebar;
    gtk_stack_sidebar_set_stack(GTK_STACK_SIDEBAR(sidebar), stack);
    gtk_box_append(GTK_BOX(content), sidebar);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_box_append(GTK_BOX(content), window->stack);

    window->overview_page = orvik_overview_page_new();
    gtk_stack_add_titled(stack, scrolled(window->overview_page), "overview", _("Overview"));
    window->monitoring_page = orvik_monitor_page_new(&window->gpu_list);
    gtk_stack_add_titled(stack, window->monitoring_page, "monitoring", _("Monitoring"));
    window->processes_page = orvik_processes_page_new();
    gtk_stack_add_titled(stack, window->processes_page, "processes", _("Processes"));
    window->performance_page = orvik_performance_page_new();
    gtk_stack_add_titled(stack, window->performance_page, "performance", _("Performance"));
    window->hardware_page = orvik_hardware_page_new();
    gtk_stack_add_titled(stack, scrolled(window->hardware_page), "hardware", _("Hardware"));
    gtk_stack_add_titled(stack, scrolled(orvik_settings_page_new()), "settings", _("Settings"));
    gtk_stack_add_titled(stack, scrolled(orvik_about_page_new()), "about", _("About"));
    // Without an Intel GPU the overview says so and what the machine has;
    // the pages of a GPU's readings and controls would be empty and leave
    // the page list.
    if (window->gpu_list.count == 0)
        for (const char *name : {"monitoring", "processes", "performance", "hardware"}) {
            // The page and its widget: the page list follows the page's
            // own visibility, the stack the widget's.
            GtkWidget *page = gtk_stack_get_child_by_name(stack, name);
            gtk_stack_page_set_visible(gtk_stack_get_page(stack, page), FALSE);
            gtk_widget_set_visible(page, FALSE);
        }

    window->status_label = orvik_make_label(_("GPU detection"));
    gtk_label_set_selectable(GTK_LABEL(window->status_label), FALSE);
    gtk_widget_set_focusable(window->status_label, FALSE);
    gtk_widget_add_css_class(window->status_label, "orvik-status");
    gtk_box_append(GTK_BOX(root), window->status_label);

    g_signal_connect(window->gpu_selector, "notify::selected", G_CALLBACK(gpu_changed), window);
    window->health_watch = orvik_health_watch_new(G_APPLICATION(application), health_changed, window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(window_destroyed), window);
    orvik_overview_page_set_health_watch(window->overview_page, window->health_watch);
    orvik_health_watch_follow_throttling(window->health_watch, &window->gpu_list);
    update_gpu(window);
    // The monitoring page learns the selection without sampling: it is not
    // shown yet.
    orvik_monitor_page_set_gpu(window->monitoring_page,
                               gtk_drop_down_get_selected(GTK_DROP_DOWN(window->gpu_selector)));
    if (detected < 0)
        gtk_label_set_text(GTK_LABEL(window->status_label), _("GPU detection failed."));

    gtk_stack_set_visible_child_name(stack, "overview");
    // Start with the keyboard in the page list: on mapping, the window would
    // otherwise focus the first selectable label, the page title, and
    // select its text.
    g_signal_connect_after(window->window, "map", G_CALLBACK(focus_on_map), window);
    // Capture phase: the window sees Tab before the focused widget moves on.
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(tab_pressed), window);
    gtk_widget_add_controller(window->window, keys);

    g_signal_connect(window->stack, "notify::visible-child", G_CALLBACK(page_changed), window);
    g_signal_connect(window->window, "close-request", G_CALLBACK(orvik_window_close_request), nullptr);

    gtk_window_present(gtk_window);
    g_print("Orvik gestartet\n");
    g_print("Erkannte GPUs: %zu\n", window->gpu_list.count);
    return window->window;
}

orvik_window *orvik_window_of(GtkWidget *window)
{
    return static_cast<orvik_window *>(orvik_page_state(window, KEY));
}

gboolean orvik_window_close_request(GtkWindow *gtk_window, gpointer)
{
    orvik_window *window = orvik_window_of(GTK_WIDGET(gtk_window));
    if (!window)
        return FALSE;
    // A close already under way ends when the helper has stopped.
    if (window->closing)
        return TRUE;

    if (orvik_client_is_busy() || orvik_performance_page_is_busy(window->performance_page)) {
        orvik_show_alert(gtk_window, _("Control request running"),
                         _("Please wait until the running control request has finished. An open password prompt can "
                           "be cancelled. Then you can close Orvik."));
        g_print("Close blocked: control request active\n");
        return TRUE;
    }

    window->closing = 1;
    if (!orvik_monitor_page_close(window->monitoring_page, helper_ended, window))
        return FALSE;

    // The window goes when the helper client reports the end of the process.
    gtk_widget_set_sensitive(window->window, FALSE);
    return TRUE;
}

void orvik_window_shutdown(GtkWidget *widget)
{
    orvik_window *window = orvik_window_of(widget);
    if (!window)
        return;
    // Held while waiting: the window's record outlives its destruction by
    // the helper's end.
    g_object_ref(widget);
    window->closing = 1;
    const bool waiting = orvik_monitor_page_close(window->monitoring_page, helper_ended, window);
    // Asynchronous work still reports through the default main context: the
    // pending polkit check and the helper client end there.
    while (orvik_monitor_auth_pending_checks() > 0)
        g_main_context_iteration(nullptr, TRUE);
    while (waiting && !window->helper_ended)
        g_main_context_iteration(nullptr, TRUE);
    g_object_unref(widget);
}
