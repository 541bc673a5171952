// The main window over simulated GPUs: selector, overview and hardware
// values, status line, pages, the second activation and the whole run.
#include "gui.h"

#include "clients.h"
#include "kernel.h"
#include "orvik_health_watch.h"
#include "orvik_uevent.h"
#include "orvik_graph_panel.h"
#include "orvik_processes_page.h"

#include "orvik_config.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

using gui::text;

class MainWindow : public gui::Window {
protected:
    // The seven value labels of the overview and hardware pages.
    std::vector<std::string> values()
    {
        return {text(gui::overview()->driver_label), text(gui::overview()->backend_label), text(gui::overview()->pci_label), text(gui::overview()->card_label),
                text(gui::overview()->render_label), text(gui::hardware()->device_id_label), text(gui::hardware()->sysfs_label)};
    }
};

// The pages a user sees in the page list (its rows shown), in order.
std::vector<std::string> listed_pages()
{
    std::vector<std::string> names;
    GtkStack *stack = GTK_STACK(gui::win()->stack);
    std::vector<std::string> titles;
    for (GtkWidget *row : gui::find(gui::win()->sidebar, [](GtkWidget *w) { return GTK_IS_LIST_BOX_ROW(w); }))
        if (gtk_widget_get_visible(row) && gtk_widget_get_child_visible(row))
            titles.push_back(text(gui::find(row, [](GtkWidget *w) { return GTK_IS_LABEL(w); }).front()));
    for (GtkWidget *page = gtk_widget_get_first_child(GTK_WIDGET(stack)); page; page = gtk_widget_get_next_sibling(page)) {
        GtkStackPage *entry = gtk_stack_get_page(stack, page);
        if (std::find(titles.begin(), titles.end(), gtk_stack_page_get_title(entry)) != titles.end())
            names.push_back(gtk_stack_page_get_name(entry));
    }
    return names;
}

// A card without a PCI device, as simpledrm's platform device is.
void add_simpledrm(const sim::Tree &tree)
{
    tree.mkdir("/sys/devices/platform/simple-framebuffer.0/drm/card0");
    tree.mkdir("/sys/bus/platform/drivers/simple-framebuffer");
    tree.symlink("../../../bus/platform/drivers/simple-framebuffer",
                 "/sys/devices/platform/simple-framebuffer.0/driver");
    tree.symlink("../../../simple-framebuffer.0", "/sys/devices/platform/simple-framebuffer.0/drm/card0/device");
    tree.symlink("../../devices/platform/simple-framebuffer.0/drm/card0", "/sys/class/drm/card0");
}

// Another maker's card, or an Intel one on another driver ("": none).
void add_card(const sim::Tree &tree, const char *name, const char *pci, uint16_t vendor, const char *driver)
{
    sim::Gpu gpu = sim::i915_igpu(name, pci, -1);
    gpu.pci_path = std::string("pci0000:00/") + pci;
    gpu.vendor = vendor;
    gpu.device = 0x1234;
    gpu.driver = driver;
    gpu.device_files.clear();
    gpu.card_files.clear();
    sim::add_gpu(tree, gpu);
}

struct AbsentCase {
    const char *machine;
    void (*build)(const sim::Tree &);
    const char *found;
};

const AbsentCase absent_cases[] = {
    {"no card at all", [](const sim::Tree &) {}, "Linux zeigt auf diesem Computer keine Grafikkarte."},
    {"an AMD card", [](const sim::Tree &tree) { add_card(tree, "card1", "0000:03:00.0", 0x1002, "amdgpu"); },
     "Auf diesem Computer gefunden:\n• AMD-Karte mit dem Treiber amdgpu (0000:03:00.0)"},
    {"an NVIDIA card without a driver beside the firmware's frame buffer",
     [](const sim::Tree &tree) {
         add_simpledrm(tree);
         add_card(tree, "card1", "0000:01:00.0", 0x10de, "");
     },
     "Auf diesem Computer gefunden:\n• Anzeige ohne Grafikkarte mit simple-framebuffer (card0)\n"
     "• NVIDIA-Karte ohne Treiber (0000:01:00.0)"},
    {"an Intel card on vfio-pci",
     [](const sim::Tree &tree) { add_card(tree, "card0", "0000:00:02.0", 0x8086, "vfio-pci"); },
     "Auf diesem Computer gefunden:\n• Intel-Karte mit dem Treiber vfio-pci (0000:00:02.0) – Orvik liest "
     "sie, sobald sie mit i915 oder xe läuft."},
};

class WithoutIntelGpu : public MainWindow, public ::testing::WithParamInterface<AbsentCase> {};

// Without an Intel GPU the window says so in one wording, names what the
// machine has instead, and leaves out the pages that would be empty: no
// cards of "Not available", no monitoring button.
TEST_P(WithoutIntelGpu, OnePageSaysWhatTheMachineHas)
{
    GetParam().build(tree);
    open();
    EXPECT_EQ(gui::printed(), "Orvik gestartet\nErkannte GPUs: 0\n");
    EXPECT_EQ(gui::win()->gpu_list.count, 0u);
    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 1u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 0), "Keine Intel-GPU gefunden");
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::win()->gpu_selector));
    EXPECT_EQ(text(gui::win()->status_label), "Keine Intel-GPU gefunden");
    EXPECT_EQ(text(gui::overview()->gpu_title), "Keine Intel-GPU gefunden");
    EXPECT_EQ(text(gui::overview()->absent_found), GetParam().found);
    EXPECT_TRUE(gtk_widget_get_visible(gui::overview()->absent_card));
    for (GtkWidget *card : gui::overview()->gpu_cards)
        EXPECT_FALSE(gtk_widget_get_visible(card));
    EXPECT_EQ(listed_pages(), (std::vector<std::string>{"overview", "settings", "about"}));
    // Nothing the user can see says "not available" or offers monitoring.
    gtk_widget_set_size_request(gui::main_window(), 1100, 720);
    gui::iterate();
    for (GtkWidget *label : gui::find(gui::main_window(), [](GtkWidget *w) {
             return (GTK_IS_LABEL(w) || GTK_IS_INSCRIPTION(w)) && gtk_widget_is_drawable(w);
         }))
        EXPECT_EQ(text(label).find("Nicht verfügbar"), std::string::npos) << text(label);
    EXPECT_TRUE(gui::find(gui::main_window(), [](GtkWidget *w) {
                    return GTK_IS_BUTTON(w) && gtk_widget_is_drawable(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                           strstr(gtk_button_get_label(GTK_BUTTON(w)), "Hardwaremessung");
                }).empty());
}

INSTANTIATE_TEST_SUITE_P(Machines, WithoutIntelGpu, ::testing::ValuesIn(absent_cases),
                         [](const ::testing::TestParamInfo<AbsentCase> &param) {
                             std::string name;
                             for (const char *c = param.param.machine; *c; ++c)
                                 if (g_ascii_isalnum(*c))
                                     name += *c;
                             return name;
                         });

