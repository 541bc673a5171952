// What a user meets on the monitoring page of the real window at the
// default size: the graphs of temperature, power, clock and engine load in
// view beside their values, an integrated GPU without blanks (what it does
// not publish is hidden and named once), and text that stays readable on
// its card in the light and the dark theme.
#include "monitor_test.h"

#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"
#include "orvik_processes_page.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using gui::text;

// Bounds of `widget` in the monitoring page's scrolled window.
graphene_rect_t in_page(GtkWidget *widget)
{
    graphene_rect_t bounds;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, gui::win()->monitoring_page, &bounds));
    return bounds;
}

// True when all of `widget` lies in the part of the page on screen.
bool in_view(GtkWidget *widget)
{
    const graphene_rect_t b = in_page(widget);
    GtkWidget *view = gui::win()->monitoring_page;
    return gtk_widget_get_mapped(widget) && b.origin.x >= 0 && b.origin.y >= 0 &&
           b.origin.x + b.size.width <= static_cast<float>(gtk_widget_get_width(view)) &&
           b.origin.y + b.size.height <= static_cast<float>(gtk_widget_get_height(view));
}

orvik_graph_panel *panel()
{
    return orvik_graph_panel_of(gui::monitoring()->graphs);
}

class PageLayout : public MonitorWindow {};

TEST_F(PageLayout, GraphsInViewBesideTheirValuesAtTheDefaultSize)
{
    open();
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(gui::main_window()), &width, &height);
    ASSERT_EQ(width, 1100);
    ASSERT_EQ(height, 720);
    show_page("monitoring");
    // A few ticks: the readings that need two samples have theirs.
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->ticks >= 3; }, 5));
    ASSERT_TRUE(gui::settle());

    const struct {
        const char *what;
        GtkWidget *graph;
        GtkWidget *value;  // one of the values that belong to it
    } wanted[] = {
        {"temperature", panel()->fixed[0].graph, panel()->fixed[0].current_label},
        {"power", panel()->fixed[2].graph, panel()->fixed[2].current_label},
        {"clock", panel()->fixed[3].graph, gui::monitoring()->requested_frequency_label},
        {"engine load", panel()->engine_graph, panel()->engine.current_label},
    };
    for (const auto &w : wanted) {
        SCOPED_TRACE(w.what);
        EXPECT_TRUE(in_view(w.graph));
        EXPECT_TRUE(in_view(w.value));
        // Larger than the 300 × 110 graphs below the tables before.
        EXPECT_GE(gtk_widget_get_width(w.graph), 380);
        EXPECT_GE(gtk_widget_get_height(w.graph), 130);
    }
    // The current value and the summary say the same number the same way.
    const std::string current = text(panel()->fixed[0].current_label);
    EXPECT_EQ(current, text(gui::monitoring()->gpu_temperature_label));
    EXPECT_NE(text(panel()->fixed[0].summary_label).find("Max. "), std::string::npos);
    // The rest is one scroll away.
    EXPECT_FALSE(in_view(panel()->fixed[1].graph));
}

