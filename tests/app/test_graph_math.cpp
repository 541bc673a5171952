// The arithmetic behind the live graphs apart from GTK (orvik_graph_math):
// push rule, ring, axis, texts, engine labels.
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

// A fixed clock for the pure functions.
constexpr int64_t NOW = 1000 * SECOND;

// A push takes a slot even when the reading cannot be drawn: the point keeps its time and value,
// and valid alone records whether the line may use it. A failed reading is therefore still there
// for other functions to report.
TEST(GraphMath, PushStoresTheReadingAndMarksOnlyDrawableValuesValid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // The utilisation series accepts 0 to 100 with both ends included, while the temperature
        // series takes every finite value in the table, so -5 and 1e6 are drawable there. The rows
        // that give 45 another state show that the state alone can clear the flag, since 45 itself
        // is in range.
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
        // The checks for exactly one point in slot 0 rely on fresh handing back a series without
        // points, as many rows use the same position one after another.
        orvik_graph_series &series = fresh(c.position);
        orvik_graph_push(&series, c.reading, NOW);
        EXPECT_EQ(series.count, 1u);
        // The head is the slot the next push will write, not the one written last, so after one
        // push it stands at 1 and the point lies in slot 0.
        EXPECT_EQ(series.head, 1u);
        EXPECT_EQ(series.points[0].valid, c.valid);
        EXPECT_EQ(series.points[0].time_us, NOW);
        // NaN is unequal to itself, so an equality check would fail even where the value was
        // stored as given.
        if (!std::isnan(c.reading.value)) {
            EXPECT_EQ(series.points[0].value, c.reading.value);
        }
    }
}

// Storage is a fixed array written in a circle, so index order and time order agree only until the
// first wrap. Readers have to start from orvik_graph_oldest instead of slot 0.
TEST(GraphMath, TheRingKeepsTheNewest800Points)
{
    orvik_graph_series &series = fresh(TEMPERATURE);
    // One push more than the ring holds: values 0 to 799 fill slots 0 to 799, the head wraps to 0,
    // and value 800 overwrites value 0 there. That leaves the head at 1, which is also the oldest
    // slot, holding value 1. The counter serves as value and as time offset, so times rise with
    // every push.
    for (int i = 0; i < 801; ++i)
        orvik_graph_push(&series, valid(i), NOW + i);
    EXPECT_EQ(series.count, ORVIK_GRAPH_POINTS);
    EXPECT_EQ(series.head, 1u);
    EXPECT_EQ(orvik_graph_oldest(&series), 1u);
    EXPECT_EQ(series.points[orvik_graph_oldest(&series)].value, 1);
    EXPECT_EQ(newest(series).value, 800);
    // Another 799 pushes fill slots 1 to 799 and bring the head back to 0. Slot 0 still holds 800
    // from the round before, now the oldest point, and 1599 in slot 799 is the newest. The count
    // no longer tells where the data begins.
    for (int i = 801; i < 801 + 799; ++i)
        orvik_graph_push(&series, valid(i), NOW + i);
    EXPECT_EQ(series.head, 0u);
    EXPECT_EQ(series.points[orvik_graph_oldest(&series)].value, 800);
    EXPECT_EQ(newest(series).value, 1599);
}

// A point given by its age before NOW rather than by a clock time, so the tables read as "so long
// ago" and do not depend on when the test runs. The tables write the state of a usable reading as
// a plain 1.
struct timed_value {
    double value;
    int64_t age_us;
    orvik_state state;
};

// Points are pushed in the order listed. The tables list them oldest first, with ages falling or
// equal, so the last entry becomes the newest point of the series.
void fill(orvik_graph_series &series, std::initializer_list<timed_value> points)
{
    for (const timed_value &p : points)
        orvik_graph_push(&series, {p.value, p.state}, NOW - p.age_us);
}

