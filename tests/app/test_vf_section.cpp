// The "Virtual functions" section of the monitoring page and the SR-IOV
// card of the Hardware page over the SR-IOV fixtures, in the window's
// language (this test runs under the German and the English locale), at the
// default width and in a 500 px window: the host with two VFs shows each
// function's engine load from the helper's frames, the VF alone inside a VM
// says once what it cannot see, i915 says what it cannot count.
#include "monitor_test.h"
#include "orvik_graph.h"
#include "orvik_info_pages.h"
#include "orvik_vf_section.h"

#include <algorithm>
#include <clocale>
#include <string>

namespace {

using gui::text;

// A label or inscription below root that says `said`, or null.
GtkWidget *find_text(GtkWidget *root, const std::string &said)
{
    auto found = gui::find(root, [&](GtkWidget *w) {
        return (GTK_IS_LABEL(w) || GTK_IS_INSCRIPTION(w)) && gtk_widget_is_visible(w) && text(w) == said;
    });
    return found.empty() ? nullptr : found.front();
}

bool german()
{
    const char *messages = setlocale(LC_MESSAGES, nullptr);
    return messages && g_str_has_prefix(messages, "de");
}

std::string tr(const char *de, const char *en)
{
    return german() ? de : en;
}

double number(std::string value)
{
    for (char &ch : value)
        if (ch == ',')
            ch = '.';
    return g_ascii_strtod(value.c_str(), nullptr);
}

// The window over one SR-IOV fixture at a given width.
class VfWindow : public MonitorWindow, public ::testing::WithParamInterface<int> {
protected:
    explicit VfWindow(const char *name) : machine_(name) {}
    const char *gpus() const override { return machine_; }
    void SetUp() override
    {
        gui::size_new_windows(GetParam(), 720);
        MonitorWindow::SetUp();
    }
    void TearDown() override
    {
        MonitorWindow::TearDown();
        gui::size_new_windows(0, 0);
    }
    static orvik_vf_section *section() { return orvik_vf_section_of(gui::monitoring()->vf_section); }
    // The section lies within the window's width: nothing cut off at the
    // right, in either width.
    static void expect_within_window()
    {
        GtkWidget *window = gui::main_window();
        const int width = GetParam();
        ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_width(window) <= width; }));
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(section()->root, window, &bounds));
        EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(window) + 0.5);
        for (size_t i = 0; i < section()->row_count; ++i) {
            if (!gtk_widget_get_visible(section()->rows[i].row))
                continue;
            ASSERT_TRUE(gtk_widget_compute_bounds(section()->rows[i].values[0], window, &bounds));
            EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(window) + 0.5) << i;
        }
    }

private:
    const char *machine_;
};

class VfHost : public VfWindow {
protected:
    VfHost() : VfWindow("sriov-xe") {}
};
class VfGuest : public VfWindow {
protected:
    VfGuest() : VfWindow("sriov-guest") {}
};
class VfI915 : public VfWindow {
protected:
    VfI915() : VfWindow("sriov-i915") {}
};
class VfNone : public VfWindow {
protected:
    VfNone() : VfWindow("a380") {}
};