// The simulated integrated GPU has no hwmon sensors and no graphics memory
// of its own: its page shows what it has and says once what it lacks.
TEST_F(PageLayout, AnIntegratedGpuShowsNoBlanks)
{
    open();
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), gpu_position("0000:00:02.0"));
    show_page("monitoring");
    for (int i = 0; i < 3; ++i)
        orvik_monitor_session_tick(gui::session());
    gui::iterate();

    GtkWidget *line = gui::monitoring()->missing_label;
    ASSERT_TRUE(gtk_widget_get_visible(line));
    const std::string said = text(line);
    EXPECT_EQ(said.rfind("Diese GPU meldet nicht: ", 0), 0u) << said;
    EXPECT_EQ(said.back(), '.');
    // Each reading it lacks has its row and graph gone; those an integrated
    // GPU could publish are named once, those only a card has are not.
    const struct {
        const char *name;
        bool named;
        GtkWidget *card;  // null: no graph of its own
        GtkWidget *value;
    } lacking[] = {
        // Its card shows the CPU package's temperature instead.
        {"GPU-Temperatur", true, nullptr, gui::monitoring()->gpu_temperature_label},
        {"VRAM-Temperatur", false, panel()->fixed[1].card, gui::monitoring()->vram_temperature_label},
        {"Lüfter 1", false, panel()->fixed[5].card, gui::monitoring()->fan1_label},
        {"Lüfter 2", false, panel()->fixed[6].card, gui::monitoring()->fan2_label},
        {"Grafikspeicher", false, panel()->fixed[4].card, gui::monitoring()->vram_total_label},
        {"Leistungsgrenze", false, nullptr, gui::monitoring()->power_limit_label},
        {"GPU-Spannung", false, nullptr, gui::monitoring()->voltage_label},
    };
    for (const auto &l : lacking) {
        SCOPED_TRACE(l.name);
        const size_t at = said.find(l.name);
        EXPECT_EQ(at != std::string::npos, l.named) << said;
        if (at != std::string::npos) {
            EXPECT_EQ(said.find(l.name, at + 1), std::string::npos);
        }
        if (l.card) {
            EXPECT_FALSE(gtk_widget_get_visible(l.card));
        }
        EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_parent(l.value)));
    }
    // What stays shows no "not supported": the clock card is there.
    EXPECT_TRUE(gtk_widget_get_visible(panel()->fixed[3].card));
    for (GtkWidget *value : gui::monitoring()->values) {
        if (gtk_widget_is_visible(value)) {
            EXPECT_NE(text(value), "Nicht unterstützt");
        }
    }
    // Whole: it wraps in a narrow window rather than end in "…".
    EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(line)));
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(line)), PANGO_ELLIPSIZE_NONE);
    // Not one per card.
    EXPECT_EQ(gui::find(gui::main_window(),
                        [](GtkWidget *w) {
                            return GTK_IS_LABEL(w) && g_str_has_prefix(gtk_label_get_text(GTK_LABEL(w)), "Diese GPU");
                        })
                  .size(),
              1u);

    // Back to the Arc: everything it publishes is there again.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), gpu_position("0000:03:00.0"));
    for (int i = 0; i < 3; ++i)
        orvik_monitor_session_tick(gui::session());
    EXPECT_TRUE(gtk_widget_get_visible(panel()->fixed[0].card));
    EXPECT_TRUE(gtk_widget_get_visible(panel()->fixed[4].card));
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
}

// ---- contrast, computed from what GTK draws with the theme's colours ----

// The window drawn by GTK's renderer: premultiplied BGRA bytes.
struct picture {
    std::vector<guchar> bytes;
    int width = 0, height = 0;
    size_t stride = 0;

    orvik_rgb at(int x, int y) const
    {
        const guchar *p = bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
    }
};

picture draw_window()
{
    GtkWidget *window = gui::main_window();
    GdkPaintable *paintable = gtk_widget_paintable_new(window);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), gtk_widget_get_width(window),
                           gtk_widget_get_height(window));
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    picture p;
    if (!node)
        return p;
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    GdkTexture *texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &bounds);
    gsk_render_node_unref(node);
    p.width = gdk_texture_get_width(texture);
    p.height = gdk_texture_get_height(texture);
    p.stride = static_cast<size_t>(p.width) * 4;
    p.bytes.resize(p.stride * static_cast<size_t>(p.height));
    gdk_texture_download(texture, p.bytes.data(), p.stride);
    g_object_unref(texture);
    return p;
}

// A point of `widget` in the picture of the window (whose origin the
// picture's bounds may shift by the shadow).
graphene_point_t point_of(GtkWidget *widget, double x, double y)
{
    graphene_point_t in, out;
    graphene_point_init(&in, static_cast<float>(x), static_cast<float>(y));
    EXPECT_TRUE(gtk_widget_compute_point(widget, gui::main_window(), &in, &out));
    return out;
}

orvik_rgb blend(const GdkRGBA &top, double opacity, orvik_rgb under)
{
    const double a = top.alpha * opacity;
    return {top.red * a + under.red * (1 - a), top.green * a + under.green * (1 - a),
            top.blue * a + under.blue * (1 - a)};
}

GdkRGBA colour_of(GtkWidget *widget)
{
    GdkRGBA colour;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
    return colour;
}

