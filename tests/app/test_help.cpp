// The help window over the real main window: opening through F1's action
// and the header button, languages, Escape, a second activation, shutdown.
#include "gui.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using gui::text;

class Help : public gui::Window {
protected:
    void SetUp() override
    {
        gui::Window::SetUp();
        open();
    }

    void open_help() { gtk_widget_activate_action(gui::main_window(), "win.help", nullptr); }

    orvik_help_view *view()
    {
        return static_cast<orvik_help_view *>(g_object_get_data(G_OBJECT(gui::help_window()), "orvik-help-view"));
    }

    GtkDropDown *language()
    {
        auto found = gui::find(gui::help_window(), [](GtkWidget *w) { return GTK_IS_DROP_DOWN(w); });
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : GTK_DROP_DOWN(found.front());
    }

    std::string close_label() { return gtk_button_get_label(GTK_BUTTON(view()->close_button)); }

    // Titles of the section cards; fails unless the box holds exactly the
    // cards followed by one link button to the homepage.
    std::vector<std::string> card_titles()
    {
        std::vector<std::string> titles;
        GtkWidget *child = gtk_widget_get_first_child(view()->sections_box);
        for (; child && gtk_widget_has_css_class(child, "orvik-card"); child = gtk_widget_get_next_sibling(child))
            titles.push_back(text(gtk_widget_get_first_child(child)));
        EXPECT_TRUE(child && GTK_IS_LINK_BUTTON(child));
        if (child && GTK_IS_LINK_BUTTON(child)) {
            EXPECT_STREQ(gtk_link_button_get_uri(GTK_LINK_BUTTON(child)), "https://orvik.org");
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(child)), "https://orvik.org");
            EXPECT_EQ(gtk_widget_get_next_sibling(child), nullptr);
        }
        return titles;
    }

    std::string body(size_t section)
    {
        GtkWidget *card = gtk_widget_get_first_child(view()->sections_box);
        for (size_t i = 0; i < section; ++i)
            card = gtk_widget_get_next_sibling(card);
        return text(gtk_widget_get_last_child(card));
    }

    void close_and_wait()
    {
        gtk_window_close(GTK_WINDOW(gui::help_window()));
        ASSERT_TRUE(gui::wait_until([] { return gui::help_window() == nullptr; }));
    }
};

const std::vector<std::string> german_titles = {
    "Programmhilfe", "Übersicht und GPU-Auswahl", "Live-Monitoring", "Temperaturen und Lüfter",
    "Spannung und Leistung", "GPU-Taktfrequenzen", "Grafikspeicher (VRAM)", "Hardware-Engines", "Prozesse",
    "Intel-Treiber i915 und xe", "Monitoring-Berechtigungen", "Hardware-Informationen",
    "Steuerung und Einstellungen", "Fehlerbehebung", "Projekt und Lizenz"};
const std::vector<std::string> english_titles = {
    "User guide", "Overview and GPU selection", "Live monitoring", "Temperatures and fans",
    "Voltage and power", "GPU clock frequencies", "Graphics memory (VRAM)", "Hardware engines", "Processes",
    "Intel i915 and xe drivers", "Monitoring permissions", "Hardware information", "Performance and settings",
    "Troubleshooting", "Project and license"};

TEST_F(Help, TheHelpActionOpensTheGuideInTheWindowsLanguage)
{
    open_help();
    ASSERT_NE(gui::help_window(), nullptr);
    EXPECT_NE(gui::printed().find("Help window opened\n"), std::string::npos);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Hilfe");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(gui::help_window())), GTK_WINDOW(gui::main_window()));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(gui::help_window())));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(gui::help_window())));
    int width, height;
    gtk_window_get_default_size(GTK_WINDOW(gui::help_window()), &width, &height);
    EXPECT_EQ(width, 980);
    EXPECT_EQ(height, 600);

    EXPECT_EQ(gtk_drop_down_get_selected(language()), 0u);
    EXPECT_EQ(close_label(), "Schließen");
    EXPECT_NE(gui::find_label(gui::help_window(), "Version 0.1.1"), nullptr);
    EXPECT_EQ(card_titles(), german_titles);
    EXPECT_EQ(body(0).rfind("Orvik dient zur Überwachung unterstützter Intel-Grafikkarten unter Linux.\n\nDie "
                            "Programmhilfe kann über F1 oder die Hilfe-Schaltfläche geöffnet werden.", 0), 0u);
    EXPECT_EQ(body(13).substr(0, 55), "Nicht verfügbar: Der Messwert liegt derzeit nicht vor.");
    // The processes page has its section: what it lists, whence, and sorting.
    for (const char *part : {"eine Zeile je Prozess", "/proc/PID/fdinfo", "Spaltenkopf", "anderer Benutzer"})
        EXPECT_NE(body(8).find(part), std::string::npos) << part;
    const std::string project = body(14);
    for (const char *part : {"Orvik-Team", "GPL-3.0-or-later", "https://orvik.org"})
        EXPECT_NE(project.find(part), std::string::npos) << part;
}