TEST_P(VfHost, EachFunctionWithItsEngineLoad)
{
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, "sriov-xe");
    open();
    show_page("monitoring");
    gui::iterate();

    // Found by the window alone: two VFs under their PF, which is the one
    // GPU of the selector.
    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 1u);
    ASSERT_TRUE(gui::wait_until([] { return gtk_widget_get_visible(section()->root); }));
    EXPECT_NE(gui::find_label(section()->root, tr("Virtuelle Funktionen", "Virtual functions").c_str()), nullptr);
    EXPECT_EQ(text(section()->summary),
              tr("Aktivierte virtuelle Funktionen: 2 von 7", "Virtual functions enabled: 2 of 7"));
    // The shares as xe counts them: of each function's own time slice.
    EXPECT_TRUE(gtk_widget_get_visible(section()->note));
    EXPECT_EQ(text(section()->note),
              tr("Die Auslastung einer Funktion ist ihr Anteil an ihrer eigenen Zeitscheibe, nicht an der ganzen "
                 "Engine; die Engine-Karte zählt nur die physische Funktion.",
                 "Each function's load is its share of its own time slice, not of the whole engine; the engine card "
                 "counts the physical function alone."));
    const struct {
        const char *title_de, *title_en, *place_de, *place_en;
    } rows[] = {
        {"Physische Funktion", "Physical function", "0000:03:00.0 · xe", "0000:03:00.0 · xe"},
        {"Virtuelle Funktion 1", "Virtual function 1", "0000:03:00.1 · xe-vfio-pci · in Benutzung",
         "0000:03:00.1 · xe-vfio-pci · in use"},
        {"Virtuelle Funktion 2", "Virtual function 2", "0000:03:00.2 · kein Treiber · nicht in Benutzung",
         "0000:03:00.2 · no driver · not in use"},
    };
    ASSERT_EQ(section()->row_count, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(text(section()->rows[i].title), tr(rows[i].title_de, rows[i].title_en));
        EXPECT_EQ(text(section()->rows[i].place), tr(rows[i].place_de, rows[i].place_en));
    }
    expect_within_window();
    if (!helper)
        GTEST_SKIP() << why;

    click_and_wait();
    ASSERT_TRUE(wait_for_status(tr("Hilfsprogramm aktiv", "Monitoring helper active").c_str(), 6))
        << joined_statuses();
    // VF 1 keeps every engine 60 % busy, VF 2 none; the PF's render
    // engine 35 %. The engine card's lines stay the whole GPU's.
    const struct {
        size_t row;
        double busy;
    } shares[] = {{0, 35.0}, {1, 60.0}, {2, 0.0}};
    for (const auto &share : shares) {
        GtkWidget *render = section()->rows[share.row].values[0];
        EXPECT_TRUE(gui::wait_until([&] { return text(render).find('%') != std::string::npos; }, 6)) << text(render);
        EXPECT_NEAR(number(text(render)), share.busy, 0.1) << share.row;
        OrvikGraph *graph = ORVIK_GRAPH(section()->rows[share.row].graph);
        EXPECT_GT(orvik_graph_series_at(graph, 0)->count, 0u);
    }
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->engine_rows[0]));
    expect_within_window();

    // The Hardware page: the counts and each function's profile, read only.
    show_page("hardware");
    GtkWidget *card = gui::hardware()->sriov_card;
    ASSERT_TRUE(gtk_widget_get_visible(card));
    EXPECT_NE(find_text(card, "7"), nullptr);
    EXPECT_NE(find_text(card, "2"), nullptr);
    // Each VF's provisioned graphics memory beside its profile.
    EXPECT_NE(find_text(card, tr("0000:03:00.1 · xe-vfio-pci · Zeitscheibe 20 ms, Verdrängungsfrist 40000 µs, "
                                       "Priorität low, Grafikspeicher 1,5 GiB",
                                       "0000:03:00.1 · xe-vfio-pci · time slice 20 ms, preemption timeout 40000 µs, "
                                       "priority low, graphics memory 1.5 GiB")
                                        .c_str()),
              nullptr);
    EXPECT_NE(find_text(card, tr("0000:03:00.2 · kein Treiber · Zeitscheibe keine Grenze, Verdrängungsfrist keine "
                                       "Grenze, Priorität low, Grafikspeicher 2,0 GiB",
                                       "0000:03:00.2 · no driver · time slice no limit, preemption timeout no limit, "
                                       "priority low, graphics memory 2.0 GiB")
                                        .c_str()),
              nullptr);
    EXPECT_NE(find_text(card, tr("0000:03:00.0 · Zeitscheibe keine Grenze, Verdrängungsfrist keine Grenze, "
                                       "Priorität normal",
                                       "0000:03:00.0 · time slice no limit, preemption timeout no limit, priority "
                                       "normal")
                                        .c_str()),
              nullptr);
}

