// The application shell: command line, the main window with its pages, the
// GPU selector and status line, and the orderly shutdown.
#include "orvik_app.h"

#include "orvik_config.h"
#include "orvik_gpu_names.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

orvik_app app;

const char orvik_style_sheet[] =
    ".page-title { font-size: 26px; font-weight: bold;}"
    ".gpu-title { font-size: 23px; font-weight: bold;}"
    ".orvik-card { background-color: alpha(currentColor, 0.045); border: 1px solid alpha(currentColor, 0.12); "
    "border-radius: 12px; padding: 18px;}"
    ".card-title { font-size: 16px; font-weight: bold; margin-bottom: 8px;}"
    ".data-value { font-weight: 500;}"
    ".orvik-status { padding: 10px 16px; border-top: 1px solid alpha(currentColor, 0.15);}";

namespace {

constexpr const char *NOT_AVAILABLE = "Nicht verfügbar";

// The provider stays installed on the display for the whole process, so a
// window built again (tests build many) does not stack copies of it.
void install_style_sheet()
{
    static GtkCssProvider *provider;
    GdkDisplay *display = gdk_display_get_default();
    if (provider || !display)
        return;
    provider = gtk_css_provider_new();
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, orvik_style_sheet);
#else
    gtk_css_provider_load_from_data(provider, orvik_style_sheet, -1);
#endif
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_text(GtkWidget *label, const char *text)
{
    gtk_label_set_text(GTK_LABEL(label), text && *text ? text : NOT_AVAILABLE);
}

GtkWidget *build_overview_page()
{
    GtkWidget *page = make_page("Übersicht");

    app.gpu_title = make_label("Intel Graphics");
    gtk_widget_add_css_class(app.gpu_title, "gpu-title");
    gtk_box_append(GTK_BOX(page), app.gpu_title);

    GtkWidget *driver = make_card("Treiber");
    app.driver_label = add_information(driver, "Aktiver Treiber");
    app.backend_label = add_information(driver, "Monitoring-Backend");
    gtk_box_append(GTK_BOX(page), driver);

    GtkWidget *nodes = make_card("Gerätezuordnung");
    app.pci_label = add_information(nodes, "PCI-Adresse");
    app.card_label = add_information(nodes, "DRM-Gerät");
    app.render_label = add_information(nodes, "Render-Gerät");
    gtk_box_append(GTK_BOX(page), nodes);

    GtkWidget *support = make_card("Treiber-Unterstützung");
    gtk_box_append(GTK_BOX(support), make_label("i915 – Backend vorhanden"));
    gtk_box_append(GTK_BOX(support), make_label("xe – Backend vorhanden"));
    gtk_box_append(GTK_BOX(support),
                   make_label("Automatische Treibererkennung. Keine automatische Treiberumschaltung."));
    gtk_box_append(GTK_BOX(page), support);
    return page;
}

GtkWidget *build_hardware_page()
{
    GtkWidget *page = make_page("Hardware");
    GtkWidget *device = make_card("Geräteinformationen");
    app.device_id_label = add_information(device, "PCI-Geräte-ID");
    app.sysfs_label = add_information(device, "Sysfs-Pfad");
    gtk_box_append(GTK_BOX(page), device);
    return page;
}

GtkWidget *build_settings_page()
{
    GtkWidget *page = make_page("Einstellungen");
    GtkWidget *card = make_card("In Entwicklung");
    gtk_box_append(GTK_BOX(card), make_label("Sprache, Aktualisierungsintervall und weitere Programmeinstellungen "
                                             "werden später integriert."));
    gtk_box_append(GTK_BOX(page), card);
    return page;
}

GtkWidget *build_about_page()
{
    GtkWidget *page = make_page("Informationen");

    GtkWidget *program = make_card("Orvik");
    gtk_label_set_text(GTK_LABEL(add_information(program, "Version")), ORVIK_VERSION);
    gtk_label_set_text(GTK_LABEL(add_information(program, "Entwickler")), "Orvik-Team");
    gtk_label_set_text(GTK_LABEL(add_information(program, "Technik")), "GTK 4 | libdrm | Cairo | GIO");
    gtk_box_append(GTK_BOX(page), program);

    GtkWidget *homepage = make_card("Homepage und Downloads");
    GtkWidget *link = gtk_link_button_new_with_label(ORVIK_HOMEPAGE, ORVIK_HOMEPAGE);
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(homepage), link);
    gtk_box_append(GTK_BOX(homepage), make_label("Eigenständiges Linux-Projekt zur Überwachung unterstützter "
                                                 "Intel-GPUs.\nKein offizielles Intel-Produkt."));
    gtk_box_append(GTK_BOX(page), homepage);
    return page;
}