TEST_F(MainWindow, OneGpuFillsOverviewAndHardwarePages)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    open();
    EXPECT_EQ(gui::printed(), "Orvik gestartet\nErkannte GPUs: 1\n");
    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 1u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 0), "Intel Graphics [8086:4680] | i915 | 0000:00:02.0");
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::win()->gpu_selector));
    EXPECT_EQ(text(gui::overview()->gpu_title), "Intel Graphics [8086:4680]");
    EXPECT_EQ(values(), (std::vector<std::string>{"i915", "Über den i915-Treiber", "0000:00:02.0", "card0",
                                                  "/dev/dri/renderD128", "8086:4680",
                                                  "/sys/class/drm/card0/device"}));
    EXPECT_EQ(text(gui::win()->status_label), "1 GPU erkannt | Treiber: i915");
    EXPECT_EQ(listed_pages(), (std::vector<std::string>{"overview", "monitoring", "processes", "performance",
                                                        "hardware", "settings", "about"}));
    EXPECT_FALSE(gtk_widget_get_visible(gui::overview()->absent_card));
    // The integrated GPU has neither a PCIe link nor a power limit of its
    // own: no rows for them, rather than "Nicht verfügbar".
    for (GtkWidget *value : {gui::hardware()->pci_link_label, gui::hardware()->power_limit_label})
        EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_parent(value))) << text(value);
    EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_parent(gui::hardware()->device_id_label)));
}

TEST_F(MainWindow, GpuWithoutRenderNodeShowsRenderDeviceUnavailable)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", -1));
    open();
    EXPECT_EQ(text(gui::overview()->render_label), "Nicht verfügbar");
    EXPECT_EQ(text(gui::overview()->card_label), "card0");
}

// What identifies the card, every value in a copyable row: the board's
// maker from the PCI ID database, IDs, memory, each GT's clock range with
// its place in the tooltip, the firmware the kernel names, each under its
// name, and whether Resizable BAR is on. A board the database does not know
// keeps its number; a GPU without the files says so.
TEST_F(MainWindow, HardwarePageShowsWhatIdentifiesTheCard)
{
    tree.write("/usr/share/misc/pci.ids", "1849  ASRock Incorporation\n8086  Intel Corporation\n");
    sim::Gpu arc = sim::arc_a380("card1", "0000:03:00.0", 129);
    sim::add_gpu(tree, arc);
    const std::string mei = sim::device_dir(arc) + "/xe.mei-gscfi.768/mei/mei1/fw_ver";
    tree.write(mei, "0:101.4255.0.0\n0:101.4255.0.0\n", 0444);
    sim::Gpu other = sim::i915_igpu("card0", "0000:00:02.0", 128);
    other.subsystem_vendor = 0x1d05;
    other.subsystem_device = 0x1111;
    sim::add_gpu(tree, other);
    sim::Kernel kernel(tree);
    kernel.add(arc);
    open();
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 1);
    const orvik_hardware_page *page = gui::hardware();
    const std::vector<std::pair<GtkWidget *, std::string>> arc_values = {
        {page->name_label, "Intel Arc A380"}, {page->maker_label, "ASRock Incorporation"},
        {page->driver_label, "xe"},           {page->pci_address_label, "0000:03:00.0"},
        {page->device_id_label, "8086:56a5"}, {page->subsystem_label, "1849:6004"},
        {page->revision_label, "05"},         {page->gt_values[0], "300 – 2450 MHz"},
        {page->firmware_values[0], "1.13.0"},
        {page->firmware_values[1], "7.10.16"},
        {page->firmware_values[2], "101.4255.0.0, 101.4255.0.0"},
        {page->bar_label, "An (8,0 GiB)"}};
    for (const auto &[value, expected] : arc_values) {
        EXPECT_EQ(text(value), expected);
        GtkWidget *row = gtk_widget_get_parent(value);
        EXPECT_TRUE(gtk_widget_get_focusable(row)) << expected;
        EXPECT_TRUE(gtk_widget_activate_action(row, "row.copy", nullptr)) << expected;
    }
    EXPECT_EQ(text(page->gt_captions[0]), "Render-GT");
    // Nothing wrong with the card: no warnings on the overview.
    EXPECT_FALSE(gtk_widget_get_visible(gui::overview()->health_card));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(page->gt_values[0]), "Kachel 0, GT 0");
    EXPECT_EQ(text(page->memory_label), "6,0 GiB");
    const std::vector<std::string> captions = {"GuC (Submission-Schnittstelle)", "HuC",
                                               "Sicherheitscontroller (GSC)"};
    for (size_t i = 0; i < captions.size(); ++i)
        EXPECT_EQ(text(page->firmware_captions[i]), captions[i]);
    EXPECT_FALSE(gtk_widget_get_visible(page->firmware_rows[3]));
    // The A380 has no auto_link_downgrade_capable: no row.
    EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_parent(page->link_downgrade_label)));

    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 0);
    EXPECT_EQ(text(page->maker_label), "1d05:1111");
    EXPECT_EQ(text(page->firmware_values[0]), "Nicht verfügbar");
    EXPECT_EQ(text(page->firmware_captions[0]), "Firmware");
    EXPECT_FALSE(gtk_widget_get_visible(page->firmware_rows[1]));
    // An integrated GPU's BAR 2 is no VRAM window.
    EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_parent(page->bar_label)));
}

// A discrete card whose firmware left the VRAM BAR small says what to do;
// one that can fall back to PCIe Gen4 says so beside its link.
TEST_F(MainWindow, HardwarePageSaysResizableBarIsOff)
{
    sim::Gpu arc = sim::arc_a380("card0", "0000:03:00.0", 128);
    for (sim::File &file : arc.device_files)
        if (file.path == "resource")
            file.content = sim::resource_file({{0, 0xa2000000, 16ULL << 20, false}, {2, 0x80000000, 256ULL << 20, true}});
    arc.device_files.push_back({"auto_link_downgrade_capable", "1\n", 0444});
    sim::add_gpu(tree, arc);
    sim::Kernel kernel(tree);
    kernel.add(arc);
    open();
    const orvik_hardware_page *page = gui::hardware();
    EXPECT_EQ(text(page->bar_label), "Aus: Das VRAM-Fenster ist 256,0 MiB von 6,0 GiB groß; Resizable BAR (oder "
                                     "Above 4G Decoding) in den Firmware-Einstellungen einschalten");
    EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_parent(page->link_downgrade_label)));
    EXPECT_EQ(text(page->link_downgrade_label), "Kann auf PCIe Gen4 zurückfallen");
}

// A card in boot survivability mode has no DRM card: the overview lists it
// from the devices bound to xe, with what it means and what to do, and says
// that the kernel's details need root; without anything wrong the card of
// warnings is hidden.
TEST_F(MainWindow, OverviewListsACardInBootSurvivability)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    sim::add_gpu(tree, sim::b580_boot_survivability("0000:04:00.0"));
    open();
    const orvik_overview_page *page = gui::overview();
    EXPECT_TRUE(gtk_widget_get_visible(page->health_card));
    const std::string shown = text(page->health_label);
    EXPECT_EQ(shown.rfind("0000:04:00.0 ist im Überlebensmodus (Start)", 0), 0u) << shown;
    EXPECT_NE(shown.find("fwupd"), std::string::npos) << shown;
    // survivability_info is root-only: root sees the kernel's details,
    // anyone else is told that they need root.
    if (geteuid() == 0)
        EXPECT_NE(shown.find("Die Einzelheiten des Kernels: capability_info=0x2000000f, fdo_mode=disabled, "
                             "postcode_trace=0x3c"),
                  std::string::npos)
            << shown;
    else
        EXPECT_NE(shown.find("nur für root lesbar"), std::string::npos) << shown;
    // The detected GPU is still the integrated one alone.
    EXPECT_EQ(text(gui::win()->status_label), "1 GPU erkannt | Treiber: i915");
    // One notification for the episode, however often the overview looks.
    orvik_overview_page_set_gpu(gui::win()->overview_page, &gui::win()->gpu_list.gpus[0]);
    EXPECT_EQ(orvik_health_watch_notifications(gui::win()->health_watch), 1u);
}

