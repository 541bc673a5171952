// The window's engine card on every release of the kernel matrix, one pass
// per release and without hardware monitoring, whose helper alone may open
// the PMU's counters: where the kernel has a PMU (i915; xe from 6.15) the
// card says the load comes from it and asks for hardware monitoring; where
// only fdinfo counts (xe 6.11 to 6.14) the rows show the load of the
// user's own programs per class; where nothing counts (xe before 6.11) one
// sentence says so and from which release, and the one row is the GPU's
// awake share.
#include "monitor_test.h"

#include <clocale>

namespace {

using gui::text;

struct ReleaseCard {
    const char *release;
    orvik_engine_source source;
    const char *sentence_de;  // the start of the card's sentence
    const char *sentence_en;
    int rows;  // engine rows from the programs' counters
};

bool german()
{
    const char *messages = setlocale(LC_MESSAGES, nullptr);
    return messages && g_str_has_prefix(messages, "de");
}

class ReleaseWindow : public MonitorWindow, public ::testing::WithParamInterface<ReleaseCard> {
protected:
    const char *gpus() const override { return GetParam().release; }
};

int visible_engine_rows()
{
    int visible = 0;
    for (GtkWidget *row : gui::monitoring()->engine_rows)
        visible += row && gtk_widget_get_visible(row) ? 1 : 0;
    return visible;
}

TEST_P(ReleaseWindow, TheEngineCardSaysWhereItsLoadComesFrom)
{
    const ReleaseCard &c = GetParam();
    open();
    show_page("monitoring");
    const std::string wanted = german() ? c.sentence_de : c.sentence_en;
    GtkWidget *sentence = gui::monitoring()->engine_source_label;
    // The programs' counters move as the kernel's would.
    ASSERT_TRUE(gui::wait_until(
        [&] {
            machine->tick();
            return text(sentence).rfind(wanted, 0) == 0;
        },
        6))
        << text(sentence);
    EXPECT_TRUE(gtk_widget_is_visible(sentence));
    switch (c.source) {
    case ORVIK_ENGINE_SOURCE_CLIENTS: {
        // The desktop's programs: a row per class they report (xe: render,
        // copy, video, video enhancement and compute; i915 without
        // compute), each with its share once two readings exist.
        ASSERT_TRUE(gui::wait_until(
            [&] {
                machine->tick();
                return visible_engine_rows() == c.rows && text(gui::monitoring()->engine_values[0]).back() == '%';
            },
            6))
            << visible_engine_rows() << " " << text(gui::monitoring()->engine_values[0]);
        const char *kernel_name = gtk_widget_get_tooltip_text(gui::monitoring()->engine_names[0]);
        ASSERT_NE(kernel_name, nullptr);
        EXPECT_STREQ(kernel_name, "rcs0-busy");
        break;
    }
    case ORVIK_ENGINE_SOURCE_NONE:
        // The release from which xe counts; the one row is the activity,
        // a share once the idle counter has two readings.
        EXPECT_NE(text(sentence).find("6.15"), std::string::npos) << text(sentence);
        EXPECT_NE(text(sentence).find("6.11"), std::string::npos) << text(sentence);
        ASSERT_TRUE(gui::wait_until(
            [&] {
                machine->tick();
                return visible_engine_rows() == 1 && text(gui::monitoring()->engine_values[0]).back() == '%';
            },
            6))
            << text(gui::monitoring()->engine_values[0]);
        EXPECT_EQ(text(gui::monitoring()->engine_names[0]), german() ? "GPU-Aktivität" : "GPU activity");
        break;
    default:
        // The PMU's load needs the helper: no rows until it runs.
        EXPECT_EQ(visible_engine_rows(), 0);
        EXPECT_TRUE(gtk_widget_is_visible(gui::monitoring()->engines_off));
        break;
    }
}

constexpr const char PMU_DE[] = "Engine-Auslastung aus den Engine-Zählern des Treibers.";
constexpr const char PMU_EN[] = "Engine load from the driver's engine counters.";
constexpr const char OWN_DE[] = "Engine-Auslastung Ihrer Programme";
constexpr const char OWN_EN[] = "Engine load of your programs";

const ReleaseCard CARDS[] = {
    {"i915-6.1", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"i915-6.1-dg2", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"i915-6.8", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"i915-6.12", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"xe-6.8", ORVIK_ENGINE_SOURCE_NONE, "Dieser Kernel bietet für diese GPU keine Engine-Zähler",
     "This kernel gives no engine counters for this GPU", 1},
    {"xe-6.12", ORVIK_ENGINE_SOURCE_CLIENTS, OWN_DE, OWN_EN, 5},
    {"xe-6.15", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"xe-6.16", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
    {"xe-tip", ORVIK_ENGINE_SOURCE_PMU, PMU_DE, PMU_EN, 0},
};

INSTANTIATE_TEST_SUITE_P(Matrix, ReleaseWindow, ::testing::ValuesIn(CARDS),
                         [](const ::testing::TestParamInfo<ReleaseCard> &param) {
                             std::string name = param.param.release;
                             for (char &ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

}  // namespace