GtkWidget *build_gpu_selector()
{
    GtkStringList *items = gtk_string_list_new(nullptr);
    for (size_t i = 0; i < app.gpu_list.count && i < ORVIK_MAX_GPUS; ++i) {
        const orvik_gpu &gpu = app.gpu_list.gpus[i];
        g_autofree char *item = g_strdup_printf("%s | %s | %s", gpu.name, orvik_driver_name(gpu.driver),
                                                gpu.pci_address);
        gtk_string_list_append(items, item);
    }
    if (app.gpu_list.count == 0)
        gtk_string_list_append(items, "Keine Intel-GPU erkannt");
    // The drop-down takes over the list.
    GtkWidget *selector = gtk_drop_down_new(G_LIST_MODEL(items), nullptr);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), 0);
    gtk_widget_set_sensitive(selector, app.gpu_list.count > 1);
    return selector;
}

void focus_page_list(GtkWidget *window, gpointer sidebar)
{
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(focus_page_list), sidebar);
    gtk_widget_child_focus(GTK_WIDGET(sidebar), GTK_DIR_TAB_FORWARD);
}

void close_alert(GtkButton *, gpointer dialog)
{
    gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

GtkWidget *make_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    return label;
}

GtkWidget *make_page(const char *title)
{
    GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_margin_top(page, 24);
    gtk_widget_set_margin_bottom(page, 24);
    gtk_widget_set_margin_start(page, 24);
    gtk_widget_set_margin_end(page, 24);
    GtkWidget *heading = make_label(title);
    gtk_widget_add_css_class(heading, "page-title");
    gtk_box_append(GTK_BOX(page), heading);
    return page;
}

GtkWidget *make_card(const char *title)
{
    GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_add_css_class(card, "orvik-card");
    gtk_widget_set_hexpand(card, TRUE);
    GtkWidget *heading = make_label(title);
    gtk_widget_add_css_class(heading, "card-title");
    gtk_box_append(GTK_BOX(card), heading);
    return card;
}

GtkWidget *add_information(GtkWidget *parent, const char *caption)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    GtkWidget *name = make_label(caption);
    gtk_widget_set_size_request(name, 150, -1);
    gtk_widget_add_css_class(name, "dim-label");
    GtkWidget *value = make_label("—");
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "data-value");
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), value);
    gtk_box_append(GTK_BOX(parent), row);
    return value;
}

void show_alert(GtkWindow *parent, const char *message, const char *detail)
{
#if GTK_CHECK_VERSION(4, 10, 0)
    GtkAlertDialog *dialog = gtk_alert_dialog_new("%s", message);
    gtk_alert_dialog_set_detail(dialog, detail);
    gtk_alert_dialog_set_modal(dialog, FALSE);
    gtk_alert_dialog_show(dialog, parent);
    g_object_unref(dialog);
#else
    // GTK before 4.10 has no alert dialog: a small window that does the same.
    GtkWidget *dialog = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 360, -1);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 24);
    gtk_widget_set_margin_bottom(box, 24);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);

    GtkWidget *heading = gtk_label_new(message);
    PangoAttrList *attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(heading), 40);
    gtk_box_append(GTK_BOX(box), heading);

    GtkWidget *text = gtk_label_new(detail);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), text);

    GtkWidget *ok = gtk_button_new_with_label("OK");
    gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(ok, 6);
    g_signal_connect(ok, "clicked", G_CALLBACK(close_alert), dialog);
    gtk_box_append(GTK_BOX(box), ok);

    gtk_window_set_child(GTK_WINDOW(dialog), box);
    gtk_window_set_default_widget(GTK_WINDOW(dialog), ok);
    gtk_window_present(GTK_WINDOW(dialog));
#endif
}

