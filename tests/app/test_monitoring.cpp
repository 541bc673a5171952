// The monitoring page in the real window over a simulated machine (an Arc
// A380 on xe and an integrated GPU on i915): values and state texts, when
// samples are taken, the helper path with the simulated-GPU helper through
// the real client, and the monitoring summary on every way the window closes.
#include "monitor_test.h"
#include "orvik_graph_panel.h"

#include <signal.h>

#include <clocale>
#include <functional>
#include <cmath>
#include <limits>
#include <regex>
#include <vector>

namespace {

using gui::text;

// Every value label of the page with the sample field it shows.
struct Row {
    const char *caption;
    GtkWidget *orvik_monitor_page::*label;
};

const Row NUMERIC_ROWS[] = {
    {"GPU-Temperatur", &orvik_monitor_page::gpu_temperature_label},
    {"VRAM-Temperatur", &orvik_monitor_page::vram_temperature_label},
    {"Lüfter 1", &orvik_monitor_page::fan1_label},
    {"Lüfter 2", &orvik_monitor_page::fan2_label},
    {"GPU-Spannung", &orvik_monitor_page::voltage_label},
    {"GPU-Leistung", &orvik_monitor_page::power_label},
    {"Leistungsgrenze", &orvik_monitor_page::power_limit_label},
    {"Aktueller Takt", &orvik_monitor_page::actual_frequency_label},
    {"Soll-Takt", &orvik_monitor_page::requested_frequency_label},
    {"Minimaler Takt", &orvik_monitor_page::min_frequency_label},
    {"Maximaler Takt", &orvik_monitor_page::max_frequency_label},
    {"Boost-Takt", &orvik_monitor_page::boost_frequency_label},
    {"Auslastung", &orvik_monitor_page::vram_percent_label},
};

const Row OTHER_ROWS[] = {
    {"Drosselung", &orvik_monitor_page::throttle_label},
    {"Gesamt", &orvik_monitor_page::vram_total_label},
    {"Belegt", &orvik_monitor_page::vram_used_label},
    {"Frei", &orvik_monitor_page::vram_free_label},
    {"CPU-sichtbar", &orvik_monitor_page::vram_visible_label},
};

orvik_reading *numeric_fields(orvik_sample &s, size_t i)
{
    orvik_reading *fields[] = {&s.gpu_temperature, &s.vram_temperature, &s.fan1, &s.fan2, &s.gpu_voltage,
                               &s.power, &s.power_limit, &s.actual_frequency, &s.requested_frequency,
                               &s.min_frequency, &s.max_frequency, &s.boost_frequency, &s.vram_percent};
    return fields[i];
}

void set_all(orvik_sample &s, orvik_state state)
{
    for (size_t i = 0; i < G_N_ELEMENTS(NUMERIC_ROWS); ++i)
        numeric_fields(s, i)->state = state;
    s.throttle.state = state;
    for (orvik_size_reading *size : {&s.vram_total, &s.vram_used, &s.vram_free, &s.vram_visible})
        size->state = state;
}

// A bar draws its fraction; one without a drawable value keeps its place
// in the row but is not painted.
bool bar_drawn(GtkWidget *bar)
{
    return gtk_widget_get_visible(bar) && gtk_widget_get_opacity(bar) > 0.0;
}

int visible_engine_rows()
{
    int count = 0;
    for (GtkWidget *row : gui::monitoring()->engine_rows)
        count += row && gtk_widget_get_visible(row) ? 1 : 0;
    return count;
}

size_t count_of(const std::string &haystack, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

TEST_F(MonitorWindow, PageLayoutCaptionsAndStartTexts)
{
    open();
    GtkWidget *stack = gui::win()->stack;
    for (const Row &row : NUMERIC_ROWS)
        EXPECT_NE(gui::find_label(stack, row.caption), nullptr) << row.caption;
    for (const Row &row : OTHER_ROWS)
        EXPECT_NE(gui::find_label(stack, row.caption), nullptr) << row.caption;
    for (const char *card : {"GPU-Temperatur", "GPU-Leistung", "GPU-Takt", "Engine-Auslastung", "Grafikspeicher",
                             "VRAM-Temperatur", "Lüfter 1", "Lüfter 2"})
        EXPECT_NE(gui::find_label(stack, card), nullptr) << card;
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm inaktiv");
    EXPECT_EQ(text(gui::monitoring()->interval_label), "Aktualisierung: 500 ms");
    EXPECT_EQ(text(gui::monitoring()->title), "—");
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->permission_hint));
    EXPECT_EQ(visible_engine_rows(), 0);
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(gui::monitoring()->monitoring_button))), "Hardwaremessung aktivieren");
}

