// The performance page over simulated GPUs, inside the real main window,
// with pkexec and the service played by stand-in scripts (one test runs the
// real orvik-control-service behind a pkexec stand-in). Each GPU gets
// exactly the control files the case depends on.
#include "gui.h"
#include "orvik_control_client.h"
#include "orvik_performance_page.h"
#include "stand_in.h"

#include <unistd.h>

#include <clocale>
#include <functional>
#include <string>

namespace {

using gui::text;

const char *const XE_PCI = "0000:03:00.0";
const char *const I915_PCI = "0000:00:02.0";
const char *const OK_REPORT = "printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'";

// Warnings of the GLib log, collected while a test runs.
std::string &warnings()
{
    static std::string text;
    return text;
}

void collect_warning(const gchar *, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (level & G_LOG_LEVEL_WARNING)
        warnings() += std::string(message) + "\n";
}

class PerformancePage : public gui::Window {
protected:
    void SetUp() override
    {
        gui::Window::SetUp();
        warnings().clear();
        previous_log_handler = g_log_set_default_handler(collect_warning, nullptr);
    }

    void TearDown() override
    {
        stand_ins.release();
        EXPECT_TRUE(wait_for_idle_client());
        g_log_set_default_handler(previous_log_handler, nullptr);
        gui::Window::TearDown();
    }

    // An Arc A380 on xe, approved, with owner-writable limits and profile,
    // and a package power limit of 120 W.
    sim::Gpu add_a380()
    {
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI, 129);
        sim::add_gpu(tree, gpu);
        sim::remove_control_attributes(tree, gpu);
        xe_dev = sim::device_dir(gpu);
        write_clocks("300", "2450");
        tree.write(freq("rpn_freq"), "300\n", 0444);
        tree.write(freq("rp0_freq"), "2450\n", 0444);
        tree.write(freq("power_profile"), "[base] power_saving\n", 0644);
        tree.write(xe_dev + "/hwmon/hwmon2/name", "xe\n", 0444);
        tree.write(xe_dev + "/hwmon/hwmon2/power2_label", "pkg\n", 0444);
        tree.write(xe_dev + "/hwmon/hwmon2/power2_max", "120000000\n", 0644);
        return gpu;
    }

    // An integrated GPU on i915 with writable clock limits: never approved.
    sim::Gpu add_i915()
    {
        sim::Gpu gpu = sim::i915_igpu("card0", I915_PCI, 128);
        sim::add_gpu(tree, gpu);
        sim::remove_control_attributes(tree, gpu);
        const std::string gt = sim::device_dir(gpu) + "/gt/gt0/";
        tree.write(gt + "rps_RPn_freq_mhz", "300\n", 0444);
        tree.write(gt + "rps_RP0_freq_mhz", "1450\n", 0444);
        tree.write(gt + "rps_min_freq_mhz", "300\n", 0644);
        tree.write(gt + "rps_max_freq_mhz", "1450\n", 0644);
        tree.write(sim::device_dir(gpu) + "/hwmon/hwmon3/name", "i915\n", 0444);
        tree.write(sim::device_dir(gpu) + "/hwmon/hwmon3/power1_max", "65000000\n", 0644);
        return gpu;
    }

    std::string freq(const std::string &name) const { return xe_dev + "/tile0/gt0/freq0/" + name; }

    void write_clocks(const std::string &min, const std::string &max)
    {
        tree.write(freq("min_freq"), min + "\n", 0644);
        tree.write(freq("max_freq"), max + "\n", 0644);
    }

    // A pkexec stand-in that does what a writing service would do: it
    // writes the request into the simulated GPU, then reports success.
    std::string applying_service() const
    {
        const std::string min = tree.path(freq("min_freq"));
        const std::string max = tree.path(freq("max_freq"));
        const std::string profile = tree.path(freq("power_profile"));
        return "case $3 in\n"
               "--set-frequency) echo \"$5\" > '" + min + "'; echo \"$6\" > '" + max + "';;\n"
               "--set-profile) if [ \"$5\" = base ]; then echo '[base] power_saving'; "
               "else echo 'base [power_saving]'; fi > '" + profile + "';;\n"
               "esac\n" + OK_REPORT;
    }

    orvik_performance_page *page() const
    {
        return static_cast<orvik_performance_page *>(
            g_object_get_data(G_OBJECT(gui::win()->performance_page), ORVIK_PERFORMANCE_PAGE_KEY));
    }

