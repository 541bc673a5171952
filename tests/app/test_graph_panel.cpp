// The graph panel (orvik_graph_panel) built into a plain window: cards,
// samples, engines, GPU change, hidden cards, offered readings, range.
#include "graph_test.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace graph_test;

std::vector<std::string> gt_items()
{
    std::vector<std::string> items;
    for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(P()->gt_names)); ++i)
        items.push_back(gtk_string_list_get_string(P()->gt_names, i));
    return items;
}

// The legend's entries shown, in order, without their colour dot.
std::vector<std::string> legend()
{
    std::vector<std::string> entries;
    for (GtkWidget *entry : P()->legend_labels) {
        if (!gtk_widget_get_visible(entry))
            continue;
        const std::string shown = gui::text(entry);
        EXPECT_EQ(shown.rfind("\u25cf ", 0), 0u) << shown;
        entries.push_back(shown.substr(strlen("\u25cf ")));
    }
    return entries;
}

// The shown cards in the order they stand, read from where GTK put them:
// by line, then left to right.
std::vector<GtkWidget *> cards_as_laid_out()
{
    std::vector<std::pair<std::pair<double, double>, GtkWidget *>> placed;
    for (GtkWidget *card = gtk_widget_get_first_child(panel); card; card = gtk_widget_get_next_sibling(card)) {
        if (!gtk_widget_get_visible(card))
            continue;
        graphene_point_t at;
        const graphene_point_t origin{};
        EXPECT_TRUE(gtk_widget_compute_point(card, panel, &origin, &at));
        placed.push_back({{at.y, at.x}, card});
    }
    std::sort(placed.begin(), placed.end());
    std::vector<GtkWidget *> order;
    for (const auto &p : placed)
        order.push_back(p.second);
    return order;
}

GtkWidget *card_at(uint32_t position)
{
    return position == ORVIK_GRAPH_ENGINE_CARD ? P()->engine.card : P()->fixed[position].card;
}

TEST_F(Graph, BuildMakesNineCardsTheMostWatchedFirst)
{
    GListModel *ranges = gtk_drop_down_get_model(GTK_DROP_DOWN(P()->range_selector));
    ASSERT_EQ(g_list_model_get_n_items(ranges), 4u);
    const char *range_items[] = {"30 Sekunden", "60 Sekunden", "2 Minuten", "5 Minuten"};
    for (guint i = 0; i < 4; ++i)
        EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(ranges), i), range_items[i]);
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(P()->range_selector)), 1u);
    EXPECT_EQ(P()->seconds, 60u);

    // Temperature, power, clock and engine load come first: two per line,
    // they fill the first screen.
    // Before a GPU tells what it publishes, the cards offer every reading:
    // those with a choice are titled by what they show.
    const char *titles[] = {"Temperatur",     "Leistung",        "GPU-Takt", "Engine-Auslastung", "GT-Leerlauf",
                            "Grafikspeicher", "VRAM-Temperatur", "Lüfter 1", "Lüfter 2"};
    const std::vector<GtkWidget *> order = cards_as_laid_out();
    ASSERT_EQ(order.size(), ORVIK_GRAPH_CARDS);
    for (uint32_t j = 0; j < ORVIK_GRAPH_CARDS; ++j) {
        SCOPED_TRACE(titles[j]);
        GtkWidget *card = card_at(orvik_graph_card_order[j]);
        EXPECT_EQ(order[j], card);
        EXPECT_TRUE(gtk_widget_has_css_class(card, "orvik-card"));
        GtkWidget *head = gtk_widget_get_first_child(card);
        GtkWidget *title = gtk_widget_get_first_child(head);
        EXPECT_EQ(text(title), titles[j]);
        EXPECT_TRUE(gtk_widget_has_css_class(title, "card-title"));
        const orvik_graph_card &c = orvik_graph_card_order[j] == ORVIK_GRAPH_ENGINE_CARD
                                        ? P()->engine
                                        : P()->fixed[orvik_graph_card_order[j]];
        // The current value stands in the card's head; without one, its state.
        EXPECT_EQ(gtk_widget_get_parent(c.current_label), head);
        EXPECT_EQ(text(c.current_label), "Nicht verfügbar");
        EXPECT_FALSE(gtk_widget_get_focusable(c.current_label));
        EXPECT_EQ(text(c.summary_label), "");
        EXPECT_EQ(gtk_drawing_area_get_content_height(GTK_DRAWING_AREA(c.graph)), 130);
    }
    // Two per line in this 800 px window.
    graphene_point_t first, second;
    const graphene_point_t origin{};
    ASSERT_TRUE(gtk_widget_compute_point(order[0], panel, &origin, &first));
    ASSERT_TRUE(gtk_widget_compute_point(order[1], panel, &origin, &second));
    EXPECT_EQ(first.y, second.y);
    EXPECT_GT(second.x, first.x);

    // No engines yet: no GT to choose, no legend.
    EXPECT_TRUE(gt_items().empty());
    EXPECT_FALSE(gtk_widget_get_visible(P()->gt_selector));
    EXPECT_TRUE(legend().empty());
    EXPECT_EQ(P()->gpu, ORVIK_NO_GPU);
}