// Every row shows the one word of each state; a valid value that is not
// finite has no number to show: a read error, not a word of its own.
TEST_F(MonitorWindow, EveryRowShowsEveryStateText)
{
    open();
    struct Case {
        orvik_state state;
        const char *text;
    };
    const Case cases[] = {
        {ORVIK_STATE_PERMISSION_DENIED, "Berechtigung fehlt"},
        {ORVIK_STATE_UNSUPPORTED, "Nicht unterstützt"},
        {ORVIK_STATE_ERROR, "Lesefehler"},
        {ORVIK_STATE_UNAVAILABLE, "Nicht verfügbar"},
        {7, "Nicht verfügbar"},
        {-1, "Nicht verfügbar"},
    };
    for (const Case &c : cases) {
        orvik_sample sample;
        orvik_monitor_init(&sample);
        set_all(sample, c.state);
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        for (const Row &row : NUMERIC_ROWS)
            EXPECT_EQ(text((*gui::monitoring()).*row.label), c.text) << row.caption << " state " << c.state;
        for (const Row &row : OTHER_ROWS)
            EXPECT_EQ(text((*gui::monitoring()).*row.label), c.text) << row.caption << " state " << c.state;
        EXPECT_FALSE(bar_drawn(gui::monitoring()->vram_bar));
    }

    for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        orvik_sample sample;
        orvik_monitor_init(&sample);
        for (size_t i = 0; i < G_N_ELEMENTS(NUMERIC_ROWS); ++i)
            *numeric_fields(sample, i) = orvik_value(odd);
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        for (const Row &row : NUMERIC_ROWS)
            EXPECT_EQ(text((*gui::monitoring()).*row.label), "Lesefehler") << row.caption << " " << odd;
    }
}

TEST_F(MonitorWindow, ValuesAreFormattedWithUnitAndDecimals)
{
    open();
    orvik_sample sample;
    orvik_monitor_init(&sample);
    const double values[] = {45.4, 51.6, 1200, 0, 1.234, 35.678, 55.25, 2050, 2400, 300, 2450, 2450, 12.345};
    // One formatter per quantity: watts with one decimal in every row, as on
    // the graphs and the performance page.
    const char *shown[] = {"45 °C", "52 °C", "1200 U/min", "0 U/min", "1,23 V", "35,7 W", "55,3 W", "2050 MHz",
                           "2400 MHz", "300 MHz", "2450 MHz", "2450 MHz", "12,3 %"};
    for (size_t i = 0; i < G_N_ELEMENTS(NUMERIC_ROWS); ++i)
        *numeric_fields(sample, i) = orvik_value(values[i]);
    sample.vram_total = {1ull << 30, ORVIK_STATE_VALID};
    sample.vram_used = {0, ORVIK_STATE_VALID};
    sample.vram_free = {(1ull << 30) - 1, ORVIK_STATE_VALID};
    sample.vram_visible = {256ull << 20, ORVIK_STATE_VALID};
    orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
    for (size_t i = 0; i < G_N_ELEMENTS(NUMERIC_ROWS); ++i)
        EXPECT_EQ(text((*gui::monitoring()).*NUMERIC_ROWS[i].label), shown[i]) << NUMERIC_ROWS[i].caption;
    // Sizes switch unit at 1,024.
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "1,0 GiB");
    EXPECT_EQ(text(gui::monitoring()->vram_used_label), "0 B");
    EXPECT_EQ(text(gui::monitoring()->vram_free_label), "1,0 GiB");
    EXPECT_EQ(text(gui::monitoring()->vram_visible_label), "256,0 MiB");

    struct Throttle {
        double value;
        const char *text;
    };
    for (const Throttle &t : {Throttle{0, "Inaktiv"}, Throttle{-0.0, "Inaktiv"}, Throttle{1, "Aktiv"},
                              Throttle{0.5, "Aktiv"}, Throttle{std::numeric_limits<double>::quiet_NaN(), "Aktiv"},
                              Throttle{std::numeric_limits<double>::infinity(), "Aktiv"}}) {
        sample.throttle = orvik_value(t.value);
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        EXPECT_EQ(text(gui::monitoring()->throttle_label), t.text) << t.value;
    }
}

// A bar shows a valid, finite value from 0 to 100; the value label keeps
// showing what was measured.
TEST_F(MonitorWindow, BarsFollowTheValueRule)
{
    open();
    struct Case {
        orvik_reading reading;
        bool visible;
        double fraction;
        const char *text;
    };
    const Case cases[] = {
        {orvik_value(0), true, 0.0, "0,0 %"},
        {orvik_value(37.5), true, 0.375, "37,5 %"},
        {orvik_value(100), true, 1.0, "100,0 %"},
        {orvik_value(100.5), false, 0.0, "100,5 %"},
        {orvik_value(-1), false, 0.0, "-1,0 %"},
        {orvik_value(std::numeric_limits<double>::quiet_NaN()), false, 0.0, "Lesefehler"},
        {orvik_unavailable(ORVIK_STATE_ERROR), false, 0.0, "Lesefehler"},
    };
    for (const Case &c : cases) {
        orvik_sample sample;
        orvik_monitor_init(&sample);
        // A visible bar first, so that hiding shows.
        sample.vram_percent = orvik_value(50);
        sample.engine_count = 1;
        g_strlcpy(sample.engines[0].name, "rcs0", sizeof sample.engines[0].name);
        sample.engines[0].busy = orvik_value(50);
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        sample.vram_percent = c.reading;
        sample.engines[0].busy = c.reading;
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        for (GtkWidget *bar : {gui::monitoring()->vram_bar, gui::monitoring()->engine_bars[0]}) {
            EXPECT_EQ(bar_drawn(bar), c.visible) << c.text;
            EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), c.fraction) << c.text;
        }
        EXPECT_EQ(text(gui::monitoring()->vram_percent_label), c.text);
        EXPECT_EQ(text(gui::monitoring()->engine_values[0]), c.text);
    }
}