    std::string status() const { return text(page()->status_label); }
    int minimum() const { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(page()->minimum_spin)); }
    int maximum() const { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(page()->maximum_spin)); }
    void set_minimum(double value) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(page()->minimum_spin), value); }
    void set_maximum(double value) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(page()->maximum_spin), value); }
    void choose(GtkWidget *button) { gtk_check_button_set_active(GTK_CHECK_BUTTON(button), TRUE); }
    bool sensitive(GtkWidget *widget) const { return gtk_widget_get_sensitive(widget); }
    bool active(GtkWidget *button) const { return gtk_check_button_get_active(GTK_CHECK_BUTTON(button)); }
    bool rows_visible() const
    {
        return gtk_widget_is_visible(page()->minimum_spin) &&
               gtk_widget_is_visible(page()->maximum_spin);
    }

    static void click(GtkWidget *button) { g_signal_emit_by_name(button, "clicked"); }

    // Presses apply, which must be offered, and waits for the completion.
    void apply_and_wait()
    {
        ASSERT_TRUE(sensitive(page()->apply_button)) << status();
        click(page()->apply_button);
        ASSERT_TRUE(wait_for_idle_client());
        ASSERT_FALSE(orvik_performance_page_is_busy(gui::win()->performance_page));
    }

    StandIns stand_ins;
    std::string xe_dev;
    GLogFunc previous_log_handler = nullptr;
};

TEST_F(PerformancePage, FiveCardsWithTheirControls)
{
    open();
    GtkWidget *root = gui::win()->performance_page;
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(root));
    EXPECT_TRUE(gtk_widget_get_vexpand(root));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->root, root);

    // The titles of the cards shown (a card that sleeps would add its own).
    auto titles = gui::find(root, [](GtkWidget *w) {
        return GTK_IS_LABEL(w) && gtk_widget_get_visible(gtk_widget_get_parent(w)) &&
               (gtk_widget_has_css_class(w, "card-title") || gtk_widget_has_css_class(w, "page-title"));
    });
    std::vector<std::string> names;
    for (GtkWidget *title : titles)
        names.push_back(text(title));
    EXPECT_EQ(names, (std::vector<std::string>{"Steuerung", "Grafikkarte", "GPU-Frequenz", "Energieprofil",
                                               "Leistungsgrenze", "Einstellungen übernehmen"}));
    for (const char *label : {"Minimaltakt", "Maximaltakt", "MHz", "Nur Anzeige – Orvik ändert keine Leistungsgrenzen.",
                              "Standard", "Energiesparen"})
        EXPECT_TRUE(gui::find_label(root, label) || !gui::find(root, [&](GtkWidget *w) {
                        return GTK_IS_CHECK_BUTTON(w) &&
                               g_strcmp0(gtk_check_button_get_label(GTK_CHECK_BUTTON(w)), label) == 0;
                    }).empty())
            << label;

    GtkSpinButton *spin = GTK_SPIN_BUTTON(page()->minimum_spin);
    EXPECT_EQ(gtk_spin_button_get_digits(spin), 0u);
    EXPECT_EQ(gtk_spin_button_get_update_policy(spin), GTK_UPDATE_IF_VALID);
    EXPECT_EQ(gtk_spin_button_get_climb_rate(spin), 50.0);
    EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(page()->minimum_scale)), gtk_spin_button_get_adjustment(spin));
    EXPECT_FALSE(gtk_scale_get_draw_value(GTK_SCALE(page()->minimum_scale)));
    GtkAdjustment *adjustment = gtk_spin_button_get_adjustment(spin);
    EXPECT_EQ(gtk_adjustment_get_step_increment(adjustment), 50.0);
    EXPECT_EQ(gtk_adjustment_get_page_increment(adjustment), 100.0);
    EXPECT_EQ(gtk_adjustment_get_page_size(adjustment), 0.0);

    EXPECT_EQ(gtk_check_button_get_label(GTK_CHECK_BUTTON(page()->base_button)), std::string("Standard"));
    EXPECT_TRUE(gtk_widget_has_css_class(page()->apply_button, "suggested-action"));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(page()->apply_button),
                 "Änderungen mit Administrator-Berechtigung übernehmen.");
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(page()->reset_button)), std::string("Zurücksetzen"));
    EXPECT_TRUE(gtk_widget_has_css_class(page()->power_limit_label, "data-value"));
}

