// Helper faults as the window sees them: scripted helpers that are killed
// mid-frame, fall silent, flood garbage, vanish without DONE or ignore
// SIGTERM. The window keeps running, says what happened, shows no stale
// engine value, and switching hardware monitoring on again starts a helper
// that delivers.
#include "monitor_test.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef FAKE_HELPER
#error "FAKE_HELPER: the scripted helper"
#endif

namespace {

using gui::text;

enum class Fault {
    none,        // the scripted helper fails on its own
    fault_file,  // the test creates <helper>.fault once engine values are shown
    switch_off,  // the test switches hardware monitoring off
};

struct FaultCase {
    const char *name;      // test name and scripted helper scenario
    Fault fault;
    const char *waiting;   // status shown before the end, or null
    const char *ended;     // status once the helper has ended
    const char *finished;  // "Helper finished: ERROR (...)" text, or null for any
    const char *banner;    // the banner's sentences, or null for none
};

class HelperFaults : public MonitorWindow, public ::testing::WithParamInterface<FaultCase> {
protected:
    // One integrated GPU on i915, the driver the scripted frames name.
    const char *gpus() const override { return "i915"; }
};

int visible_engine_rows()
{
    int visible = 0;
    for (GtkWidget *row : gui::monitoring()->engine_rows)
        visible += row && gtk_widget_get_visible(row) ? 1 : 0;
    return visible;
}

// The scripted frames carry rcs0 at 12.5 %.
bool helper_value_shown()
{
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i)
        if (gui::monitoring()->engine_rows[i] && gtk_widget_get_visible(gui::monitoring()->engine_rows[i]) &&
            text(gui::monitoring()->engine_values[i]) == "12,5 %")
            return true;
    return false;
}

size_t occurrences(const std::string &text, const char *part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool process_gone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_P(HelperFaults, WindowGoesOnDirectlyAndMonitoringStartsAgain)
{
    const FaultCase &c = GetParam();
    std::string why;
    if (!monitor_paths::prepare_scripted_helper(FAKE_HELPER, c.name, &why))
        GTEST_SKIP() << why;
    const std::string fault_file = std::string(monitor_paths::helper_root()) + "/libexec/" + c.name + ".fault";
    unlink(fault_file.c_str());

    open();
    show_page("monitoring");
    const std::string direct_total = text(gui::monitoring()->vram_total_label);
    const size_t starts = occurrences(gui::printed(), "Helper started: ");
    click_and_wait();
    // The click went through polkit and started a helper. One that fails at
    // once may already have ended, and been reaped, when the wait returns.
    ASSERT_TRUE(gui::wait_until([&] { return occurrences(gui::printed(), "Helper started: ") > starts; }, 5));
    const pid_t pid = helper_pid();
    if (pid <= 0) {
        ASSERT_EQ(c.fault, Fault::none) << "only a helper that fails on its own ends so soon";
    } else {
        ASSERT_EQ(gui::auth()->authorized, 1);
    }

    if (c.fault != Fault::none) {
        ASSERT_TRUE(gui::wait_until(helper_value_shown, 6)) << joined_statuses();
        EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm aktiv");
        if (c.fault == Fault::fault_file) {
            ASSERT_TRUE(g_file_set_contents(fault_file.c_str(), "", 0, nullptr));
        } else {
            g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
            EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm wird beendet");
        }
    }
    if (c.waiting) {
        EXPECT_TRUE(wait_for_status(c.waiting, 6)) << joined_statuses();
    }
    ASSERT_TRUE(wait_for_status(c.ended, 8)) << joined_statuses();

    // The window runs on without the helper: it was reaped, graphics memory
    // is read directly again and no engine value of the helper stays.
    EXPECT_EQ(gui::session()->helper, nullptr);
    if (pid > 0) {
        EXPECT_TRUE(process_gone(pid));
    }
    EXPECT_TRUE(gtk_widget_get_mapped(gui::main_window()));
    orvik_monitor_session_tick(gui::session());
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), direct_total);
    EXPECT_EQ(visible_engine_rows(), 0);
    EXPECT_FALSE(helper_value_shown());
    const std::string finished =
        std::string("Helper finished: ERROR (") + (c.finished ? std::string(c.finished) + ")\n" : "");
    EXPECT_NE(gui::printed().find(finished), std::string::npos) << gui::printed();
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), c.ended);

    // A helper that failed on its own: a banner says in the window's
    // language whether monitoring could not start or stopped, why, and what
    // to do; the reason the client reported (the helper's own words where
    // it gave some) is the banner's details. The button offers to switch
    // hardware monitoring on again. One that was switched off ended as
    // asked: no banner.
    GtkWidget *banner = gui::monitoring()->banner;
    const char *label = gtk_button_get_label(GTK_BUTTON(gui::monitoring()->monitoring_button));
    if (!c.banner) {
        EXPECT_FALSE(gtk_widget_get_visible(banner));
    } else {
        EXPECT_TRUE(gtk_widget_get_visible(banner));
        const size_t at = gui::printed().find("Helper finished: ERROR (");
        ASSERT_NE(at, std::string::npos);
        const size_t start = at + strlen("Helper finished: ERROR (");
        const std::string reason = gui::printed().substr(start, gui::printed().find(")\n", start) - start);
        EXPECT_EQ(text(gui::monitoring()->banner_label), c.banner);
        EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner_details));
        EXPECT_EQ(text(gui::monitoring()->banner_details_label), reason);
        EXPECT_EQ(gui::auth()->authorized, 0);
    }
    EXPECT_STREQ(label, "Hardwaremessung aktivieren");

    // Switching on again (off first where it is still on) starts a helper
    // that delivers: here the simulated-GPU helper.
    std::string ready;
    ASSERT_TRUE(monitor_paths::prepare_helper(&ready, gpus())) << ready;
    if (gui::auth()->authorized)
        click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 0);
    click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 1);
    // A new attempt: the old failure no longer stands.
    EXPECT_FALSE(gtk_widget_get_visible(banner));
    EXPECT_GT(helper_pid(), 0);
    EXPECT_NE(helper_pid(), pid);
    EXPECT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6)) << joined_statuses();
    EXPECT_TRUE(gui::wait_until([] { return visible_engine_rows() > 0 && text(gui::monitoring()->engine_values[0]).back() == '%'; }, 6))
        << text(gui::monitoring()->engine_values[0]);
    unlink(fault_file.c_str());
}