// The top comes from the larger of the series' ceiling and the values in range, rounded up to a
// whole number of steps. A ceiling of 190 in steps of 50 gives 200, a value of 231 past that
// ceiling gives 250, and 1150 in steps of 250 gives 1250.
TEST(GraphMath, AxisCoversTheValidPointsOfTheRangeInRoundSteps)
{
    // Points 61 s old lie one second before this start. They must neither stretch the axis nor
    // count as found.
    const int64_t start = NOW - 60 * SECOND;
    const struct {
        const char *what;
        uint32_t position;
        std::initializer_list<timed_value> points;
        double bottom, top;
        // Zero when no valid point lies in the range. Bottom and top are still filled in then, so
        // that an empty graph has a grid and labels.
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
        // Rows that leave the ceiling out keep the one that fresh sets for the kind. This also
        // needs fresh to undo an earlier row's ceiling: temperature rows after the one with 110
        // expect a top of 100 again.
        if (c.scale_top >= 0)
            series.scale_top = c.scale_top;
        fill(series, c.points);
        orvik_graph_axis axis = orvik_graph_axis_of(&series, start);
        EXPECT_EQ(axis.bottom, c.bottom);
        EXPECT_EQ(axis.top, c.top);
        EXPECT_EQ(axis.found, c.found);
        // Rows without labels check the bounds and the found flag alone.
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
    // The result is the smallest round step that is not below the rough one: 13.75 becomes 20, 21
    // becomes 25, 31.7 becomes 50 and 7 moves on to the next power of ten. Zero and negative input
    // have no logarithm to scale by and give 1.
    const struct {
        double rough, step;
    } steps[] = {{0.3, 0.5}, {1, 1}, {1.5, 2}, {2.2, 2.5}, {3, 5}, {7, 10}, {13.75, 20}, {21, 25}, {31.7, 50},
                 {0.3 / 0.1 * 0.1, 0.5}, {0, 1}, {-3, 1}};
    // Steps below 1 are not exact in binary, so the comparison allows a few units in the last
    // place.
    for (const auto &c : steps)
        EXPECT_DOUBLE_EQ(orvik_graph_round_step(c.rough), c.step) << c.rough;

    // The fields are bottom, top, found and the number of intervals. The decimals follow from the
    // step, not from the top: 10 over four intervals steps by 2.5 and needs one decimal on every
    // line, 1 over four steps by 0.25 and needs two, 60 over six steps by 10 and needs none.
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
    // The ids match the gt0 and gt1 prefixes of the names, and the role of the entry found
    // supplies the word in brackets. A prefix without an entry here is shown by its number.
    orvik_gt gts[2] = {};
    gts[0].id = 0;
    gts[0].role = ORVIK_GT_ROLE_RENDER;
    gts[1].id = 1;
    gts[1].role = ORVIK_GT_ROLE_MEDIA;
    std::vector<std::string> labels;
    for (size_t i = 0; i < names.size(); ++i) {
        char label[ORVIK_GRAPH_LABEL_SIZE];
        // Each call gets the complete set as well as the index, because whether a label needs a
        // number or a GT depends on the other engines present.
        orvik_graph_engine_label(names.data(), names.size(), i, gts, 2, label, sizeof label);
        labels.emplace_back(label);
    }
    return labels;
}

// A number appears when a GT has several different instances of a class, and it is the instance
// plus one: vcs0 and vcs2 become Video 1 and Video 3. The GT is added to every known engine once
// the set spans more than one GT. One ccs0 on each of two GTs therefore gets the GT but no number,
// and the same name given twice gets no number either.
TEST(GraphMath, EngineLabelsNameTheClassAndOnlyTheNumbersThatTellEnginesApart)
{
    using names = std::vector<const char *>;
    using labels = std::vector<std::string>;
    // The row with the largest numbers adds one to 4294967295, which no longer fits 32 bits, so
    // the sum has to be formed in a wider type. In the row with unknown names, rcs1-busyx must not
    // give rcs0 a number, nor gt1-rcs0-busyx bring in a GT.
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
    // With two GTs of the same role the role no longer tells the engines apart, and both labels
    // would read "Rechnen (Render-GT)". The first entry keeps id 0 and tile 0 from the zero
    // initialisation.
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
    // Filled beforehand, so the check can tell an empty string written by the call from a buffer
    // left untouched. The call also passes no GT list at all, with a count of 0.
    char label[ORVIK_GRAPH_LABEL_SIZE] = "x";
    orvik_graph_engine_label(one, 1, 1, nullptr, 0, label, sizeof label);
    EXPECT_STREQ(label, "");
}

// Ticks divide the range evenly, and the last one is the present. 120 s has four intervals of half
// a minute, 300 s has five of one minute.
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
        // The tick count is the number of intervals, so the loop includes its end: 60 s has six
        // intervals and seven labels.
        for (int i = 0; i <= orvik_graph_time_ticks(c.seconds); ++i) {
            char label[32];
            orvik_graph_time_label(c.seconds, i, label, sizeof label);
            labels.emplace_back(label);
        }
        EXPECT_EQ(labels, c.labels) << c.seconds;
    }
}