TEST_F(PageLayout, CaptionsValuesAndLinesStayReadableInBothThemes)
{
    open();
    show_page("monitoring");
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->ticks >= 2; }, 5));
    GtkSettings *settings = gtk_settings_get_default();
    gboolean dark_before = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark_before, nullptr);
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        ASSERT_TRUE(gui::settle());
        const picture p = draw_window();
        ASSERT_GT(p.width, 0);
        // The card's own background: inside its padding, beside the title.
        GtkWidget *card = panel()->fixed[0].card;
        const graphene_point_t inside = point_of(card, 4, gtk_widget_get_height(card) / 2.0);
        const orvik_rgb card_colour = p.at(static_cast<int>(inside.x), static_cast<int>(inside.y));
        const double text_luminance = orvik_relative_luminance(
            {colour_of(card).red, colour_of(card).green, colour_of(card).blue});
        EXPECT_EQ(text_luminance > 0.5, dark != FALSE) << "the theme did not change";

        // Captions: their colour at their opacity over the card.
        GtkWidget *caption = gtk_widget_get_prev_sibling(gui::monitoring()->gpu_temperature_label);
        ASSERT_TRUE(GTK_IS_LABEL(caption));
        const orvik_rgb caption_colour = blend(colour_of(caption), gtk_widget_get_opacity(caption), card_colour);
        EXPECT_GE(orvik_contrast_ratio(caption_colour, card_colour), 4.5);
        // The line naming what a GPU does not publish, and the summaries.
        for (GtkWidget *quiet : {gui::monitoring()->missing_label, panel()->fixed[0].summary_label}) {
            const orvik_rgb colour = blend(colour_of(quiet), gtk_widget_get_opacity(quiet), card_colour);
            EXPECT_GE(orvik_contrast_ratio(colour, card_colour), 4.5);
        }

        // Every graph's value and line: 3:1 against the card and the plot.
        const orvik_rgb plot_colour = blend(colour_of(card), 0.045, card_colour);
        for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
            const orvik_graph_series *series =
                orvik_graph_series_at(ORVIK_GRAPH(panel()->fixed[i].graph), 0);
            const orvik_rgb line = orvik_graph_series_colour(panel()->fixed[i].graph, series);
            EXPECT_GE(orvik_contrast_ratio(line, card_colour), 3.0) << i;
            EXPECT_GE(orvik_contrast_ratio(line, plot_colour), 3.0) << i;
        }
        const orvik_graph_series engine = [] {
            orvik_graph_series s{};
            orvik_graph_series_setup_engine(&s, "rcs0-busy");
            return s;
        }();
        const orvik_rgb engine_line = orvik_graph_series_colour(panel()->engine_graph, &engine);
        EXPECT_GE(orvik_contrast_ratio(engine_line, card_colour), 3.0);
        EXPECT_GE(orvik_contrast_ratio(engine_line, plot_colour), 3.0);
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark_before, nullptr);
}

// ---- the processes page: every column at the default width ----

// The column view's header titles that are shown.
std::vector<GtkWidget *> shown_titles(GtkWidget *view)
{
    std::vector<GtkWidget *> titles;
    GtkWidget *header = gtk_widget_get_first_child(view);
    for (GtkWidget *title = gtk_widget_get_first_child(header); title; title = gtk_widget_get_next_sibling(title))
        if (gtk_widget_get_visible(title))
            titles.push_back(title);
    return titles;
}

// At the default width every column is in view in either language (this
// test runs under the German and the English locale); at 500 px the list
// scrolls sideways, the process name in view.
TEST_F(PageLayout, ProcessesColumnsFitTheWindow)
{
    for (const int width : {1100, 500}) {
        SCOPED_TRACE(width);
        gui::size_new_windows(width, 720);
        open();
        GtkWidget *window = gui::main_window();
        show_page("processes");
        orvik_processes_page *page = orvik_processes_page_get(gui::win()->processes_page);
        ASSERT_TRUE(gui::wait_until([&] {
            return gtk_widget_get_width(window) <= width && gtk_widget_get_width(window) > width - 30;
        })) << gtk_widget_get_width(window);
        // The shares need a second reading.
        machine->kernel().advance(1000000000);
        machine->tick();
        orvik_processes_page_refresh(gui::win()->processes_page);
        ASSERT_TRUE(gui::settle());
        ASSERT_GT(g_list_model_get_n_items(G_LIST_MODEL(page->store)), 0u);

        GtkWidget *scroller = gtk_widget_get_parent(page->view);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroller));
        GtkAdjustment *across = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
        const std::vector<GtkWidget *> titles = shown_titles(page->view);
        ASSERT_EQ(titles.size(), static_cast<size_t>(ORVIK_PROCESS_COLUMNS));
        auto right_edge = [&](GtkWidget *title) {
            graphene_rect_t b;
            EXPECT_TRUE(gtk_widget_compute_bounds(title, scroller, &b));
            return b.origin.x + b.size.width;
        };
        if (width == 1100) {
            EXPECT_LE(gtk_adjustment_get_upper(across), gtk_adjustment_get_page_size(across));
            for (GtkWidget *title : titles)
                EXPECT_LE(right_edge(title), gtk_widget_get_width(scroller) + 0.5);
        } else {
            EXPECT_GT(gtk_adjustment_get_upper(across), gtk_adjustment_get_page_size(across));
            EXPECT_LE(right_edge(titles[0]), gtk_widget_get_width(scroller) + 0.5);
            // The page itself does not make the window wider.
            int minimum = 0, natural = 0;
            gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
            EXPECT_LE(minimum, 500);
        }
        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
    }
    gui::size_new_windows(0, 0);
}

}  // namespace