TEST_F(Graph, SamplesAddAtMostOnePointPer400Milliseconds)
{
    orvik_sample sample = sample_with();
    orvik_graph_panel_add_sample(panel, 0, &sample);
    EXPECT_EQ(P()->gpu, 0u);
    EXPECT_EQ(fixed(TEMPERATURE)->count, 1u);
    EXPECT_NE(P()->last_time, 0);
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].current_label), "45 °C");
    EXPECT_EQ(text(P()->fixed[POWER].current_label), "12,5 W");
    EXPECT_EQ(text(P()->fixed[FAN1].current_label), "1450 U/min");
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].summary_label), "Min. 45 °C · Max. 45 °C · Mittel 45 °C");

    // A refresh between two ticks adds nothing.
    sample.gpu_temperature = valid(60);
    orvik_graph_panel_add_sample(panel, 0, &sample);
    EXPECT_EQ(fixed(TEMPERATURE)->count, 1u);
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].current_label), "45 °C");

    // 400 ms later it does.
    const int64_t before = P()->last_time;
    P()->last_time -= 400000;
    orvik_graph_panel_add_sample(panel, 0, &sample);
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        EXPECT_EQ(fixed(i)->count, 2u) << i;
    EXPECT_GE(P()->last_time, before);
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].current_label), "60 °C");
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].summary_label), "Min. 45 °C · Max. 60 °C · Mittel 53 °C");
    EXPECT_EQ(gtk_widget_get_tooltip_text(P()->fixed[TEMPERATURE].current_label), nullptr);

    // A failed reading shows its word, whole in its tooltip where a narrow
    // head cuts it, and stays out of the summary.
    sample.gpu_temperature = {0, ORVIK_STATE_ERROR};
    add(0, sample);
    EXPECT_EQ(fixed(TEMPERATURE)->count, 3u);
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].current_label), "Lesefehler");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(P()->fixed[TEMPERATURE].current_label), "Lesefehler");
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].summary_label), "Min. 45 °C · Max. 60 °C · Mittel 53 °C");
}

