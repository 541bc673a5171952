// The help window.
#include "orvik_help.h"

#include "orvik_config.h"

#include <glib/gi18n.h>

#include <cstring>

const orvik_help_section orvik_help_sections[ORVIK_HELP_SECTION_COUNT] = {
    {"Programmhilfe",
     "Orvik dient zur Überwachung unterstützter Intel-Grafikkarten unter Linux.\n\nDie Programmhilfe kann über F1 oder die Hilfe-Schaltfläche geöffnet werden. Sie benötigt keine Internetverbindung.",
     "User guide",
     "Orvik monitors supported Intel graphics cards on Linux.\n\nOpen this guide using F1 or the Help button. No internet connection is required."},
    {"Übersicht und GPU-Auswahl",
     "Beim Programmstart werden unterstützte Intel-Grafikkarten automatisch erkannt.\n\nBei mehreren Grafikkarten kann die gewünschte GPU in der Kopfzeile ausgewählt werden.\n\nDie Übersicht zeigt den aktiven Treiber, das Monitoring-Backend, die PCI-Adresse und die DRM-Gerätezuordnung.",
     "Overview and GPU selection",
     "Supported Intel graphics cards are detected automatically at startup.\n\nIf multiple graphics cards are available, select the desired GPU in the header bar.\n\nThe overview displays the active driver, monitoring backend, PCI address and DRM device assignment."},
    {"Live-Monitoring",
     "Die Monitoring-Seite zeigt aktuelle Messwerte der ausgewählten Grafikkarte.\n\nDas Aktualisierungsintervall beträgt 500 ms.\n\nBeim Verlassen der Monitoring-Seite wird der Monitoring-Helper beendet. Beim erneuten Öffnen wird er bei Bedarf gestartet.",
     "Live monitoring",
     "The monitoring page displays current measurements for the selected graphics card.\n\nThe update interval is 500 ms.\n\nThe monitoring helper is stopped when leaving the monitoring page and started when needed upon returning."},
    {"Temperaturen und Lüfter",
     "GPU-Temperatur und VRAM-Temperatur werden in Grad Celsius angezeigt.\n\nLüfterdrehzahlen werden in RPM angezeigt. Ein gültiger Messwert von 0 RPM kann einen stillstehenden Lüfter bedeuten.\n\nNicht jede Grafikkarte stellt alle Sensoren bereit.",
     "Temperatures and fans",
     "GPU and VRAM temperatures are displayed in degrees Celsius.\n\nFan speeds are displayed in RPM. A valid reading of 0 RPM may indicate a stopped fan.\n\nNot every graphics card provides all sensors."},
    {"Spannung und Leistungsaufnahme",
     "Die GPU-Spannung wird in Volt angezeigt.\n\nLeistungsaufnahme und Leistungsgrenze werden in Watt angezeigt.\n\nDie verfügbaren Messwerte hängen von Grafikkarte und Treiber ab.",
     "Voltage and power consumption",
     "GPU voltage is displayed in volts.\n\nPower consumption and power limits are displayed in watts.\n\nAvailable measurements depend on the graphics card and driver."},
    {"GPU-Taktfrequenzen",
     "Die Taktfrequenzen werden in MHz angezeigt.\n\nAktueller Takt: gemeldete GPU-Frequenz.\nAngeforderter Takt: vom Treiber gemeldeter Sollwert.\nMinimaler und maximaler Takt: aktuelle Grenzen.\nBoost-Takt: sofern vom Treiber bereitgestellt.\n\nThrottling zeigt eine gemeldete Leistungs- oder Frequenzbegrenzung an.",
     "GPU clock frequencies",
     "Clock frequencies are displayed in MHz.\n\nActual clock: reported GPU frequency.\nRequested clock: target reported by the driver.\nMinimum and maximum clocks: current limits.\nBoost clock: when provided by the driver.\n\nThrottling indicates a reported performance or frequency limitation."},
    {"Grafikspeicher (VRAM)",
     "Gesamt: vom Treiber gemeldeter Grafikspeicher.\nBelegt: aktuell belegter Grafikspeicher.\nFrei: verfügbarer Grafikspeicher.\nCPU-sichtbar: für die CPU sichtbarer Speicherbereich.\nAuslastung: belegter Speicher in Prozent.\n\nSpeichergrößen werden in MiB oder GiB angezeigt. Die Werte können von der nominellen Speichergröße der Grafikkarte abweichen.",
     "Graphics memory (VRAM)",
     "Total: graphics memory reported by the driver.\nUsed: currently allocated graphics memory.\nFree: available graphics memory.\nCPU-visible: memory region visible to the CPU.\nUtilization: used memory as a percentage.\n\nMemory sizes are displayed in MiB or GiB. Reported values may differ from the nominal graphics card memory size."},
    {"Hardware-Engines",
     "Die Hardware-Engines werden einzeln überwacht.\n\nRCS: Render Engine, Grafikberechnungen.\nBCS: Copy Engine, Speicherübertragungen.\nVCS: Video Engine, Videokodierung und Dekodierung.\nVECS: Video Enhancement Engine.\nCCS: Compute Engine, Rechenoperationen.\n\nAnzahl und Bezeichnung hängen von GPU und Treiber ab. Die Auslastung wird in Prozent angezeigt. Der erste Messwert kann noch nicht verfügbar sein.",
     "Hardware engines",
     "Hardware engines are monitored individually.\n\nRCS: Render Engine, graphics processing.\nBCS: Copy Engine, memory transfers.\nVCS: Video Engine, encoding and decoding.\nVECS: Video Enhancement Engine.\nCCS: Compute Engine, compute operations.\n\nEngine names and counts depend on the GPU and driver. Utilization is displayed as a percentage. The first reading may be unavailable."},
    {"Prozesse",
     "Die Seite Prozesse zeigt Ihre eigenen Programme, die die ausgewählte GPU nutzen, eine Zeile je Prozess; die DRM-Clients eines Programms werden zusammengezählt.\n\nDie Spalten zeigen den Anteil an jeder Engine-Klasse (Render/3D, Kopieren, Video, Video-Verbesserung, Compute) sowie den belegten Grafik- und Systemspeicher. Die Werte werden jede Sekunde aus den DRM-Client-Statistiken des Kernels (/proc/PID/fdinfo) gelesen. Der Tooltip eines Spaltenkopfs nennt den vollen Namen der Spalte.\n\nEin Klick auf einen Spaltenkopf sortiert nach dieser Spalte, ein weiterer Klick kehrt die Reihenfolge um. Ohne gewählte Spalte stehen die am stärksten beschäftigten Prozesse oben.\n\nProzesse anderer Benutzer sind ohne zusätzliche Rechte nicht lesbar und werden nicht angezeigt.",
     "Processes",
     "The Processes page lists your own programs that use the selected GPU, one row per process; the DRM clients of a program are added up.\n\nThe columns show the share of each engine class (Render/3D, Copy, Video, Video Enhance, Compute) and the graphics and system memory in use. The values are read every second from the kernel's DRM client statistics (/proc/PID/fdinfo). A column header's tooltip gives the column's full name.\n\nClick a column header to sort by that column; click again to reverse the order. Without a chosen column the busiest processes come first.\n\nProcesses of other users cannot be read without additional privileges and are not shown."},
    {"Intel-Treiber i915 und xe",
     "Orvik besitzt getrennte Monitoring-Backends für i915 und xe.\n\nDer aktive Treiber wird automatisch erkannt. Orvik schaltet keine Kernel-Treiber um und installiert keine Treiber-Patches.\n\nDer Funktionsumfang hängt von der jeweiligen Kernel-Version, Hardware und Treiberunterstützung ab.",
     "Intel i915 and xe drivers",
     "Orvik provides separate monitoring backends for i915 and xe.\n\nThe active driver is detected automatically. Orvik does not switch kernel drivers or install driver patches.\n\nAvailable functionality depends on the kernel version, hardware and driver support."},
    {"Monitoring-Berechtigungen",
     "Ein separater Monitoring-Helper kann zusätzliche Messwerte mit CAP_PERFMON erfassen.\n\nDie grafische Anwendung benötigt keine Root-Rechte. Der Helper ist für einen geschützten Installationspfad vorgesehen.\n\nIst der Helper nicht verfügbar, verwendet Orvik direktes Monitoring. Dabei können einzelne Messwerte fehlen.\n\nSystemweite Sicherheitseinstellungen werden durch Orvik nicht herabgesetzt.",
     "Monitoring permissions",
     "A separate monitoring helper can collect additional measurements using CAP_PERFMON.\n\nThe graphical application does not require root privileges. The helper is intended for a protected installation path.\n\nIf the helper is unavailable, Orvik uses direct monitoring. Some readings may be unavailable in this mode.\n\nOrvik does not weaken system-wide security settings."},
    {"Hardware-Informationen",
     "Die Hardware-Seite zeigt die PCI-Geräte-ID und den Sysfs-Pfad der ausgewählten GPU.\n\nDiese Informationen helfen bei der eindeutigen Gerätezuordnung und Fehlerdiagnose.",
     "Hardware information",
     "The hardware page displays the PCI device ID and sysfs path of the selected GPU.\n\nThis information helps identify the device and diagnose problems."},
    {"Leistung und Einstellungen",
     "Die Seiten Leistung und Einstellungen befinden sich derzeit in Entwicklung.\n\nGPU-Taktgrenzen, Leistungsgrenzen und Lüftersteuerung werden durch diese Entwicklungsversion nicht verändert.",
     "Performance and settings",
     "The Performance and Settings pages are currently under development.\n\nGPU clock limits, power limits and fan control are not modified by this development version."},
    {"Fehlerbehebung",
     "Nicht verfügbar: Der Messwert liegt derzeit nicht vor.\n\nNicht unterstützt: Die Funktion wird vom Backend nicht unterstützt.\n\nBerechtigung fehlt: Der Zugriff auf den Messwert wurde verweigert.\n\nLesefehler: Der Messwert konnte nicht erfolgreich gelesen werden.\n\nPrüfen Sie bei Problemen die erkannte GPU, den aktiven Treiber und den Helper-Status. Für Fehlerberichte sind GPU-Modell, Kernel-Version und Programmversion hilfreich.",
     "Troubleshooting",
     "Not available: The measurement is currently unavailable.\n\nNot supported: The function is not supported by the backend.\n\nPermission denied: Access to the measurement was denied.\n\nRead error: The measurement could not be read successfully.\n\nIf problems occur, check the detected GPU, active driver and helper status. Include the GPU model, kernel version and application version in bug reports."},
    {"Projekt und Lizenz",
     "Orvik wird vom Orvik-Team entwickelt und steht unter der Lizenz GPL-3.0-or-later.\n\nHomepage: " ORVIK_HOMEPAGE,
     "Project and license",
     "Orvik is developed by the Orvik-Team and licensed under the GPL-3.0-or-later.\n\nHomepage: " ORVIK_HOMEPAGE},
};

