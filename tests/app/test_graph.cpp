// Live graphs: the arithmetic behind them apart from GTK (GraphMath: push
// rule, axis, texts, engine labels), and the graph panel built into a plain
// window (Graph: samples, engines, GPU change, hidden cards, range, drawing
// into an image surface).
#include "gui.h"
#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"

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

constexpr uint32_t TEMPERATURE = 0, VRAM_TEMPERATURE = 1, POWER = 2, CLOCK = 3, VRAM_PERCENT = 4, FAN1 = 5,
                   FAN2 = 6, IDLE = 7;
constexpr int64_t SECOND = 1000000;
// A fixed clock for the pure functions.
constexpr int64_t NOW = 1000 * SECOND;

orvik_reading valid(double value)
{
    return {value, ORVIK_STATE_VALID};
}

// An empty series of the fixed graph at `position`, in storage of the test.
orvik_graph_series &fresh(uint32_t position)
{
    static orvik_graph_series store[ORVIK_GRAPH_FIXED];
    orvik_graph_series &series = store[position];
    orvik_graph_series_setup(&series, &orvik_graph_kinds[position]);
    return series;
}

const orvik_graph_point &newest(const orvik_graph_series &series)
{
    return series.points[(series.head + ORVIK_GRAPH_POINTS - 1) % ORVIK_GRAPH_POINTS];
}

// ---------------------------------------------------------------- arithmetic

TEST(GraphMath, PushStoresTheReadingAndMarksOnlyDrawableValuesValid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        uint32_t position;
        orvik_reading reading;
        int32_t valid;
    } cases[] = {
        {VRAM_PERCENT, valid(0), 1},
        {VRAM_PERCENT, valid(100), 1},
        {VRAM_PERCENT, valid(101), 0},
        {VRAM_PERCENT, valid(-0.5), 0},
        {VRAM_PERCENT, valid(nan), 0},
        {TEMPERATURE, valid(-5), 1},
        {TEMPERATURE, valid(1e6), 1},
        {TEMPERATURE, valid(nan), 0},
        {TEMPERATURE, valid(inf), 0},
        {TEMPERATURE, valid(-inf), 0},
        {TEMPERATURE, {45, ORVIK_STATE_UNAVAILABLE}, 0},
        {TEMPERATURE, {45, ORVIK_STATE_PERMISSION_DENIED}, 0},
        {TEMPERATURE, {45, ORVIK_STATE_UNSUPPORTED}, 0},
        {TEMPERATURE, {45, ORVIK_STATE_ERROR}, 0},
        {TEMPERATURE, {45, 7}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "series " << c.position << " value " << c.reading.value << " state "
                                        << c.reading.state);
        orvik_graph_series &series = fresh(c.position);
        orvik_graph_push(&series, c.reading, NOW);
        EXPECT_EQ(series.count, 1u);
        EXPECT_EQ(series.head, 1u);
        EXPECT_EQ(series.points[0].valid, c.valid);
        EXPECT_EQ(series.points[0].time_us, NOW);
        if (!std::isnan(c.reading.value)) {
            EXPECT_EQ(series.points[0].value, c.reading.value);
        }
    }
}

TEST(GraphMath, TheRingKeepsTheNewest800Points)
{
    orvik_graph_series &series = fresh(TEMPERATURE);
    for (int i = 0; i < 801; ++i)
        orvik_graph_push(&series, valid(i), NOW + i);
    EXPECT_EQ(series.count, ORVIK_GRAPH_POINTS);
    EXPECT_EQ(series.head, 1u);
    EXPECT_EQ(orvik_graph_oldest(&series), 1u);
    EXPECT_EQ(series.points[orvik_graph_oldest(&series)].value, 1);
    EXPECT_EQ(newest(series).value, 800);
    for (int i = 801; i < 801 + 799; ++i)
        orvik_graph_push(&series, valid(i), NOW + i);
    EXPECT_EQ(series.head, 0u);
    EXPECT_EQ(series.points[orvik_graph_oldest(&series)].value, 800);
    EXPECT_EQ(newest(series).value, 1599);
}

struct timed_value {
    double value;
    int64_t age_us;
    orvik_state state;
};

void fill(orvik_graph_series &series, std::initializer_list<timed_value> points)
{
    for (const timed_value &p : points)
        orvik_graph_push(&series, {p.value, p.state}, NOW - p.age_us);
}