// Runtime survivability on a card that has its DRM card, and a discrete
// card whose firmware left the BAR small: both under the selected card.
TEST_F(MainWindow, OverviewWarnsOfRuntimeSurvivabilityAndASmallBar)
{
    sim::Gpu arc = sim::arc_a380("card0", "0000:03:00.0", 128);
    arc.survivability = "Runtime";
    for (sim::File &file : arc.device_files)
        if (file.path == "resource")
            file.content = sim::resource_file({{0, 0xa2000000, 16ULL << 20, false}, {2, 0x80000000, 256ULL << 20, true}});
    sim::add_gpu(tree, arc);
    sim::Kernel kernel(tree);
    kernel.add(arc);
    open();
    const std::string shown = text(gui::overview()->health_label);
    EXPECT_EQ(shown.rfind("0000:03:00.0 ist im Überlebensmodus (Laufzeit)", 0), 0u) << shown;
    EXPECT_NE(shown.find("Resizable BAR ist aus: Der Prozessor sieht jeweils 256,0 MiB der 6,0 GiB Grafikspeicher"),
              std::string::npos)
        << shown;
}

// The uevent socket pair of the window's watch: the test writes the
// kernel's datagrams to one end.
int uevent_test_end = -1;
int uevent_monitor_end = -1;

orvik_uevent_monitor *open_test_monitor()
{
    return orvik_uevent_monitor_new_fd(dup(uevent_monitor_end));
}

// Runs the main loop until done holds (the watch reads as the loop runs).
template <typename Done>
void run_until(Done done)
{
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

// A wedged card from its uevent: the overview shows it with the kernel's
// recovery and what to do, one notification for the episode however many
// events it has; the card coming anew ends the episode; a card that comes
// is detected at once, without polling.
TEST_F(MainWindow, WedgedCardAndHotplugFromUevents)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    uevent_test_end = pair[0];
    uevent_monitor_end = pair[1];
    orvik_uevent_monitor_set_opener(open_test_monitor);
    const sim::Gpu arc = sim::arc_a380("card0", "0000:03:00.0", 128);
    sim::add_gpu(tree, arc);
    sim::Kernel kernel(tree);
    kernel.add(arc);
    open();
    orvik_window *window = gui::win();
    const auto send_event = [&](const std::string &datagram) {
        ASSERT_EQ(send(uevent_test_end, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    };
    const auto shown = [] { return text(gui::overview()->health_label); };

    send_event(sim::card_uevent(arc, "change", {"WEDGED=rebind,bus-reset", "PID=4321", "TASK=game"}));
    run_until([&] { return shown().find("blockiert") != std::string::npos; });
    EXPECT_EQ(shown(), "0000:03:00.0 ist blockiert: Der Kernel nutzt die Karte nach einem Fehler nicht mehr und "
                       "verlangt diese Wiederherstellung: rebind,bus-reset. Den Treiber von der Karte lösen und "
                       "wieder binden oder den Rechner neu starten.");
    EXPECT_TRUE(gtk_widget_get_visible(gui::overview()->health_card));
    EXPECT_EQ(orvik_health_watch_notifications(window->health_watch), 1u);
    send_event(sim::card_uevent(arc, "change", {"WEDGED=bus-reset"}));
    run_until([&] { return shown().find("bus-reset. Die Karte") != std::string::npos; });
    EXPECT_EQ(orvik_health_watch_notifications(window->health_watch), 1u);

    // Rebound: the card comes anew and is well; a second card is detected.
    send_event(sim::card_uevent(arc, "add", {}));
    sim::Gpu second = sim::i915_igpu("card1", "0000:00:02.0", 129);
    sim::add_gpu(tree, second);
    send_event(sim::card_uevent(second, "add", {}));
    run_until([&] { return window->gpu_list.count == 2; });
    run_until([&] { return !gtk_widget_get_visible(gui::overview()->health_card); });
    EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(GTK_DROP_DOWN(window->gpu_selector))), 2u);
    EXPECT_TRUE(gtk_widget_get_sensitive(window->gpu_selector));
    EXPECT_EQ(text(window->status_label), "2 GPUs erkannt | Treiber: xe");
    // A new episode notifies again.
    send_event(sim::card_uevent(arc, "change", {"WEDGED=unknown"}));
    run_until([&] { return orvik_health_watch_notifications(window->health_watch) == 2; });
    run_until([&] { return shown().find("Den Rechner neu starten.") != std::string::npos; });

    orvik_uevent_monitor_set_opener(orvik_uevent_monitor_new_udev);
    close(pair[0]);
    close(pair[1]);
}

// A card thermally throttled for more than a minute while the window is
// open notifies once; the episode ends when the reason clears, and a new
// one notifies again; a sleeping card is not looked at.
TEST_F(MainWindow, ThermalThrottlingForAMinuteNotifiesOnce)
{
    sim::Gpu arc = sim::arc_a380("card0", "0000:03:00.0", 128);
    sim::add_gpu(tree, arc);
    sim::Kernel kernel(tree);
    kernel.add(arc);
    kernel.set_time(1000ULL * 1000000000ULL);
    open();
    orvik_window *window = gui::win();
    const std::string reason = sim::device_dir(arc) + "/tile0/gt0/freq0/throttle/reason_thermal";
    const auto look_after = [&](uint64_t seconds) {
        kernel.advance(seconds * 1000000000ULL);
        orvik_health_watch_check_throttling(window->health_watch);
        return orvik_health_watch_notifications(window->health_watch);
    };
    tree.write(reason, "1\n", 0444);
    EXPECT_EQ(look_after(0), 0u);
    EXPECT_EQ(look_after(30), 0u);
    EXPECT_EQ(look_after(31), 1u);
    EXPECT_EQ(look_after(120), 1u);
    tree.write(reason, "0\n", 0444);
    EXPECT_EQ(look_after(10), 1u);
    tree.write(reason, "1\n", 0444);
    EXPECT_EQ(look_after(10), 1u);
    EXPECT_EQ(look_after(59), 1u);
    EXPECT_EQ(look_after(1), 2u);
    // Asleep: not read, so no new episode starts.
    tree.write(reason, "0\n", 0444);
    EXPECT_EQ(look_after(10), 2u);
    tree.write(reason, "1\n", 0444);
    tree.write(sim::device_dir(arc) + "/power/runtime_status", "suspended\n", 0444);
    EXPECT_EQ(look_after(10), 2u);
    EXPECT_EQ(look_after(120), 2u);
}