// A function's graph starts at its first share, not at a 0 % of the
// helper's first window (counters read, no share yet), and names the
// class it draws, the busiest, as that changes.
TEST_P(VfHost, TheGraphStartsAtTheFirstShareAndNamesItsClass)
{
    open();
    // The page is not shown: only the frames below reach the section.
    const orvik_gpu *gpu = &gui::win()->gpu_list.gpus[0];
    static orvik_sample sample;
    orvik_monitor_init(&sample);
    sample.function_count = 3;
    for (uint32_t f = 0; f < 3; ++f) {
        orvik_function_busy &function = sample.functions[f];
        function.function = f;
        function.classes = (1u << ORVIK_FUNCTION_CLASSES) - 1;
        function.counter_state = ORVIK_STATE_VALID;
        for (orvik_reading &busy : function.busy)
            busy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    }
    GtkWidget *root = gui::monitoring()->vf_section;
    const orvik_vf_row &pf = section()->rows[0];
    auto series = [&] { return orvik_graph_series_at(ORVIK_GRAPH(pf.graph), 0); };
    struct Step {
        double render, copy;  // negative: no share yet
        bool drawn;
        const char *title_de, *title_en;
    };
    const Step steps[] = {
        {-1, -1, false, "", ""},
        {40, 10, true, "Render/3D, die am stärksten ausgelastete Klasse", "Render/3D, the busiest class"},
        {5, 60, true, "Kopieren, die am stärksten ausgelastete Klasse", "Copy, the busiest class"},
        // No share: nothing drawn, the last class still named.
        {-1, -1, false, "Kopieren, die am stärksten ausgelastete Klasse", "Copy, the busiest class"},
    };
    for (const Step &step : steps) {
        orvik_function_busy &function = sample.functions[0];
        function.busy[0] = step.render < 0 ? orvik_unavailable(ORVIK_STATE_UNAVAILABLE) : orvik_value(step.render);
        function.busy[1] = step.copy < 0 ? orvik_unavailable(ORVIK_STATE_UNAVAILABLE) : orvik_value(step.copy);
        orvik_vf_section_show(root, gpu, &sample);
        ASSERT_GT(series()->count, 0u);
        const orvik_graph_point &newest = orvik_graph_point_at(series(), series()->count - 1);
        EXPECT_EQ(newest.valid != 0, step.drawn) << newest.value;
        if (step.drawn) {
            EXPECT_DOUBLE_EQ(newest.value, std::max(step.render, step.copy));
        }
        EXPECT_EQ(text(pf.graph_title), tr(step.title_de, step.title_en));
    }
    // The functions count in xe's class order (rcs, bcs, vcs, vecs, ccs):
    // each caption names its own class.
    const char *const captions[][2] = {{"Render/3D", "Render/3D"}, {"Kopieren", "Copy"},     {"Video", "Video"},
                                       {"Video-Verbesserung", "Video Enhance"}, {"Rechnen", "Compute"}};
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
        EXPECT_EQ(text(gtk_widget_get_first_child(pf.value_rows[c])), tr(captions[c][0], captions[c][1])) << c;
}

TEST_P(VfGuest, SaysOnceWhatItCannotSee)
{
    open();
    show_page("monitoring");
    const std::string said = tr("Virtuelle Funktion: Messwerte des Hosts sind hier nicht sichtbar",
                                "virtual function: host readings are not visible here");
    ASSERT_TRUE(gui::wait_until([] { return gtk_widget_get_visible(section()->root); }));
    EXPECT_EQ(text(section()->summary), said);
    EXPECT_EQ(section()->row_count, 0u);
    // Once on the page, and no page of blanks: the graphics memory the VF
    // has is read.
    EXPECT_EQ(gui::find(gui::monitoring()->root, [&](GtkWidget *w) {
                  return (GTK_IS_LABEL(w) || GTK_IS_INSCRIPTION(w)) && gtk_widget_is_visible(w) && text(w) == said;
              }).size(),
              1u);
    ASSERT_TRUE(gui::wait_until([] { return number(text(gui::monitoring()->vram_total_label)) > 0; }))
        << text(gui::monitoring()->vram_total_label);
    expect_within_window();
}

TEST_P(VfI915, SaysWhatItCannotCount)
{
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, "sriov-i915");
    open();
    show_page("monitoring");
    ASSERT_TRUE(gui::wait_until([] { return gtk_widget_get_visible(section()->root); }));
    EXPECT_TRUE(gtk_widget_get_visible(section()->note));
    EXPECT_EQ(text(section()->note), tr("i915 misst die Engine-Auslastung nicht je Funktion.",
                                        "i915 does not count the engine load of each function."));
    ASSERT_EQ(section()->row_count, 3u);
    EXPECT_EQ(text(section()->rows[1].place), tr("0000:00:02.1 · vfio-pci · in Benutzung", "0000:00:02.1 · vfio-pci · in use"));
    expect_within_window();
    if (!helper)
        GTEST_SKIP() << why;
    click_and_wait();
    GtkWidget *render = section()->rows[2].values[0];
    EXPECT_TRUE(gui::wait_until(
        [&] { return text(render) == tr("Nicht unterstützt", "Not supported"); }, 8))
        << text(render);
    // i915 has no compute engines: no row for them.
    EXPECT_FALSE(gtk_widget_get_visible(section()->rows[2].value_rows[4]));
}

TEST_P(VfNone, HiddenForAGpuWithoutSriov)
{
    open();
    show_page("monitoring");
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->ticks >= 1; }));
    ASSERT_TRUE(gui::settle());
    EXPECT_FALSE(gtk_widget_get_visible(section()->root));
    EXPECT_FALSE(gtk_widget_get_visible(gui::hardware()->sriov_card));
}

INSTANTIATE_TEST_SUITE_P(Widths, VfHost, ::testing::Values(1100, 500));
INSTANTIATE_TEST_SUITE_P(Widths, VfGuest, ::testing::Values(1100, 500));
INSTANTIATE_TEST_SUITE_P(Widths, VfI915, ::testing::Values(1100, 500));
INSTANTIATE_TEST_SUITE_P(Default, VfNone, ::testing::Values(1100));

}  // namespace
