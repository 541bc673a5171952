// The GUI half of the system test: the application library of orvik drives
// its real main window as the installed program would, with no path
// replaced: GPUs come from the simulated machine that system_test.sh mounts
// over /sys and /dev/dri, requests go through /usr/bin/pkexec to the
// installed orvik-control-service, and the helper client starts the
// installed orvik-monitor-helper after its trust checks. Runs as nobody
// under the test's X server; never installed.
//   ORVIK_SYSTEM_SHOTS  directory for the screenshots
#include "gui.h"
#include "orvik_helper_client.h"
#include "orvik_performance_page.h"
#include "png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using gui::text;

const char *const XE_PCI = "0000:03:00.0";
const char *const I915_PCI = "0000:00:02.0";

std::string &printed()
{
    static std::string lines;
    return lines;
}

void capture(const char *line)
{
    printed() += line;
    fputs(line, stdout);
    fflush(stdout);
}

std::string &warnings()
{
    static std::string lines;
    return lines;
}

void collect_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))
        warnings() += std::string(domain ? domain : "") + ": " + message + "\n";
    g_log_default_handler(domain, level, message, data);
}

// Lets the window draw the current page, then keeps it as an artefact.
void screenshot(const char *name)
{
    const char *dir = g_getenv("ORVIK_SYSTEM_SHOTS");
    if (!dir)
        return;
    gui::settle();
    const std::string path = std::string(dir) + "/" + name + ".png";
    EXPECT_TRUE(save_png(gui::main_window(), path.c_str())) << "cannot save " << path;
}

void show_page(const char *name)
{
    gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), name);
    gui::iterate();
}

guint position_of(const char *pci)
{
    for (guint i = 0; i < gui::win()->gpu_list.count; ++i)
        if (g_strcmp0(gui::win()->gpu_list.gpus[i].pci_address, pci) == 0)
            return i;
    return ORVIK_NO_GPU;
}

void select_gpu(const char *pci)
{
    const guint position = position_of(pci);
    ASSERT_NE(position, ORVIK_NO_GPU) << pci << " was not detected";
    gtk_drop_down_set_selected(GTK_DROP_DOWN(gui::win()->gpu_selector), position);
    gui::iterate();
}

// The one window of the run, opened by the first test that needs it.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_set_print_handler(capture);
        g_log_set_default_handler(collect_log, nullptr);
        application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(orvik_app_activate), nullptr);
        GError *error = nullptr;
        if (!g_application_register(G_APPLICATION(application), nullptr, &error))
            g_error("cannot register the application: %s", error->message);
        g_application_activate(G_APPLICATION(application));
        gui::wait_until([] { return gui::main_window() && gtk_widget_get_mapped(gui::main_window()); });
        // Tall enough that the screenshots show each page's status line.
        if (gui::main_window())
            gtk_window_set_default_size(GTK_WINDOW(gui::main_window()), 1100, 1000);
    }

    static void TearDownTestSuite()
    {
        if (gui::main_window() && !orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr))
            gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        // A window that waits for its helper goes once the helper has ended.
        gui::wait_until([] { return gui::main_window() == nullptr; }, 10.0);
        gui::iterate();
        g_object_unref(application);
    }

    void SetUp() override { ASSERT_NE(gui::main_window(), nullptr) << "the main window did not open"; }

    orvik_performance_page *page() const
    {
        return static_cast<orvik_performance_page *>(
            g_object_get_data(G_OBJECT(gui::win()->performance_page), ORVIK_PERFORMANCE_PAGE_KEY));
    }

    // Presses apply and waits for the request through pkexec to end.
    void apply_and_wait()
    {
        ASSERT_TRUE(gtk_widget_get_sensitive(page()->apply_button)) << text(page()->status_label);
        g_signal_emit_by_name(page()->apply_button, "clicked");
        ASSERT_TRUE(gui::wait_until([this] { return !orvik_performance_page_is_busy(gui::win()->performance_page); }, 60.0))
            << "the request through pkexec did not end within 60 s";
    }

    static GtkApplication *application;
};

GtkApplication *Installed::application;