namespace {

constexpr const char *KEY = "orvik-help";

GtkWidget *help_label(const char *text, const char *css_class)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    if (css_class)
        gtk_widget_add_css_class(label, css_class);
    return label;
}

// The window's language: German where its texts are German (a German
// locale with the translation installed), English otherwise.
bool window_speaks_german()
{
    const char *const *languages = g_get_language_names();
    return languages && languages[0] && g_str_has_prefix(languages[0], "de") && strcmp(_("Help"), "Help") != 0;
}

void render(orvik_help_view *view)
{
    const bool english = view->help->english != 0;
    GtkBox *sections = GTK_BOX(view->sections_box);
    while (GtkWidget *child = gtk_widget_get_first_child(view->sections_box))
        gtk_box_remove(sections, child);

    for (const orvik_help_section &section : orvik_help_sections) {
        GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_add_css_class(card, "orvik-card");
        gtk_widget_set_hexpand(card, TRUE);
        gtk_box_append(GTK_BOX(card), help_label(english ? section.title_en : section.title_de, "card-title"));
        gtk_box_append(GTK_BOX(card), help_label(english ? section.body_en : section.body_de, nullptr));
        gtk_box_append(sections, card);
    }
    GtkWidget *link = gtk_link_button_new_with_label(ORVIK_HOMEPAGE, ORVIK_HOMEPAGE);
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_box_append(sections, link);

    GtkWidget *window = GTK_WIDGET(gtk_widget_get_root(view->sections_box));
    if (GTK_IS_WINDOW(window))
        gtk_window_set_title(GTK_WINDOW(window), english ? "Orvik - Help" : "Orvik - Hilfe");
    gtk_button_set_label(GTK_BUTTON(view->close_button), english ? "Close" : "Schließen");

    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view->scroller));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_lower(scroll));
}