// The pointer's place is a fraction of the plot's width, 0 at the start of the range and 1 at now.
// Over 60 s a fraction of 50/60 lies 10 s back and 0.5 lies 30 s back, where no point is near
// enough and the text stays empty.
TEST(GraphMath, ThePointerReadsTheTimeAndTheNearestValues)
{
    orvik_graph_series &temperature = fresh(TEMPERATURE);
    fill(temperature, {{50, 10 * SECOND, 1}, {0, 5 * SECOND, ORVIK_STATE_ERROR}, {60, 0, 1}});
    // These series are local, so their zero initialisation stands in for the emptying that fresh
    // does. The setup by class gives each the name that the text shows when several series are
    // read together.
    orvik_graph_series render{}, copy{};
    orvik_graph_series_setup_engine_class(&render, 0);
    orvik_graph_series_setup_engine_class(&copy, 2);
    fill(render, {{15, 10 * SECOND, 1}});
    // This point is half a second away from the place the test reads, yet still within the second
    // allowed, so both classes report under the one time of -10 s.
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
        // A fraction of 1.5 is held at the right edge and reads the same as 1.0. A failed reading
        // near the pointer is reported by the word for its state instead of being passed over for
        // an older value.
        orvik_graph_point_text(c.series, c.count, 60, NOW, c.fraction, text, sizeof text);
        EXPECT_EQ(text, c.text) << c.what;
    }
}

// The classes run render, compute, copy, video, video enhancement, which is not the alphabetical
// order of their names. Unknown names keep the order they came in: zz stays ahead of aa.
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
        // Sized for the largest set of engines, so a row must not list more than that. The
        // function fills it with positions and leaves the names where they are.
        uint32_t order[ORVIK_MAX_ENGINES];
        orvik_engine_order(c.engines.data(), c.engines.size(), order);
        names listed;
        for (size_t i = 0; i < c.engines.size(); ++i)
            listed.push_back(c.engines[order[i]]);
        // Entry i of the order is the index in the input of the engine listed at place i. For the
        // first row it begins with 2, as rcs0 came third.
        EXPECT_EQ(listed, c.listed) << c.what;
    }
}

// The Pango markup expected around a current value. The colour is given as six hex digits without
// the number sign, and the text goes in unescaped, so it must hold no markup characters.
std::string span(const char *colour, const char *text)
{
    return std::string("<span foreground=\"#") + colour + "\">" + text + "</span>";
}

// Without a value: the word of the state, in the text colour.
const std::string NOT_AVAILABLE = "Nicht verfügbar";
// Used as well for a reading that arrived in order but lies outside its series' range, such as a
// utilisation of 101.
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
        // The colour argument also selects the form of the text: with one, a value comes wrapped
        // in markup, while the words for a missing value stay plain.
        orvik_graph_current_text(&series, NOW, &series.light, text, sizeof text);
        EXPECT_EQ(text, c.text);
    }
    char text[512];
    // No series at all reads the same as a series without points.
    orvik_graph_current_text(nullptr, NOW, nullptr, text, sizeof text);
    EXPECT_EQ(text, NOT_AVAILABLE);
    // Without a colour, the plain text for a screen reader.
    orvik_graph_series &plain = fresh(POWER);
    fill(plain, {{12.54, 0, 1}});
    orvik_graph_current_text(&plain, NOW, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "12,5 W");
}

// Minimum, maximum and mean come from the valid points in the range, whose start is included. Over
// 300 s that is (100 + 70 + 10 + 20) / 4 = 50; over 120 s the 100 drops out and 100 / 3 is shown
// as 33.
TEST(GraphMath, SummaryCoversTheChosenRangeOnly)
{
    orvik_graph_series &series = fresh(TEMPERATURE);
    // The two failed readings carry 1000 and -50, so counting either by mistake would show at once
    // in the maximum or minimum. They are also the newest points, which leaves a range of 9 s with
    // nothing to summarise.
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
    // A negative reading counts for the power series, and both points share the same time. The
    // mean is (12.3 - 3.5) / 2 = 4.4, with the one decimal that watts are shown with.
    fill(power, {{12.3, 0, 1}, {-3.5, 0, 1}});
    orvik_graph_summary_text(&power, 60, NOW, text, sizeof text);
    EXPECT_STREQ(text, "Min. -3,5 W · Max. 12,3 W · Mittel 4,4 W");
}

}  // namespace
