// The window under a locale without a translation (C.UTF-8): every page is
// walked and no text of the German catalogue may be left anywhere.
#include "gui.h"

#include "orvik_graph_panel.h"

#include <cstring>
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using gui::text;

// A quoted po string with its escapes undone.
std::string unquote(const std::string &line)
{
    const size_t first = line.find('"');
    const size_t last = line.rfind('"');
    std::string out;
    for (size_t i = first + 1; i < last; ++i) {
        if (line[i] == '\\' && i + 1 < last) {
            const char next = line[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += line[i];
        }
    }
    return out;
}

// The German texts of po/de.po that differ from their English source, or
// with `english` the source texts.
std::set<std::string> german_texts(bool english = false)
{
    std::ifstream in(ORVIK_GERMAN_PO);
    EXPECT_TRUE(in.good()) << ORVIK_GERMAN_PO;
    std::set<std::string> texts;
    std::string id, str, line;
    std::string *current = nullptr;
    auto finish = [&] {
        if (!id.empty() && !str.empty() && id != str)
            texts.insert(english ? id : str);
        id.clear();
        str.clear();
        current = nullptr;
    };
    while (std::getline(in, line)) {
        if (line.rfind("msgid ", 0) == 0) {
            finish();
            id = unquote(line);
            current = &id;
        } else if (line.rfind("msgstr ", 0) == 0) {
            str = unquote(line);
            current = &str;
        } else if (!line.empty() && line[0] == '"' && current) {
            *current += unquote(line);
        } else if (line.empty() || line.rfind("msgctxt", 0) == 0) {
            if (line.empty())
                finish();
        }
    }
    finish();
    return texts;
}

// True when `shown` is the German text, or a formatted one: every fixed
// piece between the format directives appears in it, in order.
bool is_german(const std::string &shown, const std::string &german)
{
    static const std::regex directive(R"(%[-+ #0-9.*]*(zu|lu|[a-z]))");
    if (german.find('%') == std::string::npos)
        return shown == german;
    size_t at = 0;
    for (std::sregex_token_iterator piece(german.begin(), german.end(), directive, -1), end; piece != end; ++piece) {
        const std::string fixed = *piece;
        if (fixed.empty())
            continue;
        at = shown.find(fixed, at);
        if (at == std::string::npos)
            return false;
        at += fixed.size();
    }
    return true;
}

// Every text the window shows: labels, buttons, tooltips, drop-down items
// and page titles.
std::vector<std::string> shown_texts(GtkWidget *window)
{
    std::vector<std::string> texts;
    for (GtkWidget *widget : gui::find(window, [](GtkWidget *) { return true; })) {
        if (GTK_IS_LABEL(widget) || GTK_IS_INSCRIPTION(widget))
            texts.push_back(text(widget));
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
            texts.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
        if (GTK_IS_CHECK_BUTTON(widget) && gtk_check_button_get_label(GTK_CHECK_BUTTON(widget)))
            texts.push_back(gtk_check_button_get_label(GTK_CHECK_BUTTON(widget)));
        if (const char *tooltip = gtk_widget_get_tooltip_text(widget))
            texts.push_back(tooltip);
        if (GTK_IS_DROP_DOWN(widget)) {
            GListModel *model = gtk_drop_down_get_model(GTK_DROP_DOWN(widget));
            for (guint i = 0; model && GTK_IS_STRING_LIST(model) && i < g_list_model_get_n_items(model); ++i)
                texts.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
        }
        if (GTK_IS_COLUMN_VIEW(widget)) {
            GListModel *columns = gtk_column_view_get_columns(GTK_COLUMN_VIEW(widget));
            for (guint i = 0; i < g_list_model_get_n_items(columns); ++i) {
                auto *column = GTK_COLUMN_VIEW_COLUMN(g_list_model_get_item(columns, i));
                texts.push_back(gtk_column_view_column_get_title(column));
                g_object_unref(column);
            }
        }
    }
    GtkStack *stack = GTK_STACK(gui::win()->stack);
    for (GtkWidget *page = gtk_widget_get_first_child(GTK_WIDGET(stack)); page; page = gtk_widget_get_next_sibling(page))
        texts.push_back(gtk_stack_page_get_title(gtk_stack_get_page(stack, page)));
    return texts;
}

class EnglishWindow : public gui::Window {};

// Words of the English source texts that the German window may show: the
// same in both languages, names, units and technical terms.
const std::set<std::string> ALLOWED_IN_GERMAN = {
    "GPU", "GPUs", "CPU", "VRAM", "RAM", "PCI", "DRM", "GT", "GTs", "RAPL", "PID", "ID", "MHz", "RPM", "GiB", "MiB",
    "Intel", "Arc", "A380", "Orvik", "GTK", "Cairo", "GIO", "libdrm", "Linux", "i915", "xe", "Sysfs",
    "Engine", "Engines", "Render", "Monitoring", "Hardware", "Firmware", "Name", "Revision", "Standard", "Video",
    "Subsystem", "Live", "Boost", "Homepage", "Tooltip", "Min", "Max", "Status", "OK", "Administrator", "In",
    "3D", "F1", "ms", "PCIe", "SR", "IOV", "VF", "VFs",
    // Product names from the PCI ID database ("Intel Graphics [8086:4680]").
    "Graphics",
    // Firmware and the board setup's options by the names the setup and
    // the kernel give them.
    "GuC", "HuC", "GSC", "Late", "Binding", "Resizable", "BAR", "Above", "4G", "Decoding",
    // Commands and the package's name, typed as written.
    "meson", "install", "sudo", "apt", "reinstall", "orvik", "root", "polkit", "setcap",
    // Units.
    "C", "W", "V", "mV", "KiB", "B", "s", "ms",
    // The kernel's names of the power limits.
    "PL1", "PL2",
};

// The text without its paths ("/opt/orvik/libexec/orvik-monitor-helper"),
// which are written alike in every language.
std::string without_paths(const std::string &text)
{
    static const std::regex path("/[^ ]*");
    return std::regex_replace(text, path, " ");
}

// A path, an address or a kernel identifier ("/sys/class/drm/card0/device",
// "https://orvik.org", "power_saving"): shown as written in every language.
bool is_identifier(const std::string &text)
{
    return !text.empty() && (text[0] == '/' || text.find("://") != std::string::npos || (text.find('_') != std::string::npos && text.find(' ') == std::string::npos));
}

// The words of a text: runs of letters.
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    static const std::regex word("[A-Za-z0-9]*[A-Za-z][A-Za-z0-9]*");
    for (std::sregex_iterator at(text.begin(), text.end(), word), end; at != end; ++at)
        words.push_back(at->str());
    return words;
}