TEST_F(Graph, TheEngineCardDrawsEveryClassInOneOrderOnBothDrivers)
{
    using strings = std::vector<std::string>;
    // The kernels list their engines in their own orders; the card does not.
    const struct {
        const char *what;
        std::initializer_list<const char *> engines;
        strings legend;
    } cases[] = {
        {"i915: copy first", {"bcs0-busy", "ccs0-busy", "rcs0-busy", "vcs0-busy", "vcs1-busy", "vecs0-busy"},
         strings{"Render/3D 20,0 %", "Rechnen 20,0 %", "Kopieren 20,0 %", "Video 20,0 %",
                 "Video-Verbesserung 20,0 %"}},
        {"xe: render first", {"gt0-rcs0-busy", "gt0-bcs0-busy", "gt0-vcs0-busy", "gt0-vecs0-busy", "gt0-ccs0-busy"},
         strings{"Render/3D 20,0 %", "Rechnen 20,0 %", "Kopieren 20,0 %", "Video 20,0 %",
                 "Video-Verbesserung 20,0 %"}},
        {"an integrated GPU without compute", {"vecs0-busy", "vcs0-busy", "bcs0-busy", "rcs0-busy"},
         strings{"Render/3D 20,0 %", "Kopieren 20,0 %", "Video 20,0 %", "Video-Verbesserung 20,0 %"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvik_graph_panel_reset(panel, 0);
        add(0, sample_with(c.engines, 20));
        EXPECT_EQ(legend(), c.legend);
        // No GT to choose between.
        EXPECT_FALSE(gtk_widget_get_visible(P()->gt_selector));
    }

    // The head names the busiest class; a class of several engines is
    // its busiest engine, the figure of that engine's row, and the
    // statistics line says whose it is. Copy first, as i915 lists it, at 0 %.
    orvik_sample sample = sample_with({"bcs0-busy", "rcs0-busy", "vcs0-busy", "vcs1-busy"}, 0);
    sample.engines[1].busy = valid(17.5);
    sample.engines[2].busy = valid(80);
    sample.engines[3].busy = valid(20);
    orvik_graph_panel_reset(panel, 0);
    add(0, sample);
    EXPECT_EQ(legend(), (strings{"Render/3D 17,5 %", "Kopieren 0,0 %", "Video 80,0 %"}));
    EXPECT_EQ(text(P()->engine.current_label), "Video 80,0 %");
    EXPECT_EQ(text(P()->engine.summary_label), "Video: Min. 80,0 % · Max. 80,0 % · Mittel 80,0 %");
    EXPECT_EQ(newest(*engine(VIDEO)).value, 80);
    // A class whose engines all failed reads as its first engine; an engine
    // that failed leaves the others.
    sample.engines[0].busy = {0, ORVIK_STATE_PERMISSION_DENIED};
    sample.engines[2].busy = {0, ORVIK_STATE_ERROR};
    add(0, sample);
    EXPECT_EQ(legend(), (strings{"Render/3D 17,5 %", "Kopieren Berechtigung fehlt", "Video 20,0 %"}));
    EXPECT_EQ(text(P()->engine.current_label), "Video 20,0 %");
    // A class missing from a sample breaks its line and stays in the legend.
    add(0, sample_with({"rcs0-busy"}, 5));
    EXPECT_EQ(legend().size(), 3u);
    EXPECT_EQ(newest(*engine(VIDEO)).valid, 0);
    EXPECT_EQ(text(P()->engine.current_label), "Render/3D 5,0 %");
}

TEST_F(Graph, TwoGtsAreChosenBelowTheEngineCardsHead)
{
    // A B580: the render GT's engines and the media GT's.
    orvik_sample sample = sample_with({"gt1-vcs0-busy", "gt1-vecs0-busy", "gt0-rcs0-busy", "gt0-bcs0-busy",
                                       "gt0-ccs0-busy", "gt1-vcs1-busy"},
                                      10);
    sample.gt_count = 2;
    sample.gts[0].id = 0;
    sample.gts[0].role = ORVIK_GT_ROLE_RENDER;
    sample.gts[1].id = 1;
    sample.gts[1].role = ORVIK_GT_ROLE_MEDIA;
    sample.engines[5].busy = valid(30);
    add(0, sample);
    EXPECT_TRUE(gtk_widget_get_visible(P()->gt_selector));
    EXPECT_EQ(P()->engine.selector, P()->gt_selector);
    EXPECT_EQ(gt_items(), (std::vector<std::string>{"Alle GTs", "Render-GT", "Medien-GT"}));
    EXPECT_EQ(legend().size(), 5u);
    EXPECT_EQ(text(P()->engine.current_label), "Video 30,0 %");

    gtk_drop_down_set_selected(GTK_DROP_DOWN(P()->gt_selector), 2);
    EXPECT_EQ(legend(), (std::vector<std::string>{"Video 30,0 %", "Video-Verbesserung 10,0 %"}));
    EXPECT_EQ(newest(*engine(VIDEO, 2)).value, 30);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(P()->gt_selector), 1);
    EXPECT_EQ(legend(), (std::vector<std::string>{"Render/3D 10,0 %", "Rechnen 10,0 %", "Kopieren 10,0 %"}));
    EXPECT_EQ(newest(*engine(VIDEO, 1)).valid, 0);
    // The choice stays while samples come.
    add(0, sample);
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(P()->gt_selector)), 1u);
}

