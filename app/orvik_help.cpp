// The help window.
#include "orvik_help.h"

#include "orvik_config.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstring>

const orvik_help_section orvik_help_sections[ORVIK_HELP_SECTION_COUNT] = {
    {"Programmhilfe",
     "Orvik dient zur Überwachung unterstützter Intel-Grafikkarten unter Linux.\n\nDie Programmhilfe kann über F1 oder die Hilfe-Schaltfläche geöffnet werden. Sie benötigt keine Internetverbindung. Die Liste links führt zu jedem Abschnitt.\n\nTastatur: Tab wechselt von der Seitenliste in die Seite und weiter durch ihre Bedienelemente, die Pfeiltasten wählen in der Seitenliste eine Seite, Strg+Bild auf und Strg+Bild ab wechseln die Seite, Strg+Q schließt das Fenster, Escape schließt diese Hilfe.",
     "User guide",
     "Orvik monitors supported Intel graphics cards on Linux.\n\nOpen this guide using F1 or the Help button. No internet connection is required. The list on the left leads to each section.\n\nKeyboard: Tab moves from the page list into the page and on through its controls, the arrow keys choose a page in the page list, Ctrl+Page Up and Ctrl+Page Down switch pages, Ctrl+Q closes the window, Escape closes this guide."},
    {"Übersicht und GPU-Auswahl",
     "Beim Programmstart werden unterstützte Intel-Grafikkarten automatisch erkannt.\n\nBei mehreren Grafikkarten kann die gewünschte GPU in der Kopfzeile ausgewählt werden.\n\nDie Übersicht zeigt den aktiven Treiber, über welchen Treiber Orvik misst, die PCI-Adresse und die Gerätedateien der Karte unter /dev/dri.\n\nIst mit einer Karte etwas nicht in Ordnung, sagt die Übersicht unter „Achtung“, was es bedeutet und was zu tun ist: eine blockierte Karte mit der Wiederherstellung, die der Kernel verlangt, eine Karte im Überlebensmodus, deren Firmware neu aufgespielt werden muss (auch eine, die der Treiber ohne Grafikgerät gebunden hat), und ein ausgeschaltetes Resizable BAR. Kommt oder geht eine Karte, erkennt Orvik die Karten sofort neu. Bleibt eine Karte blockiert, im Überlebensmodus oder mehr als eine Minute thermisch gedrosselt, meldet Orvik das einmal als Desktop-Benachrichtigung.",
     "Overview and GPU selection",
     "Supported Intel graphics cards are detected automatically at startup.\n\nIf multiple graphics cards are available, select the desired GPU in the header bar.\n\nThe overview displays the active driver, the driver through which Orvik takes its readings, the PCI address and the card's device files under /dev/dri.\n\nWhen something is wrong with a card, the overview says under \"Attention\" what it means and what to do: a wedged card with the recovery the kernel asks for, a card in survivability mode whose firmware needs a flash (also one the driver bound without a graphics device), and Resizable BAR switched off. When a card comes or goes, Orvik detects the cards again at once. A card that becomes wedged, enters survivability mode or stays thermally throttled for more than a minute is reported once as a desktop notification."},
    {"Live-Monitoring",
     "Die Monitoring-Seite zeigt aktuelle Messwerte der ausgewählten Grafikkarte und ihren Verlauf in Diagrammen.\n\nDas Aktualisierungsintervall beträgt 500 ms.\n\nDie Werte werden nur gelesen, solange die Seite sichtbar ist. Beim Verlassen der Seite wird das Hilfsprogramm für Hardware-Zähler beendet und bei der Rückkehr bei Bedarf wieder gestartet.",
     "Live monitoring",
     "The monitoring page displays current measurements for the selected graphics card and their history in graphs.\n\nThe update interval is 500 ms.\n\nValues are read only while the page is visible. The helper program for hardware counters is stopped when you leave the page and started again when needed upon returning."},
    {"Temperaturen und Lüfter",
     "GPU-Temperatur und VRAM-Temperatur werden in Grad Celsius angezeigt.\n\nBei einer im Prozessor eingebauten Grafik zeigt Orvik zusätzlich die CPU-Paket-Temperatur: die Temperatur des ganzen Prozessorchips, auf dem die Grafik sitzt.\n\nLüfterdrehzahlen werden in Umdrehungen pro Minute (U/min) angezeigt. Ein gültiger Messwert von 0 U/min kann einen stillstehenden Lüfter bedeuten.\n\nWo der Treiber die Lüftersteuerung veröffentlicht, zeigt die Karte Sensoren für jeden Lüfter die Betriebsart (volle Drehzahl, manueller Tastgrad oder die Kurve der Firmware), den Tastgrad, die Kurve als Tabelle aus Temperatur und Tastgrad und die Anlauftemperatur: Viele Karten lassen ihre Lüfter darunter stillstehen. Orvik liest diese Einstellungen nur.\n\nNicht jede Grafikkarte stellt alle Sensoren bereit.",
     "Temperatures and fans",
     "GPU and VRAM temperatures are displayed in degrees Celsius.\n\nFor graphics built into the processor Orvik also shows the CPU package temperature: the temperature of the whole processor chip the graphics sit on.\n\nFan speeds are displayed in revolutions per minute (RPM). A valid reading of 0 RPM may indicate a stopped fan.\n\nWhere the driver publishes fan control, the Sensors card shows each fan's mode (full speed, manual duty or the firmware's curve), its duty, the curve as a table of temperature and duty, and the temperature at which the curve starts the fan: many cards keep their fans stopped below it. Orvik only reads these settings.\n\nNot every graphics card provides all sensors."},
    {"Spannung und Leistung",
     "Die GPU-Spannung wird in Volt angezeigt.\n\nLeistung (Leistungsaufnahme) und Leistungsgrenze werden in Watt angezeigt. Die Leistungsgrenze ist die Dauergrenze (PL1), gegen die die Leistung über Sekunden gemittelt wird; die Karte Sensoren nennt außerdem die Spitzengrenze (PL2, ein kürzeres Zeitfenster), die kritische Grenze und die Nennleistung der Karte, jeweils mit ihrem Zeitfenster, wo der Treiber es veröffentlicht.\n\nBei einer im Prozessor eingebauten Grafik misst Orvik die Leistung über die Energiezähler des Prozessors (RAPL): „GPU (RAPL)“ ist der Anteil der Grafik, „CPU-Paket“ der ganze Prozessorchip. Diese Zähler liest nur das Hilfsprogramm für Hardware-Zähler.\n\nDie verfügbaren Messwerte hängen von Grafikkarte und Treiber ab.",
     "Voltage and power",
     "GPU voltage is displayed in volts.\n\nPower (power consumption) and power limits are displayed in watts. The power limit is the sustained limit (PL1), which the power is averaged against over seconds; the Sensors card also lists the burst limit (PL2, a shorter window), the critical limit and the board's rated power, each with its time window where the driver publishes one.\n\nFor graphics built into the processor Orvik measures power through the processor's energy counters (RAPL): \"GPU (RAPL)\" is the graphics' share, \"CPU package\" the whole processor chip. Only the helper program for hardware counters reads these counters.\n\nAvailable measurements depend on the graphics card and driver."},
    {"GPU-Taktfrequenzen",
     "Die Taktfrequenzen werden in MHz angezeigt, für jede Einheit der GPU (GT) einzeln: die Render-GT für 3D und Rechnen, bei neueren GPUs eine Medien-GT für Video.\n\nAktueller Takt: gemeldete Frequenz.\nSoll-Takt: die Frequenz, die der Treiber anfordert.\nMinimaler und maximaler Takt: aktuelle Grenzen.\n\nGT-Leerlauf: der Anteil der Zeit, in der die GT schlief (Stromsparzustand). 100 % heißt: nichts zu tun.\n\nDrosselungsgründe: warum der Takt gerade begrenzt wird, etwa durch eine Leistungsgrenze oder die Temperatur. „Keine“ heißt: nichts hält den Takt zurück.",
     "GPU clock frequencies",
     "Clock frequencies are displayed in MHz, for each unit of the GPU (GT) on its own: the render GT for 3D and compute work and, on newer GPUs, a media GT for video.\n\nActual clock: reported frequency.\nRequested clock: the frequency the driver asks for.\nMinimum and maximum clocks: current limits.\n\nGT idle: the share of the time the GT slept (a power-saving state). 100 % means it had nothing to do.\n\nThrottle reasons: why the clock is held down right now, for example by a power limit or by temperature. \"None\" means nothing holds the clock down."},
    {"Grafikspeicher (VRAM)",
     "Gesamt: vom Treiber gemeldeter Grafikspeicher.\nBelegt: aktuell belegter Grafikspeicher.\nFrei: verfügbarer Grafikspeicher.\nCPU-sichtbar: für die CPU sichtbarer Speicherbereich.\nAuslastung: belegter Speicher in Prozent.\n\nSpeichergrößen werden in MiB oder GiB angezeigt. Die Werte können von der nominellen Speichergröße der Grafikkarte abweichen.\n\nDen belegten Speicher gibt xe seit der Änderung „loosen used tracking restriction“ (2025, auch in den stabilen Kerneln ab 6.8) jedem Programm; ältere Kernel nur dem Hilfsprogramm.",
     "Graphics memory (VRAM)",
     "Total: graphics memory reported by the driver.\nUsed: currently allocated graphics memory.\nFree: available graphics memory.\nCPU-visible: memory region visible to the CPU.\nUtilization: used memory as a percentage.\n\nMemory sizes are displayed in MiB or GiB. Reported values may differ from the nominal graphics card memory size.\n\nxe gives the used memory to every program since the change \"loosen used tracking restriction\" (2025, also in the stable kernels from 6.8 on); older kernels give it to the helper program alone."},
    {"Hardware-Engines",
     "Eine GPU besteht aus mehreren Engines, die gleichzeitig arbeiten. Orvik zeigt die Auslastung jeder Engine in Prozent:\n\nRender/3D: Grafik von Spielen und Desktop.\nKopieren: Speicherübertragungen.\nVideo: Videos dekodieren und kodieren.\nVideo-Verbesserung: Videobilder skalieren und nachbearbeiten.\nRechnen: Berechnungen, etwa für KI-Programme.\n\nHat eine GPU mehrere Engines einer Art, tragen sie eine Nummer. Anzahl und Art hängen von GPU und Treiber ab. Der erste Messwert kann noch nicht verfügbar sein.\n\nWoher die Auslastung kommt, sagt ein Satz in der Karte: aus den Engine-Zählern des Treibers (i915; xe ab Linux 6.15), sonst aus den Zählern des Kernels je Programm, als Auslastung Ihrer eigenen Programme je Engine-Art (xe ab Linux 6.11; Programme anderer Benutzer zählen nicht mit), sonst gar nicht: Dann zeigt die Karte eine Zeile „GPU-Aktivität“, den Anteil der Zeit, in der die GPU wach war. Sind virtuelle Funktionen (SR-IOV) aktiviert, zählen die Engine-Zähler von xe nur die physische Funktion, nicht die ganze GPU; der Abschnitt „Virtuelle Funktionen“ zeigt für jede Funktion ihren Anteil an ihrer eigenen Zeitscheibe. Welche Kernel-Version welche Messwerte gibt, steht in der Unterstützungsübersicht (docs/support-matrix.md).",
     "Hardware engines",
     "A GPU is made of several engines that work at the same time. Orvik shows each engine's load as a percentage:\n\nRender/3D: the graphics of games and the desktop.\nCopy: memory transfers.\nVideo: decoding and encoding video.\nVideo Enhance: scaling and post-processing video frames.\nCompute: calculations, for example for AI programs.\n\nWhere a GPU has several engines of one kind, they carry a number. Their number and kinds depend on the GPU and driver. The first reading may be unavailable.\n\nA sentence in the card says where the load comes from: the driver's engine counters (i915; xe from Linux 6.15), else the kernel's per-program counters, as the load of your own programs per engine kind (xe from Linux 6.11; other users' programs are not counted), else nowhere: the card then shows one row, \"GPU activity\", the share of time the GPU was awake. With virtual functions (SR-IOV) enabled, xe's engine counters count the physical function alone, not the whole GPU; the \"Virtual functions\" section shows each function's share of its own time slice. Which kernel release gives which readings is in the support matrix (docs/support-matrix.md)."},
    {"Prozesse",
     "Die Seite Prozesse zeigt Ihre eigenen Programme, die die ausgewählte GPU nutzen, eine Zeile je Prozess; die DRM-Clients eines Programms (seine Verbindungen zur GPU) werden zusammengezählt.\n\nDie Spalten zeigen den Anteil an jeder Engine-Art (Render/3D, Kopieren, Video, Video-Verbesserung, Rechnen) sowie den belegten Grafik- und Systemspeicher; die Spalte GPU zeigt den Anteil der am stärksten belasteten Art, ihr Tooltip die Summe aller Anteile. Die Werte werden jede Sekunde aus den DRM-Client-Statistiken des Kernels (/proc/PID/fdinfo) gelesen; ein Anteil braucht zwei Messungen und zeigt bis dahin einen Strich. Der Tooltip eines Spaltenkopfs nennt den vollen Namen der Spalte.\n\nEin Klick auf einen Spaltenkopf sortiert nach dieser Spalte, ein weiterer Klick kehrt die Reihenfolge um. Ohne gewählte Spalte stehen die am stärksten beschäftigten Prozesse oben.\n\nProzesse anderer Benutzer sind ohne zusätzliche Rechte nicht lesbar und werden nicht angezeigt.",
     "Processes",
     "The Processes page lists your own programs that use the selected GPU, one row per process; the DRM clients of a program (its connections to the GPU) are added up.\n\nThe columns show the share of each engine kind (Render/3D, Copy, Video, Video Enhance, Compute) and the graphics and system memory in use; the GPU column is the busiest kind's share, and its tooltip gives all shares added up. The values are read every second from the kernel's DRM client statistics (/proc/PID/fdinfo); a share needs two readings and shows a dash until then. A column header's tooltip gives the column's full name.\n\nClick a column header to sort by that column; click again to reverse the order. Without a chosen column the busiest processes come first.\n\nProcesses of other users cannot be read without additional privileges and are not shown."},
    {"Intel-Treiber i915 und xe",
     "Intel-GPUs werden unter Linux vom Kernel-Treiber i915 oder vom neueren xe betrieben. Orvik liest die Messwerte über den Treiber, der die Karte gerade betreibt.\n\nDer aktive Treiber wird automatisch erkannt. Orvik schaltet keine Kernel-Treiber um und installiert keine Treiber-Patches.\n\nDer Funktionsumfang hängt von der jeweiligen Kernel-Version, Hardware und Treiberunterstützung ab.",
     "Intel i915 and xe drivers",
     "On Linux, Intel GPUs are driven by the kernel driver i915 or the newer xe. Orvik takes its readings through whichever driver drives the card.\n\nThe active driver is detected automatically. Orvik does not switch kernel drivers or install driver patches.\n\nAvailable functionality depends on the kernel version, hardware and driver support."},
    {"Monitoring-Berechtigungen",
     "Die Hardware-Zähler der GPU (Engine-Auslastung, Grafikspeicher, die Energiezähler des Prozessors) brauchen eine Berechtigung, die polkit erteilt. Mit „Hardwaremessung aktivieren“ fragt Orvik danach: Wer am Rechner angemeldet ist, erhält sie ohne Rückfrage, alle anderen nach dem Passwort eines Administrators.\n\nDann liest ein kleines Hilfsprogramm diese Zähler. Es liegt in einem Verzeichnis, das nur der Administrator ändern kann, damit niemand es austauschen kann; Orvik startet es nur, wenn das so ist.\n\nOrvik selbst braucht keine Root-Rechte. Ohne Hilfsprogramm zeigt Orvik alle übrigen Messwerte; die genannten fehlen dann.\n\nSystemweite Sicherheitseinstellungen werden durch Orvik nicht herabgesetzt.",
     "Monitoring permissions",
     "The GPU's hardware counters (engine load, graphics memory, the processor's energy counters) need a permission that polkit grants. \"Enable hardware monitoring\" asks for it: whoever is logged in at the machine gets it without a question, anyone else after an administrator's password.\n\nA small helper program then reads these counters. It lives in a folder only the administrator can change, so that nobody can swap it; Orvik starts it only when that holds.\n\nOrvik itself needs no root privileges. Without the helper Orvik shows every other reading; those named above are missing then.\n\nOrvik does not weaken system-wide security settings."},
    {"Hardware-Informationen",
     "Die Seite Hardware zeigt, was die Karte kennzeichnet: Name und Hersteller der Karte, PCI-Kennungen und Revision, Treiber, Grafikspeicher, den Taktbereich jeder GT, die Firmware-Versionen, die der Kernel nennt, jede mit ihrem Namen (GuC, HuC, Sicherheitscontroller, Late Binding), und ob Resizable BAR eingeschaltet ist.\n\nJeder Wert lässt sich kopieren: mit Strg+C oder über das Kontextmenü. Das hilft bei Fehlerberichten.",
     "Hardware information",
     "The Hardware page shows what identifies the card: its name and the maker of the board, the PCI IDs and revision, the driver, the graphics memory, each GT's clock range, the firmware versions the kernel names, each by its name (GuC, HuC, security controller, late binding), and whether Resizable BAR is on.\n\nEvery value can be copied with Ctrl+C or from its context menu. This helps with bug reports."},
    {"Steuerung und Einstellungen",
     "Die Seite Steuerung zeigt die Taktgrenzen der GPU und ihr Energieprofil. Ein Administrator kann neue Grenzen oder ein anderes Profil übernehmen; Orvik fragt dafür nach seinem Passwort und liest die Werte danach erneut, um die Änderung zu prüfen.\n\nDas Mausrad verschiebt die Seite und ändert keinen Regler, solange er nicht mit Tab oder einem Klick ausgewählt ist.\n\nDie Leistungsgrenze wird nur angezeigt; Orvik ändert sie nicht. Die Seite Einstellungen befindet sich in Entwicklung.",
     "Performance and settings",
     "The Performance page shows the GPU's clock limits and its power profile. An administrator can apply new limits or another profile; Orvik asks for the administrator's password and reads the values again afterwards to check the change.\n\nThe mouse wheel scrolls the page and changes no slider unless it was chosen with Tab or a click.\n\nThe power limit is shown only; Orvik does not change it. The Settings page is under development."},
    {"Fehlerbehebung",
     "Nicht verfügbar: Der Messwert liegt derzeit nicht vor.\n\nNicht unterstützt: Die Funktion wird von Treiber oder Karte nicht unterstützt.\n\nBerechtigung fehlt: Der Zugriff auf den Messwert wurde verweigert.\n\nLesefehler: Der Messwert konnte nicht erfolgreich gelesen werden.\n\nPrüfen Sie bei Problemen die erkannte GPU, den aktiven Treiber und den Zustand des Hilfsprogramms. Für Fehlerberichte sind GPU-Modell, Kernel-Version und Programmversion hilfreich.",
     "Troubleshooting",
     "Not available: The measurement is currently unavailable.\n\nNot supported: The function is not supported by the driver or the card.\n\nPermission denied: Access to the measurement was denied.\n\nRead error: The measurement could not be read successfully.\n\nIf problems occur, check the detected GPU, the active driver and the helper's state. Include the GPU model, kernel version and application version in bug reports."},
    {"Projekt und Lizenz",
     "Orvik wird vom Orvik-Team entwickelt und steht unter der Lizenz GPL-3.0-or-later.\n\nHomepage: " ORVIK_HOMEPAGE,
     "Project and license",
     "Orvik is developed by the Orvik team and licensed under the GPL-3.0-or-later.\n\nHomepage: " ORVIK_HOMEPAGE},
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

void remove_contents(orvik_help_view *view)
{
    while (GtkWidget *row = gtk_widget_get_first_child(view->contents))
        gtk_list_box_remove(GTK_LIST_BOX(view->contents), row);
}

void render(orvik_help_view *view)
{
    const bool english = view->help->english != 0;
    GtkBox *sections = GTK_BOX(view->sections_box);
    while (GtkWidget *child = gtk_widget_get_first_child(view->sections_box))
        gtk_box_remove(sections, child);
    remove_contents(view);

    for (const orvik_help_section &section : orvik_help_sections) {
        GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_add_css_class(card, "orvik-card");
        gtk_widget_set_hexpand(card, TRUE);
        gtk_box_append(GTK_BOX(card), help_label(english ? section.title_en : section.title_de, "card-title"));
        gtk_box_append(GTK_BOX(card), help_label(english ? section.body_en : section.body_de, nullptr));
        gtk_box_append(sections, card);
        GtkWidget *entry = help_label(english ? section.title_en : section.title_de, nullptr);
        gtk_widget_set_margin_start(entry, 8);
        gtk_widget_set_margin_end(entry, 8);
        gtk_widget_set_margin_top(entry, 6);
        gtk_widget_set_margin_bottom(entry, 6);
        gtk_list_box_append(GTK_LIST_BOX(view->contents), entry);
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

// A contents entry brings its section's card to the top of the guide.
void contents_activated(GtkListBox *, GtkListBoxRow *row, gpointer user_data)
{
    auto *view = static_cast<orvik_help_view *>(user_data);
    GtkWidget *card = gtk_widget_get_first_child(view->sections_box);
    for (int i = gtk_list_box_row_get_index(row); card && i > 0; --i)
        card = gtk_widget_get_next_sibling(card);
    const graphene_point_t origin = {0.0f, 0.0f};
    graphene_point_t top;
    if (!card || !gtk_widget_compute_point(card, view->sections_box, &origin, &top))
        return;
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view->scroller));
    gtk_adjustment_set_value(scroll, top.y);
}

// The arrow keys move the selection through the contents: the guide
// follows it without Enter.
void contents_selected(GtkListBox *contents, GtkListBoxRow *row, gpointer user_data)
{
    if (row)
        contents_activated(contents, row, user_data);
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
    gtk_window_set_default_size(window, 980, 600);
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
    GtkWidget *language = orvik_drop_down_new(G_LIST_MODEL(gtk_string_list_new(languages)));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(language), help->english ? 1 : 0);
    gtk_widget_set_halign(language, GTK_ALIGN_START);
    orvik_name_control(language, help->english ? "Language" : "Sprache");
    gtk_box_append(GTK_BOX(content), language);

    // The contents on the left, the sections beside them.
    GtkWidget *body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_vexpand(body, TRUE);
    GtkWidget *contents_scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(contents_scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget *contents = gtk_list_box_new();
    gtk_widget_add_css_class(contents, "navigation-sidebar");
    gtk_accessible_update_property(GTK_ACCESSIBLE(contents), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   help->english ? "Contents" : "Inhalt", -1);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(contents_scroller), contents);
    gtk_widget_set_size_request(contents_scroller, 200, -1);
    gtk_box_append(GTK_BOX(body), contents_scroller);
    GtkWidget *scroller = gtk_scrolled_window_new();
    gtk_widget_set_hexpand(scroller, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget *sections = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), sections);
    gtk_box_append(GTK_BOX(body), scroller);
    gtk_box_append(GTK_BOX(content), body);

    GtkWidget *close = gtk_button_new_with_label(help->english ? "Close" : "Schließen");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    g_signal_connect(close, "clicked", G_CALLBACK(close_clicked), window);
    gtk_box_append(GTK_BOX(content), close);
    gtk_window_set_child(window, content);

    auto *view = g_new0(orvik_help_view, 1);
    view->sections_box = sections;
    view->contents = contents;
    view->scroller = scroller;
    view->close_button = close;
    view->help = help;
    g_object_set_data_full(G_OBJECT(window), "orvik-help-view", view, g_free);

    // Connected after the initial selection, so a new window renders once.
    g_signal_connect(language, "notify::selected", G_CALLBACK(language_changed), view);
    g_signal_connect(contents, "row-activated", G_CALLBACK(contents_activated), view);
    g_signal_connect(contents, "row-selected", G_CALLBACK(contents_selected), view);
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