TEST(GraphMath, AxisCoversTheValidPointsOfTheRangeInRoundSteps)
{
    const int64_t start = NOW - 60 * SECOND;
    const struct {
        const char *what;
        uint32_t position;
        std::initializer_list<timed_value> points;
        double bottom, top;
        int32_t found;
        std::vector<std::string> labels;
        double scale_top = -1;  // the ceiling the panel sets; -1: the kind's own
    } cases[] = {
        // A temperature whose ceiling is not published reaches 100 °C.
        {"temperatures up to 50", TEMPERATURE,
         {{20, 3 * SECOND, 1}, {50, 2 * SECOND, 1}, {35, 0, 1}}, 0, 100, 1, {"100", "80", "60", "40", "20", "0"}},
        {"temperature of 90", TEMPERATURE, {{90, 0, 1}}, 0, 100, 1, {"100", "80", "60", "40", "20", "0"}},
        // Past the ceiling: the next round step above it.
        {"temperature of 105", TEMPERATURE, {{105, 0, 1}}, 0, 120, 1, {"120", "100", "80", "60", "40", "20", "0"}},
        // To the sensor's critical temperature: a B580's 105 °C, its VRAM's
        // 85 °C, an A380's 110 °C (not "28/55/82/110").
        {"temperature below a critical 105", TEMPERATURE, {{46, 0, 1}}, 0, 120, 1, {}, 105},
        {"VRAM below a critical 85", VRAM_TEMPERATURE, {{48, 0, 1}}, 0, 100, 1, {}, 85},
        {"temperature below a critical 110", TEMPERATURE, {{48, 0, 1}}, 0, 120, 1,
         {"120", "100", "80", "60", "40", "20", "0"}, 110},
        // Without a published clock ceiling: 1.15 × 3000 in steps of 1000.
        {"clock of 3000 MHz", CLOCK, {{3000, 0, 1}}, 0, 4000, 1, {"4000", "3000", "2000", "1000", "0"}},
        // To the GPU's highest clock, rounded up: integrated and B580.
        {"clock of an integrated GPU", CLOCK, {{350, 0, 1}}, 0, 1250, 1,
         {"1250", "1000", "750", "500", "250", "0"}, 1150},
        {"clock of a B580", CLOCK, {{2850, 0, 1}}, 0, 3000, 1,
         {"3000", "2500", "2000", "1500", "1000", "500", "0"}, 2850},
        // To the power limit, or the largest value seen past it: never
        // "48/95/142/190" or "14/28/41/55".
        {"power below its limit", POWER, {{65, 0, 1}}, 0, 200, 1, {"200", "150", "100", "50", "0"}, 190},
        {"power past its limit", POWER, {{231, 0, 1}}, 0, 250, 1, {}, 190},
        {"power below a limit of 55", POWER, {{12, 0, 1}}, 0, 60, 1, {"60", "50", "40", "30", "20", "10", "0"}, 55},
        // Below zero the bottom is a step as well.
        {"valid -5 degrees", TEMPERATURE, {{-5, SECOND, 1}, {40, 0, 1}}, -20, 100, 1,
         {"100", "80", "60", "40", "20", "0", "-20"}},
        {"utilisation", VRAM_PERCENT, {{30, 0, 1}}, 0, 100, 1, {"100", "75", "50", "25", "0"}},
        {"no points", TEMPERATURE, {}, 0, 100, 0, {"100", "80", "60", "40", "20", "0"}},
        {"only points before the range", TEMPERATURE, {{200, 61 * SECOND, 1}}, 0, 100, 0, {}},
        {"points before the range do not count", TEMPERATURE, {{200, 61 * SECOND, 1}, {30, 0, 1}}, 0, 100, 1, {}},
        {"invalid points do not count", TEMPERATURE, {{500, 0, ORVIK_STATE_ERROR}, {-20, 0, 4}, {30, 0, 1}}, 0, 100,
         1, {}},
        {"power above the least top", POWER, {{65, 0, 1}}, 0, 80, 1, {"80", "60", "40", "20", "0"}},
        {"fan of 2400 RPM", FAN1, {{2400, 0, 1}}, 0, 3000, 1, {}},
        // To the fan's published maximum: a 2160 RPM fan is not drawn on
        // an axis of 2000.
        {"fan below its maximum of 2160", FAN1, {{1116, 0, 1}}, 0, 2500, 1,
         {"2500", "2000", "1500", "1000", "500", "0"}, 2160},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvik_graph_series &series = fresh(c.position);
        if (c.scale_top >= 0)
            series.scale_top = c.scale_top;
        fill(series, c.points);
        orvik_graph_axis axis = orvik_graph_axis_of(&series, start);
        EXPECT_EQ(axis.bottom, c.bottom);
        EXPECT_EQ(axis.top, c.top);
        EXPECT_EQ(axis.found, c.found);
        if (c.labels.empty())
            continue;
        // One label per grid line, top to bottom.
        EXPECT_EQ(static_cast<size_t>(orvik_graph_axis_intervals(&axis)) + 1, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            char label[64];
            orvik_graph_axis_label(&axis, static_cast<int>(i), label, sizeof label);
            EXPECT_EQ(label, c.labels[i]) << "grid line " << i;
        }
    }
}