TEST_F(PerformancePage, WithoutGpuEverythingIsUnavailable)
{
    open();
    EXPECT_EQ(text(page()->gpu_label), "Keine Intel-GPU gefunden");
    EXPECT_EQ(text(page()->pci_label), "PCI: Nicht verfügbar");
    EXPECT_EQ(text(page()->driver_label), "Treiber: Nicht verfügbar");
    EXPECT_EQ(status(), "Hardwarewerte nicht verfügbar.");
    EXPECT_EQ(text(page()->range_label), "Frequenzsteuerung nicht verfügbar.");
    EXPECT_EQ(text(page()->profile_label), "Energieprofil nicht verfügbar.");
    EXPECT_EQ(text(page()->power_limit_label), "Nicht verfügbar");
    EXPECT_FALSE(rows_visible());
    EXPECT_FALSE(active(page()->base_button));
    EXPECT_FALSE(active(page()->power_saving_button));
    EXPECT_FALSE(sensitive(page()->reset_button));
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_FALSE(orvik_performance_page_is_busy(gui::win()->performance_page));
    // The hooks of the window tolerate a missing or foreign widget.
    orvik_performance_page_set_gpu(nullptr, "x", XE_PCI);
    orvik_performance_page_set_gpu(gui::win()->stack, "x", XE_PCI);
    EXPECT_FALSE(orvik_performance_page_is_busy(nullptr));
    EXPECT_FALSE(orvik_performance_page_is_busy(gui::win()->stack));
}

// A limit file reading 0 is a disabled limit, never 0 W.
TEST_F(PerformancePage, DisabledPowerLimitSaysSo)
{
    add_a380();
    tree.write(xe_dev + "/hwmon/hwmon2/power2_max", "0\n", 0644);
    open();
    EXPECT_EQ(text(page()->power_limit_label), "Deaktiviert");
}

// The value is captioned by its kind: the sustained limit, or the burst
// limit where the card has no sustained one (a B580).
TEST_F(PerformancePage, PowerLimitSaysItsKind)
{
    add_a380();
    tree.remove(xe_dev + "/hwmon/hwmon2/power2_max");
    tree.write(xe_dev + "/hwmon/hwmon2/power1_label", "card\n", 0444);
    tree.write(xe_dev + "/hwmon/hwmon2/power1_cap", "190000000\n", 0644);
    open();
    EXPECT_EQ(text(page()->power_limit_label), "190,0 W");
    EXPECT_TRUE(gtk_widget_get_visible(page()->power_limit_kind_label));
    EXPECT_EQ(text(page()->power_limit_kind_label), "Spitzengrenze (PL2): Die Karte veröffentlicht keine Dauergrenze.");
}

TEST_F(PerformancePage, SustainedLimitSaysSo)
{
    add_a380();
    open();
    EXPECT_EQ(text(page()->power_limit_label), "120,0 W");
    EXPECT_EQ(text(page()->power_limit_kind_label), "Dauergrenze (PL1).");
}

TEST_F(PerformancePage, ApprovedXeGpuIsEditable)
{
    add_a380();
    open();
    EXPECT_EQ(text(page()->gpu_label), "Intel Arc A380");
    EXPECT_EQ(text(page()->driver_label), "Treiber: xe");
    EXPECT_EQ(text(page()->pci_label), "PCI: 0000:03:00.0");
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
    EXPECT_TRUE(rows_visible());
    EXPECT_EQ(text(page()->range_label), "Hardware-Frequenzbereich: 300 – 2450 MHz");
    for (GtkWidget *w : {page()->minimum_spin, page()->maximum_spin, page()->minimum_scale, page()->maximum_scale,
                         page()->base_button, page()->power_saving_button})
        EXPECT_TRUE(sensitive(w));
    // Nothing changed yet: neither to apply nor to reset.
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_FALSE(sensitive(page()->reset_button));
    EXPECT_EQ(minimum(), 300);
    EXPECT_EQ(maximum(), 2450);
    EXPECT_TRUE(active(page()->base_button));
    EXPECT_FALSE(active(page()->power_saving_button));
    EXPECT_EQ(text(page()->profile_label), "Aktuelles Hardwareprofil eingelesen.");
    EXPECT_EQ(text(page()->power_limit_label), "120,0 W");
    EXPECT_TRUE(page()->frequency_enabled);
    EXPECT_TRUE(page()->profile_enabled);
}

