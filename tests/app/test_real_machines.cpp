// The window over each machine laid out as a real one publishes it: the GPU
// named from a small PCI ID database below the simulated root (or from the
// program's own table for cards newer than the database), the monitoring
// page with direct values, the helper's frames for that machine and the
// GTs on the overview and hardware pages; and the monitoring session's
// sample with its GT and package readings.
#include "monitor_test.h"
#include "orvik_graph_panel.h"
#include "orvik_monitor_session.h"
#include "orvik_sensor_rows.h"

#include <algorithm>
#include <clocale>
#include <memory>

namespace {

using gui::text;

struct MachineCase {
    const char *name;      // sim::Machine name of the real-layout GPU
    const char *selector;  // the drop-down's text
    const char *gts;       // the overview's GTs (German)
    // The hardware page's GT rows: caption, clock range and the tooltip
    // that places the GT (German), null beyond.
    const char *gt_rows[2][3];
    // The monitoring page: the role of each GT (GT 0's clocks are the main
    // clock rows, the others get their own), whether the kernel counts
    // their idle time and at what share (percent), whether GT 0 names its
    // throttle reasons, and whether the GPU sits in the CPU package.
    std::vector<orvik_gt_role> roles;
    bool idle;
    double idle_percent;
    bool reasons;
    bool integrated;
    bool tiles;  // a GT on each tile: titles name the tile (GT n on tile n)
};

// Debian's database lists the A380 and Comet Lake but not the B580.
constexpr const char DATABASE[] = "8086  Intel Corporation\n"
                                  "\t56a5  DG2 [Arc A380]\n"
                                  "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
                                  "\t9b41  CometLake-U GT2 [UHD Graphics]\n";

class RealMachineWindow : public MonitorWindow, public ::testing::WithParamInterface<MachineCase> {
protected:
    const char *gpus() const override { return GetParam().name; }
};

bool german()
{
    const char *messages = setlocale(LC_MESSAGES, nullptr);
    return messages && g_str_has_prefix(messages, "de");
}

// The text of the window's language.
std::string tr(const char *de, const char *en)
{
    return german() ? de : en;
}

std::string gt_title(orvik_gt_role role)
{
    return role == ORVIK_GT_ROLE_MEDIA ? tr("Medien-GT", "Media GT") : tr("Render-GT", "Render GT");
}

// GT gt's title on the machine: its role, and its tile on a GPU of tiles.
std::string gt_title(const MachineCase &c, size_t gt)
{
    const std::string title = gt_title(c.roles[gt]);
    return c.tiles ? title + tr(" (Kachel ", " (tile ") + std::to_string(gt) + ")" : title;
}

// The number at the start of a value, with either decimal mark.
double number(std::string value)
{
    for (char &ch : value)
        if (ch == ',')
            ch = '.';
    return g_ascii_strtod(value.c_str(), nullptr);
}

int visible_engine_rows()
{
    int visible = 0;
    for (GtkWidget *row : gui::monitoring()->engine_rows)
        visible += row && gtk_widget_get_visible(row) ? 1 : 0;
    return visible;
}

TEST_P(RealMachineWindow, NamedMonitoredAndHelperFramesShown)
{
    const MachineCase &c = GetParam();
    machine->tree().write("/usr/share/misc/pci.ids", DATABASE);
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, c.name);
    open();

    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 1u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 0), c.selector);

    show_page("monitoring");
    // Direct values: every machine publishes clocks.
    EXPECT_NE(text(gui::monitoring()->actual_frequency_label), "Nicht verfügbar");
    EXPECT_NE(text(gui::monitoring()->max_frequency_label), "Nicht verfügbar");
    // Until hardware monitoring is on, the engine card says why it is empty.
    EXPECT_TRUE(gtk_widget_is_visible(gui::monitoring()->engines_off));
    if (!helper)
        GTEST_SKIP() << why;

    click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 1);
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6)) << joined_statuses() << gui::printed();
    EXPECT_TRUE(gui::wait_until(
        [] { return visible_engine_rows() > 0 && text(gui::monitoring()->engine_values[0]).back() == '%'; }, 6))
        << text(gui::monitoring()->engine_values[0]);
    EXPECT_EQ(gui::session()->helper_gpu, 0u);
    EXPECT_EQ(gui::printed().find("Helper finished:"), std::string::npos) << gui::printed();
    EXPECT_FALSE(gtk_widget_is_visible(gui::monitoring()->engines_off));

    // Every engine class at once, in one order on both drivers: the legend
    // names each class the rows name, with its load; the head names the
    // busiest; the rows go class by class.
    orvik_graph_panel *graphs = orvik_graph_panel_of(gui::monitoring()->graphs);
    orvik_graph_panel_refresh(gui::monitoring()->graphs);
    std::vector<int> legend_classes;
    for (unsigned k = 0; k < ORVIK_GRAPH_ENGINE_CLASSES; ++k) {
        GtkWidget *entry = graphs->legend_labels[k];
        if (!gtk_widget_get_visible(entry))
            continue;
        const std::string shown = text(entry);
        const std::string title = std::string("\u25cf ") + orvik_engine_class_title(k) + " ";
        EXPECT_EQ(shown.rfind(title, 0), 0u) << shown;
        EXPECT_EQ(shown.back(), '%') << shown;
        legend_classes.push_back(static_cast<int>(k));
    }
    EXPECT_FALSE(legend_classes.empty());
    const std::string head = text(graphs->engine.current_label);
    EXPECT_EQ(head.back(), '%') << head;
    std::vector<int> row_classes;
    bool media_named = false;
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        GtkWidget *row = gui::monitoring()->engine_rows[i];
        if (!row || !gtk_widget_get_visible(row))
            continue;
        const char *kernel_name = gtk_widget_get_tooltip_text(gui::monitoring()->engine_names[i]);
        ASSERT_NE(kernel_name, nullptr);
        const orvik_engine_id id = orvik_engine_parse(kernel_name);
        ASSERT_GE(id.engine_class, 0) << kernel_name;
        row_classes.push_back(id.engine_class);
        // The second GT: the media GT, or the render GT of the second tile.
        const std::string second = c.tiles ? gt_title(c, 1) : gt_title(ORVIK_GT_ROLE_MEDIA);
        media_named = media_named || text(gui::monitoring()->engine_names[i]).find(second) != std::string::npos;
    }
    EXPECT_TRUE(std::is_sorted(row_classes.begin(), row_classes.end()));
    row_classes.erase(std::unique(row_classes.begin(), row_classes.end()), row_classes.end());
    EXPECT_EQ(row_classes, legend_classes);
    // Where the engine names span two GTs, the head chooses one, and rows
    // name the GT as the rest of the window does.
    EXPECT_EQ(gtk_widget_get_visible(graphs->gt_selector), graphs->engine_gt_count > 1);
    EXPECT_EQ(media_named, graphs->engine_gt_count > 1);

    // The clock axis reaches the GPU's highest clock.
    const orvik_graph_series *clock = orvik_graph_series_at(ORVIK_GRAPH(graphs->fixed[3].graph), 0);
    const double highest = std::max(number(text(gui::monitoring()->max_frequency_label)),
                                    number(text(gui::monitoring()->boost_frequency_label)));
    EXPECT_EQ(clock->scale_top, highest);
    // No capture publishes a critical temperature: the temperature axis
    // reaches 100 °C (the sensors' own layout with one: SensorWindow).
    EXPECT_EQ(orvik_graph_series_at(ORVIK_GRAPH(graphs->fixed[0].graph), 0)->scale_top, 100);
}