void language_changed(GtkDropDown *selector, GParamSpec *, gpointer user_data)
{
    auto *view = static_cast<orvik_help_view *>(user_data);
    view->help->english = gtk_drop_down_get_selected(selector) == 1 ? 1 : 0;
    render(view);
    g_print("Help language: %s\n", view->help->english ? "English" : "Deutsch");
}

void close_clicked(GtkButton *, gpointer user_data)
{
    gtk_window_close(GTK_WINDOW(user_data));
}

void destroy(gpointer data)
{
    auto *help = static_cast<orvik_help *>(data);
    if (help->window)
        g_object_remove_weak_pointer(G_OBJECT(help->window), reinterpret_cast<gpointer *>(&help->window));
    g_free(help);
}

}  // namespace

gboolean orvik_help_key_pressed(GtkEventControllerKey *, guint keyval, guint, GdkModifierType, gpointer user_data)
{
    if (keyval != GDK_KEY_Escape)
        return FALSE;
    gtk_window_close(GTK_WINDOW(user_data));
    return TRUE;
}

orvik_help *orvik_help_of(GtkWidget *parent)
{
    return parent ? static_cast<orvik_help *>(g_object_get_data(G_OBJECT(parent), KEY)) : nullptr;
}

void orvik_help_show(GtkWindow *parent)
{
    orvik_help *help = orvik_help_of(GTK_WIDGET(parent));
    if (!help) {
        help = g_new0(orvik_help, 1);
        // The guide starts in the window's language; its switch stays.
        help->english = window_speaks_german() ? 0 : 1;
        g_object_set_data_full(G_OBJECT(parent), KEY, help, destroy);
    }
    if (help->window) {
        gtk_window_present(GTK_WINDOW(help->window));
        return;
    }

    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    help->window = GTK_WIDGET(window);
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&help->window));
    gtk_window_set_title(window, help->english ? "Orvik - Help" : "Orvik - Hilfe");
    gtk_window_set_default_size(window, 780, 600);
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_modal(window, TRUE);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(content, 20);
    gtk_widget_set_margin_bottom(content, 20);
    gtk_widget_set_margin_start(content, 20);
    gtk_widget_set_margin_end(content, 20);
    gtk_box_append(GTK_BOX(content), help_label("Orvik", "page-title"));
    gtk_box_append(GTK_BOX(content), help_label("Version " ORVIK_VERSION, "orvik-caption"));

    static const char *const languages[] = {"Deutsch", "English", nullptr};
    GtkWidget *language = gtk_drop_down_new_from_strings(languages);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(language), help->english ? 1 : 0);
    gtk_widget_set_halign(language, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(content), language);

    GtkWidget *scroller = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget *sections = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), sections);
    gtk_box_append(GTK_BOX(content), scroller);

    GtkWidget *close = gtk_button_new_with_label(help->english ? "Close" : "Schließen");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    g_signal_connect(close, "clicked", G_CALLBACK(close_clicked), window);
    gtk_box_append(GTK_BOX(content), close);
    gtk_window_set_child(window, content);

    auto *view = g_new0(orvik_help_view, 1);
    view->sections_box = sections;
    view->scroller = scroller;
    view->close_button = close;
    view->help = help;
    g_object_set_data_full(G_OBJECT(window), "orvik-help-view", view, g_free);

    // Connected after the initial selection, so a new window renders once.
    g_signal_connect(language, "notify::selected", G_CALLBACK(language_changed), view);
    render(view);
    gtk_widget_grab_focus(language);

    // Capture phase: the window sees Escape before the focused drop-down does.
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(orvik_help_key_pressed), window);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    gtk_window_present(window);
    g_print("Help window opened\n");
}