// The page says at its top, before the greyed controls, why they are locked
// and for which card they work; where they work it says nothing of it.
// Both sliders' tracks start at one x, whatever their captions' widths.
TEST_F(PerformancePage, LockedSaysWhyAtTheTopAndTheTracksLineUp)
{
    add_a380();
    add_i915();
    const std::string locked = "Die Steuerung ist für diese GPU gesperrt: Orvik ändert Takt und Profil nur auf "
                               "einer Intel Arc A380 mit dem Treiber xe, der einen Karte, auf der das erprobt ist.";
    const struct {
        const char *pci;
        bool locked;
    } cases[] = {{I915_PCI, true}, {XE_PCI, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pci);
        open();
        orvik_performance_page_set_gpu(gui::win()->performance_page, "GPU", c.pci);
        gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), "performance");
        // Captions of different widths, as English has them ("Minimum
        // frequency", "Maximum frequency"; German's fit one width).
        gtk_label_set_text(GTK_LABEL(gtk_widget_get_first_child(gtk_widget_get_parent(page()->maximum_scale))),
                           "Maximaltakt, den die GPU hält");
        ASSERT_TRUE(gui::settle());
        EXPECT_EQ(text(page()->locked_label), locked);
        EXPECT_EQ(gtk_widget_get_visible(page()->locked_label), c.locked);
        GtkWidget *root = gui::win()->performance_page;
        graphene_rect_t sentence, first_card, minimum_track, maximum_track;
        if (c.locked) {
            ASSERT_TRUE(gtk_widget_compute_bounds(page()->locked_label, root, &sentence));
            ASSERT_TRUE(gtk_widget_compute_bounds(gtk_widget_get_parent(page()->gpu_label), root, &first_card));
            EXPECT_LT(sentence.origin.y + sentence.size.height, first_card.origin.y);
        }
        ASSERT_TRUE(gtk_widget_compute_bounds(page()->minimum_scale, root, &minimum_track));
        ASSERT_TRUE(gtk_widget_compute_bounds(page()->maximum_scale, root, &maximum_track));
        EXPECT_GT(minimum_track.size.width, 0.0f);
        EXPECT_EQ(minimum_track.origin.x, maximum_track.origin.x);
        EXPECT_EQ(minimum_track.size.width, maximum_track.size.width);
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
    }
}

TEST_F(PerformancePage, AdjustmentsFollowTheHardwareRange)
{
    add_a380();
    tree.write(freq("rpn_freq"), "450\n", 0444);
    tree.write(freq("rp0_freq"), "2000\n", 0444);
    write_clocks("500", "1800");
    open();
    GtkAdjustment *adjustment = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(page()->maximum_spin));
    EXPECT_EQ(gtk_adjustment_get_lower(adjustment), 450.0);
    EXPECT_EQ(gtk_adjustment_get_upper(adjustment), 2000.0);
    EXPECT_EQ(minimum(), 500);
    EXPECT_EQ(maximum(), 1800);
    EXPECT_EQ(text(page()->range_label), "Hardware-Frequenzbereich: 450 – 2000 MHz");
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
}

TEST_F(PerformancePage, I915GpuIsDisplayOnly)
{
    add_i915();
    open();
    EXPECT_EQ(text(page()->driver_label), "Treiber: i915");
    EXPECT_EQ(status(), "Nur Anzeige – Steuerung für diese GPU nicht freigegeben.");
    EXPECT_TRUE(rows_visible());
    EXPECT_EQ(text(page()->range_label), "Hardware-Frequenzbereich: 300 – 1450 MHz");
    EXPECT_EQ(maximum(), 1450);
    for (GtkWidget *w : {page()->minimum_spin, page()->maximum_spin, page()->minimum_scale, page()->maximum_scale,
                         page()->base_button, page()->power_saving_button, page()->apply_button})
        EXPECT_FALSE(sensitive(w));
    // Nothing changed: nothing to reset.
    EXPECT_FALSE(sensitive(page()->reset_button));
    EXPECT_FALSE(active(page()->base_button));
    EXPECT_FALSE(active(page()->power_saving_button));
    EXPECT_EQ(text(page()->profile_label), "Energieprofil nicht verfügbar.");
    EXPECT_EQ(text(page()->power_limit_label), "65,0 W");

    // An edit reaching the page anyway does not make anything pending.
    set_minimum(600);
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_EQ(status(), "Keine ausstehenden Änderungen.");
}