// The overview names the GPU's GTs by role; the hardware page lists each
// with its hardware clock range (the captures' RPn and RP0) and, in the
// tooltip, its tile and number, and only those.
TEST_P(RealMachineWindow, OverviewAndHardwareListTheGts)
{
    const MachineCase &c = GetParam();
    machine->tree().write("/usr/share/misc/pci.ids", DATABASE);
    open();
    EXPECT_EQ(text(gui::overview()->gts_label), c.gts);
    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        const bool listed = i < 2 && c.gt_rows[i][0];
        EXPECT_EQ(gtk_widget_get_visible(gui::hardware()->gt_rows[i]), listed) << i;
        if (!listed)
            continue;
        EXPECT_EQ(text(gui::hardware()->gt_captions[i]), c.gt_rows[i][0]);
        EXPECT_EQ(text(gui::hardware()->gt_values[i]), c.gt_rows[i][1]);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(gui::hardware()->gt_values[i]), c.gt_rows[i][2]);
    }
}

// ---- the monitoring page's GT, throttle and CPU package rows ----

bool row_shown(GtkWidget *value)
{
    return gtk_widget_is_visible(value);
}

// Whether a value's reading is what its card's head shows.
bool in_head(GtkWidget *value)
{
    orvik_monitor_page *page = gui::monitoring();
    orvik_graph_panel *graphs = orvik_graph_panel_of(page->graphs);
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        const uint32_t v = orvik_monitor_kind_value(orvik_graph_panel_shown_kind(page->graphs, i));
        if (v < ORVIK_VALUES && page->values[v] == value && gtk_widget_get_visible(graphs->fixed[i].card))
            return true;
    }
    return false;
}

// A reading is shown once: in its row or in its card's head, not both.
bool shown_once(GtkWidget *value)
{
    return row_shown(value) != in_head(value);
}

std::string caption(GtkWidget *value)
{
    return text(gtk_widget_get_prev_sibling(value));
}