TEST_F(MonitorWindow, EngineRowsAndThePermissionHint)
{
    open();
    orvik_sample sample;
    orvik_monitor_init(&sample);
    sample.engine_count = 3;
    g_strlcpy(sample.engines[0].name, "rcs0", sizeof sample.engines[0].name);
    sample.engines[0].busy = orvik_value(12.345);
    sample.engines[1].busy = orvik_unavailable(ORVIK_STATE_PERMISSION_DENIED);
    g_strlcpy(sample.engines[1].name, "bcs0", sizeof sample.engines[1].name);
    sample.engines[2].busy = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
    EXPECT_EQ(visible_engine_rows(), 3);
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->engine_rows[2]));
    EXPECT_EQ(gui::monitoring()->engine_rows[3], nullptr);
    EXPECT_EQ(text(gui::monitoring()->engine_names[0]), "rcs0");
    EXPECT_EQ(text(gui::monitoring()->engine_values[0]), "12,3 %");
    EXPECT_EQ(text(gui::monitoring()->engine_values[1]), "Berechtigung fehlt");
    EXPECT_EQ(text(gui::monitoring()->engine_names[2]), "Nicht verfügbar");
    EXPECT_EQ(text(gui::monitoring()->engine_values[2]), "Nicht unterstützt");
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->permission_hint));

    // A denied engine beyond the count does not count.
    sample.engine_count = 1;
    orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
    EXPECT_EQ(visible_engine_rows(), 1);
    // Rows once built stay for the next sample, hidden.
    EXPECT_NE(gui::monitoring()->engine_rows[2], nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->permission_hint));

    // All 128 rows, and a count beyond them is cut.
    sample.engine_count = 500;
    orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
    EXPECT_EQ(visible_engine_rows(), 128);
}

// The pixels of `label`'s text cut at its end to `width`.
std::vector<unsigned char> drawn_at(GtkWidget *label, int width)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, 40);
    cairo_t *cr = cairo_create(surface);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(surface) * 40);
    cairo_surface_destroy(surface);
    g_object_unref(layout);
    return pixels;
}

// However narrow the card, no two engine rows read the same: the number
// and the GT that tell them apart stay in view.
TEST_F(MonitorWindow, EngineNamesStayApartAtTheirNarrowest)
{
    open();
    const std::vector<std::vector<const char *>> machines = {
        {"rcs0-busy", "vcs0-busy", "vcs1-busy", "vecs0-busy", "vecs1-busy"},
        {"gt0-rcs0-busy", "gt0-bcs0-busy", "gt1-vcs0-busy", "gt1-vecs0-busy", "gt1-vecs1-busy"},
    };
    for (const auto &engines : machines) {
        SCOPED_TRACE(engines[1]);
        orvik_sample sample;
        orvik_monitor_init(&sample);
        sample.engine_count = engines.size();
        for (size_t i = 0; i < engines.size(); ++i) {
            g_strlcpy(sample.engines[i].name, engines[i], sizeof sample.engines[i].name);
            sample.engines[i].busy = orvik_value(1.0);
        }
        orvik_monitor_page_show_sample(gui::win()->monitoring_page, &sample);
        std::vector<std::vector<unsigned char>> drawn;
        for (size_t r = 0; r < engines.size(); ++r) {
            GtkWidget *name = gui::monitoring()->engine_names[r];
            int least = 0;
            gtk_widget_measure(name, GTK_ORIENTATION_HORIZONTAL, -1, &least, nullptr, nullptr, nullptr);
            drawn.push_back(drawn_at(name, least));
            for (size_t other = 0; other < r; ++other)
                EXPECT_NE(drawn[other], drawn[r]) << text(name) << " and "
                                                  << text(gui::monitoring()->engine_names[other]);
        }
    }
}

// Direct monitoring of the simulated Arc: sensors, clocks and graphics
// memory read in the desktop process, no engines.
TEST_F(MonitorWindow, DirectSampleOfTheSimulatedArc)
{
    open();
    ASSERT_EQ(gpu_position("0000:03:00.0"), 0u);
    show_page("monitoring");
    EXPECT_EQ(gui::session()->ticks, 1u);
    EXPECT_EQ(text(gui::monitoring()->title), "Intel Arc A380 | xe");
    EXPECT_TRUE(g_str_has_suffix(text(gui::monitoring()->gpu_temperature_label).c_str(), " °C")) << text(gui::monitoring()->gpu_temperature_label);
    EXPECT_TRUE(g_str_has_suffix(text(gui::monitoring()->actual_frequency_label).c_str(), " MHz"));
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
    EXPECT_TRUE(bar_drawn(gui::monitoring()->vram_bar));
    EXPECT_EQ(visible_engine_rows(), 0);
    EXPECT_TRUE(std::regex_match(text(gui::monitoring()->interval_label),
                                 std::regex(R"(Intervall: 500 ms \| Messung: \d+,\d\d ms \| Engines: 0)")))
        << text(gui::monitoring()->interval_label);
    // Standard output keeps the full stop.
    EXPECT_TRUE(std::regex_search(gui::printed(),
                                  std::regex(R"(Monitoring: Sample=1 GPU=Intel Arc A380 Driver=xe )"
                                             R"(Duration=\d+\.\d{3} ms Engines=0 Temperature=valid Power=\w+ )"
                                             R"(VRAM=valid\n)")))
        << gui::printed();
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm inaktiv");
}