// A card of an information page stands its values under their captions
// while one of them has no room beside its caption, and beside them again
// once none has; a new value lays out every row of its card.
TEST_F(MainWindow, InformationCardsStackTheirValuesWhereOneHasNoRoom)
{
    GtkWidget *page = g_object_ref_sink(orvik_make_page("Seite"));
    GtkWidget *card = orvik_make_card("Karte");
    gtk_box_append(GTK_BOX(page), card);
    GtkWidget *name = orvik_add_value(card, "Name");
    GtkWidget *driver = orvik_add_value(card, "Treiber");
    orvik_align_captions(page);
    orvik_set_value(name, "Intel Arc A380");
    orvik_set_value(driver, "xe");
    const auto height = [](GtkWidget *value) {
        int minimum = 0, natural = 0;
        gtk_widget_measure(gtk_widget_get_parent(value), GTK_ORIENTATION_VERTICAL, 400, &minimum, &natural, nullptr,
                           nullptr);
        return natural;
    };
    const int line = height(driver);
    ASSERT_GT(line, 0);
    EXPECT_EQ(height(name), line);

    orvik_set_value(name, "PCIe 4.0 ×8 (maximal PCIe 4.0 ×16), über den Switch 0000:09:00.0 der Karte");
    EXPECT_GT(height(name), line * 3 / 2);
    EXPECT_GT(height(driver), line * 3 / 2);

    orvik_set_value(name, "Intel Arc B580");
    EXPECT_EQ(height(name), line);
    EXPECT_EQ(height(driver), line);
    g_object_unref(page);
}

TEST_F(MainWindow, TwoGpusAreSelectable)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    sim::add_gpu(tree, sim::arc_a380("card1", "0000:03:00.0", 129));
    open();
    EXPECT_TRUE(gtk_widget_get_sensitive(gui::win()->gpu_selector));
    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 2u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 0), "Intel Graphics [8086:4680] | i915 | 0000:00:02.0");
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 1), "Intel Arc A380 | xe | 0000:03:00.0");
    // The window opens on the card beside the integrated GPU, listed second,
    // at work (its GT clocked and out of C6), and says so.
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(gui::win()->gpu_selector)), 1u);
    EXPECT_EQ(text(gui::overview()->gpu_title), "Intel Arc A380");
    EXPECT_EQ(values(), (std::vector<std::string>{"xe", "Über den xe-Treiber", "0000:03:00.0", "card1",
                                                  "/dev/dri/renderD129", "8086:56a5",
                                                  "/sys/class/drm/card1/device"}));
    EXPECT_EQ(text(gui::win()->status_label), "2 GPUs erkannt | Treiber: xe | Geöffnet mit der Karte, die arbeitet");

    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 0);
    EXPECT_EQ(text(gui::overview()->gpu_title), "Intel Graphics [8086:4680]");
    EXPECT_EQ(text(gui::win()->status_label), "2 GPUs erkannt | Treiber: i915");
}

TEST_F(MainWindow, ProcessesPageFollowsTheSelectedGpu)
{
    const sim::Gpu igpu = sim::i915_igpu("card0", "0000:00:02.0", 128);
    const sim::Gpu arc = sim::arc_a380("card1", "0000:03:00.0", 129);
    sim::add_gpu(tree, igpu);
    sim::add_gpu(tree, arc);
    for (const sim::Desktop &desktop : {sim::desktop_clients(igpu, 3000), sim::desktop_clients(arc, 4000)}) {
        for (const sim::Process &process : desktop.processes)
            sim::write_process(tree, process);
        for (const sim::Client &client : desktop.clients)
            sim::write_client(tree, client, 0);
    }
    open();
    gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "processes");
    GtkWidget *page = gui::win()->processes_page;
    auto names = [&] {
        std::vector<std::string> shown;
        GListModel *rows = G_LIST_MODEL(gtk_column_view_get_model(GTK_COLUMN_VIEW(orvik_processes_page_get(page)->view)));
        for (guint i = 0; i < g_list_model_get_n_items(rows); ++i) {
            gpointer row = g_list_model_get_item(rows, i);
            shown.push_back(orvik_process_row_text(row, ORVIK_PROCESS_COLUMN_NAME));
            g_object_unref(row);
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    auto comms = [](const sim::Gpu &gpu, int pid_base) {
        // One row per process, a client under the lowest pid that holds it.
        std::set<int> pids;
        const sim::Desktop desktop = sim::desktop_clients(gpu, pid_base);
        for (const sim::Client &client : desktop.clients) {
            int pid = client.holders.front().first;
            for (const auto &holder : client.holders)
                pid = std::min(pid, holder.first);
            pids.insert(pid);
        }
        std::vector<std::string> expected;
        for (const sim::Process &process : desktop.processes)
            if (pids.count(process.pid))
                expected.push_back(process.comm);
        std::sort(expected.begin(), expected.end());
        return expected;
    };
    // Open on the card, then the integrated GPU.
    orvik_processes_page_refresh(page);
    EXPECT_EQ(names(), comms(arc, 4000));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 0);
    orvik_processes_page_refresh(page);
    EXPECT_EQ(names(), comms(igpu, 3000));
}

TEST_F(MainWindow, MoreThanThirtyTwoGpusAreCutAndSaidSo)
{
    for (int i = 0; i < 33; ++i) {
        char card[16], pci[32];
        snprintf(card, sizeof card, "card%02d", i);
        snprintf(pci, sizeof pci, "0000:%02x:00.0", i + 0x10);
        sim::add_gpu(tree, sim::i915_igpu(card, pci, 128 + i));
    }
    open();
    EXPECT_EQ(gui::printed(), "Orvik gestartet\nErkannte GPUs: 32\n");
    EXPECT_EQ(gui::selector_items(gui::win()->gpu_selector), 32u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 31), "Intel Graphics [8086:4680] | i915 | 0000:2f:00.0");
    // Each one's GT clocked: the first card of its own is at work.
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(gui::win()->gpu_selector)), 0u);
    EXPECT_EQ(text(gui::win()->status_label),
              "32 GPUs erkannt | Treiber: i915 | GPU-Liste begrenzt | Geöffnet mit der Karte, die arbeitet");
}