#define AGAIN "Schalten Sie die Hardwaremessung erneut ein; wenn das wieder geschieht, melden Sie es mit den Details unten."
constexpr const char *STOPPED_ERROR =
    "Hardwaremessung beendet. Das Hilfsprogramm wurde mit einem Fehler beendet. " AGAIN;
constexpr const char *STOPPED_TIMEOUT =
    "Hardwaremessung beendet. Das Hilfsprogramm hat aufgehört, Messwerte zu senden. " AGAIN;
constexpr const char *NOT_STARTED_TIMEOUT =
    "Hardwaremessung konnte nicht starten. Das Hilfsprogramm hat aufgehört, Messwerte zu senden. " AGAIN;
#define REFUSED                                                                                                \
    "Sie sind nicht berechtigt, die Hardwaremessung zu verwenden. Bitten Sie Ihre Administration, die "          \
    "Hardwaremessung für Ihr Konto zu erlauben."
constexpr const char *NOT_STARTED_REFUSED = "Hardwaremessung konnte nicht starten. " REFUSED;
constexpr const char *STOPPED_REFUSED = "Hardwaremessung beendet. " REFUSED;

INSTANTIATE_TEST_SUITE_P(
    Scripted, HelperFaults,
    ::testing::Values(
        // Killed with SIGKILL halfway through a frame.
        FaultCase{"midframe", Fault::fault_file, nullptr, "Hilfsprogramm beendet – direktes Monitoring", nullptr, STOPPED_ERROR},
        // The header, then nothing: the client's watchdog ends it.
        FaultCase{"silent", Fault::none, "Warte auf Messwerte des Hilfsprogramms", "Hilfsprogramm beendet – direktes Monitoring",
                  "Monitoring timeout", NOT_STARTED_TIMEOUT},
        // Frames, then nothing: the last values get old and are dropped first.
        FaultCase{"quiet", Fault::fault_file, "Warte auf Messwerte des Hilfsprogramms", "Hilfsprogramm beendet – direktes Monitoring",
                  "Monitoring timeout", STOPPED_TIMEOUT},
        // Frames, then garbage without pause.
        FaultCase{"flood", Fault::fault_file, nullptr, "Hilfsprogramm beendet – direktes Monitoring", nullptr, STOPPED_ERROR},
        // Frames, then exit status 0 without DONE.
        FaultCase{"vanish", Fault::fault_file, nullptr, "Hilfsprogramm beendet – direktes Monitoring",
                  "Unexpected end of stream", STOPPED_ERROR},
        // Refuses at start with its reason on standard error.
        FaultCase{"refusing", Fault::none, nullptr, "Hilfsprogramm beendet – direktes Monitoring",
                  "Root or changed identity refused",
                  "Hardwaremessung konnte nicht starten. Orvik läuft als root, und das Hilfsprogramm lehnt root "
                  "ab. Schließen Sie Orvik und starten Sie es als Ihr eigener Benutzer."},
        // polkit refuses at the helper's start, or withdraws the
        // authorization while it runs.
        FaultCase{"refused", Fault::none, nullptr, "Hilfsprogramm beendet – direktes Monitoring",
                  "Not authorized to read hardware counters", NOT_STARTED_REFUSED},
        FaultCase{"withdrawn", Fault::fault_file, nullptr, "Hilfsprogramm beendet – direktes Monitoring",
                  "Not authorized to read hardware counters", STOPPED_REFUSED},
        FaultCase{"no-authority", Fault::none, nullptr, "Hilfsprogramm beendet – direktes Monitoring",
                  "Cannot ask polkit for authorization",
                  "Hardwaremessung konnte nicht starten. polkit konnte nicht nach der Berechtigung gefragt werden. "
                  "Stellen Sie sicher, dass der polkit-Dienst läuft, und versuchen Sie es erneut."},
        // Ignores SIGTERM when switched off: killed after the grace period.
        FaultCase{"deaf", Fault::switch_off, nullptr, "Hilfsprogramm beendet", "Helper stop timeout", nullptr}),
    [](const ::testing::TestParamInfo<FaultCase> &param) {
        std::string name = param.param.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

}  // namespace