TEST_F(Help, TheHeaderButtonOpensTheGuide)
{
    auto buttons = gui::find(gtk_window_get_titlebar(GTK_WINDOW(gui::main_window())), [](GtkWidget *w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Hilfe") == 0;
    });
    ASSERT_EQ(buttons.size(), 1u);
    g_signal_emit_by_name(buttons[0], "clicked");
    ASSERT_NE(gui::help_window(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Hilfe");
}

TEST_F(Help, EnglishRendersAgainFromTheTopAndLastsForTheRun)
{
    open_help();
    ASSERT_NE(gui::help_window(), nullptr);
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view()->scroller));
    ASSERT_TRUE(gui::wait_until([&] {
        return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) + 100;
    })) << "the guide never became taller than its window";
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    ASSERT_GT(gtk_adjustment_get_value(scroll), gtk_adjustment_get_lower(scroll));

    gui::printed().clear();
    gtk_drop_down_set_selected(language(), 1);
    EXPECT_EQ(gui::printed(), "Help language: English\n");
    EXPECT_EQ(orvik_help_of(gui::main_window())->english, 1);
    EXPECT_EQ(gtk_adjustment_get_value(scroll), gtk_adjustment_get_lower(scroll));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Help");
    EXPECT_EQ(close_label(), "Close");
    EXPECT_EQ(card_titles(), english_titles);
    EXPECT_EQ(body(0).rfind("Orvik monitors supported Intel graphics cards on Linux.\n\nOpen this guide using F1 or "
                            "the Help button.", 0), 0u);
    EXPECT_NE(body(14).find("Orvik team"), std::string::npos);
    for (const char *part : {"one row per process", "/proc/PID/fdinfo", "column header", "other users"})
        EXPECT_NE(body(8).find(part), std::string::npos) << part;
    // The state words read as the window writes them.
    EXPECT_EQ(body(13).substr(0, 14), "Not available:");

    // The close button closes; the next window opens in English.
    g_signal_emit_by_name(view()->close_button, "clicked");
    ASSERT_TRUE(gui::wait_until([] { return gui::help_window() == nullptr; }));
    open_help();
    ASSERT_NE(gui::help_window(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Help");
    EXPECT_EQ(gtk_drop_down_get_selected(language()), 1u);
    EXPECT_EQ(close_label(), "Close");
    EXPECT_EQ(card_titles(), english_titles);

    gui::printed().clear();
    gtk_drop_down_set_selected(language(), 0);
    EXPECT_EQ(gui::printed(), "Help language: Deutsch\n");
    EXPECT_EQ(card_titles(), german_titles);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Hilfe");
}

// Each contents entry brings its section into view, the last ones as far
// as the guide scrolls, activated or reached with the arrow keys.
TEST_F(Help, TheContentsListReachesEverySection)
{
    gui::size_new_windows(0, 0);
    open_help();
    ASSERT_NE(gui::help_window(), nullptr);
    GtkListBox *contents = GTK_LIST_BOX(view()->contents);
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view()->scroller));
    ASSERT_TRUE(gui::wait_until([&] { return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll); }));
    GtkWidget *card = gtk_widget_get_first_child(view()->sections_box);
    for (size_t i = 0; i < ORVIK_HELP_SECTION_COUNT; ++i, card = gtk_widget_get_next_sibling(card)) {
        GtkListBoxRow *row = gtk_list_box_get_row_at_index(contents, static_cast<int>(i));
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(text(gtk_list_box_row_get_child(row)), text(gtk_widget_get_first_child(card)));
        // Every other entry reached as the arrow keys reach it, without Enter.
        if (i % 2 == 1) {
            gtk_widget_grab_focus(GTK_WIDGET(gtk_list_box_get_row_at_index(contents, static_cast<int>(i - 1))));
            g_signal_emit_by_name(contents, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, 1, FALSE, FALSE);
            EXPECT_EQ(gtk_list_box_get_selected_row(contents), row) << i;
        } else {
            g_signal_emit_by_name(contents, "row-activated", row);
        }
        gui::iterate();
        const graphene_point_t origin = {0.0f, 0.0f};
        graphene_point_t top;
        ASSERT_TRUE(gtk_widget_compute_point(card, view()->sections_box, &origin, &top));
        const double value = gtk_adjustment_get_value(scroll);
        const double bottom = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
        EXPECT_TRUE(value == top.y || (value == bottom && top.y >= bottom))
            << orvik_help_sections[i].title_en << ": card at " << top.y << ", guide at " << value;
    }
}