// The steps between grid lines: 1, 2, 2.5 and 5 × 10^n; a step of 2.5 or
// below 1 shows the decimals it needs on every line.
TEST(GraphMath, GridStepsAreRoundAndTheirLabelsExact)
{
    const struct {
        double rough, step;
    } steps[] = {{0.3, 0.5}, {1, 1}, {1.5, 2}, {2.2, 2.5}, {3, 5}, {7, 10}, {13.75, 20}, {21, 25}, {31.7, 50},
                 {0.3 / 0.1 * 0.1, 0.5}, {0, 1}, {-3, 1}};
    for (const auto &c : steps)
        EXPECT_DOUBLE_EQ(orvik_graph_round_step(c.rough), c.step) << c.rough;

    const struct {
        orvik_graph_axis axis;
        std::vector<std::string> labels;
    } axes[] = {
        // The German run: a decimal comma.
        {{0, 10, 1, 4}, {"10,0", "7,5", "5,0", "2,5", "0,0"}},
        {{0, 1, 1, 4}, {"1,00", "0,75", "0,50", "0,25", "0,00"}},
        {{0, 60, 1, 6}, {"60", "50", "40", "30", "20", "10", "0"}},
        // Built by hand without intervals: four.
        {{0, 100, 0, 0}, {"100", "75", "50", "25", "0"}},
    };
    for (const auto &c : axes)
        for (size_t i = 0; i < c.labels.size(); ++i) {
            char label[64];
            orvik_graph_axis_label(&c.axis, static_cast<int>(i), label, sizeof label);
            EXPECT_EQ(label, c.labels[i]) << c.axis.top << " line " << i;
        }
}

// Labels of a whole set of engine names, in the German of the test run,
// over a render GT 0 and a media GT 1.
std::vector<std::string> labels_of(const std::vector<const char *> &names)
{
    orvik_gt gts[2] = {};
    gts[0].id = 0;
    gts[0].role = ORVIK_GT_ROLE_RENDER;
    gts[1].id = 1;
    gts[1].role = ORVIK_GT_ROLE_MEDIA;
    std::vector<std::string> labels;
    for (size_t i = 0; i < names.size(); ++i) {
        char label[ORVIK_GRAPH_LABEL_SIZE];
        orvik_graph_engine_label(names.data(), names.size(), i, gts, 2, label, sizeof label);
        labels.emplace_back(label);
    }
    return labels;
}