TEST_F(MonitorWindow, NoSamplingWhileThePageIsHiddenAndAtOnceWhenShown)
{
    open();
    EXPECT_EQ(gui::session()->ticks, 0u);
    // The timer fires twice, and a direct call does nothing either.
    gui::let_time_pass(1.2);
    orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(gui::session()->ticks, 0u);
    EXPECT_EQ(text(gui::monitoring()->title), "—");

    show_page("monitoring");
    EXPECT_EQ(gui::session()->ticks, 1u);
    show_page("performance");
    const uint64_t ticks = gui::session()->ticks;
    gui::let_time_pass(1.2);
    EXPECT_EQ(gui::session()->ticks, ticks);
    show_page("monitoring");
    EXPECT_EQ(gui::session()->ticks, ticks + 1);
}

TEST_F(MonitorWindow, PeriodicLineAtSamples1And20And40)
{
    open();
    show_page("monitoring");
    for (int i = 1; i < 45; ++i)
        orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(gui::session()->ticks, 45u);
    const std::string &out = gui::printed();
    EXPECT_EQ(count_of(out, "Monitoring: Sample="), 3u) << out;
    for (const char *sample : {"Sample=1 ", "Sample=20 ", "Sample=40 "})
        EXPECT_NE(out.find(std::string("Monitoring: ") + sample), std::string::npos) << sample;
    EXPECT_GE(gui::session()->max_duration_us, 0);
    EXPECT_GE(gui::session()->total_duration_us, gui::session()->max_duration_us);
}

// Under the suite's de_DE.UTF-8, whose decimal separator is a comma, the
// summary on standard output still writes a full stop.
TEST_F(MonitorWindow, SummaryReportsSamplesAverageAndMaximum)
{
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    open();
    show_page("monitoring");
    gui::session()->ticks = 4;
    gui::session()->total_duration_us = 10000;
    gui::session()->max_duration_us = 4500;
    gui::printed().clear();
    orvik_monitor_session_stop(gui::session());
    EXPECT_EQ(gui::session()->timer_id, 0u);
    EXPECT_EQ(gui::printed(), "\n===== MONITORING SUMMARY =====\nSamples: 4\nAverage duration: 2.500 ms\n"
                              "Maximum duration: 4.500 ms\nMonitoring cleanup: PASS\n");
    gui::session()->ticks = 0;
    gui::printed().clear();
    orvik_monitor_session_stop(gui::session());
    EXPECT_NE(gui::printed().find("Average duration: 0.000 ms\n"), std::string::npos);
}

TEST_F(MonitorWindow, SwitchingTheGpuSamplesTheNewOne)
{
    open();
    show_page("monitoring");
    const uint32_t igpu = gpu_position("0000:00:02.0");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), igpu);
    EXPECT_EQ(gui::session()->ticks, 2u);
    EXPECT_EQ(gui::session()->sampled_gpu, igpu);
    EXPECT_TRUE(g_str_has_suffix(text(gui::monitoring()->title).c_str(), " | i915")) << text(gui::monitoring()->title);
    EXPECT_EQ(text(gui::win()->status_label), "2 GPUs erkannt | Treiber: i915");
}

class EmptyMachine : public MonitorWindow {
protected:
    const char *gpus() const override { return ""; }
};

// Without a GPU the page is not in the page list (the overview says why):
// asked for anyway, the stack keeps the overview, nothing samples, and its
// button, clicked all the same, starts no helper.
TEST_F(EmptyMachine, WithoutGpuThePageIsLeftOutAndNothingRuns)
{
    open();
    show_page("monitoring");
    EXPECT_FALSE(gtk_widget_get_visible(gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "monitoring")));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(gui::win()->stack)), "overview");
    EXPECT_EQ(gui::session()->ticks, 0u);
    click_and_wait();
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::session()->helper_wanted, 0);
}

// The helper path: the simulated-GPU helper through the real client.
TEST_F(MonitorWindow, HelperStartsWaitsThenDeliversMemoryAndEngines)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
    click_and_wait();
    EXPECT_EQ(gui::auth()->authorized, 1);
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::session()->helper_gpu, 0u);
    // Right after the start the tick finds no helper sample yet.
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "Nicht verfügbar");
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Warte auf Messwerte des Hilfsprogramms");

    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    ASSERT_TRUE(gui::wait_until([] { return visible_engine_rows() > 0; }, 3));
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
    // Utilisation needs two counter readings: the second helper sample has it.
    EXPECT_TRUE(gui::wait_until([] { return text(gui::monitoring()->engine_values[0]).back() == '%'; }, 3))
        << text(gui::monitoring()->engine_values[0]);
    EXPECT_TRUE(bar_drawn(gui::monitoring()->engine_bars[0]));
    EXPECT_TRUE(std::regex_search(text(gui::monitoring()->interval_label), std::regex(R"(Engines: [1-9]\d*$)")));
    EXPECT_EQ(statuses_in_order({"Hilfsprogramm startet", "Warte auf Messwerte des Hilfsprogramms",
                                 "Hilfsprogramm aktiv"}),
              true)
        << joined_statuses();
    const std::string &out = gui::printed();
    EXPECT_NE(out.find("Helper target: wanted=1 GPU=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Helper started: PCI=0000:03:00.0 Driver=xe\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Helper: Sample=1 Engines=[1-9]\d* VRAM=valid\n)"))) << out;
}

