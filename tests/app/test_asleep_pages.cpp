// The window opened over a machine whose Arc card the kernel has runtime
// suspended, beside its awake integrated GPU: every page shown in turn
// reads nothing that would wake the card (tests/sim/wake.cpp, from the
// drivers' sources), the information pages say that it sleeps, and their
// "Wake and measure" reads it.
#include "monitor_test.h"

#include "kernel.h"
#include "orvik_asleep_card.h"
#include "orvik_performance_page.h"
#include "orvik_processes_page.h"
#include "wake.h"

#include <string>
#include <vector>

namespace {

using gui::text;

// The window opens on the Arc (the card beside the integrated GPU), which
// has slept three minutes after 113 s of work; a read that would resume it
// does, as the kernel would, and is counted.
class AsleepPages : public MonitorWindow {
protected:
    void SetUp() override
    {
        MonitorWindow::SetUp();
        machine->kernel().suspend(arc().pci, 113594, 180000);
        watch = std::make_unique<sim::OpenWatch>(machine->tree(), arc());
        watch->watch_clients(machine->tree(), machine->clients());
    }

    void TearDown() override
    {
        watch.reset();
        MonitorWindow::TearDown();
    }

    const sim::Gpu &arc() const { return machine->gpus()[0]; }

    // Every page of the stack in turn, each laid out and drawn.
    void walk_every_page()
    {
        GtkStack *stack = GTK_STACK(gui::win()->stack);
        for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(stack)); child;
             child = gtk_widget_get_next_sibling(child)) {
            gtk_stack_set_visible_child(stack, child);
            gui::settle();
            watch->collect();
        }
        show_page("overview");
        gui::settle();
        watch->collect();
    }

    sim::WakeTally tally()
    {
        watch->collect();
        EXPECT_FALSE(watch->overflowed());
        return sim::tally_wakes(*watch, arc(), machine->kernel());
    }

    std::unique_ptr<sim::OpenWatch> watch;
};

TEST_F(AsleepPages, OpeningTheWindowAndWalkingEveryPageWakesNothing)
{
    open();
    ASSERT_EQ(gpu_position(arc().pci.c_str()), gtk_drop_down_get_selected(GTK_DROP_DOWN(gui::win()->gpu_selector)));
    walk_every_page();
    const sim::WakeTally counted = tally();
    counted.print("Sleeping A380, the window opened and every page shown:");

    // Nothing below the sleeping card that the table does not know.
    EXPECT_EQ(counted.unknown, 0u) << counted.unknown_files;
    // Per reading: none of those that resume it.
    for (const auto &[reading, opens] : counted.waking_opens)
        EXPECT_EQ(opens, 0u) << reading;
    EXPECT_EQ(counted.ioctls, 0u);
    EXPECT_EQ(counted.perf_opens, 0u);
    EXPECT_EQ(counted.wakes(), 0u);
    EXPECT_EQ(machine->kernel().resumes(arc().pci), 0u);
    // What does not wake it was read: its state, its identity and its BAR.
    EXPECT_GT(counted.of("runtime PM state"), 0u);
    EXPECT_GT(counted.of("PCI identity"), 0u);
    EXPECT_GT(counted.of("VRAM BAR"), 0u);
    // Its processes are not read either: their fdinfo would wake it.
    EXPECT_EQ(text(orvik_processes_page_get(gui::win()->processes_page)->message_label),
              "Nicht gelesen, solange die Karte schläft");
}

orvik_performance_page *performance()
{
    return static_cast<orvik_performance_page *>(
        g_object_get_data(G_OBJECT(gui::win()->performance_page), ORVIK_PERFORMANCE_PAGE_KEY));
}

constexpr const char *SLEEPING = "Nicht gelesen, solange die Karte schläft";