TEST_F(PerformancePage, ReadOnlyAttributesOnAnApprovedGpuAreDisplayOnly)
{
    add_a380();
    tree.chmod(freq("min_freq"), 0444);
    tree.chmod(freq("power_profile"), 0444);
    open();
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
    EXPECT_TRUE(rows_visible());
    EXPECT_FALSE(sensitive(page()->minimum_spin));
    EXPECT_FALSE(sensitive(page()->base_button));
    EXPECT_TRUE(active(page()->base_button));
}

TEST_F(PerformancePage, CurrentMinimumBelowTheHardwareMinimumHidesTheRows)
{
    add_a380();
    write_clocks("200", "2450");
    open();
    EXPECT_FALSE(rows_visible());
    EXPECT_EQ(text(page()->range_label), "Frequenzsteuerung nicht verfügbar.");
    EXPECT_FALSE(page()->frequency_enabled);
    EXPECT_FALSE(sensitive(page()->minimum_spin));
    // The profile stays editable.
    EXPECT_TRUE(sensitive(page()->power_saving_button));
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
}

TEST_F(PerformancePage, PowerLimitFollowsTheLocaleDecimalSeparator)
{
    add_a380();
    open();
    EXPECT_EQ(text(page()->power_limit_label), "120,0 W");
    const std::string previous = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not generated (scripts/deps test generates it)";
    click(page()->reset_button);
    const std::string shown = text(page()->power_limit_label);
    setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(shown, "120,0 W");
}

TEST_F(PerformancePage, OneKindOfChangeAtATime)
{
    add_a380();
    open();
    EXPECT_FALSE(sensitive(page()->reset_button));
    set_minimum(600);
    EXPECT_TRUE(sensitive(page()->apply_button));
    // An edit to take back: Reset offers it.
    EXPECT_TRUE(sensitive(page()->reset_button));
    EXPECT_EQ(status(), "Änderungen noch nicht übernommen.");

    choose(page()->power_saving_button);
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_EQ(status(), "Bitte Frequenz und Profil getrennt übernehmen.");
    // A click that reaches the handler anyway sends nothing.
    stand_ins.pkexec_body(OK_REPORT);
    click(page()->apply_button);
    gui::iterate();
    EXPECT_FALSE(orvik_client_is_busy());
    EXPECT_EQ(stand_ins.args(), "");
    EXPECT_EQ(status(), "Bitte Frequenz und Profil getrennt übernehmen.");

    choose(page()->base_button);
    EXPECT_TRUE(sensitive(page()->apply_button));
    EXPECT_EQ(status(), "Änderungen noch nicht übernommen.");

    set_minimum(300);
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_EQ(status(), "Keine ausstehenden Änderungen.");

    choose(page()->power_saving_button);
    EXPECT_TRUE(sensitive(page()->apply_button));
    click(page()->reset_button);
    EXPECT_TRUE(active(page()->base_button));
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
}

TEST_F(PerformancePage, MinimumAndMaximumPullEachOther)
{
    add_a380();
    open();
    set_maximum(1000);
    EXPECT_EQ(minimum(), 300);
    set_minimum(1500);
    EXPECT_EQ(maximum(), 1500);
    set_maximum(800);
    EXPECT_EQ(minimum(), 800);
    EXPECT_EQ(maximum(), 800);
    EXPECT_EQ(status(), "Änderungen noch nicht übernommen.");
}

TEST_F(PerformancePage, HardwareChangedBeforeApplyIsNotSent)
{
    add_a380();
    open();
    stand_ins.pkexec_body(OK_REPORT);
    set_minimum(600);
    write_clocks("300", "2000");
    click(page()->apply_button);
    gui::iterate();
    EXPECT_EQ(status(), "Hardwarewerte haben sich geändert. Bitte erneut einstellen.");
    EXPECT_FALSE(orvik_client_is_busy());
    EXPECT_EQ(stand_ins.args(), "");
    EXPECT_EQ(minimum(), 300);
    EXPECT_EQ(maximum(), 2000);
    EXPECT_FALSE(sensitive(page()->apply_button));

    tree.write(freq("power_profile"), "base [power_saving]\n");
    choose(page()->power_saving_button);
    tree.write(freq("power_profile"), "[base] power_saving\n");
    click(page()->reset_button);
    choose(page()->power_saving_button);
    tree.write(freq("power_profile"), "base [power_saving]\n");
    click(page()->apply_button);
    EXPECT_EQ(status(), "Hardwarewerte haben sich geändert. Bitte erneut einstellen.");
    EXPECT_TRUE(active(page()->power_saving_button));
    EXPECT_EQ(stand_ins.args(), "");
}