// True when a value's text is whole in the room it has: on as many lines
// as its inscription holds, none cut.
bool fits(GtkWidget *value)
{
    const std::string shown = text(value);
    PangoLayout *layout = gtk_widget_create_pango_layout(value, shown.c_str());
    pango_layout_set_width(layout, gtk_widget_get_width(value) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    const int lines = pango_layout_get_line_count(layout);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    const guint room = MAX(1u, gtk_inscription_get_min_lines(GTK_INSCRIPTION(value)));
    return lines <= static_cast<int>(room) && width <= gtk_widget_get_width(value);
}

// The captions of a card's rows are as wide as the widest caption shown,
// not as one of a row this GPU lacks.
bool captions_as_wide_as_shown(GtkWidget *details)
{
    int widest = 0, allocated = 0;
    for (GtkWidget *row = gtk_widget_get_first_child(details); row; row = gtk_widget_get_next_sibling(row)) {
        GtkWidget *caption = gtk_widget_get_first_child(row);
        if (!gtk_widget_get_visible(row) || !GTK_IS_LABEL(caption))
            continue;
        PangoLayout *layout = gtk_widget_create_pango_layout(caption, gtk_label_get_text(GTK_LABEL(caption)));
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        widest = MAX(widest, width);
        allocated = MAX(allocated, gtk_widget_get_width(caption));
    }
    // Room for a caption shorter than the captions' minimum width.
    return allocated <= MAX(widest + 1, 100);
}

std::vector<std::string> choices(const orvik_graph_card &card)
{
    std::vector<std::string> items;
    if (!gtk_widget_get_visible(card.choice))
        return items;
    for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(card.choice_names)); ++i)
        items.push_back(gtk_string_list_get_string(card.choice_names, i));
    return items;
}

// The texts a reader meets in `widget`, in order: the labels standing
// alone (headings) and the captions of the value rows, of what is shown.
void collect_rows(GtkWidget *widget, std::vector<std::string> &texts)
{
    if (!gtk_widget_get_visible(widget))
        return;
    if (gtk_widget_has_css_class(widget, "orvik-value-row")) {
        texts.push_back(text(gtk_widget_get_first_child(widget)));
    } else if (GTK_IS_LABEL(widget)) {
        texts.push_back(text(widget));
    } else {
        for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            collect_rows(child, texts);
    }
}

// The same for what follows `start` in its parent.
void visible_rows(GtkWidget *start, std::vector<std::string> &texts)
{
    for (GtkWidget *w = gtk_widget_get_next_sibling(start); w; w = gtk_widget_get_next_sibling(w))
        collect_rows(w, texts);
}