// A page as a user reads it: the monitoring page after the two ticks
// that rates need, every page laid out and drawn.
void wait_for_page(const char *page)
{
    if (strcmp(page, "monitoring") == 0) {
        const uint64_t ticks = gui::session()->ticks;
        ASSERT_TRUE(gui::wait_until([&] { return gui::session()->ticks >= ticks + 2; }));
    }
    ASSERT_TRUE(gui::settle());
}

class GermanWindow : public gui::Window {};

// The German window over every page: a word of the English texts appears
// only where it is one of the terms both languages use.
TEST_F(GermanWindow, EveryPageIsGermanButForAllowedTerms)
{
    std::set<std::string> english;
    for (const std::string &source : german_texts(true))
        for (const std::string &word : words_of(source))
            english.insert(word);
    ASSERT_TRUE(english.count("Overview"));

    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    sim::add_gpu(tree, sim::arc_a380("card1", "0000:03:00.0", 129));
    open();
    GtkWidget *window = gui::main_window();
    std::set<std::string> seen;
    for (const char *page : {"overview", "monitoring", "processes", "performance", "hardware", "settings", "about"}) {
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), page);
        wait_for_page(page);
        for (const std::string &shown : shown_texts(window)) {
            seen.insert(shown);
            for (const std::string &word : words_of(is_identifier(shown) ? std::string() : without_paths(shown)))
                EXPECT_FALSE(english.count(word) && !ALLOWED_IN_GERMAN.count(word))
                    << page << ": \"" << word << "\" in \"" << shown << "\"";
        }
    }
    // The words chosen for German: time ranges in minutes, the device
    // nodes, a fan's speed in U/min (never RPM).
    for (const char *german : {"2 Minuten", "5 Minuten", "Geräteknoten"})
        EXPECT_TRUE(seen.count(german)) << german;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const std::string &shown) { return shown.find(" U/min") != std::string::npos; }));
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(),
                             [](const std::string &shown) { return shown.find(" RPM") != std::string::npos; }));
    // One word for limits, the "…grenze" of "Leistungsgrenze": never a
    // "Spitzenlimit" or "Kritisches Limit" beside it, in the window or in
    // any translation.
    std::set<std::string> translated = german_texts();
    translated.insert(seen.begin(), seen.end());
    for (const std::string &text : translated) {
        g_autofree char *lower = g_utf8_strdown(text.c_str(), -1);
        EXPECT_EQ(strstr(lower, "limit"), nullptr) << text;
    }
}