TEST_F(Help, EscapeClosesEvenWithTheFocusOnTheLanguageSelector)
{
    open_help();
    ASSERT_NE(gui::help_window(), nullptr);
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(gui::help_window()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == GTK_WIDGET(language()) || gtk_widget_is_ancestor(focus, GTK_WIDGET(language())));

    GtkEventController *keys = nullptr;
    GListModel *controllers = gtk_widget_observe_controllers(gui::help_window());
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
            g_signal_handler_find(controller, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                  reinterpret_cast<gpointer>(orvik_help_key_pressed), nullptr))
            keys = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(keys, nullptr) << "no key controller runs orvik_help_key_pressed";
    // Before the focused drop-down sees a key.
    EXPECT_EQ(gtk_event_controller_get_propagation_phase(keys), GTK_PHASE_CAPTURE);

    gboolean handled = TRUE;
    g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 0u, GdkModifierType(0), &handled);
    EXPECT_FALSE(handled);
    EXPECT_NE(gui::help_window(), nullptr);

    g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Escape, 0u, GdkModifierType(0), &handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(gui::wait_until([] { return gui::help_window() == nullptr; }));
}

TEST_F(Help, ASecondActivationPresentsTheOpenWindow)
{
    open_help();
    GtkWidget *first = gui::help_window();
    ASSERT_NE(first, nullptr);
    open_help();
    gui::iterate();
    EXPECT_EQ(gui::help_window(), first);
    EXPECT_EQ(gui::toplevels("Orvik - "), 1);
    size_t opened = 0;
    for (size_t at = gui::printed().find("Help window opened"); at != std::string::npos;
         at = gui::printed().find("Help window opened", at + 1))
        ++opened;
    EXPECT_EQ(opened, 1u);
}

TEST_F(Help, NoGuideWhileShuttingDown)
{
    gui::win()->closing = 1;
    open_help();
    gui::iterate();
    EXPECT_EQ(gui::help_window(), nullptr);
}

TEST_F(Help, TheGuideGoesWithTheMainWindow)
{
    open_help();
    GtkWidget *help = gui::help_window();
    ASSERT_NE(help, nullptr);
    g_object_add_weak_pointer(G_OBJECT(help), reinterpret_cast<gpointer *>(&help));
    orvik_monitor_session_stop(gui::session());
    gtk_window_destroy(GTK_WINDOW(gui::main_window()));
    EXPECT_TRUE(gui::wait_until([&] { return help == nullptr; }));
}

TEST(HelpSections, EveryTextIsPresentInBothLanguagesWithoutJargon)
{
    for (const orvik_help_section &section : orvik_help_sections) {
        for (const char *text : {section.title_de, section.body_de, section.title_en, section.body_en}) {
            ASSERT_NE(text, nullptr);
            EXPECT_GT(strlen(text), 0u);
            EXPECT_TRUE(g_utf8_validate(text, -1, nullptr));
            // Said in plain words instead.
            for (const char *jargon : {"RCS", "BCS", "VECS", "CAP_PERFMON", "Installationspfad", "installation path",
                                       "Throttling", "Helper", "Backend"})
                EXPECT_EQ(strstr(text, jargon), nullptr) << jargon << " in " << section.title_en;
        }
    }
}

// Every page of the window and the readings added to it have a section.
TEST(HelpSections, EveryPageAndReadingIsExplained)
{
    std::string english;
    for (const orvik_help_section &section : orvik_help_sections)
        english += std::string(section.title_en) + "\n" + section.body_en + "\n";
    for (const char *topic : {"Overview", "monitoring page", "Processes page", "Performance page", "Hardware page",
                              "Settings page", "GT idle", "Throttle reasons", "CPU package temperature",
                              "CPU package", "Render/3D", "Video Enhance", "polkit", "Ctrl+Q", "Ctrl+Page Down"})
        EXPECT_NE(english.find(topic), std::string::npos) << topic;
}

}  // namespace