// A stalled helper: its last sample gets older than 1.5 s and is no longer
// used; the client's watchdog then ends it and monitoring goes on directly.
TEST_F(MonitorWindow, StaleHelperSampleIsNotUsed)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    ASSERT_TRUE(gui::wait_until([] { return visible_engine_rows() > 0; }, 3));
    const pid_t pid = helper_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    statuses.clear();
    ASSERT_TRUE(wait_for_status("Warte auf Messwerte des Hilfsprogramms", 3));
    orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "Nicht verfügbar");
    EXPECT_EQ(visible_engine_rows(), 0);
    ASSERT_TRUE(wait_for_status("Hilfsprogramm beendet – direktes Monitoring", 8)) << joined_statuses();
    kill(pid, SIGCONT);
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
    EXPECT_NE(gui::printed().find("Helper finished: ERROR ("), std::string::npos);
}

TEST_F(MonitorWindow, KilledHelperIsNotRestartedUntilSwitchedOnAgain)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    ASSERT_EQ(kill(helper_pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for_status("Hilfsprogramm beendet – direktes Monitoring", 5)) << joined_statuses();
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
    // Said where the user looks, and the button is back to "on".
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner));
    EXPECT_EQ(text(gui::monitoring()->banner_label),
              "Hardwaremessung beendet. Das Hilfsprogramm wurde mit einem Fehler beendet. Schalten Sie die "
              "Hardwaremessung erneut ein; wenn das wieder geschieht, melden Sie es mit den Details unten.");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gui::monitoring()->monitoring_button)),
                 "Hardwaremessung aktivieren");
    // Nothing starts the helper again by itself.
    gui::let_time_pass(1.5);
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(count_of(gui::printed(), "Helper started:"), 1u);
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm beendet – direktes Monitoring");

    // Leaving and re-entering the page starts nothing: monitoring is off.
    show_page("overview");
    show_page("monitoring");
    EXPECT_EQ(gui::session()->helper, nullptr);
    // Switching it on again does.
    click_and_wait();
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->banner));
    EXPECT_EQ(count_of(gui::printed(), "Helper started:"), 2u);
    EXPECT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
}

TEST_F(MonitorWindow, GpuChangeStopsTheHelperAndStartsOneForTheNewGpu)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    const uint32_t igpu = gpu_position("0000:00:02.0");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), igpu);
    EXPECT_EQ(gui::session()->helper_stopping, 1);
    EXPECT_EQ(gui::session()->helper_target, igpu);
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm wird beendet");
    // Meanwhile the old helper's samples are not shown for the new GPU.
    EXPECT_EQ(visible_engine_rows(), 0);

    ASSERT_TRUE(gui::wait_until([&] { return gui::session()->helper && !gui::session()->helper_stopping && gui::session()->helper_gpu == igpu; }, 6));
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    const std::string &out = gui::printed();
    EXPECT_NE(out.find("Helper finished: SUCCESS (Monitoring stopped)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Helper started: PCI=0000:00:02.0 Driver=i915\n"), std::string::npos) << out;
    EXPECT_TRUE(statuses_in_order({"Hilfsprogramm wird beendet", "Hilfsprogramm beendet",
                                   "Hilfsprogramm startet", "Hilfsprogramm aktiv"}))
        << joined_statuses();
}

TEST_F(MonitorWindow, LeavingThePageStopsTheHelperAndReturningStartsIt)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    show_page("hardware");
    EXPECT_EQ(gui::session()->helper_wanted, 0);
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm wird beendet");
    ASSERT_TRUE(wait_for_status("Hilfsprogramm beendet", 5));
    EXPECT_EQ(gui::session()->helper, nullptr);
    show_page("monitoring");
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
}

// The window stays, insensitive, until the helper has ended; the summary
// comes once.
TEST_F(MonitorWindow, ClosingWhileTheHelperRunsWaitsForItsEnd)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    GtkWidget *window = gui::main_window();
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
    gtk_window_close(GTK_WINDOW(gui::main_window()));
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(window));
    EXPECT_EQ(gui::win()->closing, 1);
    EXPECT_EQ(gui::session()->helper_stopping, 1);
    // helper_status follows, the label no longer does.
    EXPECT_STREQ(gui::session()->helper_status, "Hilfsprogramm wird beendet");
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm aktiv");
    // The window goes only once the helper has ended.
    ASSERT_TRUE(gui::wait_until([&] { return window == nullptr; }, 5));
    EXPECT_EQ(count_of(gui::printed(), "===== MONITORING SUMMARY ====="), 1u);
    EXPECT_NE(gui::printed().find("Helper finished: SUCCESS (Monitoring stopped)\n"), std::string::npos);
}