// What the page shows of every GT, GT 0's throttle reasons and the CPU
// package, in a window of the default size and one 500 px wide, in the
// window's language (this test runs under the German and the English
// locale): each reading it has in its own row, none cut, the graphs
// offering them; none of the rest.
TEST_P(RealMachineWindow, TheMonitoringPageShowsEveryGtThrottleReasonsAndThePackage)
{
    const MachineCase &c = GetParam();
    machine->throttle(0, {"pl1", "thermal"});
    // Orvik runs without privileges: the driver keeps the memory's use
    // from it.
    sim::write_status(machine->tree(), 0);
    for (const int width : {1100, 500}) {
        SCOPED_TRACE(width);
        gui::size_new_windows(width, 720);
        open();
        show_page("monitoring");
        // The idle share compares two readings.
        orvik_monitor_session_tick(gui::session());
        g_usleep(200000);
        orvik_monitor_session_tick(gui::session());
        ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_width(gui::main_window()) <= width; }));
        ASSERT_TRUE(gui::settle());
        orvik_monitor_page *page = gui::monitoring();
        orvik_graph_panel *graphs = orvik_graph_panel_of(page->graphs);
        std::vector<GtkWidget *> shown;

        // Every GT's clocks beyond GT 0's main rows, captioned by role.
        for (size_t gt = 1; gt < ORVIK_MAX_GTS; ++gt) {
            SCOPED_TRACE(gt);
            GtkWidget *actual = page->gt_actual_frequency_labels[gt];
            GtkWidget *requested = page->gt_requested_frequency_labels[gt];
            const bool there = gt < c.roles.size();
            EXPECT_EQ(row_shown(actual), there);
            EXPECT_EQ(row_shown(requested), there);
            if (!there)
                continue;
            EXPECT_EQ(caption(actual), tr("Aktueller Takt", "Actual clock"));
            EXPECT_EQ(caption(requested), tr("Soll-Takt", "Requested clock"));
            EXPECT_TRUE(g_str_has_suffix(text(requested).c_str(), " MHz")) << text(requested);
            shown.insert(shown.end(), {actual, requested});
        }

        // The idle share of every GT, GT 0 included, and its graph.
        std::vector<std::string> idle_titles;
        for (size_t gt = 0; gt < ORVIK_MAX_GTS; ++gt) {
            SCOPED_TRACE(gt);
            GtkWidget *idle = page->gt_idle_labels[gt];
            const bool there = c.idle && gt < c.roles.size();
            EXPECT_EQ(shown_once(idle), there);
            if (!there)
                continue;
            idle_titles.push_back(gt_title(c, gt) + tr("-Leerlauf", " idle"));
            EXPECT_EQ(caption(idle), idle_titles.back());
            const std::string value = text(idle);
            EXPECT_NEAR(number(value), c.idle_percent, 3) << value;
            EXPECT_TRUE(g_str_has_suffix(value.c_str(), " %")) << value;
            shown.push_back(idle);
        }
        const orvik_graph_card &idle_card = graphs->fixed[7];
        EXPECT_EQ(gtk_widget_get_visible(idle_card.card), c.idle);
        EXPECT_EQ(choices(idle_card), idle_titles.size() > 1 ? idle_titles : std::vector<std::string>{});

        // The reasons under the throttling row, in the user's words.
        EXPECT_EQ(row_shown(page->throttle_reasons_label), c.reasons);
        if (c.reasons) {
            EXPECT_EQ(caption(page->throttle_reasons_label), tr("Drosselungsgründe", "Throttle reasons"));
            EXPECT_EQ(text(page->throttle_reasons_label),
                      tr("Leistungsgrenze 1, Temperatur", "Power limit 1, Thermal"));
            EXPECT_EQ(text(page->throttle_label), tr("Aktiv", "Active"));
            shown.push_back(page->throttle_reasons_label);
        }

        // The CPU package of an integrated GPU: its temperature named as
        // the CPU's, its power refused without the helper, never 0.
        EXPECT_EQ(shown_once(page->package_temperature_label), c.integrated);
        EXPECT_EQ(shown_once(page->rapl_gpu_power_label), c.integrated);
        EXPECT_EQ(shown_once(page->package_power_label), c.integrated);
        const orvik_graph_card &temperature = graphs->fixed[0];
        const orvik_graph_card &power = graphs->fixed[2];
        if (c.integrated) {
            EXPECT_EQ(caption(page->package_temperature_label),
                      tr("CPU-Paket-Temperatur", "CPU package temperature"));
            EXPECT_TRUE(g_str_has_suffix(text(page->package_temperature_label).c_str(), " °C"));
            for (GtkWidget *watts : {page->rapl_gpu_power_label, page->package_power_label})
                EXPECT_EQ(text(watts), tr("Berechtigung fehlt", "Permission denied"));
            EXPECT_EQ(caption(page->rapl_gpu_power_label), "GPU (RAPL)");
            EXPECT_EQ(caption(page->package_power_label), tr("CPU-Paket", "CPU package"));
            shown.insert(shown.end(),
                         {page->package_temperature_label, page->rapl_gpu_power_label, page->package_power_label});
            // No GPU sensor: the temperature graph is the CPU package's.
            EXPECT_EQ(text(temperature.title_label), tr("CPU-Paket-Temperatur", "CPU package temperature"));
            EXPECT_EQ(choices(power),
                      (std::vector<std::string>{tr("GPU-Leistung (RAPL)", "GPU power (RAPL)"),
                                                tr("CPU-Paket-Leistung", "CPU package power")}));
        } else {
            EXPECT_EQ(text(temperature.title_label), tr("GPU-Temperatur", "GPU temperature"));
            EXPECT_TRUE(choices(power).empty());
        }

        // The clock card's rows by GT, each GT's under its title where
        // there are two: the render GT's clocks (its actual clock in the
        // head) and throttling, then the media GT's actual and requested
        // clock.
        std::vector<std::string> clock_rows, want;
        const bool several = c.roles.size() > 1;
        if (several)
            want.push_back(gt_title(c, 0));
        const std::pair<GtkWidget *, std::string> render_rows[] = {
            {page->requested_frequency_label, tr("Soll-Takt", "Requested clock")},
            {page->min_frequency_label, tr("Minimaler Takt", "Minimum clock")},
            {page->max_frequency_label, tr("Maximaler Takt", "Maximum clock")},
            {page->boost_frequency_label, tr("Boost-Takt", "Boost clock")},
            {page->throttle_label, tr("Drosselung", "Throttling")},
            {page->throttle_reasons_label, tr("Drosselungsgründe", "Throttle reasons")},
        };
        for (const auto &[value, name] : render_rows)
            if (row_shown(value))
                want.push_back(name);
        for (size_t gt = 1; gt < c.roles.size(); ++gt)
            want.insert(want.end(), {gt_title(c, gt), tr("Aktueller Takt", "Actual clock"),
                                     tr("Soll-Takt", "Requested clock")});
        visible_rows(graphs->fixed[3].summary_label, clock_rows);
        EXPECT_EQ(clock_rows, want);
        EXPECT_TRUE(row_shown(page->requested_frequency_label));
        EXPECT_TRUE(row_shown(page->max_frequency_label));

        // The graphics memory card of a card, whose use the driver tells
        // only a privileged process, says so until hardware monitoring is
        // on, and offers to switch it on.
        EXPECT_EQ(gtk_widget_is_visible(page->memory_off), !c.integrated);
        // (With or without the helper installed: either sentence names the
        // reading first.)
        const std::string memory_needs = tr("Für die Belegung des Grafikspeichers ist ", "Graphics memory use needs ");
        EXPECT_EQ(gui::find(page->memory_off,
                            [&](GtkWidget *w) { return GTK_IS_LABEL(w) && text(w).rfind(memory_needs, 0) == 0; })
                      .size(),
                  1u);
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(page->memory_off_button)),
                  tr("Hardwaremessung aktivieren", "Enable hardware monitoring"));

        for (const orvik_graph_card &card : graphs->fixed)
            EXPECT_TRUE(captions_as_wide_as_shown(card.details)) << text(card.title_label);
        // Each of them whole in its card (the head's value in its own room).
        for (GtkWidget *value : shown) {
            if (!row_shown(value))
                continue;
            SCOPED_TRACE(caption(value) + ": " + text(value));
            EXPECT_TRUE(fits(value));
            EXPECT_GT(gtk_widget_get_width(gtk_widget_get_prev_sibling(value)), 0);
            graphene_rect_t in_window;
            ASSERT_TRUE(gtk_widget_compute_bounds(value, gui::main_window(), &in_window));
            EXPECT_LE(in_window.origin.x + in_window.size.width, static_cast<float>(width));
        }

        // Each reading in one place: memory temperature and fans in their
        // own cards' heads, not as rows as well.
        for (GtkWidget *head_only : {page->vram_temperature_label, page->fan1_label, page->fan2_label})
            EXPECT_FALSE(row_shown(head_only));
        // The line of what the GPU does not publish, whole (it wraps in a
        // narrow window); an integrated GPU is not said to lack what only a
        // card has.
        EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(page->missing_label)));
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(page->missing_label)), PANGO_ELLIPSIZE_NONE);
        if (c.integrated) {
            const std::string missing = text(page->missing_label);
            for (const std::string &card_only :
                 {tr("VRAM", "VRAM"), tr("Lüfter", "Fan"), tr("Grafikspeicher", "Graphics memory"),
                  tr("Leistungsgrenze", "Power limit"), tr("Spannung", "voltage")})
                EXPECT_EQ(missing.find(card_only), std::string::npos) << missing;
        }

        // A tick changes texts, never the layout: no frame lays the window
        // out again (GTK lays out only when a size may have changed).
        int layouts = 0;
        GdkFrameClock *clock = gtk_widget_get_frame_clock(gui::main_window());
        const gulong counting = g_signal_connect_swapped(clock, "layout", G_CALLBACK(+[](int *count) { ++*count; }),
                                                         &layouts);
        // First the window settles: a new window may still be laid out for
        // a while (the X server's late configure, a first reading's new rows).
        machine->tick();
        orvik_monitor_session_tick(gui::session());
        for (int wait = 0; wait < 20; ++wait) {
            layouts = 0;
            ASSERT_TRUE(gui::settle(3));
            if (layouts == 0)
                break;
        }
        // A tick that lays out does so in every round; a loaded machine's
        // stray late layout falls into one round only.
        int fewest = -1;
        for (int round = 0; round < 3 && fewest != 0; ++round) {
            layouts = 0;
            for (int tick = 0; tick < 3; ++tick) {
                machine->tick();
                orvik_monitor_session_tick(gui::session());
                ASSERT_TRUE(gui::settle(1));
            }
            fewest = fewest < 0 ? layouts : std::min(fewest, layouts);
        }
        g_signal_handler_disconnect(clock, counting);
        EXPECT_EQ(fewest, 0);

        // No reading shown twice: a card's head value is no row of its own,
        // whichever reading the card shows; the card's other readings keep
        // their rows.
        for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
            const orvik_graph_card &card = graphs->fixed[i];
            if (!gtk_widget_get_visible(card.card))
                continue;
            const guint items = gtk_widget_get_visible(card.choice)
                                    ? g_list_model_get_n_items(G_LIST_MODEL(card.choice_names))
                                    : 1;
            for (guint item = 0; item < items; ++item) {
                if (items > 1)
                    gtk_drop_down_set_selected(GTK_DROP_DOWN(card.choice), item);
                const uint32_t head = orvik_monitor_kind_value(orvik_graph_panel_shown_kind(graphs->root, i));
                SCOPED_TRACE(text(card.title_label) + " / " + std::to_string(item));
                ASSERT_LT(head, ORVIK_VALUES);
                EXPECT_FALSE(row_shown(page->values[head])) << caption(page->values[head]);
                for (uint32_t s = 0; s < card.kind_count; ++s) {
                    const uint32_t other = orvik_monitor_kind_value(card.kinds[s]);
                    if (other != head && (card.offered & (1u << s))) {
                        EXPECT_TRUE(row_shown(page->values[other])) << caption(page->values[other]);
                    }
                }
            }
            if (items > 1)
                gtk_drop_down_set_selected(GTK_DROP_DOWN(card.choice), 0);
        }

        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
    }
    gui::size_new_windows(0, 0);
}