void update_gpu(void)
{
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(app.gpu_selector));
    if (position == ORVIK_NO_GPU || position >= app.gpu_list.count || position >= ORVIK_MAX_GPUS) {
        gtk_label_set_text(GTK_LABEL(app.gpu_title), "Keine unterstützte Intel-GPU");
        for (GtkWidget *label : {app.driver_label, app.backend_label, app.pci_label, app.card_label,
                                 app.render_label, app.device_id_label, app.sysfs_label})
            gtk_label_set_text(GTK_LABEL(label), NOT_AVAILABLE);
        orvik_performance_page_set_gpu(app.performance_page, nullptr, nullptr);
        gtk_label_set_text(GTK_LABEL(app.status_label), "Keine unterstützte GPU erkannt.");
        return;
    }

    const orvik_gpu &gpu = app.gpu_list.gpus[position];
    const orvik_backend *backend = orvik_backend_get(gpu.driver);
    set_text(app.gpu_title, gpu.name);
    orvik_performance_page_set_gpu(app.performance_page, gpu.name, gpu.pci_address);
    set_text(app.driver_label, orvik_driver_name(gpu.driver));
    set_text(app.backend_label, backend ? backend->name : nullptr);
    set_text(app.pci_label, gpu.pci_address);
    set_text(app.card_label, gpu.card);
    set_text(app.render_label, gpu.render_node);

    char text[256];
    snprintf(text, sizeof text, "%04x:%04x", gpu.vendor_id, gpu.device_id);
    set_text(app.device_id_label, text);
    set_text(app.sysfs_label, gpu.sysfs_path);

    snprintf(text, sizeof text, "%zu GPU(s) erkannt | Treiber: %s%s", app.gpu_list.count,
             orvik_driver_name(gpu.driver), app.gpu_list.truncated ? " | GPU-Liste begrenzt" : "");
    gtk_label_set_text(GTK_LABEL(app.status_label), text);
}