// Without a usable helper program the page goes on directly and tries no
// second start for the same target.
// A helper that is not installed, or installed where others could replace
// it: monitoring goes on directly, and the banner says in the window's
// language that it could not start, why, and how to repair the
// installation.
TEST_F(MonitorWindow, UnavailableHelperMeansDirectMonitoring)
{
    NEED_HELPER();
    const std::string libexec = std::string(monitor_paths::helper_root()) + "/libexec";
    const struct {
        const char *what;
        std::function<void()> spoil;
        std::string banner;
        std::string printed;
    } cases[] = {
        {"not installed", [] { monitor_paths::remove_helper(); },
         std::string("Hardwaremessung konnte nicht starten. Das Hilfsprogramm ist nicht unter ") +
             monitor_paths::helper_path() +
             " installiert. Führen Sie im Verzeichnis dieses Builds „meson install“ als root aus. Das Paket "
             "orvik legt sein Hilfsprogramm nach /usr/libexec/orvik, wo dieser Build nicht sucht.",
         "Helper unavailable: Helper path unavailable: "},
        {"writable by others", [&] { ASSERT_EQ(chmod(libexec.c_str(), 0777), 0); },
         "Hardwaremessung konnte nicht starten. " + libexec +
             " kann von anderen Benutzern als root geändert werden. Übertragen Sie es an root und machen Sie es "
             "nur für root schreibbar (chown root:root, chmod 755), oder installieren Sie Orvik neu.",
         "Helper unavailable: Untrusted helper path: " + libexec + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        ASSERT_TRUE(monitor_paths::prepare_helper(&why)) << why;
        c.spoil();
        gui::printed().clear();
        open();
        show_page("monitoring");
        click_and_wait();
        EXPECT_EQ(gui::session()->helper, nullptr);
        EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Direktes Monitoring – Hilfsprogramm nicht verfügbar");
        // The cause and remedy in the banner, the client's words as its
        // details; the button offers to switch on again.
        EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner));
        EXPECT_EQ(text(gui::monitoring()->banner_label), c.banner);
        EXPECT_NE(gui::printed().find("Helper unavailable: " + text(gui::monitoring()->banner_details_label) + "\n"),
                  std::string::npos);
        EXPECT_EQ(gui::auth()->authorized, 0);
        EXPECT_NE(gui::printed().find(c.printed), std::string::npos) << gui::printed();
        EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
        orvik_monitor_session_tick(gui::session());
        EXPECT_EQ(count_of(gui::printed(), "Helper unavailable:"), 1u);
        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
    }
    ASSERT_EQ(chmod(libexec.c_str(), 0755), 0);
}

// The monitoring summary is printed exactly once, whichever way the run
// ends: the whole program (orvik_app_main) with a script acting on the
// window once it is shown.
enum class Ending {
    close_at_once,
    close_while_helper_runs,
    close_during_pkcheck,
    quit_without_close_request,
    quit_while_helper_runs,
};

struct EndingCase {
    Ending ending;
    const char *name;
    bool helper;
    const char *pkcheck;
};

class ClosePaths : public MonitorWindow, public ::testing::WithParamInterface<EndingCase> {};

struct Script {
    Ending ending;
    int step = 0;
    bool insensitive_while_waiting = false;
};

gboolean drive(gpointer data)
{
    auto *script = static_cast<Script *>(data);
    if (!gui::main_window() || !gtk_widget_get_mapped(gui::main_window()))
        return G_SOURCE_CONTINUE;
    GApplication *application = g_application_get_default();
    switch (script->step) {
    case 0:
        if (script->ending == Ending::close_at_once) {
            gtk_window_close(GTK_WINDOW(gui::main_window()));
            return G_SOURCE_REMOVE;
        }
        if (script->ending == Ending::quit_without_close_request) {
            g_application_quit(application);
            return G_SOURCE_REMOVE;
        }
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "monitoring");
        g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
        script->step = 1;
        return G_SOURCE_CONTINUE;
    case 1:
        if (script->ending == Ending::close_during_pkcheck) {
            if (!gui::auth()->pending)
                return G_SOURCE_CONTINUE;
            gtk_window_close(GTK_WINDOW(gui::main_window()));
            return G_SOURCE_REMOVE;
        }
        if (!gui::session()->helper || !gui::session()->helper_has_sample)
            return G_SOURCE_CONTINUE;
        if (script->ending == Ending::quit_while_helper_runs) {
            g_application_quit(application);
            return G_SOURCE_REMOVE;
        }
        gtk_window_close(GTK_WINDOW(gui::main_window()));
        script->insensitive_while_waiting = !gtk_widget_get_sensitive(gui::main_window()) && gui::session()->helper;
        return G_SOURCE_REMOVE;
    default:
        return G_SOURCE_REMOVE;
    }
}