TEST_F(MainWindow, SevenPagesInOrderBesideTheSidebar)
{
    open();
    GtkSelectionModel *pages = gtk_stack_get_pages(GTK_STACK(gui::win()->stack));
    const struct {
        const char *name, *title;
    } expected[] = {{"overview", "Übersicht"},  {"monitoring", "Monitoring"},       {"processes", "Prozesse"},
                    {"performance", "Steuerung"}, {"hardware", "Hardware"},           {"settings", "Einstellungen"},
                    {"about", "Informationen"}};
    ASSERT_EQ(g_list_model_get_n_items(G_LIST_MODEL(pages)), std::size(expected));
    for (guint i = 0; i < std::size(expected); ++i) {
        GtkStackPage *page = GTK_STACK_PAGE(g_list_model_get_item(G_LIST_MODEL(pages), i));
        EXPECT_STREQ(gtk_stack_page_get_name(page), expected[i].name);
        EXPECT_STREQ(gtk_stack_page_get_title(page), expected[i].title);
        g_object_unref(page);
    }
    g_object_unref(pages);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(gui::win()->stack)), "overview");
    EXPECT_EQ(gtk_stack_get_transition_type(GTK_STACK(gui::win()->stack)), GTK_STACK_TRANSITION_TYPE_CROSSFADE);

    GtkWidget *monitoring = gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "monitoring");
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(monitoring));
    GtkPolicyType horizontal, vertical;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(monitoring), &horizontal, &vertical);
    // The monitoring page fits any width and scrolls down only.
    EXPECT_EQ(horizontal, GTK_POLICY_NEVER);
    EXPECT_EQ(vertical, GTK_POLICY_AUTOMATIC);
    EXPECT_EQ(gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "performance"), gui::win()->performance_page);
    EXPECT_EQ(gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "processes"), gui::win()->processes_page);

    GtkWidget *content = gtk_widget_get_parent(gui::win()->stack);
    GtkWidget *sidebar = gtk_widget_get_first_child(content);
    ASSERT_TRUE(GTK_IS_STACK_SIDEBAR(sidebar));
    EXPECT_EQ(gtk_stack_sidebar_get_stack(GTK_STACK_SIDEBAR(sidebar)), GTK_STACK(gui::win()->stack));
    EXPECT_TRUE(GTK_IS_SEPARATOR(gtk_widget_get_next_sibling(sidebar)));
    EXPECT_EQ(gtk_widget_get_next_sibling(gui::win()->status_label), nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(gui::win()->status_label, "orvik-status"));
    EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(gui::win()->status_label)));
    EXPECT_TRUE(gtk_widget_has_css_class(gui::overview()->gpu_title, "gpu-title"));
}

TEST_F(MainWindow, WindowHeaderAndHelpEntry)
{
    open();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gui::main_window())), "Orvik");
    int width, height;
    gtk_window_get_default_size(GTK_WINDOW(gui::main_window()), &width, &height);
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 720);

    GtkWidget *header = gtk_window_get_titlebar(GTK_WINDOW(gui::main_window()));
    ASSERT_TRUE(GTK_IS_HEADER_BAR(header));
    GtkWidget *title = gtk_header_bar_get_title_widget(GTK_HEADER_BAR(header));
    EXPECT_EQ(text(title), "Orvik");
    EXPECT_TRUE(gtk_widget_has_css_class(title, "title"));

    auto buttons = gui::find(header, [](GtkWidget *w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Hilfe") == 0;
    });
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(buttons[0]), "Programmhilfe (F1)");
    EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(buttons[0])), "win.help");

    g_auto(GStrv) accels = gtk_application_get_accels_for_action(application, "win.help");
    ASSERT_NE(accels, nullptr);
    EXPECT_STREQ(accels[0], "F1");
    EXPECT_EQ(accels[1], nullptr);
}

TEST_F(MainWindow, AboutPageNamesVersionTeamAndHomepage)
{
    open();
    GtkWidget *about = gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "about");
    for (const char *caption : {"Informationen", "Orvik", "Version", "0.1.1", "Entwickler", "Das Orvik-Team", "Technik",
                                "GTK 4 | libdrm | Cairo | GIO", "Homepage und Downloads",
                                "Eigenständiges Linux-Projekt zur Überwachung unterstützter Intel-GPUs.\n"
                                "Kein offizielles Intel-Produkt."})
        EXPECT_NE(gui::find_label(about, caption), nullptr) << caption;
    auto links = gui::find(about, [](GtkWidget *w) { return GTK_IS_LINK_BUTTON(w); });
    ASSERT_EQ(links.size(), 1u);
    EXPECT_STREQ(gtk_link_button_get_uri(GTK_LINK_BUTTON(links[0])), "https://orvik.org");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(links[0])), "https://orvik.org");

    // The settings page holds the setup check (test_monitoring.cpp), no
    // card "in development".
    GtkWidget *settings = gtk_stack_get_child_by_name(GTK_STACK(gui::win()->stack), "settings");
    EXPECT_NE(gui::find_label(settings, "Einrichtung prüfen"), nullptr);
    EXPECT_EQ(gui::find_label(settings, "In Entwicklung"), nullptr);
}

TEST_F(MainWindow, StandardWidgets)
{
    open();
    GtkWidget *card = orvik_make_card("Karte");
    g_object_ref_sink(card);
    EXPECT_TRUE(gtk_widget_has_css_class(card, "orvik-card"));
    EXPECT_TRUE(gtk_widget_get_hexpand(card));
    GtkWidget *heading = gtk_widget_get_first_child(card);
    EXPECT_EQ(text(heading), "Karte");
    EXPECT_TRUE(gtk_widget_has_css_class(heading, "card-title"));
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(heading)));

    GtkWidget *value = orvik_add_information(card, "Zeile");
    EXPECT_EQ(text(value), "—");
    EXPECT_TRUE(gtk_widget_has_css_class(value, "data-value"));
    EXPECT_TRUE(gtk_widget_get_hexpand(value));
    GtkWidget *caption = gtk_widget_get_prev_sibling(value);
    EXPECT_EQ(text(caption), "Zeile");
    // Quieter than the value, yet readable on a card (not the theme's
    // dim-label, which is too faint there).
    EXPECT_TRUE(gtk_widget_has_css_class(caption, "orvik-caption"));
    int width, height;
    gtk_widget_get_size_request(caption, &width, &height);
    EXPECT_EQ(width, 120);
    g_object_unref(card);

    GtkWidget *page = orvik_make_page("Seite");
    g_object_ref_sink(page);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(page)), 16);
    EXPECT_EQ(gtk_widget_get_margin_start(page), 24);
    EXPECT_TRUE(gtk_widget_has_css_class(gtk_widget_get_first_child(page), "page-title"));
    g_object_unref(page);
}

TEST_F(MainWindow, SecondActivationPresentsTheExistingWindow)
{
    open();
    GtkWidget *first = gui::main_window();
    g_application_activate(G_APPLICATION(application));
    gui::iterate();
    EXPECT_EQ(gui::main_window(), first);
    EXPECT_EQ(g_list_length(gtk_application_get_windows(application)), 1u);
    EXPECT_EQ(gui::printed(), "Orvik gestartet\nErkannte GPUs: 0\n");
}

TEST_F(MainWindow, MonitoringTimerRunsOnlyWhileItsPageIsShown)
{
    sim::add_gpu(tree, sim::i915_igpu());
    open();
    GtkStack *stack = GTK_STACK(gui::win()->stack);
    EXPECT_EQ(gui::session()->timer_id, 0u);
    for (const char *page : {"monitoring", "about", "monitoring", "overview"}) {
        gtk_stack_set_visible_child_name(stack, page);
        EXPECT_EQ(gui::session()->timer_id != 0, g_strcmp0(page, "monitoring") == 0) << page;
    }
    // Once stopped, the timer stays off when the page comes back.
    orvik_monitor_session_stop(gui::session());
    gtk_stack_set_visible_child_name(stack, "monitoring");
    EXPECT_EQ(gui::session()->timer_id, 0u);
}

TEST_F(MainWindow, CloseWithoutHelperLetsTheWindowGo)
{
    sim::add_gpu(tree, sim::i915_igpu());
    open();
    gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "monitoring");
    ASSERT_NE(gui::session()->timer_id, 0u);
    EXPECT_FALSE(orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr));
    EXPECT_EQ(gui::win()->closing, 1);
    EXPECT_EQ(gui::session()->timer_id, 0u);
    EXPECT_EQ(gui::session()->helper_target, ORVIK_NO_GPU);
    // A further close request while closing keeps the window for the helper's end.
    EXPECT_TRUE(orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr));
}