// Every card's selector, the engine card's GT as the other cards' choice
// of reading, stands in one place: right below the head, at its start.
TEST_F(Graph, EveryCardsSelectorStandsBelowTheHead)
{
    orvik_sample sample = sample_with({"gt0-rcs0-busy", "gt1-vcs0-busy"}, 10);
    sample.gt_count = 2;
    sample.gts[1].id = 1;
    sample.gts[1].role = ORVIK_GT_ROLE_MEDIA;
    add(0, sample);
    const char *const idle_titles[] = {"Render-GT-Leerlauf", "Medien-GT-Leerlauf", nullptr, nullptr};
    orvik_graph_panel_offer(panel, TEMPERATURE, 0b11, nullptr);
    orvik_graph_panel_offer(panel, POWER, 0b110, nullptr);
    orvik_graph_panel_offer(panel, IDLE, 0b11, idle_titles);
    ASSERT_TRUE(gui::settle(2, window));
    std::vector<const orvik_graph_card *> cards{&P()->engine};
    for (const orvik_graph_card &card : P()->fixed)
        cards.push_back(&card);
    int shown = 0;
    for (const orvik_graph_card *card : cards) {
        SCOPED_TRACE(text(card->title_label));
        ASSERT_NE(card->selector, nullptr);
        EXPECT_EQ(card->selector, card == &P()->engine ? P()->gt_selector : card->choice);
        // The head holds the title and the value only; the selector follows it.
        GtkWidget *head = gtk_widget_get_parent(card->title_label);
        EXPECT_EQ(gtk_widget_get_first_child(head), card->title_label);
        EXPECT_EQ(gtk_widget_get_next_sibling(card->title_label), card->current_label);
        EXPECT_EQ(gtk_widget_get_next_sibling(card->current_label), nullptr);
        EXPECT_EQ(gtk_widget_get_parent(card->selector), card->card);
        EXPECT_EQ(gtk_widget_get_first_child(card->card), head);
        EXPECT_EQ(gtk_widget_get_next_sibling(head), card->selector);
        if (!gtk_widget_get_visible(card->selector) || !gtk_widget_get_mapped(card->selector))
            continue;
        // Laid out so: title at the left, the value at the right end, the
        // selector below the title.
        graphene_rect_t title, selector, value;
        ASSERT_TRUE(gtk_widget_compute_bounds(card->title_label, card->card, &title));
        ASSERT_TRUE(gtk_widget_compute_bounds(card->selector, card->card, &selector));
        ASSERT_TRUE(gtk_widget_compute_bounds(card->current_label, card->card, &value));
        EXPECT_EQ(selector.origin.x, title.origin.x);
        EXPECT_GE(selector.origin.y, title.origin.y + title.size.height);
        EXPECT_GT(value.origin.x, title.origin.x);
        ++shown;
    }
    // The engine card's, the temperature's, the power's and the idle card's.
    EXPECT_EQ(shown, 4);
}