TEST_P(ClosePaths, SummaryOnceAndACleanEnd)
{
    const EndingCase &c = GetParam();
    if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    if (c.helper)
        NEED_HELPER();
    g_setenv("ORVIK_TEST_PKCHECK", c.pkcheck, TRUE);
    Script script{c.ending};
    const guint driver = g_timeout_add(50, drive, &script);
    char name[] = "orvik";
    char *argv[] = {name, nullptr};
    const gint64 started = g_get_monotonic_time();
    EXPECT_EQ(orvik_app_main(1, argv, ORVIK_TEST_LOCALEDIR), 0);
    g_source_remove_by_user_data(&script);
    (void)driver;
    // A quit without a close request leaves the window to the end of the
    // process, its monitoring ended all the same; here the process goes on,
    // so the window goes now. Every other ending took the window and its
    // monitoring session with it.
    if (GtkWidget *left = gui::main_window()) {
        EXPECT_EQ(c.ending, Ending::quit_without_close_request);
        EXPECT_EQ(gui::win()->closing, 1);
        EXPECT_EQ(gui::session()->timer_id, 0u);
        EXPECT_EQ(gui::session()->helper, nullptr);
        EXPECT_EQ(gui::auth()->pending, 0);
        gtk_window_destroy(GTK_WINDOW(left));
    }
    gui::iterate();

    const std::string &out = gui::printed();
    EXPECT_EQ(count_of(out, "===== MONITORING SUMMARY ====="), 1u) << out;
    EXPECT_EQ(count_of(out, "Monitoring cleanup: PASS\n"), 1u);
    EXPECT_EQ(orvik_monitor_auth_pending_checks(), 0u);
    EXPECT_EQ(gui::toplevels("Orvik"), 0);
    EXPECT_LT(g_get_monotonic_time() - started, 20 * G_USEC_PER_SEC);
    if (c.helper && c.ending != Ending::close_during_pkcheck) {
        EXPECT_NE(out.find("Helper finished: SUCCESS (Monitoring stopped)\n"), std::string::npos) << out;
        if (c.ending == Ending::close_while_helper_runs) {
            EXPECT_TRUE(script.insensitive_while_waiting);
        }
    }
    if (c.ending == Ending::close_during_pkcheck) {
        // pkcheck, asked about the helper waiting at its pipe, is killed by
        // the close with it; the helper never went on, and their end
        // changed nothing else.
        EXPECT_EQ(out.find("authorization not granted"), std::string::npos) << out;
        EXPECT_NE(out.find("Helper started"), std::string::npos) << out;
        EXPECT_NE(out.find("(Monitoring stopped)\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Helper: Sample="), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ClosePaths,
    ::testing::Values(EndingCase{Ending::close_at_once, "CloseAtOnce", false, "grant"},
                      EndingCase{Ending::close_while_helper_runs, "CloseWhileHelperRuns", true, "grant"},
                      EndingCase{Ending::close_during_pkcheck, "CloseDuringPkcheck", true, "hang"},
                      EndingCase{Ending::quit_without_close_request, "QuitWithoutCloseRequest", false, "grant"},
                      EndingCase{Ending::quit_while_helper_runs, "QuitWhileHelperRuns", true, "grant"}),
    [](const ::testing::TestParamInfo<EndingCase> &param) { return std::string(param.param.name); });

// The test helper directory does not outlive the tests.
}  // namespace

namespace {

// The Arc of the machine sleeps (power/runtime_status "suspended"): the page
// says so, keeps the last readings greyed with their time and reads nothing
// until the user asks to wake it; another GPU ends that request.
TEST_F(MonitorWindow, ASleepingCardIsShownAsleepUntilWokenOnRequest)
{
    open();
    const sim::Gpu &arc = machine->gpus()[0];
    ASSERT_EQ(gpu_position(arc.pci.c_str()), 0u);
    show_page("monitoring");
    orvik_monitor_page *page = gui::monitoring();
    EXPECT_EQ(gui::session()->ticks, 1u);
    EXPECT_FALSE(gtk_widget_get_visible(page->asleep_box));
    const std::string temperature = text(page->gpu_temperature_label);
    ASSERT_TRUE(g_str_has_suffix(temperature.c_str(), " °C")) << temperature;

    // Three minutes of sleep since the tick that saw it awake.
    machine->kernel().suspend(arc.pci, arc.runtime_active_ms, arc.runtime_suspended_ms + 180000);
    orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(gui::session()->ticks, 1u);
    EXPECT_TRUE(gtk_widget_get_visible(page->asleep_box));
    EXPECT_EQ(text(page->asleep_label), "Schläft: seit 3 min im Ruhezustand");
    EXPECT_TRUE(std::regex_match(text(page->asleep_readings_label),
                                 std::regex(R"(Die Messwerte unten sind von \d\d:\d\d:\d\d\. Ein Lesen weckt die Karte\.)")))
        << text(page->asleep_readings_label);
    EXPECT_EQ(text(page->gpu_temperature_label), temperature);
    for (GtkWidget *readings : {page->graphs, page->sensors}) {
        EXPECT_FALSE(gtk_widget_get_sensitive(readings));
        EXPECT_LT(gtk_widget_get_opacity(readings), 1.0);
    }
    EXPECT_EQ(text(page->interval_label), "Intervall: 500 ms | Nichts gelesen: die Karte schläft");
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(page->wake_button))), "Aufwecken und messen");
    EXPECT_TRUE(gtk_widget_is_sensitive(page->wake_button));

    EXPECT_EQ(machine->kernel().resumes(arc.pci), 0u);

    // Its readings wake it, as the kernel would.
    g_signal_emit_by_name(page->wake_button, "clicked");
    EXPECT_EQ(machine->kernel().resumes(arc.pci), 1u);
    EXPECT_EQ(gui::session()->ticks, 2u);
    EXPECT_FALSE(gtk_widget_get_visible(page->asleep_box));
    for (GtkWidget *readings : {page->graphs, page->sensors}) {
        EXPECT_TRUE(gtk_widget_get_sensitive(readings));
        EXPECT_EQ(gtk_widget_get_opacity(readings), 1.0);
    }
    orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(gui::session()->ticks, 3u);

    // The integrated GPU is awake and read.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), gpu_position("0000:00:02.0"));
    EXPECT_EQ(gui::session()->ticks, 4u);
    EXPECT_FALSE(gtk_widget_get_visible(page->asleep_box));
    // The Arc asleep where the session never saw it awake: only the
    // kernel's total is known, and nothing of it was read on this page.
    orvik_runtime_pm pm{};
    pm.state = ORVIK_STATE_VALID;
    pm.status = ORVIK_RUNTIME_SUSPENDED;
    pm.active_time = orvik_value(113.6);
    pm.suspended_time = orvik_value(240.0);
    orvik_sample cleared;
    orvik_monitor_init(&cleared);
    const orvik_monitor_frame frame = {orvik_monitor_outcome::asleep, 0, &gui::win()->gpu_list.gpus[0], &cleared,
                                       0.0, &pm, -1.0};
    gui::session()->callbacks.show(&frame, gui::session()->user_data);
    EXPECT_TRUE(gtk_widget_get_visible(page->asleep_box));
    EXPECT_EQ(text(page->asleep_label), "Schläft: im Ruhezustand, insgesamt 4 min");
    EXPECT_EQ(text(page->asleep_readings_label), "Von dieser Karte wurde noch nichts gelesen. Ein Lesen weckt sie.");
    EXPECT_EQ(text(page->gpu_temperature_label), "Nicht verfügbar");
}