constexpr const char *RENDER = "Render-GT";
constexpr const char *MEDIA = "Medien-GT";
constexpr const char *GT0 = "Kachel 0, GT 0";
constexpr const char *GT1 = "Kachel 0, GT 1";

constexpr orvik_gt_role R = ORVIK_GT_ROLE_RENDER, M = ORVIK_GT_ROLE_MEDIA;

INSTANTIATE_TEST_SUITE_P(
    Captured, RealMachineWindow,
    ::testing::Values(
        MachineCase{"a380-i915", "Intel Arc A380 | i915 | 0000:0b:00.0", "Render-GT", {{RENDER, "300 – 2450 MHz", GT0}},
                    {R}, true, 75, true, false, false},
        MachineCase{"a380-xe", "Intel Arc A380 | xe | 0000:08:00.0", "Render-GT", {{RENDER, "300 – 2450 MHz", GT0}},
                    {R}, true, 75, true, false, false},
        MachineCase{"b580", "Intel Arc B580 | xe | 0000:0b:00.0", "Render-GT, Medien-GT",
                    {{RENDER, "400 – 2850 MHz", GT0}, {MEDIA, "400 – 1500 MHz", GT1}}, {R, M}, true, 75, true, false, false},
        MachineCase{"b580-cap", "Intel Arc B580 | xe | 0000:0b:00.0", "Render-GT, Medien-GT",
                    {{RENDER, "400 – 2850 MHz", GT0}, {MEDIA, "400 – 1500 MHz", GT1}}, {R, M}, true, 75, true, false, false},
        // Only the card-level clock files: no idle counter, no reasons.
        MachineCase{"cometlake", "Intel UHD Graphics | i915 | 0000:00:02.0", "Render-GT", {{RENDER, "300 – 1150 MHz", GT0}},
                    {R}, false, 0, false, true, false},
        MachineCase{"tigerlake-xe", "Intel Iris Xe Graphics | xe | 0000:00:02.0", "Render-GT",
                    {{RENDER, "100 – 1350 MHz", GT0}}, {R}, true, 85, true, true, false},
        MachineCase{"meteorlake", "Intel Arc Graphics (Meteor Lake) | i915 | 0000:00:02.0", "Render-GT, Medien-GT",
                    {{RENDER, "100 – 2250 MHz", GT0}, {MEDIA, "100 – 1300 MHz", GT1}}, {R, M}, true, 90, true, true, false},
        // A render GT on each of two tiles: the titles say which tile.
        MachineCase{"max1550", "Intel Graphics [8086:0bd5] | xe | 0000:3a:00.0",
                    "Render-GT (Kachel 0), Render-GT (Kachel 1)",
                    {{"Render-GT (Kachel 0)", "300 – 1600 MHz", GT0}, {"Render-GT (Kachel 1)", "300 – 1600 MHz",
                                                                        "Kachel 1, GT 1"}},
                    {R, R}, true, 30, true, false, true}),
    [](const ::testing::TestParamInfo<MachineCase> &param) {
        std::string name = param.param.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// The sensors card over the layouts with every sensor and with files that
// lie: what the exporter shows for the same machines (test_exporter_page),
// in the window's words; rows for readings the GPU does not have stay
// hidden, a disabled limit reads "Deaktiviert", an impossible value is a
// read error, never a number.
struct SensorCase {
    const char *name;
    const char *link;  // the hardware page's PCIe link
    std::vector<std::pair<uint32_t, const char *>> rows;  // shown rows and their German texts
    std::vector<uint32_t> hidden;
};

class SensorWindow : public MonitorWindow, public ::testing::WithParamInterface<SensorCase> {
protected:
    const char *gpus() const override { return GetParam().name; }
};

TEST_P(SensorWindow, EverySensorNoLie)
{
    const SensorCase &c = GetParam();
    open();
    show_page("monitoring");
    orvik_monitor_session_tick(gui::session());
    ASSERT_TRUE(gui::settle());
    orvik_sensor_rows *rows = orvik_sensor_rows_of(gui::monitoring()->sensors);
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(rows->card));
    for (const auto &[row, want] : c.rows) {
        SCOPED_TRACE(caption(rows->values[row]));
        EXPECT_TRUE(row_shown(rows->values[row]));
        // The simulated temperatures move a little: compare the number.
        if (g_str_has_suffix(want, " °C")) {
            EXPECT_NEAR(number(text(rows->values[row])), number(want), 1.0) << text(rows->values[row]);
        } else {
            EXPECT_EQ(text(rows->values[row]), want);
        }
    }
    for (uint32_t row : c.hidden)
        EXPECT_FALSE(row_shown(rows->values[row])) << caption(rows->values[row]);
    show_page("hardware");
    EXPECT_EQ(text(gui::hardware()->pci_link_label), c.link);
    // The hardware page's limits: each once, by kind, with its window.
    const size_t package_sustained = static_cast<size_t>(ORVIK_POWER_PACKAGE) * ORVIK_LIMIT_KINDS + ORVIK_LIMIT_SUSTAINED;
    const size_t card_burst = static_cast<size_t>(ORVIK_POWER_CARD) * ORVIK_LIMIT_KINDS + ORVIK_LIMIT_BURST;
    if (std::string(c.name) == "b580-sensors") {
        EXPECT_EQ(text(gui::hardware()->power_limit_label), "150,0 W");
        EXPECT_FALSE(row_shown(gui::hardware()->limit_values[package_sustained]));
        EXPECT_FALSE(row_shown(gui::hardware()->temperature_limit_label));
    }
    if (std::string(c.name) == "b580-fan-control") {
        EXPECT_EQ(text(gui::hardware()->power_limit_label), "Nicht unterstützt");
        EXPECT_EQ(text(gui::hardware()->limit_values[card_burst]), "190,0 W über 2 ms (höchstens 225,0 W)");
        EXPECT_EQ(text(gui::hardware()->temperature_limit_label), "95 °C");
        EXPECT_FALSE(row_shown(gui::hardware()->rated_values[ORVIK_POWER_CARD]));
    }
    if (std::string(c.name) == "b580-sensors") {
        const char *tooltip = gtk_widget_get_tooltip_text(rows->values[ORVIK_SENSOR_VRAM_HOTTEST]);
        ASSERT_NE(tooltip, nullptr);
        EXPECT_TRUE(g_str_has_prefix(tooltip, "vram_ch_0: ")) << tooltip;
        EXPECT_NE(strstr(tooltip, "\nvram_ch_11: "), nullptr) << tooltip;
        // The temperature axes reach the sensors' critical temperatures:
        // the package's 105 °C, the memory's 85 °C.
        orvik_graph_panel *graphs = orvik_graph_panel_of(gui::monitoring()->graphs);
        EXPECT_EQ(orvik_graph_series_at(ORVIK_GRAPH(graphs->fixed[0].graph), 0)->scale_top, 105);
        EXPECT_EQ(orvik_graph_series_at(ORVIK_GRAPH(graphs->fixed[1].graph), 0)->scale_top, 85);
    }
    if (std::string(c.name) == "b580-fan-control") {
        // The curve, point by point, in the fan row's tooltip.
        const char *curve = gtk_widget_get_tooltip_text(rows->values[ORVIK_SENSOR_FAN_CONTROL + 1]);
        ASSERT_NE(curve, nullptr);
        EXPECT_TRUE(g_str_has_prefix(curve, "30 °C → 0,0 %\n")) << curve;
        EXPECT_TRUE(g_str_has_suffix(curve, "\n80 °C → 100,0 %")) << curve;
        // Every fan follows the same curve: one table on the card, the
        // points' temperatures over their duties.
        EXPECT_TRUE(gtk_widget_get_visible(rows->curve_boxes[0]));
        EXPECT_FALSE(gtk_widget_get_visible(rows->curve_boxes[1]));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rows->curve_titles[0])), "Lüfterkurve (alle Lüfter)");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rows->curve_cells[0][0][3])), "45 °C");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rows->curve_cells[0][1][3])), "25 %");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rows->curve_cells[0][1][9])), "100 %");
        // No sustained limit: the page's "Power limit" says so, untold.
        EXPECT_EQ(text(gui::monitoring()->power_limit_label), "Nicht unterstützt");
        EXPECT_EQ(gtk_widget_get_tooltip_text(gui::monitoring()->power_limit_label), nullptr);
    }
    if (std::string(c.name) == "b580-sensors") {
        for (GtkWidget *box : rows->curve_boxes)
            EXPECT_FALSE(gtk_widget_get_visible(box));
        EXPECT_EQ(text(gui::monitoring()->power_limit_label), "150,0 W");
        const char *tip = gtk_widget_get_tooltip_text(gui::monitoring()->power_limit_label);
        ASSERT_NE(tip, nullptr);
        EXPECT_STREQ(tip, "Dauergrenze (PL1) des GPU-Pakets");
    }
    if (std::string(c.name) == "b580-impossible") {
        EXPECT_EQ(text(gui::monitoring()->fan2_label), "Lesefehler");
        EXPECT_EQ(text(gui::monitoring()->vram_temperature_label), "Lesefehler");
        EXPECT_EQ(text(gui::monitoring()->requested_frequency_label), "Lesefehler");
        EXPECT_EQ(text(gui::monitoring()->power_label), "Lesefehler");
    }
    orvik_monitor_session_stop(gui::session());
}