TEST_F(PerformancePage, LimitsTurnedReadOnlyBeforeApplyAreInvalid)
{
    add_a380();
    open();
    stand_ins.pkexec_body(OK_REPORT);
    set_minimum(600);
    tree.chmod(freq("max_freq"), 0444);
    click(page()->apply_button);
    EXPECT_EQ(status(), "Ungültige Frequenzgrenzen.");
    EXPECT_EQ(stand_ins.args(), "");
    EXPECT_FALSE(sensitive(page()->minimum_spin));
}

TEST_F(PerformancePage, ProfileNoLongerWritableBeforeApplyRefreshes)
{
    add_a380();
    open();
    stand_ins.pkexec_body(OK_REPORT);
    choose(page()->power_saving_button);
    tree.chmod(freq("power_profile"), 0444);
    click(page()->apply_button);
    EXPECT_EQ(status(), "Hardwarewerte eingelesen.");
    EXPECT_TRUE(active(page()->base_button));
    EXPECT_FALSE(sensitive(page()->power_saving_button));
    EXPECT_EQ(stand_ins.args(), "");
}

TEST_F(PerformancePage, RequestLocksThePageUntilItsCompletion)
{
    add_a380();
    open();
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\n" + applying_service());
    set_minimum(600);
    set_maximum(1800);
    click(page()->apply_button);
    ASSERT_TRUE(gui::wait_until([&] { return !stand_ins.args().empty(); }));
    EXPECT_EQ(stand_ins.args(), "--disable-internal-agent\n" + stand_ins.service() +
                                    "\n--set-frequency\n0000:03:00.0\n600\n1800\n");
    EXPECT_TRUE(orvik_performance_page_is_busy(gui::win()->performance_page));
    EXPECT_TRUE(orvik_client_is_busy());
    EXPECT_EQ(status(), "Steuerungsauftrag läuft ...");
    for (GtkWidget *w : {page()->minimum_spin, page()->maximum_spin, page()->minimum_scale, page()->maximum_scale,
                         page()->base_button, page()->power_saving_button, page()->reset_button,
                         page()->apply_button})
        EXPECT_FALSE(sensitive(w));
    // A second press while busy sends nothing.
    click(page()->apply_button);

    stand_ins.release();
    ASSERT_TRUE(wait_for_idle_client());
    EXPECT_FALSE(orvik_performance_page_is_busy(gui::win()->performance_page));
    EXPECT_EQ(status(), "Einstellungen übernommen und kontrolliert.");
    EXPECT_EQ(minimum(), 600);
    EXPECT_EQ(maximum(), 1800);
    EXPECT_TRUE(sensitive(page()->minimum_spin));
    EXPECT_FALSE(sensitive(page()->reset_button));
    EXPECT_FALSE(sensitive(page()->apply_button));
    EXPECT_EQ(warnings(), "");
}

TEST_F(PerformancePage, ProfileRequestIsReadBack)
{
    add_a380();
    open();
    stand_ins.pkexec_body(applying_service());
    choose(page()->power_saving_button);
    apply_and_wait();
    EXPECT_EQ(stand_ins.args(),
              "--disable-internal-agent\n" + stand_ins.service() + "\n--set-profile\n0000:03:00.0\npower_saving\n");
    EXPECT_EQ(status(), "Einstellungen übernommen und kontrolliert.");
    EXPECT_TRUE(active(page()->power_saving_button));
    EXPECT_STREQ(page()->info.current_profile, "power_saving");
}