#if !GTK_CHECK_VERSION(4, 10, 0)
TEST_F(MainWindow, AlertIsANonModalWindowOverTheMainWindow)
{
    open();
    orvik_show_alert(GTK_WINDOW(gui::main_window()), "Steuerungsauftrag läuft", "Bitte warten.");
    gui::iterate();
    GtkWidget *alert = nullptr;
    GListModel *windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        GtkWindow *window = GTK_WINDOW(g_list_model_get_item(windows, i));
        if (gtk_window_get_transient_for(window) == GTK_WINDOW(gui::main_window()))
            alert = GTK_WIDGET(window);
        g_object_unref(window);
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(alert)));
    EXPECT_NE(gui::find_label(alert, "Steuerungsauftrag läuft"), nullptr);
    EXPECT_NE(gui::find_label(alert, "Bitte warten."), nullptr);
    auto ok = gui::find(alert, [](GtkWidget *w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "OK") == 0;
    });
    ASSERT_EQ(ok.size(), 1u);
    g_object_add_weak_pointer(G_OBJECT(alert), reinterpret_cast<gpointer *>(&alert));
    g_signal_emit_by_name(ok[0], "clicked");
    gui::iterate();
    EXPECT_EQ(alert, nullptr);
}
#endif

// Not on the page title, which would show its text selected.
TEST_F(MainWindow, KeyboardFocusStartsInThePageList)
{
    open();
    ASSERT_TRUE(gui::wait_until([] { return gtk_widget_get_mapped(gui::main_window()); }));
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(gui::main_window()));
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(gtk_widget_get_ancestor(focus, GTK_TYPE_STACK_SIDEBAR), nullptr) << G_OBJECT_TYPE_NAME(focus);
}

TEST_F(MainWindow, IconLoads)
{
    const char *data = getenv("ORVIK_DATA_DIR");
    ASSERT_NE(data, nullptr);
    g_autofree char *path = g_build_filename(data, "org.orvik.Orvik.svg", nullptr);
    GError *error = nullptr;
    GdkTexture *icon = gdk_texture_new_from_filename(path, &error);
    ASSERT_NE(icon, nullptr) << error->message;
    EXPECT_GT(gdk_texture_get_width(icon), 0);
    g_object_unref(icon);
}

// The whole program: the application under its own identifier on the
// session bus, shut down by closing the window.
TEST_F(MainWindow, ClosingTheWindowEndsTheRunWithStatusZero)
{
    if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    tree.activate();
    g_timeout_add(50, [](gpointer) -> gboolean {
        if (!gui::main_window() || !gtk_widget_get_mapped(gui::main_window()))
            return G_SOURCE_CONTINUE;
        gtk_window_close(GTK_WINDOW(gui::main_window()));
        return G_SOURCE_REMOVE;
    }, nullptr);
    char name[] = "orvik";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(orvik_app_main(1, argv, ORVIK_TEST_LOCALEDIR), 0);
    EXPECT_EQ(gui::printed(), "Orvik gestartet\nErkannte GPUs: 0\n\n===== MONITORING SUMMARY =====\nSamples: 0\n"
                              "Average duration: 0.000 ms\nMaximum duration: 0.000 ms\nMonitoring cleanup: PASS\n");
    // The window went, and its monitoring session with its timer.
    EXPECT_EQ(gui::main_window(), nullptr);
    EXPECT_EQ(gui::toplevels("Orvik"), 0);
}

}  // namespace

namespace {

// The size a new main window gets when it is realized, before its first
// layout; 0 leaves the program's own default.
int wanted_width, wanted_height;

gboolean size_new_window(GSignalInvocationHint *, guint, const GValue *values, gpointer)
{
    auto *widget = static_cast<GtkWidget *>(g_value_get_object(&values[0]));
    if (wanted_width > 0 && GTK_IS_WINDOW(widget) && orvik_window_of(widget))
        gtk_window_set_default_size(GTK_WINDOW(widget), wanted_width, wanted_height);
    return TRUE;
}

// Left edge and top of a widget in window coordinates.
graphene_point_t origin(GtkWidget *widget)
{
    graphene_rect_t bounds;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, gui::main_window(), &bounds));
    return bounds.origin;
}

TEST_F(MainWindow, NarrowWindowShowsOneCardPerRowWithoutHorizontalScrolling)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    const gulong hook =
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, size_new_window, nullptr, nullptr);
    const struct {
        int width;
        bool side_by_side;
    } cases[] = {{1100, true}, {500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        wanted_width = c.width;
        wanted_height = 500;
        open();
        GtkWidget *window = gui::main_window();
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "monitoring");
        // The window's own width leaves out the shadow around it.
        ASSERT_TRUE(gui::wait_until([&] {
            return gtk_widget_get_width(window) <= c.width && gtk_widget_get_width(window) > c.width - 30;
        })) << gtk_widget_get_width(window);
        const int width = gtk_widget_get_width(window);
        ASSERT_TRUE(gui::settle());

        // The first two graph cards shown stand beside or above each other.
        const orvik_graph_panel *graphs = orvik_graph_panel_of(gui::monitoring()->graphs);
        std::vector<GtkWidget *> shown;
        for (uint32_t position : orvik_graph_card_order) {
            GtkWidget *card =
                position == ORVIK_GRAPH_ENGINE_CARD ? graphs->engine.card : graphs->fixed[position].card;
            if (gtk_widget_get_visible(card))
                shown.push_back(card);
        }
        ASSERT_GE(shown.size(), 2u);
        const graphene_point_t first = origin(shown[0]);
        const graphene_point_t second = origin(shown[1]);
        if (c.side_by_side) {
            EXPECT_GT(second.x, first.x);
            EXPECT_EQ(second.y, first.y);
        } else {
            EXPECT_EQ(second.x, first.x);
            EXPECT_GT(second.y, first.y);
        }
        GtkAdjustment *across =
            gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(gui::win()->monitoring_page));
        EXPECT_LE(gtk_adjustment_get_upper(across), gtk_adjustment_get_page_size(across));

        // Every page fits the window: none makes it wider.
        for (const char *page : {"overview", "processes", "performance", "hardware", "settings", "about"}) {
            gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), page);
            gui::iterate();
            int minimum = 0, natural = 0;
            gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
            EXPECT_LE(minimum, 500) << page;
            EXPECT_EQ(gtk_widget_get_width(window), width) << page;
        }
        GtkAdjustment *performance =
            gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(gui::win()->performance_page));
        EXPECT_LE(gtk_adjustment_get_upper(performance), gtk_adjustment_get_page_size(performance));

        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
    }
    wanted_width = 0;
    g_signal_remove_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), hook);
}