// The temperature axes reach the sensor's critical temperature, else its
// emergency temperature, else 100 °C, as the sample's sensors give them.
TEST_F(Graph, TemperatureAxesReachTheSensorsCriticalTemperature)
{
    auto channel = [](orvik_sample &sample, const char *label, orvik_reading critical, orvik_reading emergency) {
        orvik_sensors &sensors = sample.sensors;
        orvik_temperature &t = sensors.temperatures[sensors.temperature_count];
        g_strlcpy(t.label, label, sizeof t.label);
        t.value = valid(45);
        t.critical = critical;
        t.emergency = emergency;
        return static_cast<int32_t>(sensors.temperature_count++);
    };
    const orvik_reading none = {0, ORVIK_STATE_UNSUPPORTED};
    const struct {
        const char *what;
        orvik_reading critical, emergency;
        bool indexed;
        double top;
    } cases[] = {
        {"critical", valid(105), valid(110), true, 105},
        {"only the emergency", none, valid(110), true, 110},
        {"a critical file that failed", {0, ORVIK_STATE_ERROR}, none, true, 100},
        {"neither", none, none, true, 100},
        {"no GPU channel", valid(105), valid(110), false, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvik_sample sample = sample_with();
        sample.sensors.gpu_index = sample.sensors.vram_index = -1;
        const int32_t gpu = channel(sample, "pkg", c.critical, c.emergency);
        const int32_t vram = channel(sample, "vram", valid(85), valid(90));
        if (c.indexed)
            sample.sensors.gpu_index = gpu;
        sample.sensors.vram_index = vram;
        orvik_graph_panel_reset(panel, 0);
        add(0, sample);
        EXPECT_EQ(fixed(TEMPERATURE)->scale_top, c.top);
        EXPECT_EQ(fixed(VRAM_TEMPERATURE)->scale_top, 85);
    }
}

// The idle card is the one where a high line means less work: a caption
// below its head says so; no other card has one.
TEST_F(Graph, TheIdleCardSaysHighMeansLittleWork)
{
    const std::string caption = "Zeitanteil, den die GT schlief: hoch heißt wenig Arbeit.";
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        GtkWidget *found = gui::find_label(P()->fixed[i].card, caption.c_str());
        EXPECT_EQ(found != nullptr, i == IDLE) << i;
        if (found) {
            EXPECT_EQ(gtk_widget_get_prev_sibling(found), P()->fixed[i].selector);
        }
    }
    EXPECT_EQ(gui::find_label(P()->engine.card, caption.c_str()), nullptr);
}

TEST_F(Graph, EnginesBeyond128AreIgnored)
{
    orvik_sample sample = sample_with();
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        orvik_engine &engine = sample.engines[i];
        snprintf(engine.name, sizeof engine.name, "ccs%zu-busy", i);
        engine.busy = valid(i + 1 == ORVIK_MAX_ENGINES ? 70.0 : 10.0);
    }
    // More entries than a sample holds are never read; the last one held is.
    sample.engine_count = ORVIK_MAX_ENGINES + 50;
    add(0, sample);
    EXPECT_EQ(newest(*engine(COMPUTE)).value, 70);
    EXPECT_EQ(legend(), std::vector<std::string>{"Rechnen 70,0 %"});
}

TEST_F(Graph, AnotherGpuEmptiesTheHistoryAndTheEngineList)
{
    orvik_sample sample = sample_with({"gt0-rcs0-busy", "gt1-vcs0-busy"});
    add(0, sample);
    add(0, sample);
    ASSERT_EQ(P()->engine_gt_count, 2u);
    ASSERT_EQ(fixed(TEMPERATURE)->count, 2u);

    // The page's GPU change: reset and refresh.
    orvik_graph_panel_reset(panel, 1);
    orvik_graph_panel_refresh(panel);
    EXPECT_EQ(P()->gpu, 1u);
    EXPECT_EQ(P()->engine_gt_count, 0u);
    EXPECT_EQ(P()->last_time, 0);
    EXPECT_TRUE(gt_items().empty());
    EXPECT_TRUE(legend().empty());
    EXPECT_FALSE(gtk_widget_get_visible(P()->gt_selector));
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        EXPECT_EQ(fixed(i)->count, 0u) << i;
    for (uint32_t g = 0; g <= ORVIK_MAX_GTS; ++g)
        for (unsigned c = 0; c < ORVIK_GRAPH_ENGINE_CLASSES; ++c)
            EXPECT_EQ(engine(c, g)->count, 0u) << g << " " << c;
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].current_label), "Nicht verfügbar");
    EXPECT_EQ(text(P()->fixed[TEMPERATURE].summary_label), "");
    EXPECT_EQ(text(P()->engine.current_label), "Nicht verfügbar");
    EXPECT_EQ(text(P()->engine.summary_label), "");

    // A sample of yet another GPU resets by itself.
    orvik_sample other = sample_with({"gt0-bcs0-busy"}, 5);
    add(2, other);
    EXPECT_EQ(P()->gpu, 2u);
    EXPECT_EQ(fixed(TEMPERATURE)->count, 1u);
    EXPECT_EQ(legend(), std::vector<std::string>{"Kopieren 5,0 %"});
    EXPECT_EQ(text(P()->engine.current_label), "Kopieren 5,0 %");
}