TEST_F(Installed, DetectsTheSimulatedGpus)
{
    EXPECT_NE(printed().find("Orvik gestartet\n"), std::string::npos) << printed();
    EXPECT_NE(printed().find("Erkannte GPUs: 2\n"), std::string::npos) << printed();
    ASSERT_EQ(gui::win()->gpu_list.count, 2u);
    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 2u);
    std::vector<std::string> items = {gui::selector_item(gui::win()->gpu_selector, 0), gui::selector_item(gui::win()->gpu_selector, 1)};
    EXPECT_NE(std::find(items.begin(), items.end(), "Intel Arc A380 | xe | 0000:03:00.0"), items.end())
        << items[0] << " / " << items[1];

    select_gpu(XE_PCI);
    show_page("overview");
    EXPECT_EQ(text(gui::overview()->gpu_title), "Intel Arc A380");
    EXPECT_EQ(text(gui::overview()->driver_label), "xe");
    EXPECT_EQ(text(gui::overview()->pci_label), XE_PCI);
    EXPECT_EQ(text(gui::overview()->render_label), "/dev/dri/renderD129");
    EXPECT_EQ(text(gui::hardware()->device_id_label), "8086:56a5");
    // The window opened on the A380 at work and may still say why.
    EXPECT_EQ(text(gui::win()->status_label).rfind("2 GPUs erkannt | Treiber: xe", 0), 0u)
        << text(gui::win()->status_label);
    screenshot("overview-a380");

    select_gpu(I915_PCI);
    EXPECT_EQ(text(gui::overview()->driver_label), "i915");
    EXPECT_EQ(text(gui::overview()->pci_label), I915_PCI);
    EXPECT_EQ(text(gui::hardware()->device_id_label), "8086:4680");
    screenshot("overview-i915");
}

// pkexec asks polkit, which grants org.orvik.control to nobody through the
// test's rules file; the installed service then refuses to write.
TEST_F(Installed, PerformanceRequestsEndAtTheServiceThatRefusesWrites)
{
    select_gpu(XE_PCI);
    show_page("performance");
    ASSERT_EQ(text(page()->status_label), "Hardwarewerte eingelesen.");
    const int minimum = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(page()->minimum_spin));

    gtk_spin_button_set_value(GTK_SPIN_BUTTON(page()->minimum_spin), minimum + 300);
    apply_and_wait();
    EXPECT_EQ(text(page()->status_label), "Hardware-Schreibzugriff noch gesperrt.")
        << "pkexec or the installed orvik-control-service did not answer as installed";
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(page()->minimum_spin)), minimum);
    screenshot("performance-write-disabled");

    gtk_check_button_set_active(GTK_CHECK_BUTTON(page()->power_saving_button), TRUE);
    apply_and_wait();
    EXPECT_EQ(text(page()->status_label), "Hardware-Schreibzugriff noch gesperrt.");
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(page()->base_button)));
}

struct HelperRun {
    std::vector<orvik_sample> samples;
    bool finished = false;
    bool success = false;
    orvik_helper_failure failure = orvik_helper_failure::ended;
    std::string message;
};

void helper_sample(const orvik_sample *sample, gpointer data)
{
    static_cast<HelperRun *>(data)->samples.push_back(*sample);
}

void helper_finished(gboolean success, orvik_helper_failure failure, const char *message, gpointer data)
{
    auto *run = static_cast<HelperRun *>(data);
    run->finished = true;
    run->success = success;
    run->failure = failure;
    run->message = message;
}

const orvik_engine *engine(const orvik_sample &sample, const char *name)
{
    for (size_t i = 0; i < sample.engine_count && i < ORVIK_MAX_ENGINES; ++i)
        if (g_strcmp0(sample.engines[i].name, name) == 0)
            return &sample.engines[i];
    return nullptr;
}