// The graphs grow with a tall window (a sixth of the page's height) and
// keep their size in one of the default height; the timing lines of the
// helper stay off the page unless ORVIK_DEBUG=1 asks for them. The X
// screen of the GUI tests is 1,024 px high: the tallest window is below it.
TEST_F(MainWindow, GraphsGrowWithATallWindowAndTheTimingLineIsForDebugging)
{
    sim::add_gpu(tree, sim::arc_a380("card1", "0000:03:00.0", 129));
    // The widget class's signals exist once the class does.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    const gulong hook =
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, size_new_window, nullptr, nullptr);
    const struct {
        int height;
        const char *debug;
        bool grown;  // beyond the 130 px of the default size
        bool timing_shown;
    } cases[] = {{720, nullptr, false, false}, {1000, nullptr, true, false}, {720, "1", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + (c.debug ? " ORVIK_DEBUG=1" : ""));
        if (c.debug)
            g_setenv("ORVIK_DEBUG", c.debug, TRUE);
        else
            g_unsetenv("ORVIK_DEBUG");
        wanted_width = 1100;
        wanted_height = c.height;
        open();
        GtkWidget *window = gui::main_window();
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "monitoring");
        ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_height(window) > c.height - 60; }))
            << gtk_widget_get_height(window);
        ASSERT_TRUE(gui::settle());
        const orvik_graph_panel *graphs = orvik_graph_panel_of(gui::monitoring()->graphs);
        const int page = gtk_widget_get_height(gui::win()->monitoring_page);
        int shown = 0;
        for (GtkWidget *graph : {graphs->fixed[0].graph, graphs->fixed[3].graph, graphs->engine_graph}) {
            if (!gtk_widget_is_visible(graph))
                continue;
            ++shown;
            // The graphs follow the page's height in the layout after it.
            const int wanted = c.grown ? page / 6 : 130;
            EXPECT_TRUE(gui::wait_until([&] { return gtk_widget_get_height(graph) == wanted; }))
                << gtk_widget_get_height(graph) << " px in a page of " << page << " px";
        }
        EXPECT_GE(shown, 2);
        if (c.grown) {
            EXPECT_GT(page / 6, 130);
        }
        EXPECT_EQ(gtk_widget_is_visible(gui::monitoring()->interval_label), c.timing_shown);
        EXPECT_EQ(gtk_widget_is_visible(gui::monitoring()->helper_status_label), c.timing_shown);
        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
    }
    g_unsetenv("ORVIK_DEBUG");
    wanted_width = 0;
    g_signal_remove_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), hook);
}

}  // namespace

namespace {

// An A380 on xe as one look finds it: its GT's actual clock, its idle
// state (xe_gt_idle.c idle_status_show: "gt-c0" or "gt-c6") and whether
// the kernel has runtime suspended it.
struct CardLook {
    const char *act_freq;
    const char *idle_status;
    bool suspended;
};

sim::Gpu looked_at(int index, const CardLook &look)
{
    char pci[32];
    snprintf(pci, sizeof pci, "0000:%02x:00.0", 3 + index);
    sim::Gpu arc = sim::arc_a380("card" + std::to_string(index + 1), pci, 129 + index);
    for (sim::File &file : arc.device_files) {
        if (file.path == "tile0/gt0/freq0/act_freq")
            file.content = std::string(look.act_freq) + "\n";
        if (file.path == "tile0/gt0/gtidle/idle_status")
            file.content = std::string(look.idle_status) + "\n";
    }
    return arc;
}

constexpr CardLook AT_WORK = {"1600", "gt-c0", false};
constexpr CardLook IDLE = {"0", "gt-c6", false};
// Clocked for the read that woke it, but asleep in C6 as the kernel says.
constexpr CardLook WOKEN_BY_THE_READ = {"600", "gt-c6", false};
// Awake and out of C6, but its clock reads 0: not at work either.
constexpr CardLook UNCLOCKED = {"0", "gt-c0", false};
constexpr CardLook ASLEEP = {"1600", "gt-c0", true};

struct FirstCase {
    const char *machine;
    std::vector<CardLook> cards;  // beside the integrated GPU, listed first
    guint opened;                 // position in the selector
    const char *why;              // the status line's reason
};

const FirstCase first_cases[] = {
    {"the second card at work", {IDLE, AT_WORK}, 2, "Geöffnet mit der Karte, die arbeitet"},
    {"the first card at work", {AT_WORK, AT_WORK}, 1, "Geöffnet mit der Karte, die arbeitet"},
    {"a clock read in C6 is no work", {WOKEN_BY_THE_READ, UNCLOCKED, AT_WORK}, 3,
     "Geöffnet mit der Karte, die arbeitet"},
    {"none at work", {WOKEN_BY_THE_READ, UNCLOCKED}, 1, "Geöffnet mit der ersten Karte: keine arbeitet"},
    {"the first card asleep, the second idle", {ASLEEP, IDLE}, 2,
     "Geöffnet mit der ersten Karte: keine arbeitet"},
    {"a sleeping card is not looked at", {ASLEEP, AT_WORK}, 2, "Geöffnet mit der Karte, die arbeitet"},
    {"every card asleep", {ASLEEP, ASLEEP}, 1, "Geöffnet mit der ersten Karte: alle Karten schlafen"},
};

class FirstGpu : public MainWindow, public ::testing::WithParamInterface<FirstCase> {};

// With several GPUs the window opens on a card of its own at work and says
// why in the status line, from files that wake no card: a sleeping card is
// never read beyond its runtime PM state. Another choice drops the reason.
TEST_P(FirstGpu, OpensOnTheCardAtWorkAndSaysWhy)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    sim::Kernel kernel(tree);
    std::vector<sim::Gpu> cards;
    for (size_t i = 0; i < GetParam().cards.size(); ++i) {
        cards.push_back(looked_at(static_cast<int>(i), GetParam().cards[i]));
        sim::add_gpu(tree, cards.back());
        kernel.add(cards.back());
        if (GetParam().cards[i].suspended)
            kernel.suspend(cards.back().pci, 113594, 180000);
    }
    open();
    const size_t count = cards.size() + 1;
    ASSERT_EQ(gui::win()->gpu_list.count, count);
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(gui::win()->gpu_selector)), GetParam().opened);
    EXPECT_EQ(std::string(gui::win()->gpu_list.gpus[GetParam().opened].pci_address),
              cards[GetParam().opened - 1].pci);
    EXPECT_EQ(text(gui::win()->status_label),
              std::to_string(count) + " GPUs erkannt | Treiber: xe | " + GetParam().why);
    // The card opened on is the pages' to read or leave asleep; the choice
    // itself wakes none.
    for (size_t i = 0; i < cards.size(); ++i) {
        if (GetParam().cards[i].suspended && i + 1 != GetParam().opened) {
            EXPECT_EQ(kernel.resumes(cards[i].pci), 0u) << cards[i].pci;
        }
    }

    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 0);
    EXPECT_EQ(text(gui::win()->status_label), std::to_string(count) + " GPUs erkannt | Treiber: i915");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), GetParam().opened);
    EXPECT_EQ(text(gui::win()->status_label), std::to_string(count) + " GPUs erkannt | Treiber: xe");
}

INSTANTIATE_TEST_SUITE_P(Machines, FirstGpu, ::testing::ValuesIn(first_cases),
                         [](const ::testing::TestParamInfo<FirstCase> &param) {
                             std::string name;
                             for (const char *c = param.param.machine; *c; ++c)
                                 if (g_ascii_isalnum(*c))
                                     name += *c;
                             return name;
                         });