// The captured A380 on xe idles with act_freq at 0, as the kernel reads it
// while the GT sleeps (xe_guc_pc_get_act_freq): its clock says so, in the
// row and in the clock card's head, and the requested clock stays a number.
class SleepingGt : public MonitorWindow {
protected:
    const char *gpus() const override { return "a380-xe"; }
};

TEST_F(SleepingGt, AClockOfZeroSaysTheGtSleeps)
{
    open();
    show_page("monitoring");
    orvik_monitor_session_tick(gui::session());
    gui::iterate();
    EXPECT_EQ(text(gui::monitoring()->actual_frequency_label), "schläft (C6)");
    EXPECT_EQ(text(orvik_graph_panel_of(gui::monitoring()->graphs)->fixed[3].current_label), "schläft (C6)");
    EXPECT_EQ(text(gui::monitoring()->requested_frequency_label), "300 MHz");
}

// The settings page's setup check over two installations: nothing
// installed where this build looks, and the helper (without its file
// capability, as the test installs it) beside the registered action; each
// problem with its remedy, the kernel's release and perf_event_paranoid in
// words.
TEST_F(MonitorWindow, TheSetupCheckSaysWhatIsMissingAndWhatToDo)
{
    NEED_HELPER();
    const std::string helper = monitor_paths::helper_path();
    const std::string reinstall = "Führen Sie im Verzeichnis dieses Builds „meson install“ als root aus. Das Paket "
                                  "orvik legt sein Hilfsprogramm nach /usr/libexec/orvik, wo dieser Build nicht sucht.";
    const struct {
        const char *what;
        bool helper, action;
        const char *agent;  // the program name of a process of this user, or null
        const char *paranoid;
        std::vector<std::string> shown;
    } cases[] = {
        // A process of another name is no agent; none known is not said
        // to be none at all.
        {"nothing installed", false, false, "bash", "2\n",
         {"Problem: Nicht unter " + helper + " installiert", reinstall,
          "Problem: Nicht registriert: Die Hardwaremessung kann nicht nach Berechtigung fragen",
          "Keiner der bekannten Agenten läuft für Sie; einer mit anderem Namen kann laufen",
          "Ohne Agenten kann die Berechtigung für die Hardwaremessung nicht erfragt werden. Starten Sie den "
          "Agenten Ihrer Arbeitsumgebung, zum Beispiel polkit-gnome-authentication-agent-1 oder lxpolkit.",
          "Linux 6.8.0-45-generic", "Was jede Version i915 und xe bietet: docs/support-matrix.md", "2",
          "Über 0 liest nur ein Programm mit CAP_PERFMON, das Hilfsprogramm, die Engine-Zähler der GPU."}},
        // The kernel's comm holds 15 characters of the program's name.
        {"helper without its capability", true, true, "polkit-gnome-au", "-1\n",
         {"Problem: Unter " + helper + " installiert, ohne CAP_PERFMON", "Läuft (polkit-gnome-au)",
          "Die Engine-Auslastung braucht es. Als root: setcap cap_perfmon+ep " + helper,
          "Registriert (org.orvik.monitor)", "-1",
          "Bei 0 oder weniger darf jedes Programm die Engine-Zähler der GPU lesen."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        if (c.helper)
            ASSERT_TRUE(monitor_paths::prepare_helper(&why)) << why;
        else
            monitor_paths::remove_helper();
        machine->tree().write("/proc/sys/kernel/osrelease", "6.8.0-45-generic\n");
        machine->tree().write("/proc/sys/kernel/perf_event_paranoid", c.paranoid);
        // The simulated desktop's programs are this user's: its shell, an
        // agent of its own, becomes the case's program.
        g_autoptr(GDir) processes = g_dir_open(machine->tree().path("/proc").c_str(), 0, nullptr);
        ASSERT_NE(processes, nullptr);
        for (const char *pid; (pid = g_dir_read_name(processes));) {
            const std::string comm = "/proc/" + std::string(pid) + "/comm";
            if (g_file_test(machine->tree().path(comm).c_str(), G_FILE_TEST_EXISTS))
                machine->tree().write(comm, "bash\n");
        }
        machine->tree().write("/proc/4242/comm", std::string(c.agent) + "\n");
        if (c.action)
            machine->tree().write("/usr/share/polkit-1/actions/org.orvik.monitor.policy", "<policyconfig/>\n");
        else
            machine->tree().remove("/usr/share/polkit-1/actions/org.orvik.monitor.policy");
        open();
        GtkWidget *settings = gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "settings");
        for (const std::string &text : c.shown)
            EXPECT_NE(gui::find_label(settings, text.c_str()), nullptr) << text;
        EXPECT_EQ(gui::find_label(settings, "In Entwicklung"), nullptr);
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
    }
    monitor_paths::remove_helper();
}

}  // namespace