TEST(GraphMath, EngineLabelsNameTheClassAndOnlyTheNumbersThatTellEnginesApart)
{
    using names = std::vector<const char *>;
    using labels = std::vector<std::string>;
    const struct {
        const char *what;
        names engines;
        labels expected;
    } cases[] = {
        {"i915 with two video engines",
         names{"rcs0-busy", "bcs0-busy", "vcs0-busy", "vcs1-busy", "vecs0-busy", "ccs0-busy"},
         labels{"Render/3D", "Kopieren", "Video 1", "Video 2", "Video-Verbesserung", "Rechnen"}},
        {"xe with one GT", names{"gt0-rcs0-busy", "gt0-bcs0-busy", "gt0-ccs0-busy", "gt0-ccs1-busy"},
         labels{"Render/3D", "Kopieren", "Rechnen 1", "Rechnen 2"}},
        {"xe with a media GT; instances counted from 1, gaps kept",
         names{"gt0-rcs0-busy", "gt0-ccs0-busy", "gt1-vcs0-busy", "gt1-vcs2-busy", "gt1-vecs0-busy"},
         labels{"Render/3D (Render-GT)", "Rechnen (Render-GT)", "Video 1 (Medien-GT)", "Video 3 (Medien-GT)",
                "Video-Verbesserung (Medien-GT)"}},
        {"one engine of a class on each GT", names{"gt0-ccs0-busy", "gt1-ccs0-busy"},
         labels{"Rechnen (Render-GT)", "Rechnen (Medien-GT)"}},
        {"the same name twice", names{"rcs0-busy", "rcs0-busy"}, labels{"Render/3D", "Render/3D"}},
        {"unknown names stay and do not count",
         names{"rcs0-busy", "xcs0-busy", "rcs1-busyx", "gt1-rcs0-busyx"},
         labels{"Render/3D", "xcs0-busy", "rcs1-busyx", "gt1-rcs0-busyx"}},
        {"largest numbers", names{"gt4294967295-vecs4294967295-busy", "gt4294967295-vecs0-busy", "gt0-rcs0-busy"},
         labels{"Video-Verbesserung 4294967296 (GT 4294967295)", "Video-Verbesserung 1 (GT 4294967295)",
                "Render/3D (Render-GT)"}},
        {"none", names{}, labels{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(labels_of(c.engines), c.expected) << c.what;

    // Names of no known form, each alone: shown as they are.
    for (const char *name : {"rcs0-busyx", "rcs0-busy-", "rcs-busy", "rcs0", "rcsx-busy", "rcs-1-busy", "rcs+1-busy",
                             "rcs 1-busy", "rcs4294967296-busy", "xcs0-busy", "gt-rcs0-busy", "gt1rcs0-busy",
                             "gt 1-rcs0-busy", "gt1-", "gt1-unknown0-busy", "gt1-gt2-rcs0-busy", ""})
        EXPECT_EQ(labels_of({name}), labels{name}) << name;

    // A render GT on each of two tiles: the tile tells their engines apart.
    orvik_gt tiles[2] = {};
    tiles[0].role = tiles[1].role = ORVIK_GT_ROLE_RENDER;
    tiles[1].id = tiles[1].tile = 1;
    const char *compute[] = {"gt0-ccs0-busy", "gt1-ccs0-busy"};
    for (size_t i = 0; i < 2; ++i) {
        char shown[ORVIK_GRAPH_LABEL_SIZE];
        orvik_graph_engine_label(compute, 2, i, tiles, 2, shown, sizeof shown);
        EXPECT_EQ(std::string(shown), i == 0 ? "Rechnen (Render-GT (Kachel 0))" : "Rechnen (Render-GT (Kachel 1))");
    }

    // An index past the names gives an empty label.
    const char *one[] = {"rcs0-busy"};
    char label[ORVIK_GRAPH_LABEL_SIZE] = "x";
    orvik_graph_engine_label(one, 1, 1, nullptr, 0, label, sizeof label);
    EXPECT_STREQ(label, "");
}

TEST(GraphMath, TheTimeAxisIsTickedBetweenTheRangeAndNow)
{
    const struct {
        uint32_t seconds;
        std::vector<std::string> labels;
    } cases[] = {
        {30, {"-30 s", "-25 s", "-20 s", "-15 s", "-10 s", "-5 s", "0 s"}},
        {60, {"-60 s", "-50 s", "-40 s", "-30 s", "-20 s", "-10 s", "0 s"}},
        // From two minutes in minutes, on round ticks (the German run: a
        // decimal comma); never "-250 s".
        {120, {"-2 min", "-1,5 min", "-1 min", "-0,5 min", "0 min"}},
        {300, {"-5 min", "-4 min", "-3 min", "-2 min", "-1 min", "0 min"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> labels;
        for (int i = 0; i <= orvik_graph_time_ticks(c.seconds); ++i) {
            char label[32];
            orvik_graph_time_label(c.seconds, i, label, sizeof label);
            labels.emplace_back(label);
        }
        EXPECT_EQ(labels, c.labels) << c.seconds;
    }
}

TEST(GraphMath, ThePointerReadsTheTimeAndTheNearestValues)
{
    orvik_graph_series &temperature = fresh(TEMPERATURE);
    fill(temperature, {{50, 10 * SECOND, 1}, {0, 5 * SECOND, ORVIK_STATE_ERROR}, {60, 0, 1}});
    orvik_graph_series render{}, copy{};
    orvik_graph_series_setup_engine_class(&render, 0);
    orvik_graph_series_setup_engine_class(&copy, 2);
    fill(render, {{15, 10 * SECOND, 1}});
    fill(copy, {{0, 10 * SECOND + SECOND / 2, 1}});
    const orvik_graph_series *one[] = {&temperature};
    const orvik_graph_series *both[] = {&render, &copy};
    const struct {
        const char *what;
        const orvik_graph_series *const *series;
        size_t count;
        double fraction;
        std::string text;
    } cases[] = {
        {"now", one, 1, 1.0, "0 s: 60 °C"},
        {"ten seconds ago", one, 1, 50.0 / 60, "-10 s: 50 °C"},
        {"a failed reading", one, 1, 55.0 / 60, "-5 s: Lesefehler"},
        {"nothing within a second", one, 1, 0.5, ""},
        {"past the plot: its edge", one, 1, 1.5, "0 s: 60 °C"},
        {"every class by name", both, 2, 50.0 / 60, "-10 s\nRender/3D 15,0 %\nKopieren 0,0 %"},
        {"no series", nullptr, 0, 1.0, ""},
    };
    for (const auto &c : cases) {
        char text[256] = "x";
        orvik_graph_point_text(c.series, c.count, 60, NOW, c.fraction, text, sizeof text);
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(GraphMath, EnginesAreListedByClassThenGtThenNumber)
{
    using names = std::vector<const char *>;
    const struct {
        const char *what;
        names engines;
        names listed;
    } cases[] = {
        {"i915", names{"bcs0-busy", "ccs0-busy", "rcs0-busy", "vcs1-busy", "vcs0-busy", "vecs0-busy"},
         names{"rcs0-busy", "ccs0-busy", "bcs0-busy", "vcs0-busy", "vcs1-busy", "vecs0-busy"}},
        {"xe with a media GT", names{"gt1-vcs0-busy", "gt0-vcs0-busy", "gt0-bcs0-busy", "gt0-rcs0-busy"},
         names{"gt0-rcs0-busy", "gt0-bcs0-busy", "gt0-vcs0-busy", "gt1-vcs0-busy"}},
        {"unknown names last, as they came", names{"zz-busy", "vcs0-busy", "aa-busy"},
         names{"vcs0-busy", "zz-busy", "aa-busy"}},
    };
    for (const auto &c : cases) {
        uint32_t order[ORVIK_MAX_ENGINES];
        orvik_engine_order(c.engines.data(), c.engines.size(), order);
        names listed;
        for (size_t i = 0; i < c.engines.size(); ++i)
            listed.push_back(c.engines[order[i]]);
        EXPECT_EQ(listed, c.listed) << c.what;
    }
}

std::string span(const char *colour, const char *text)
{
    return std::string("<span foreground=\"#") + colour + "\">" + text + "</span>";
}

// Without a value: the word of the state, in the text colour.
const std::string NOT_AVAILABLE = "Nicht verfügbar";
const std::string READ_ERROR = "Lesefehler";

TEST(GraphMath, CurrentTextShowsTheNewestFreshValidPoint)
{
    const struct {
        const char *what;
        uint32_t position;
        std::initializer_list<timed_value> points;
        std::string text;
    } cases[] = {
        {"fan", FAN1, {{1450, 0, 1}}, span("0b7285", "1450 U/min")},
        {"power", POWER, {{12.54, 0, 1}}, span("946200", "12,5 W")},
        {"clock", CLOCK, {{2450.4, 0, 1}}, span("1a5fb4", "2450 MHz")},
        {"temperature", TEMPERATURE, {{45.6, 0, 1}}, span("c64600", "46 °C")},
        {"second temperature", VRAM_TEMPERATURE, {{-3, 0, 1}}, span("c01c28", "-3 °C")},
        {"utilisation", VRAM_PERCENT, {{37.3, 0, 1}}, span("26803a", "37,3 %")},
        {"second fan", FAN2, {{0, 0, 1}}, span("1d5f8a", "0 U/min")},
        {"exactly 1.5 s old", FAN1, {{900, 1500000, 1}}, span("0b7285", "900 U/min")},
        {"older than 1.5 s", FAN1, {{900, 1500001, 1}}, NOT_AVAILABLE},
        {"newest a read error", FAN1, {{900, SECOND, 1}, {0, 0, ORVIK_STATE_ERROR}}, READ_ERROR},
        {"newest denied", FAN1, {{900, SECOND, 1}, {0, 0, ORVIK_STATE_PERMISSION_DENIED}}, "Berechtigung fehlt"},
        {"newest out of range", VRAM_PERCENT, {{50, SECOND, 1}, {101, 0, 1}}, READ_ERROR},
        {"no points", FAN1, {}, NOT_AVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvik_graph_series &series = fresh(c.position);
        fill(series, c.points);
        char text[512];
        orvik_graph_current_text(&series, NOW, &series.light, text, sizeof text);
        EXPECT_EQ(text, c.text);
    }
    char text[512];
    orvik_graph_current_text(nullptr, NOW, nullptr, text, sizeof text);
    EXPECT_EQ(text, NOT_AVAILABLE);
    // Without a colour, the plain text for a screen reader.
    orvik_graph_series &plain = fresh(POWER);
    fill(plain, {{12.54, 0, 1}});
    orvik_graph_current_text(&plain, NOW, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "12,5 W");
}

TEST(GraphMath, SummaryCoversTheChosenRangeOnly)
{
    orvik_graph_series &series = fresh(TEMPERATURE);
    fill(series, {{100, 250 * SECOND, 1},
                  {70, 45 * SECOND, 1},
                  {10, 20 * SECOND, 1},
                  {20, 10 * SECOND, 1},
                  {1000, 5 * SECOND, ORVIK_STATE_ERROR},
                  {-50, 4 * SECOND, ORVIK_STATE_UNAVAILABLE}});
    const struct {
        uint32_t seconds;
        const char *text;
    } cases[] = {
        {300, "Min. 10 °C · Max. 100 °C · Mittel 50 °C"},
        {120, "Min. 10 °C · Max. 70 °C · Mittel 33 °C"},
        {60, "Min. 10 °C · Max. 70 °C · Mittel 33 °C"},
        {30, "Min. 10 °C · Max. 20 °C · Mittel 15 °C"},
        // the point at exactly the start of the range counts
        {10, "Min. 20 °C · Max. 20 °C · Mittel 20 °C"},
        // nothing in the range: no line, not another word for "no value"
        {9, ""},
    };
    for (const auto &c : cases) {
        char text[256];
        orvik_graph_summary_text(&series, c.seconds, NOW, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.seconds << " s";
    }

    orvik_graph_series &empty = fresh(POWER);
    char text[256];
    orvik_graph_summary_text(&empty, 60, NOW, text, sizeof text);
    EXPECT_STREQ(text, "");
    orvik_graph_series &power = fresh(POWER);
    fill(power, {{12.3, 0, 1}, {-3.5, 0, 1}});
    orvik_graph_summary_text(&power, 60, NOW, text, sizeof text);
    EXPECT_STREQ(text, "Min. -3,5 W · Max. 12,3 W · Mittel 4,4 W");
}

// ---------------------------------------------------------------- in a window

orvik_sample sample_with(std::initializer_list<const char *> engines = {}, double busy = 37.5)
{
    orvik_sample sample;
    orvik_monitor_init(&sample);
    sample.gpu_temperature = valid(45);
    sample.vram_temperature = valid(50);
    sample.fan1 = valid(1450);
    sample.fan2 = valid(1500);
    sample.power = valid(12.5);
    sample.actual_frequency = valid(2000);
    sample.vram_percent = valid(25);
    for (const char *name : engines) {
        orvik_engine &engine = sample.engines[sample.engine_count++];
        g_strlcpy(engine.name, name, sizeof engine.name);
        engine.busy = valid(busy);
    }
    return sample;
}

// The panel of the running Graph test.
GtkWidget *panel = nullptr;

orvik_graph_panel *P()
{
    return orvik_graph_panel_of(panel);
}

orvik_graph_series *fixed(uint32_t position)
{
    return orvik_graph_series_at(ORVIK_GRAPH(P()->fixed[position].graph), 0);
}

// Class c's series on engine group g (0: all GTs).
orvik_graph_series *engine(unsigned c, uint32_t g = 0)
{
    return orvik_graph_panel_engine_series(panel, g, c);
}

enum { RENDER, COMPUTE, COPY, VIDEO, VIDEO_ENHANCE };

// Chooses the range as the user does.
void choose_seconds(uint32_t seconds)
{
    const guint position = seconds == 30 ? 0 : seconds == 60 ? 1 : seconds == 120 ? 2 : 3;
    gtk_drop_down_set_selected(GTK_DROP_DOWN(P()->range_selector), position);
}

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

class Graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gdk_display_get_default())
            GTEST_SKIP() << "no display";
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 900);
        page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
        gtk_box_append(GTK_BOX(page), gtk_label_new("Live-Monitoring"));
        gtk_window_set_child(GTK_WINDOW(window), page);
        panel = orvik_graph_panel_new();
        gtk_box_append(GTK_BOX(page), panel);
        gtk_window_present(GTK_WINDOW(window));
        gui::iterate();
    }

    void TearDown() override
    {
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
        panel = nullptr;
    }

    // Adds a sample as a tick 400 ms after the previous one would.
    void add(uint32_t position, const orvik_sample &sample)
    {
        if (P()->last_time != 0)
            P()->last_time -= 400000;
        orvik_graph_panel_add_sample(panel, position, &sample);
    }

    static std::string text(GtkWidget *label) { return gui::text(label); }

    GtkWidget *window = nullptr;
    GtkWidget *page = nullptr;
};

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

// Pixels of a drawing, split into those inside the plot rectangle of a
// width × height area and those outside it.
struct Pixels {
    int line_inside = 0;       // close to the line colour
    int coloured_inside = 0;   // any clearly coloured pixel
    int coloured_outside = 0;  // any clearly coloured pixel
    int painted = 0;           // anything at all
    int text_inside = 0;       // strong grey pixels, as of a text
};

Pixels draw(GtkWidget *graph, int width, int height, const double colour[3])
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 220);
    cairo_t *cr = cairo_create(surface);
    orvik_graph_draw(ORVIK_GRAPH(graph), cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    Pixels pixels;
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int want[3] = {static_cast<int>(colour[0] * 255 + 0.5), static_cast<int>(colour[1] * 255 + 0.5),
                         static_cast<int>(colour[2] * 255 + 0.5)};
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            uint32_t pixel;
            memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
            const int a = static_cast<int>(pixel >> 24), r = static_cast<int>((pixel >> 16) & 0xff),
                      g = static_cast<int>((pixel >> 8) & 0xff), b = static_cast<int>(pixel & 0xff);
            if (a != 0)
                ++pixels.painted;
            const bool inside = x >= 58 && x < width - 12 && y >= 14 && y < height - 28;
            // The grid is drawn at most a quarter opaque, the text at 70 %.
            if (inside && a > 120 && std::max({r, g, b}) - std::min({r, g, b}) <= 40)
                ++pixels.text_inside;
            if (inside && a == 255 && std::abs(r - want[0]) <= 8 && std::abs(g - want[1]) <= 8 &&
                std::abs(b - want[2]) <= 8)
                ++pixels.line_inside;
            const bool coloured = std::max({r, g, b}) - std::min({r, g, b}) > 40;
            if (coloured)
                ++(inside ? pixels.coloured_inside : pixels.coloured_outside);
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

TEST_F(Graph, DrawingPaintsTheLineInsideThePlotOnly)
{
    const double temperature_colour[3] = {0xc6 / 255.0, 0x46 / 255.0, 0x00 / 255.0};
    const double render_colour[3] = {0x1a / 255.0, 0x5f / 255.0, 0xb4 / 255.0};
    const double copy_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    const double utilisation_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    // 800 points over the last 300 s (as many as the ring holds).
    auto wave = [](orvik_graph_series &series) {
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(&series, valid(40 + 35 * std::sin(i / 20.0)), now - (799 - i) * 375000);
    };
    auto full_series = [&] {
        orvik_graph_panel_reset(panel, 0);
        choose_seconds(300);
        wave(*fixed(TEMPERATURE));
    };
    auto single_point = [] {
        orvik_graph_panel_reset(panel, 0);
        orvik_graph_push(fixed(TEMPERATURE), valid(1e4), g_get_monotonic_time() - 30 * SECOND);
    };
    // Lines along the top and bottom edges of the plot: only the clip keeps
    // their outer half inside.
    auto edges = [] {
        orvik_graph_panel_reset(panel, 0);
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 100; ++i)
            orvik_graph_push(fixed(VRAM_PERCENT), valid(i / 25 % 2 ? 100 : 0), now - (99 - i) * 500000);
    };
    auto empty = [] { orvik_graph_panel_reset(panel, 0); };
    auto old_and_invalid = [] {
        orvik_graph_panel_reset(panel, 0);
        const int64_t now = g_get_monotonic_time();
        orvik_graph_push(fixed(TEMPERATURE), valid(50), now - 61 * SECOND);
        orvik_graph_push(fixed(TEMPERATURE), {50, ORVIK_STATE_ERROR}, now);
    };
    auto engine_wave = [&] {
        orvik_graph_panel_reset(panel, 0);
        orvik_sample sample = sample_with({"rcs0-busy", "bcs0-busy"}, 60);
        add(0, sample);
        choose_seconds(300);
        wave(*engine(RENDER));
        // Above the render line, never crossing it.
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(engine(COPY), valid(90), now - (799 - i) * 375000);
    };
    GtkWidget *temperature = P()->fixed[TEMPERATURE].graph;
    GtkWidget *utilisation = P()->fixed[VRAM_PERCENT].graph;
    GtkWidget *engines = P()->engine_graph;
    enum { LINE, DOT, NONE };
    const struct {
        const char *what;
        std::function<void()> prepare;
        GtkWidget *graph;
        int width, height;
        const double *colour;
        int line;
        bool grid;
    } cases[] = {
        {"800 points", full_series, temperature, 400, 200, temperature_colour, LINE, true},
        {"a single point far above", single_point, temperature, 400, 200, temperature_colour, DOT, true},
        {"along the edges", edges, utilisation, 400, 200, utilisation_colour, LINE, true},
        {"no points", empty, temperature, 400, 200, temperature_colour, NONE, true},
        {"only old or invalid points", old_and_invalid, temperature, 400, 200, temperature_colour, NONE, true},
        {"smallest size", full_series, temperature, 100, 60, temperature_colour, LINE, true},
        {"too narrow", full_series, temperature, 99, 200, temperature_colour, NONE, false},
        {"too low", full_series, temperature, 400, 59, temperature_colour, NONE, false},
        {"engine graph without an engine", empty, engines, 400, 200, render_colour, NONE, true},
        // Every class at once, each in its colour.
        {"engine graph: render", engine_wave, engines, 400, 200, render_colour, LINE, true},
        {"engine graph: copy", engine_wave, engines, 400, 200, copy_colour, LINE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        choose_seconds(60);
        c.prepare();
        Pixels pixels = draw(c.graph, c.width, c.height, c.colour);
        if (c.line == LINE) {
            EXPECT_GT(pixels.line_inside, 20);
        } else if (c.line == DOT) {
            EXPECT_GT(pixels.coloured_inside, 0);
            EXPECT_LT(pixels.coloured_inside, 30);
        } else {
            EXPECT_EQ(pixels.coloured_inside, 0);
        }
        // The plot holds no text (a word would paint dozens of grey pixels;
        // the line's soft edges over the grid only a few): the card's head
        // says what is missing.
        EXPECT_LT(pixels.text_inside, 20);
        EXPECT_EQ(pixels.coloured_outside, 0);
        if (c.grid) {
            EXPECT_GT(pixels.painted, 1000);
        } else {
            EXPECT_EQ(pixels.painted, 0);
        }
    }
    // GTK draws the visible graphs itself too.
    full_series();
    orvik_graph_panel_refresh(panel);
    gui::iterate();
}
// A history denser than the plot is wide is drawn as the lowest and highest
// point of each pixel column: a single high point among low ones still
// reaches the top of the plot, and the line stays inside it.
TEST_F(Graph, DenseHistoryKeepsEachColumnsExtremes)
{
    const double utilisation_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    for (int spike : {0, 401, 799}) {
        SCOPED_TRACE(spike);
        orvik_graph_panel_reset(panel, 0);
        choose_seconds(300);
        const int64_t now = g_get_monotonic_time();
        // 800 points over 300 s on a plot 90 pixels wide: about nine a column.
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(fixed(VRAM_PERCENT), valid(i == spike ? 100 : 10), now - (799 - i) * 375000);
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 100);
        cairo_t *cr = cairo_create(surface);
        orvik_graph_draw(ORVIK_GRAPH(P()->fixed[VRAM_PERCENT].graph), cr, 160, 100);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // The top row of the plot holds the line's colour.
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int top = 0;
        for (int x = 58; x < 148; ++x) {
            uint32_t pixel;
            memcpy(&pixel, data + 15 * stride + x * 4, sizeof pixel);
            const int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff);
            if (std::abs(r - static_cast<int>(utilisation_colour[0] * 255)) <= 40 &&
                std::abs(g - static_cast<int>(utilisation_colour[1] * 255)) <= 40)
                ++top;
        }
        cairo_surface_destroy(surface);
        EXPECT_GT(top, 0);
        EXPECT_LT(top, 8);
    }
}

// A graph scrolled out of view or hidden does not redraw on a new point; it
// does so once it scrolls back or is shown.
TEST_F(Graph, ScrolledAwayGraphWaitsUntilItIsInView)
{
    GtkWidget *other = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(other), 400, 300);
    GtkWidget *scrolled = gtk_scrolled_window_new();
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *spacer = gtk_label_new("");
    gtk_widget_set_size_request(spacer, -1, 2000);
    GtkWidget *graph = orvik_graph_new(1);
    gtk_box_append(GTK_BOX(box), spacer);
    gtk_box_append(GTK_BOX(box), graph);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
    gtk_window_set_child(GTK_WINDOW(other), scrolled);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_height(scrolled) > 0 && gtk_widget_get_mapped(graph); }));

    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_TRUE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v));
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    // In view, a change draws at once.
    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    // Hidden, it waits until it is shown again.
    gtk_widget_set_visible(graph, FALSE);
    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_TRUE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    gtk_widget_set_visible(graph, TRUE);
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    gtk_window_destroy(GTK_WINDOW(other));
    gui::iterate();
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

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvik_i18n_init(ORVIK_TEST_LOCALEDIR);
    // The arithmetic runs anywhere; the window tests skip without a display.
    if (gtk_init_check())
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return RUN_ALL_TESTS();
}