TEST_F(Graph, HiddenCardsLeaveNoGap)
{
    const struct {
        const char *what;
        std::initializer_list<uint32_t> hidden;
    } cases[] = {
        {"no fans", {FAN1, FAN2}},
        {"no memory temperature", {VRAM_TEMPERATURE}},
        {"no temperature, no first fan", {TEMPERATURE, FAN1}},
        {"no power, no memory", {POWER, VRAM_PERCENT}},
        {"only the engine card", {TEMPERATURE, VRAM_TEMPERATURE, POWER, CLOCK, VRAM_PERCENT, FAN1, FAN2, IDLE}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
            orvik_graph_panel_set_card_shown(panel, i, true);
        for (uint32_t position : c.hidden)
            orvik_graph_panel_set_card_shown(panel, position, false);
        ASSERT_TRUE(gui::settle(2, window));
        // The shown cards keep their order and fill the lines two by two.
        std::vector<GtkWidget *> expected;
        for (uint32_t position : orvik_graph_card_order)
            if (std::find(c.hidden.begin(), c.hidden.end(), position) == c.hidden.end())
                expected.push_back(card_at(position));
        const std::vector<GtkWidget *> order = cards_as_laid_out();
        EXPECT_EQ(order, expected);
        for (size_t j = 0; j + 1 < order.size(); j += 2) {
            graphene_point_t left, right;
            const graphene_point_t origin{};
            ASSERT_TRUE(gtk_widget_compute_point(order[j], panel, &origin, &left));
            ASSERT_TRUE(gtk_widget_compute_point(order[j + 1], panel, &origin, &right));
            EXPECT_EQ(left.y, right.y) << j;
            EXPECT_EQ(left.x, 0) << j;
        }
    }
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        orvik_graph_panel_set_card_shown(panel, i, true);
}

// A graph offers the readings the page says the GPU publishes: one is
// shown under its title, several are chosen beside the title, which then
// names what the card shows; the choice stays while its reading is offered.
TEST_F(Graph, OfferedReadingsAreChosenBesideTheTitle)
{
    orvik_sample sample = sample_with();
    sample.rapl_gpu_power = valid(3.2);
    sample.rapl_package_power = valid(14);
    sample.gt_count = 2;
    sample.gts[0].idle = valid(90);
    sample.gts[1].idle = valid(40);
    add(0, sample);
    const char *const idle_titles[] = {"Render-GT-Leerlauf", "Medien-GT-Leerlauf", nullptr, nullptr};
    const struct {
        const char *what;
        uint32_t graph;
        uint32_t offered;
        const char *const *titles;
        int choose;  // the item the user picks before looking, or -1
        std::vector<std::string> items;
        const char *title;  // the chosen reading's
        const char *current;
    } steps[] = {
        {"the card's own", POWER, 0b001, nullptr, -1, {}, "GPU-Leistung", "12,5 W"},
        {"an integrated GPU's", POWER, 0b110, nullptr, -1, {"GPU-Leistung (RAPL)", "CPU-Paket-Leistung"},
         "GPU-Leistung (RAPL)", "3,2 W"},
        {"the package chosen", POWER, 0b110, nullptr, 1, {"GPU-Leistung (RAPL)", "CPU-Paket-Leistung"},
         "CPU-Paket-Leistung", "14,0 W"},
        {"the choice stays", POWER, 0b111, nullptr, -1,
         {"GPU-Leistung", "GPU-Leistung (RAPL)", "CPU-Paket-Leistung"}, "CPU-Paket-Leistung", "14,0 W"},
        {"two GTs", IDLE, 0b0011, idle_titles, -1, {"Render-GT-Leerlauf", "Medien-GT-Leerlauf"},
         "Render-GT-Leerlauf", "90,0 %"},
        {"the media GT chosen", IDLE, 0b0011, idle_titles, 1, {"Render-GT-Leerlauf", "Medien-GT-Leerlauf"},
         "Medien-GT-Leerlauf", "40,0 %"},
        {"only the package temperature", TEMPERATURE, 0b10, nullptr, -1, {}, "CPU-Paket-Temperatur",
         "Nicht verfügbar"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const orvik_graph_card &card = P()->fixed[step.graph];
        orvik_graph_panel_offer(panel, step.graph, step.offered, step.titles);
        if (step.choose >= 0)
            gtk_drop_down_set_selected(GTK_DROP_DOWN(card.choice), static_cast<guint>(step.choose));
        std::vector<std::string> items;
        for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(card.choice_names)); ++i)
            items.push_back(gtk_string_list_get_string(card.choice_names, i));
        const bool choice = step.items.size() > 1;
        if (choice) {
            EXPECT_EQ(items, step.items);
        }
        EXPECT_EQ(gtk_widget_get_visible(card.choice), choice);
        EXPECT_TRUE(gtk_widget_get_visible(card.title_label));
        if (choice) {
            EXPECT_EQ(text(card.title_label), step.graph == POWER ? "Leistung" : "GT-Leerlauf");
            EXPECT_EQ(items[gtk_drop_down_get_selected(GTK_DROP_DOWN(card.choice))], step.title);
        } else {
            EXPECT_EQ(text(card.title_label), step.title);
        }
        EXPECT_TRUE(gtk_widget_get_visible(card.card));
        EXPECT_EQ(text(card.current_label), step.current);
    }
    // Nothing offered: the card goes.
    orvik_graph_panel_offer(panel, POWER, 0, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(P()->fixed[POWER].card));
    orvik_graph_panel_offer(panel, POWER, 0b001, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(P()->fixed[POWER].card));
}