// The production start: trust checks on the libexec directory and the helper,
// then the installed helper, whose file capability lets it open system-wide
// counters of the software PMU that the simulated i915 PMU names.
TEST_F(Installed, HelperClientRunsTheInstalledHelper)
{
    GError *error = nullptr;
    ASSERT_TRUE(orvik_helper_production_available(&error)) << (error ? error->message : "");

    HelperRun run;
    orvik_helper_client *client = orvik_helper_client_start_production(
        "/usr/bin/pkcheck", I915_PCI, ORVIK_DRIVER_I915, 3, helper_sample, helper_finished, &run, &error);
    ASSERT_NE(client, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(gui::wait_until([&] { return run.finished; }, 15.0)) << "the helper did not finish";
    EXPECT_TRUE(run.success) << run.message;
    EXPECT_EQ(run.message, "Monitoring completed");
    EXPECT_EQ(run.failure, orvik_helper_failure::none);
    ASSERT_EQ(run.samples.size(), 3u);
    for (size_t i = 1; i < run.samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        const orvik_sample &sample = run.samples[i];
        EXPECT_EQ(sample.engine_count, 3u);
        for (const char *name : {"bcs0-busy", "vcs0-busy"}) {
            const orvik_engine *found = engine(sample, name);
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(found->busy.state, ORVIK_STATE_VALID)
                << name << ": state " << found->busy.state
                << (found->busy.state == ORVIK_STATE_PERMISSION_DENIED ? " (the helper lacks cap_perfmon)" : "");
        }
        // The CPU clock runs as fast as the time the counter runs: the share
        // is 100 % or, when the two clocks disagree by nanoseconds, above 100,
        // which the reader reports as an error.
        const orvik_engine *render = engine(sample, "rcs0-busy");
        ASSERT_NE(render, nullptr);
        if (render->busy.state == ORVIK_STATE_VALID)
            EXPECT_GT(render->busy.value, 99.0);
        else
            EXPECT_EQ(render->busy.state, ORVIK_STATE_ERROR);
    }
}

std::string button_label()
{
    const char *label = gtk_button_get_label(GTK_BUTTON(gui::monitoring()->monitoring_button));
    return label ? label : "";
}

// The value of the engine row of kernel event `name` (its name's tooltip),
// or "" when there is none.
std::string engine_value(const char *name)
{
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        GtkWidget *label = gui::monitoring()->engine_names[i];
        if (label && gui::monitoring()->engine_values[i] && gui::monitoring()->engine_rows[i] &&
            gtk_widget_get_visible(gui::monitoring()->engine_rows[i]) &&
            g_strcmp0(gtk_widget_get_tooltip_text(label), name) == 0)
            return text(gui::monitoring()->engine_values[i]);
    }
    return "";
}

// The button starts the installed helper, waiting at its pipe, and
// /usr/bin/pkcheck is asked once, about the helper's own process, for
// org.orvik.monitor (granted to nobody by the test's rule); the button
// follows that answer, and the helper's engine rows show real counters.
// Switching off stops it without polkit.
TEST_F(Installed, MonitoringButtonGoesThroughPkcheckToTheHelper)
{
    ASSERT_NE(gui::monitoring()->monitoring_button, nullptr) << "the monitoring page has no hardware-monitoring button";
    select_gpu(I915_PCI);
    show_page("monitoring");
    EXPECT_EQ(button_label(), "Hardwaremessung aktivieren");
    printed().clear();

    // One question: the button runs no pkcheck of its own; the helper's
    // authorised start asks polkit about the helper's process while it
    // waits, and the button follows that answer.
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_NE(printed().find("Helper started: PCI=0000:00:02.0 Driver=i915\n"), std::string::npos) << printed();
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_NE(gui::session()->helper->authorization, nullptr) << "the helper was not started authorised";
    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }, 30.0)) << "pkcheck did not end within 30 s";
    ASSERT_EQ(gui::auth()->authorized, 1) << "pkcheck refused org.orvik.monitor: " << printed();
    EXPECT_EQ(button_label(), "Hardwaremessung deaktivieren");
    EXPECT_EQ(orvik_monitor_auth_pending_checks(), 0u);

    // The first frame has no earlier counter reading; the later ones do.
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->helper_samples >= 3; }, 10.0))
        << "no helper samples; status: " << text(gui::monitoring()->helper_status_label) << "\n" << printed();
    gui::settle();
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm aktiv");
    for (const char *name : {"bcs0-busy", "vcs0-busy"}) {
        const std::string value = engine_value(name);
        EXPECT_TRUE(g_str_has_suffix(value.c_str(), " %")) << name << " shows '" << value << "'";
    }
    screenshot("monitoring-i915-helper");

    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_EQ(button_label(), "Hardwaremessung aktivieren");
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->helper == nullptr; }, 10.0)) << "the helper did not stop";
    EXPECT_NE(printed().find("Helper finished: SUCCESS (Monitoring stopped)\n"), std::string::npos) << printed();
    show_page("overview");
}

TEST_F(Installed, NoWarnings)
{
    EXPECT_EQ(warnings(), "");
}

}  // namespace
