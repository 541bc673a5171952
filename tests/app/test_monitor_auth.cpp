// The hardware-monitoring button: the pkcheck call with its subject, granted
// and refused checks, switching off, the language of the label, and a close
// while the check runs. pkcheck is the scripted stand-in of the test build.
#include "monitor_test.h"
#include "orvik_process.h"

#include <unistd.h>

namespace {

using gui::text;

std::string label_of_button()
{
    return gtk_button_get_label(GTK_BUTTON(gui::monitoring()->monitoring_button));
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> &warnings()
{
    static std::vector<std::string> seen;
    return seen;
}

void record_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
    warnings().push_back(message);
}

class Authorization : public MonitorWindow {
protected:
    void SetUp() override
    {
        MonitorWindow::SetUp();
        warnings().clear();
        handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, record_warning, nullptr);
    }
    void TearDown() override
    {
        g_log_remove_handler(nullptr, handler);
        MonitorWindow::TearDown();
    }
    guint handler = 0;
};

TEST_F(Authorization, PkcheckGetsTheActionAndThisProcessAsSubject)
{
    open();
    click_and_wait();
    char start[64];
    ASSERT_TRUE(orvik_stat_start_time(read_file("/proc/self/stat").c_str(), start, sizeof start));
    const std::string subject =
        std::to_string(getpid()) + "," + start + "," + std::to_string(static_cast<unsigned long>(getuid()));
    EXPECT_EQ(read_file(pkcheck_log),
              "--action-id\norg.orvik.monitor\n--process\n" + subject + "\n--allow-user-interaction\n");
}

TEST_F(Authorization, GrantedOnTheMonitoringPageStartsTheHelperAtOnce)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    // Checking: insensitive, label unchanged, a second click does nothing.
    EXPECT_EQ(gui::auth()->pending, 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    GSubprocess *first = gui::auth()->process;
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(gui::auth()->process, first);

    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }));
    EXPECT_EQ(gui::auth()->process, nullptr);
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_TRUE(statuses_in_order({"Hilfsprogramm startet"})) << joined_statuses();
    EXPECT_EQ(gui::printed().find("authorization not granted"), std::string::npos);
}

TEST_F(Authorization, GrantedOnAnotherPageOnlyChangesTheLabel)
{
    NEED_HELPER();
    open();
    click_and_wait();
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::session()->ticks, 0u);
    show_page("monitoring");
    EXPECT_NE(gui::session()->helper, nullptr);
}

TEST_F(Authorization, RefusedLeavesMonitoringOffAndSaysSo)
{
    g_setenv("ORVIK_TEST_PKCHECK", "refuse", TRUE);
    open();
    show_page("monitoring");
    click_and_wait();
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::session()->helper_wanted, 0);
    EXPECT_NE(gui::printed().find("Hardware monitoring: authorization not granted\n"), std::string::npos);
    // Graphics memory is still read directly.
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
}

TEST_F(Authorization, SwitchingOffStopsTheHelperWithoutAskingPolkit)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_TRUE(wait_for_status("Hilfsprogramm aktiv", 6));
    ASSERT_EQ(unlink(pkcheck_log.c_str()), 0);
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(gui::auth()->pending, 0);
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    EXPECT_EQ(text(gui::monitoring()->helper_status_label), "Hilfsprogramm wird beendet");
    ASSERT_TRUE(wait_for_status("Hilfsprogramm beendet", 5));
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_NE(access(pkcheck_log.c_str(), F_OK), 0) << "pkcheck ran";
    EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");
}

TEST_F(Authorization, WithoutSubjectNoCheckRuns)
{
    machine->tree().write("/proc/self/stat", "1234 (orvik) S 1 2 3\n");
    open();
    click_and_wait();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Cannot determine Polkit subject"});
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_NE(access(pkcheck_log.c_str(), F_OK), 0) << "pkcheck ran";

    machine->tree().remove("/proc/self/stat");
    warnings().clear();
    click_and_wait();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Cannot determine Polkit subject"});
}

// Closing while the agent would ask for a password kills pkcheck; its
// completion changes nothing else.
TEST_F(Authorization, ClosingDuringTheCheckKillsPkcheck)
{
    g_setenv("ORVIK_TEST_PKCHECK", "hang", TRUE);
    open();
    show_page("monitoring");
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    ASSERT_EQ(gui::auth()->pending, 1);
    const gint64 before = g_get_monotonic_time();
    EXPECT_FALSE(orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr));
    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }, 5));
    EXPECT_LT(g_get_monotonic_time() - before, 5 * G_USEC_PER_SEC);
    EXPECT_EQ(gui::auth()->process, nullptr);
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(gui::printed().find("authorization not granted"), std::string::npos);
    EXPECT_EQ(gui::session()->helper, nullptr);
}

// The button speaks the window's language (German under the suite's
// locale; the English window is walked in test_english.cpp), in both states.
TEST_F(Authorization, ButtonSpeaksTheWindowLanguage)
{
    open();
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    EXPECT_NE(gui::find_label(gui::main_window(), "Engine-Auslastung"), nullptr);
    click_and_wait();
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
}

}  // namespace