TEST_F(PerformancePage, EveryClientStatusHasItsLine)
{
    add_a380();
    const std::string vendor = tree.path(xe_dev + "/vendor");
    const std::string device = tree.path(xe_dev + "/device");
    const std::string failed = "Steuerungsauftrag fehlgeschlagen. Hardwarewerte prüfen.";
    const struct {
        std::string body;
        std::string line;
    } cases[] = {
        {applying_service(), "Einstellungen übernommen und kontrolliert."},
        {OK_REPORT, "WARNUNG: Hardware-Rücklesung weicht ab."},  // nothing was written
        {"echo 0x56a6 > '" + device + "'\n" + applying_service(), "WARNUNG: Hardware-Rücklesung weicht ab."},
        {"echo 0x1234 > '" + vendor + "'\n" + OK_REPORT, "WARNUNG: Hardware-Rücklesung nicht verfügbar."},
        {"exit 126", "Administrator-Abfrage abgebrochen."},
        {"exit 127", "Keine Administrator-Berechtigung."},
        {"echo ERROR WRITE_DISABLED >&2; exit 5", "Hardware-Schreibzugriff noch gesperrt."},
        {"exit 4", "Grafikkarte nicht verfügbar oder nicht freigegeben."},
        {"printf 'PROTOCOL 1\\nTRANSACTION ROLLED_BACK\\n'; exit 6",
         "Änderung fehlgeschlagen – Rücksetzung bestätigt."},
        {"printf 'PROTOCOL 1\\nTRANSACTION ROLLBACK_FAILED\\n'; exit 6",
         "FEHLER: Rücksetzung fehlgeschlagen. Hardware prüfen!"},
        {"exit 6", failed},                                          // TRANSACTION_FAILED
        {"echo ERROR INVALID_PCI >&2; exit 2", failed},              // INVALID
        {"echo ERROR PRIVILEGE_REQUIRED >&2; exit 3", failed},       // PRIVILEGE_REQUIRED
        {"echo ERROR WRITE_DISABLED; exit 5", failed},               // PROTOCOL_ERROR
        {"exit 1", failed},                                          // PROCESS_ERROR
        {"kill -KILL $$", failed},                                   // PROCESS_ERROR by a signal
    };
    open();
    for (const auto &c : cases) {
        write_clocks("300", "2450");
        tree.write(xe_dev + "/vendor", "0x8086\n", 0444);
        tree.write(xe_dev + "/device", "0x56a5\n", 0444);
        click(page()->reset_button);
        stand_ins.pkexec_body(c.body);
        set_minimum(600);
        apply_and_wait();
        EXPECT_EQ(status(), c.line) << c.body;
    }
    EXPECT_EQ(warnings(), "");
}

TEST_F(PerformancePage, MissingServiceSpawnFailureAndBusyClient)
{
    add_a380();
    open();
    stand_ins.pkexec_body("exit 0");
    unlink(stand_ins.service().c_str());
    set_minimum(600);
    apply_and_wait();
    EXPECT_EQ(status(), "Steuerungsdienst noch nicht installiert.");
    EXPECT_EQ(minimum(), 300);

    // A pkexec that cannot be started: the error object is logged.
    stand_ins.pkexec_script("#!/nonexistent/interpreter\n");
    orvik_client_set_programs_for_testing(stand_ins.pkexec().c_str(), stand_ins.pkexec().c_str());
    set_minimum(600);
    apply_and_wait();
    EXPECT_EQ(status(), "Steuerungsauftrag fehlgeschlagen. Hardwarewerte prüfen.");
    EXPECT_EQ(warnings().rfind("Control client: ", 0), 0u) << warnings();

    // Another request holds the service.
    stand_ins.write_service();
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\nexit 126");
    bool other_done = false;
    orvik_client_set_profile_async(
        XE_PCI, "base", [](GObject *, GAsyncResult *, gpointer done) { *static_cast<bool *>(done) = true; },
        &other_done);
    set_minimum(600);
    click(page()->apply_button);
    ASSERT_TRUE(gui::wait_until([&] { return !orvik_performance_page_is_busy(gui::win()->performance_page); }));
    EXPECT_EQ(status(), "Ein Steuerungsauftrag läuft bereits.");
    EXPECT_TRUE(orvik_client_is_busy());
    stand_ins.release();
    ASSERT_TRUE(wait_for_idle_client());
    EXPECT_TRUE(other_done);
}