TEST_F(Graph, TheRangeSelectorSetsTheSummaryRange)
{
    orvik_graph_panel_reset(panel, 0);
    const int64_t now = g_get_monotonic_time();
    orvik_graph_push(fixed(TEMPERATURE), valid(90), now - 100 * SECOND);
    orvik_graph_push(fixed(TEMPERATURE), valid(40), now - 20 * SECOND);
    orvik_graph_push(fixed(TEMPERATURE), valid(30), now);
    GtkWidget *range = P()->range_selector;
    const struct {
        guint position;
        uint32_t seconds;
        const char *summary;
    } cases[] = {
        {3, 300, "Min. 30 °C · Max. 90 °C · Mittel 53 °C"},
        {0, 30, "Min. 30 °C · Max. 40 °C · Mittel 35 °C"},
        {2, 120, "Min. 30 °C · Max. 90 °C · Mittel 53 °C"},
        {1, 60, "Min. 30 °C · Max. 40 °C · Mittel 35 °C"},
    };
    for (const auto &c : cases) {
        gtk_drop_down_set_selected(GTK_DROP_DOWN(range), c.position);
        EXPECT_EQ(P()->seconds, c.seconds);
        EXPECT_EQ(orvik_graph_seconds(ORVIK_GRAPH(P()->fixed[TEMPERATURE].graph)), c.seconds);
        EXPECT_EQ(orvik_graph_seconds(ORVIK_GRAPH(P()->engine_graph)), c.seconds);
        EXPECT_EQ(text(P()->fixed[TEMPERATURE].summary_label), c.summary) << c.seconds;
    }
}


// The history lives in the graphs and the panel's state in its card: both
// go with the window, and nothing of them is left to feed.
TEST_F(Graph, TheHistoryGoesWithTheWindow)
{
    orvik_sample sample = sample_with({"rcs0-busy"});
    add(0, sample);
    GtkWidget *temperature = P()->fixed[TEMPERATURE].graph;
    GtkWidget *engines = P()->engine_graph;
    GtkWidget *root = panel;
    for (GtkWidget **widget : {&temperature, &engines, &root})
        g_object_add_weak_pointer(G_OBJECT(*widget), reinterpret_cast<gpointer *>(widget));
    gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;
    panel = nullptr;
    gui::iterate();
    EXPECT_EQ(temperature, nullptr);
    EXPECT_EQ(engines, nullptr);
    EXPECT_EQ(root, nullptr);
    // Another panel starts empty.
    GtkWidget *other = orvik_graph_panel_new();
    g_object_ref_sink(other);
    EXPECT_EQ(orvik_graph_panel_of(other)->gpu, ORVIK_NO_GPU);
    EXPECT_EQ(orvik_graph_series_at(ORVIK_GRAPH(orvik_graph_panel_of(other)->fixed[TEMPERATURE].graph), 0)->count, 0u);
    g_object_unref(other);
}

}  // namespace