TEST_F(EnglishWindow, EveryPageIsEnglish)
{
    const std::set<std::string> german = german_texts();
    ASSERT_GT(german.size(), 100u);
    ASSERT_TRUE(german.count("Hardwaremessung aktivieren"));

    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    open();
    // Standard output is the same in every language.
    EXPECT_NE(gui::printed().find("Orvik gestartet\nErkannte GPUs: 1\n"), std::string::npos);
    GtkWidget *window = gui::main_window();
    std::set<std::string> seen;
    for (const char *page : {"overview", "monitoring", "processes", "performance", "hardware", "settings", "about"}) {
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), page);
        wait_for_page(page);
        for (const std::string &shown : shown_texts(window)) {
            seen.insert(shown);
            for (const std::string &text : german)
                EXPECT_FALSE(is_german(shown, text)) << page << ": \"" << shown << "\" is German (\"" << text << "\")";
        }
    }
    // The walk saw the English texts, the button among them.
    for (const char *english : {"Engine load", "Enable hardware monitoring", "Overview", "Help",
                                "Processes of other users are not shown.", "Apply settings", "Not available",
                                "Render GT", "Tile 0, GT 0",
                                // One word for one GPU; profiles and the backend in words.
                                "1 GPU detected | Driver: i915", "Standard", "Power saving",
                                "Through the i915 driver", "The Orvik team",
                                // Time ranges from two minutes in minutes.
                                "2 minutes", "5 minutes"})
        EXPECT_TRUE(seen.count(english)) << english;
}

// Under a locale without a translation the guide starts in English, the
// processes page's section among its cards.
TEST_F(EnglishWindow, TheGuideStartsInEnglish)
{
    open();
    gtk_widget_activate_action(gui::main_window(), "win.help", nullptr);
    ASSERT_TRUE(gui::wait_until([] { return gui::help_window() != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::help_window())), "Orvik - Help");
    auto dropdowns = gui::find(gui::help_window(), [](GtkWidget *w) { return GTK_IS_DROP_DOWN(w); });
    ASSERT_EQ(dropdowns.size(), 1u);
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdowns.front())), 1u);
    for (const char *shown : {"Close", "User guide", "Processes", "Click a column header to sort by that column"}) {
        const bool found = !gui::find(gui::help_window(), [shown](GtkWidget *w) {
                                return (GTK_IS_LABEL(w) && strstr(gtk_label_get_text(GTK_LABEL(w)), shown)) ||
                                       (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                                        strcmp(gtk_button_get_label(GTK_BUTTON(w)), shown) == 0);
                            }).empty();
        EXPECT_TRUE(found) << shown;
    }
    gtk_window_close(GTK_WINDOW(gui::help_window()));
    EXPECT_TRUE(gui::wait_until([] { return gui::help_window() == nullptr; }));
}

}  // namespace