TEST_F(PerformancePage, GpuChangedDuringARequestIsReported)
{
    add_i915();
    add_a380();
    open();
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 1);
    ASSERT_EQ(text(page()->pci_label), "PCI: 0000:03:00.0");
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\n" + applying_service());
    set_minimum(600);
    click(page()->apply_button);
    ASSERT_TRUE(orvik_performance_page_is_busy(gui::win()->performance_page));

    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), 0);
    EXPECT_EQ(text(page()->pci_label), "PCI: 0000:00:02.0");
    EXPECT_EQ(text(page()->driver_label), "Treiber: i915");
    EXPECT_TRUE(orvik_performance_page_is_busy(gui::win()->performance_page));
    EXPECT_FALSE(sensitive(page()->reset_button));
    EXPECT_FALSE(sensitive(page()->apply_button));

    stand_ins.release();
    ASSERT_TRUE(wait_for_idle_client());
    EXPECT_EQ(status(), "WARNUNG: Grafikkartenauswahl geändert.");
    EXPECT_FALSE(sensitive(page()->reset_button));
}

// The completion finds no page and touches no widget (the sanitizer build
// would report a use after free).
TEST_F(PerformancePage, PageDestroyedDuringARequest)
{
    add_a380();
    tree.activate();
    GtkWidget *standalone = orvik_performance_page_new();
    g_object_ref_sink(standalone);
    orvik_performance_page_set_gpu(standalone, "Intel Arc A380", XE_PCI);
    auto *record = static_cast<orvik_performance_page *>(
        g_object_get_data(G_OBJECT(standalone), ORVIK_PERFORMANCE_PAGE_KEY));
    ASSERT_NE(record, nullptr);
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\n" + applying_service());
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(record->minimum_spin), 600);
    click(record->apply_button);
    ASSERT_TRUE(orvik_performance_page_is_busy(standalone));

    g_object_add_weak_pointer(G_OBJECT(standalone), reinterpret_cast<gpointer *>(&standalone));
    g_object_unref(standalone);
    ASSERT_EQ(standalone, nullptr);

    stand_ins.release();
    ASSERT_TRUE(wait_for_idle_client());
    EXPECT_EQ(warnings(), "");
}

// The window keeps itself open while a request runs, and closes afterwards.
TEST_F(PerformancePage, CloseIsRefusedWhileARequestRuns)
{
    add_a380();
    open();
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\nexit 126");
    set_minimum(600);
    click(page()->apply_button);
    ASSERT_TRUE(orvik_client_is_busy());
    gui::printed().clear();

    GtkWidget *window = gui::main_window();
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
    gtk_window_close(GTK_WINDOW(gui::main_window()));
    gui::iterate();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(gui::main_window()));
    EXPECT_EQ(gui::win()->closing, 0);
    EXPECT_EQ(gui::printed(), "Close blocked: control request active\n");
    bool alert = false;
    GListModel *windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        GtkWidget *top = GTK_WIDGET(g_list_model_get_item(windows, i));
        if (top != gui::main_window() && gui::find_label(top, "Steuerungsauftrag läuft"))
            alert = true;
        g_object_unref(top);
    }
    EXPECT_TRUE(alert);

    stand_ins.release();
    ASSERT_TRUE(wait_for_idle_client());
    EXPECT_EQ(status(), "Administrator-Abfrage abgebrochen.");
    EXPECT_FALSE(orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr));
    EXPECT_EQ(gui::win()->closing, 1);
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
}

// The release as it behaves: the real service, run as root by a pkexec
// stand-in that only drops its own option, refuses to write.
TEST_F(PerformancePage, RealServiceAnswersWriteDisabled)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the service runs only as root";
    add_a380();
    open();
    stand_ins.pkexec_script("#!/bin/sh\n[ \"$1\" = --disable-internal-agent ] || exit 127\nshift\nexec \"$@\"\n");
    orvik_client_set_programs_for_testing(stand_ins.pkexec().c_str(), CONTROL_SERVICE);
    set_minimum(600);
    apply_and_wait();
    EXPECT_EQ(status(), "Hardware-Schreibzugriff noch gesperrt.");
    EXPECT_EQ(minimum(), 300);
    EXPECT_EQ(maximum(), 2450);

    choose(page()->power_saving_button);
    apply_and_wait();
    EXPECT_EQ(status(), "Hardware-Schreibzugriff noch gesperrt.");
    EXPECT_TRUE(active(page()->base_button));
    EXPECT_EQ(warnings(), "");
}

}  // namespace