// The clock graph's history: how many points, and the time of the oldest.
struct History {
    uint32_t count;
    int64_t oldest;
};

History clock_history()
{
    orvik_graph_panel *panel = orvik_graph_panel_of(gui::monitoring()->graphs);
    const orvik_graph_series *series = orvik_graph_series_at(ORVIK_GRAPH(panel->fixed[3].graph), 0);
    return {series->count, series->count ? orvik_graph_point_at(series, 0).time_us : 0};
}

// Each GPU keeps its graphs while the window is open: back on a GPU shown
// before, its history is there from its first point on, and another GPU's
// history is its own.
TEST_F(MainWindow, EachGpuKeepsItsHistory)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", 128));
    sim::Kernel kernel(tree);
    std::vector<sim::Gpu> cards = {looked_at(0, AT_WORK), looked_at(1, IDLE)};
    for (const sim::Gpu &card : cards) {
        sim::add_gpu(tree, card);
        kernel.add(card);
    }
    open();
    GtkWidget *selector = gui::win()->gpu_selector;
    ASSERT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(selector)), 1u);
    gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "monitoring");
    ASSERT_TRUE(gui::wait_until([] { return clock_history().count >= 3; }));
    const History first = clock_history();

    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), 2);
    const History other_at_start = clock_history();
    EXPECT_LE(other_at_start.count, 1u) << "the second card starts with its own history";
    ASSERT_TRUE(gui::wait_until([] { return clock_history().count >= 2; }));
    const History other = clock_history();
    EXPECT_GT(other.oldest, first.oldest);

    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), 1);
    History back = clock_history();
    EXPECT_EQ(back.oldest, first.oldest);
    EXPECT_GE(back.count, first.count);
    ASSERT_TRUE(gui::wait_until([&] { return clock_history().count > back.count; }));
    EXPECT_EQ(clock_history().oldest, first.oldest);

    // The integrated GPU, never shown, starts empty; the second card's
    // history is still its own.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), 0);
    EXPECT_LE(clock_history().count, 1u);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(selector), 2);
    back = clock_history();
    EXPECT_EQ(back.oldest, other.oldest);
    EXPECT_GE(back.count, other.count);
}

}  // namespace

namespace {

// The row's "Copy" menu as its Menu key opens it.
void open_row_menu(GtkWidget *row)
{
    for (GtkEventController *controller : [&] {
             std::vector<GtkEventController *> found;
             GListModel *controllers = gtk_widget_observe_controllers(row);
             for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
                 auto *c = static_cast<GtkEventController *>(g_list_model_get_item(controllers, i));
                 found.push_back(c);
                 g_object_unref(c);
             }
             g_object_unref(controllers);
             return found;
         }()) {
        if (!GTK_IS_SHORTCUT_CONTROLLER(controller))
            continue;
        GListModel *shortcuts = G_LIST_MODEL(controller);
        for (guint i = 0; i < g_list_model_get_n_items(shortcuts); ++i) {
            auto *shortcut = static_cast<GtkShortcut *>(g_list_model_get_item(shortcuts, i));
            g_autofree char *trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
            if (strstr(trigger, "Menu"))
                gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE, row,
                                             nullptr);
            g_object_unref(shortcut);
        }
    }
}

GtkWidget *row_menu(GtkWidget *row)
{
    const auto menus = gui::find(row, [](GtkWidget *w) { return GTK_IS_POPOVER_MENU(w); });
    return menus.empty() ? nullptr : menus.front();
}

struct Place {
    graphene_rect_t row, card;
};

Place place_of(GtkWidget *row)
{
    Place place = {};
    GtkWidget *card = row;
    while (card && !gtk_widget_has_css_class(card, "orvik-card"))
        card = gtk_widget_get_parent(card);
    EXPECT_TRUE(gtk_widget_compute_bounds(row, gui::main_window(), &place.row));
    EXPECT_TRUE(card && gtk_widget_compute_bounds(card, gui::main_window(), &place.card));
    return place;
}

// Every widget of the row but its menu answers no tooltip.
bool row_has_tooltip(GtkWidget *row)
{
    for (GtkWidget *w : gui::find(row, [](GtkWidget *) { return true; }))
        if (gtk_widget_get_has_tooltip(w) && !gtk_widget_get_ancestor(w, GTK_TYPE_POPOVER))
            return true;
    return false;
}

struct CopyCase {
    const char *page;
    GtkWidget *(*value)();
};

const CopyCase copy_cases[] = {
    {"overview", [] { return gui::overview()->driver_label; }},
    {"monitoring", [] { return gui::monitoring()->min_frequency_label; }},
    {"monitoring", [] { return gui::monitoring()->power_limit_label; }},
};

class CopyMenu : public MainWindow, public ::testing::WithParamInterface<CopyCase> {};

// Opening a value's "Copy" menu leaves its row and card where and as big
// as they were, and no tooltip of the row covers the menu while it is open;
// once it closes, the row's tooltips answer again.
TEST_P(CopyMenu, OpensWithoutMovingTheRowOrItsTooltip)
{
    sim::add_gpu(tree, sim::arc_a380("card0", "0000:03:00.0", 128));
    sim::Kernel kernel(tree);
    kernel.add(sim::arc_a380("card0", "0000:03:00.0", 128));
    open();
    gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), GetParam().page);
    ASSERT_TRUE(gui::settle(3));
    GtkWidget *row = gtk_widget_get_parent(GetParam().value());
    gtk_widget_set_has_tooltip(GetParam().value(), TRUE);
    const Place before = place_of(row);
    ASSERT_GT(before.row.size.height, 0);

    open_row_menu(row);
    GtkWidget *menu = row_menu(row);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_mapped(menu); }));
    ASSERT_TRUE(gui::settle(3));
    const Place during = place_of(row);
    EXPECT_EQ(during.row.size.height, before.row.size.height);
    EXPECT_EQ(during.row.origin.y, before.row.origin.y);
    EXPECT_EQ(during.card.size.height, before.card.size.height);
    EXPECT_FALSE(row_has_tooltip(row));
    // A tooltip a tick gives the value meanwhile waits for the menu too.
    gtk_widget_set_tooltip_text(GetParam().value(), "given while open");
    EXPECT_FALSE(row_has_tooltip(row));
    // The menu, hung elsewhere, still copies its row's value.
    ASSERT_TRUE(gtk_widget_activate_action(menu, "row.copy", nullptr));
    GdkContentProvider *content = gdk_clipboard_get_content(gtk_widget_get_clipboard(row));
    ASSERT_NE(content, nullptr);
    GValue copied = G_VALUE_INIT;
    g_value_init(&copied, G_TYPE_STRING);
    ASSERT_TRUE(gdk_content_provider_get_value(content, &copied, nullptr));
    EXPECT_EQ(std::string(g_value_get_string(&copied)), text(GetParam().value()));
    g_value_unset(&copied);

    gtk_popover_popdown(GTK_POPOVER(menu));
    ASSERT_TRUE(gui::settle(3));
    EXPECT_TRUE(gtk_widget_get_has_tooltip(GetParam().value()));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(GetParam().value()), "given while open");
    EXPECT_EQ(place_of(row).card.size.height, before.card.size.height);
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyMenu, ::testing::ValuesIn(copy_cases));

}  // namespace