// Each page that reads the card when it is chosen says that it sleeps, in
// the monitoring page's words, and reads only what does not wake it; the
// hardware page's "Wake and measure" reads the card, which wakes it once as
// the kernel would, and the pages still waiting read theirs as soon as
// they see it awake.
TEST_F(AsleepPages, EachPageSaysTheCardSleepsAndItsActionReadsIt)
{
    open();
    orvik_overview_page *overview = gui::overview();
    orvik_hardware_page *hardware = gui::hardware();
    for (GtkWidget *asleep : {overview->asleep_card, hardware->asleep_card, performance()->asleep_card}) {
        EXPECT_TRUE(gtk_widget_get_visible(asleep));
        // The window never saw it awake: the kernel's total.
        EXPECT_EQ(text(orvik_asleep_card_title(asleep)), "Schläft: im Ruhezustand, insgesamt 3 min");
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(orvik_asleep_card_wake_button(asleep)))),
                  "Aufwecken und messen");
    }
    struct Row {
        const char *what;
        GtkWidget *value;
        const char *asleep;  // what the row says while the card sleeps
        const char *awake;   // and once it was read
    };
    const Row rows[] = {
        {"overview GTs", overview->gts_label, SLEEPING, "Render-GT"},
        {"graphics memory", hardware->memory_label, SLEEPING, "6,0 GiB"},
        {"power limit", hardware->power_limit_label, SLEEPING, nullptr},
        {"PCIe link", hardware->pci_link_label, SLEEPING, nullptr},
        {"clock range", hardware->gt_values[0], SLEEPING, "300 – 2450 MHz"},
        {"GuC", hardware->firmware_values[0], SLEEPING, "1.13.0"},
        // What the PCI core keeps: read while it sleeps.
        {"subsystem", hardware->subsystem_label, "1849:6004", "1849:6004"},
        {"revision", hardware->revision_label, "05", "05"},
        {"BAR, its size alone while the memory is not read", hardware->bar_label, "8,0 GiB", "An (8,0 GiB)"},
        {"performance status", performance()->status_label, SLEEPING, nullptr},
    };
    for (const Row &row : rows)
        EXPECT_EQ(text(row.value), row.asleep) << row.what;
    EXPECT_EQ(machine->kernel().resumes(arc().pci), 0u);

    g_signal_emit_by_name(orvik_asleep_card_wake_button(hardware->asleep_card), "clicked");
    EXPECT_EQ(machine->kernel().resumes(arc().pci), 1u);
    EXPECT_FALSE(gtk_widget_get_visible(hardware->asleep_card));
    // The others look at power/runtime_status every few seconds.
    EXPECT_TRUE(gui::wait_until(
        [&] {
            return !gtk_widget_get_visible(overview->asleep_card) &&
                   !gtk_widget_get_visible(performance()->asleep_card);
        },
        3.0 * ORVIK_ASLEEP_CHECK_SECONDS));
    for (const Row &row : rows) {
        if (row.awake)
            EXPECT_EQ(text(row.value), row.awake) << row.what;
        else
            EXPECT_NE(text(row.value), SLEEPING) << row.what;
    }
    EXPECT_EQ(machine->kernel().resumes(arc().pci), 1u);
}

// The request holds for the GPU it was made for: the card asleep again is
// read again when the window chooses it anew (the PCI core's files only),
// and another GPU is read as always.
TEST_F(AsleepPages, AnotherGpuEndsTheRequest)
{
    open();
    orvik_hardware_page *hardware = gui::hardware();
    g_signal_emit_by_name(orvik_asleep_card_wake_button(hardware->asleep_card), "clicked");
    EXPECT_EQ(text(hardware->memory_label), "6,0 GiB");
    // Still woken on request: the same card again reads it all.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), gpu_position("0000:00:02.0"));
    EXPECT_FALSE(gtk_widget_get_visible(hardware->asleep_card));
    machine->kernel().suspend(arc().pci, 113594, 240000);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), gpu_position(arc().pci.c_str()));
    EXPECT_TRUE(gtk_widget_get_visible(hardware->asleep_card));
    EXPECT_EQ(text(orvik_asleep_card_title(hardware->asleep_card)), "Schläft: im Ruhezustand, insgesamt 4 min");
    EXPECT_EQ(text(hardware->memory_label), SLEEPING);
    EXPECT_EQ(machine->kernel().resumes(arc().pci), 1u);
}

}  // namespace