constexpr uint32_t CARD_LIMIT = ORVIK_SENSOR_LIMITS, PACKAGE_LIMIT = ORVIK_SENSOR_LIMITS + static_cast<uint32_t>(ORVIK_LIMIT_KINDS);

INSTANTIATE_TEST_SUITE_P(
    Layouts, SensorWindow,
    ::testing::Values(
        SensorCase{"b580-sensors", "PCIe 4.0 \u00d78 (maximal PCIe 4.0 \u00d78)",
                   {{ORVIK_SENSOR_MEMORY_CONTROLLER, "44 °C"},
                    {ORVIK_SENSOR_PCIE, "41 °C"},
                    {ORVIK_SENSOR_VRAM_HOTTEST, "48 °C (von 12 Kanälen)"},
                    {ORVIK_SENSOR_CRITICAL, "105 °C (Notabschaltung 110 °C)"},
                    {ORVIK_SENSOR_FAN3, "0 U/min (0,0 %)"},
                    {ORVIK_SENSOR_FAN_MAX, "3800 U/min"},
                    {CARD_LIMIT + ORVIK_LIMIT_SUSTAINED, "Deaktiviert"},
                    {CARD_LIMIT + ORVIK_LIMIT_BURST, "190,0 W"},
                    {CARD_LIMIT + ORVIK_LIMIT_CRITICAL, "380,0 W"},
                    {PACKAGE_LIMIT + ORVIK_LIMIT_BURST, "Deaktiviert"}},
                   // The package's sustained limit is the page's "Power
                   // limit" row, and its power the page's "GPU power": each
                   // once.
                   {ORVIK_SENSOR_FAN4, CARD_LIMIT + ORVIK_LIMIT_CRITICAL_CURRENT,
                    PACKAGE_LIMIT + ORVIK_LIMIT_CRITICAL, PACKAGE_LIMIT + ORVIK_LIMIT_SUSTAINED,
                    ORVIK_SENSOR_PACKAGE_POWER, ORVIK_SENSOR_FAN_CONTROL, ORVIK_SENSOR_FAN_START}},
        SensorCase{"b580-impossible", "PCIe 4.0 \u00d78 (maximal PCIe 4.0 \u00d78)",
                   {{ORVIK_SENSOR_FAN3, "Lesefehler"}},
                   {ORVIK_SENSOR_MEMORY_CONTROLLER, ORVIK_SENSOR_VRAM_HOTTEST, ORVIK_SENSOR_FAN_MAX,
                    PACKAGE_LIMIT + ORVIK_LIMIT_SUSTAINED}},
        // Fan control and the burst limit's window and maximum; no
        // sustained limit, so no row for one.
        SensorCase{"b580-fan-control", "PCIe 4.0 \u00d78 (maximal PCIe 4.0 \u00d78)",
                   {{CARD_LIMIT + ORVIK_LIMIT_BURST, "190,0 W über 2 ms (höchstens 225,0 W)"},
                    {ORVIK_SENSOR_TEMPERATURE_LIMIT, "95 °C"},
                    {ORVIK_SENSOR_FAN_CONTROL + 1, "Kurve der Firmware, Tastgrad 25,1 %"},
                    {ORVIK_SENSOR_FAN_CONTROL, "Kurve der Firmware, Tastgrad 0,0 %"},
                    {ORVIK_SENSOR_FAN_START + 2, "45 °C"}},
                   {CARD_LIMIT + ORVIK_LIMIT_SUSTAINED, ORVIK_SENSOR_FAN_CONTROL + 3, ORVIK_SENSOR_RATED,
                    ORVIK_SENSOR_CARD_POWER, ORVIK_SENSOR_PACKAGE_POWER}}),
    [](const ::testing::TestParamInfo<SensorCase> &param) {
        std::string name = param.param.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// The monitoring session's finished sample over an integrated GPU with a
// media GT, without any window: every GT and the package temperature read
// directly, the CPU package's power refused until the helper counts it,
// then taken from the helper's frames.
struct Seen {
    orvik_sample sample;
    int frames;
    bool ended;
};

void seen_show(const orvik_monitor_frame *frame, gpointer data)
{
    auto *seen = static_cast<Seen *>(data);
    if (frame->outcome != orvik_monitor_outcome::sampled)
        return;
    seen->sample = *frame->sample;
    ++seen->frames;
}

void seen_ended(gpointer data)
{
    static_cast<Seen *>(data)->ended = true;
}

TEST(SessionReadings, DirectReadingsThenThePackagePowerFromTheHelper)
{
    sim::Machine machine("meteorlake");
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, "meteorlake");
    orvik_gpu_list gpus;
    ASSERT_EQ(orvik_gpu_detect(&gpus), 1);
    auto seen = std::make_unique<Seen>();
    const orvik_monitor_callbacks callbacks = {seen_show, nullptr, seen_ended};
    orvik_monitor_session *session = orvik_monitor_session_new(&gpus, &callbacks, seen.get());
    orvik_monitor_session_set_gpu(session, 0);
    orvik_monitor_session_set_shown(session, true);
    ASSERT_EQ(seen->frames, 1);

    const orvik_sample &s = seen->sample;
    ASSERT_EQ(s.gt_count, 2u);
    EXPECT_EQ(s.gts[0].role, ORVIK_GT_ROLE_RENDER);
    EXPECT_EQ(s.gts[1].role, ORVIK_GT_ROLE_MEDIA);
    EXPECT_EQ(s.gts[1].requested_frequency.state, ORVIK_STATE_VALID);
    EXPECT_EQ(s.gts[1].idle.state, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(s.package_temperature.state, ORVIK_STATE_VALID);
    EXPECT_NEAR(s.package_temperature.value, 55, 2.5);
    // Only a process with CAP_PERFMON counts the package's energy.
    EXPECT_EQ(s.rapl_gpu_power.state, ORVIK_STATE_PERMISSION_DENIED);
    EXPECT_EQ(s.rapl_package_power.state, ORVIK_STATE_PERMISSION_DENIED);

    // The next tick compares the idle counters: the GTs idle 90 % of the time.
    g_usleep(200000);
    orvik_monitor_session_tick(session);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.gts[i].idle.state, ORVIK_STATE_VALID) << i;
        EXPECT_NEAR(s.gts[i].idle.value, 90, 2) << i;
    }

    if (helper) {
        orvik_monitor_session_set_authorized(session, true);
        const gint64 until = g_get_monotonic_time() + 8 * G_USEC_PER_SEC;
        while (s.rapl_package_power.state != ORVIK_STATE_VALID && g_get_monotonic_time() < until)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(s.rapl_gpu_power.state, ORVIK_STATE_VALID);
        EXPECT_NEAR(s.rapl_gpu_power.value, 3.2, 1e-4);
        EXPECT_NEAR(s.rapl_package_power.value, 14, 1e-4);
        EXPECT_EQ(s.gt_count, 2u);
        EXPECT_EQ(s.engine_count, 6u);
    }
    if (orvik_monitor_session_close(session)) {
        const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!seen->ended && g_get_monotonic_time() < until)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(seen->ended);
    }
    orvik_monitor_session_free(session);
    if (!helper)
        GTEST_SKIP() << why;
}

}  // namespace