void activate(GtkApplication *application, gpointer)
{
    if (GtkWindow *existing = gtk_application_get_active_window(application)) {
        gtk_window_present(existing);
        return;
    }

    const int detected = orvik_gpu_detect(&app.gpu_list);
    orvik_gpu_names_apply(&app.gpu_list);

    app.window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(app.window), "Orvik");
    gtk_window_set_default_size(GTK_WINDOW(app.window), 1100, 720);
    install_style_sheet();

    GtkWidget *root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(app.window), root);

    GtkWidget *header = gtk_header_bar_new();
    GtkWidget *title = gtk_label_new("Orvik");
    gtk_widget_add_css_class(title, "title");
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title);
    gtk_window_set_titlebar(GTK_WINDOW(app.window), header);

    GSimpleAction *help = g_simple_action_new("help", nullptr);
    g_signal_connect(help, "activate", G_CALLBACK(show_help), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app.window), G_ACTION(help));
    g_object_unref(help);
    static const char *const help_accels[] = {"F1", nullptr};
    gtk_application_set_accels_for_action(application, "win.help", help_accels);
    GtkWidget *help_button = gtk_button_new_with_label("Hilfe");
    gtk_widget_set_tooltip_text(help_button, "Programmhilfe (F1)");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(help_button), "win.help");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), help_button);

    app.gpu_selector = build_gpu_selector();
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), app.gpu_selector);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(root), content);
    app.stack = gtk_stack_new();
    gtk_widget_set_hexpand(app.stack, TRUE);
    gtk_widget_set_vexpand(app.stack, TRUE);
    gtk_stack_set_transition_type(GTK_STACK(app.stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    GtkWidget *sidebar = gtk_stack_sidebar_new();
    gtk_stack_sidebar_set_stack(GTK_STACK_SIDEBAR(sidebar), GTK_STACK(app.stack));
    gtk_widget_set_size_request(sidebar, 190, -1);
    gtk_box_append(GTK_BOX(content), sidebar);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_box_append(GTK_BOX(content), app.stack);

    GtkStack *stack = GTK_STACK(app.stack);
    gtk_stack_add_titled(stack, build_overview_page(), "overview", "Übersicht");
    GtkWidget *monitoring = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(monitoring), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(monitoring), make_monitoring_page());
    gtk_stack_add_titled(stack, monitoring, "monitoring", "Monitoring");
    app.performance_page = orvik_performance_page_new();
    gtk_stack_add_titled(stack, app.performance_page, "performance", "Leistung");
    gtk_stack_add_titled(stack, build_hardware_page(), "hardware", "Hardware");
    gtk_stack_add_titled(stack, build_settings_page(), "settings", "Einstellungen");
    gtk_stack_add_titled(stack, build_about_page(), "about", "Informationen");

    app.status_label = make_label("GPU-Erkennung");
    gtk_label_set_selectable(GTK_LABEL(app.status_label), FALSE);
    gtk_widget_set_focusable(app.status_label, FALSE);
    gtk_widget_add_css_class(app.status_label, "orvik-status");
    gtk_box_append(GTK_BOX(root), app.status_label);

    g_signal_connect(app.gpu_selector, "notify::selected", G_CALLBACK(gpu_changed), nullptr);
    update_gpu();
    if (detected < 0)
        gtk_label_set_text(GTK_LABEL(app.status_label), "Fehler bei der GPU-Erkennung.");

    gtk_stack_set_visible_child_name(stack, "overview");
    // Start with the keyboard in the page list: on mapping, the window would
    // otherwise focus the first selectable label, the page title, and
    // select its text.
    g_signal_connect_after(app.window, "map", G_CALLBACK(focus_page_list), sidebar);

    app.helper_target = ORVIK_NO_GPU;
    app.helper_gpu = ORVIK_NO_GPU;
    app.sampled_gpu = ORVIK_NO_GPU;
    app.closing = 0;
    app.helper_has_sample = 0;
    app.helper_stopping = 0;
    app.helper_started = 0;
    app.helper_wanted = 0;
    app.helper = nullptr;
    app.helper_samples = 0;
    app.ticks = 0;
    app.max_duration_us = 0;
    app.total_duration_us = 0;
    orvik_monitor_init(&app.helper_sample);

    g_signal_connect(app.stack, "notify::visible-child-name", G_CALLBACK(monitor_page_changed), nullptr);
    g_signal_connect(app.window, "close-request", G_CALLBACK(window_close), nullptr);
    app.timer_id = g_timeout_add(500, monitor_tick, nullptr);

    gtk_window_present(GTK_WINDOW(app.window));
    g_print("Orvik gestartet\n");
    g_print("Erkannte GPUs: %zu\n", app.gpu_list.count);
}

gboolean window_close(GtkWindow *window, gpointer)
{
    // A close already under way ends when the helper has stopped.
    if (app.closing)
        return TRUE;

    if (orvik_client_is_busy() || orvik_performance_page_is_busy(app.performance_page)) {
        show_alert(window, "Steuerungsauftrag läuft",
                   "Bitte warten Sie, bis der laufende Steuerungsauftrag abgeschlossen ist. Eine offene "
                   "Passwortabfrage kann abgebrochen werden. Anschließend können Sie Orvik schließen.");
        g_print("Close blocked: control request active\n");
        return TRUE;
    }

    app.closing = 1;
    if (engine_auth_process)
        g_subprocess_force_exit(engine_auth_process);
    app.helper_wanted = 0;
    app.helper_target = ORVIK_NO_GPU;
    stop_monitoring();

    if (!app.helper)
        return FALSE;

    // The window goes when the helper client reports the end of the process.
    stop_helper();
    gtk_widget_set_sensitive(GTK_WIDGET(window), FALSE);
    return TRUE;
}

int orvik_app_main(int argc, char **argv)
{
    // Answered before any toolkit initialisation, so it works without a display.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        g_print("Orvik %s\n", ORVIK_VERSION);
        return 0;
    }

    GtkApplication *application = gtk_application_new(ORVIK_APP_ID, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);

    app.closing = 1;
    if (engine_auth_process)
        g_subprocess_force_exit(engine_auth_process);
    // Asynchronous work still reports through the default main context: the
    // pending polkit check and the helper client free themselves there.
    while (engine_auth_pending)
        g_main_context_iteration(nullptr, TRUE);
    if (app.timer_id)
        stop_monitoring();
    if (app.helper) {
        stop_helper();
        while (app.helper)
            g_main_context_iteration(nullptr, TRUE);
    }

    g_object_unref(application);
    return status;
}
