// The hardware-monitoring button and the one question: pkcheck asked about
// the helper's own process at its authorised start, granted and refused
// answers, switching off, the language of the label, and a close while
// polkit is asked. pkcheck is the scripted stand-in of the test build.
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

// One question, about the helper: the button asks nothing of its own.
TEST_F(Authorization, PkcheckIsAskedOnceAboutTheHelpersOwnProcess)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 1);
    const pid_t helper = helper_pid();
    ASSERT_GT(helper, 0);
    char start[64];
    ASSERT_TRUE(orvik_stat_start_time(read_file("/proc/" + std::to_string(helper) + "/stat").c_str(), start,
                                      sizeof start));
    const std::string subject =
        std::to_string(helper) + "," + start + "," + std::to_string(static_cast<unsigned long>(getuid()));
    EXPECT_EQ(read_file(pkcheck_log),
              "--action-id\norg.orvik.monitor\n--process\n" + subject + "\n--allow-user-interaction\n");
    EXPECT_NE(subject.rfind(std::to_string(getpid()) + ",", 0), 0u) << "asked about orvik itself";
}

TEST_F(Authorization, GrantedOnTheMonitoringPageStartsTheHelperAtOnce)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    // polkit is asked about the helper: insensitive, label unchanged, a
    // second click does nothing.
    EXPECT_EQ(gui::auth()->pending, 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    orvik_helper_client *first = gui::session()->helper;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->authorizing, 1);
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(gui::session()->helper, first);

    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }));
    EXPECT_EQ(orvik_monitor_auth_pending_checks(), 0u);
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    ASSERT_NE(gui::session()->helper, nullptr);
    EXPECT_TRUE(statuses_in_order({"Hilfsprogramm startet"})) << joined_statuses();
    EXPECT_EQ(gui::printed().find("authorization not granted"), std::string::npos);
}

// Switched on while another page is shown: no helper, so no question yet;
// it comes with the helper once the page is shown.
TEST_F(Authorization, SwitchedOnOnAnotherPageAsksWhenThePageIsShown)
{
    NEED_HELPER();
    open();
    click_and_wait();
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    EXPECT_EQ(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::session()->ticks, 0u);
    EXPECT_NE(access(pkcheck_log.c_str(), F_OK), 0) << "pkcheck ran";
    show_page("monitoring");
    EXPECT_NE(gui::session()->helper, nullptr);
    EXPECT_EQ(gui::auth()->pending, 1);
    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }));
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_NE(read_file(pkcheck_log).find("--allow-user-interaction"), std::string::npos);
}

// Every way pkcheck does not grant: monitoring stays off, the button comes
// back, and the window says why and what to do in its language, pkcheck's
// own words as details (they also reach standard error, as before).
TEST_F(Authorization, RefusedLeavesMonitoringOffAndSaysWhatToDo)
{
    const std::string lead = "Hardwaremessung konnte nicht starten. ";
    const std::string no_authority =
        lead + "polkit konnte nicht nach der Berechtigung gefragt werden. Stellen Sie sicher, dass der "
               "polkit-Dienst läuft, und versuchen Sie es erneut.";
    const struct {
        const char *mode;
        std::string banner;
        const char *details;  // part of the details
    } cases[] = {
        {"refuse",
         lead + "Sie sind nicht berechtigt, die Hardwaremessung zu verwenden. Bitten Sie Ihre Administration, die "
                "Hardwaremessung für Ihr Konto zu erlauben.",
         "Not authorized."},
        {"dismiss",
         lead + "Die Anfrage nach Berechtigung wurde abgebrochen. Klicken Sie erneut auf „Hardwaremessung "
                "aktivieren“ und geben Sie Ihr Passwort ein.",
         "dismissed"},
        {"no-agent",
         lead + "Es läuft kein Authentifizierungsagent, der nach Ihrem Passwort fragen könnte. Starten Sie Orvik "
                "in einer Desktop-Sitzung, die einen ausführt.",
         "no agent"},
        {"missing",
         lead + "Die Hardwaremessung ist bei polkit nicht registriert. Führen Sie im Verzeichnis dieses Builds "
                "„meson install“ als root aus. Das Paket orvik legt sein Hilfsprogramm nach /usr/libexec/orvik, wo "
                "dieser Build nicht sucht.",
         "is not registered"},
        // The real pkcheck, on a system bus where nothing answers: it
        // cannot ask at all, whatever polkit the host runs.
        {"real", no_authority, "authori"},
    };
    NEED_HELPER();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        g_setenv("ORVIK_TEST_PKCHECK", c.mode, TRUE);
        open();
        show_page("monitoring");
        click_and_wait();
        ASSERT_TRUE(gui::wait_until([] { return gui::session()->helper == nullptr; }, 5));
        EXPECT_EQ(gui::auth()->authorized, 0);
        EXPECT_TRUE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
        EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
        EXPECT_EQ(gui::session()->helper, nullptr);
        EXPECT_EQ(gui::session()->helper_wanted, 0);
        EXPECT_NE(gui::printed().find("Hardware monitoring: authorization not granted\n"), std::string::npos);
        EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner));
        const std::string banner = text(gui::monitoring()->banner_label);
        EXPECT_EQ(banner, c.banner);
        EXPECT_NE(text(gui::monitoring()->banner_details_label).find(c.details), std::string::npos)
            << text(gui::monitoring()->banner_details_label);
        // Graphics memory is still read directly.
        EXPECT_EQ(text(gui::monitoring()->vram_total_label), "6,0 GiB");

        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
        gui::printed().clear();
    }
}

// A GPU change while monitoring is on starts a new helper, which is asked
// about for itself (a kept answer belongs to the process it was given
// to): the button waits for that answer and monitoring stays on; refused,
// it goes off and the banner says why.
TEST_F(Authorization, AGpuChangeAsksForTheNewHelperAndStaysOn)
{
    NEED_HELPER();
    open();
    show_page("monitoring");
    click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 1);
    const pid_t first = helper_pid();
    ASSERT_GT(first, 0);
    GtkDropDown *selector = GTK_DROP_DOWN(gui::win()->gpu_selector);
    const guint other = (gtk_drop_down_get_selected(selector) + 1) % 2;
    gtk_drop_down_set_selected(selector, other);
    ASSERT_TRUE(gui::wait_until([&] { return helper_pid() > 0 && helper_pid() != first; }, 5));
    const pid_t second = helper_pid();
    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->pending == 0; }, 5));
    EXPECT_EQ(gui::auth()->authorized, 1);
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    EXPECT_NE(read_file(pkcheck_log).find("--process\n" + std::to_string(second) + ","), std::string::npos)
        << read_file(pkcheck_log);
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->banner));

    g_setenv("ORVIK_TEST_PKCHECK", "refuse", TRUE);
    gtk_drop_down_set_selected(selector, (other + 1) % 2);
    ASSERT_TRUE(gui::wait_until([] { return gui::auth()->authorized == 0 && gui::auth()->pending == 0; }, 5));
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner));
    EXPECT_NE(text(gui::monitoring()->banner_label).find("Sie sind nicht berechtigt"), std::string::npos)
        << text(gui::monitoring()->banner_label);
    ASSERT_TRUE(gui::wait_until([] { return gui::session()->helper == nullptr; }, 5));
    EXPECT_EQ(gui::session()->helper_wanted, 0);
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

// Closing while the agent would ask for a password kills pkcheck with the
// waiting helper; its end changes nothing else.
TEST_F(Authorization, ClosingDuringTheCheckKillsPkcheck)
{
    NEED_HELPER();
    g_setenv("ORVIK_TEST_PKCHECK", "hang", TRUE);
    open();
    show_page("monitoring");
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    ASSERT_EQ(gui::auth()->pending, 1);
    ASSERT_EQ(orvik_monitor_auth_pending_checks(), 1u);
    const gint64 before = g_get_monotonic_time();
    // The window waits for the helper, which ends with pkcheck.
    EXPECT_TRUE(orvik_window_close_request(GTK_WINDOW(gui::main_window()), nullptr));
    EXPECT_FALSE(gtk_widget_get_sensitive(gui::monitoring()->monitoring_button));
    ASSERT_TRUE(gui::wait_until([] { return orvik_monitor_auth_pending_checks() == 0; }, 5));
    ASSERT_TRUE(gui::wait_until([] { return gui::main_window() == nullptr; }, 5));
    EXPECT_LT(g_get_monotonic_time() - before, 5 * G_USEC_PER_SEC);
    EXPECT_EQ(gui::printed().find("authorization not granted"), std::string::npos);
    EXPECT_EQ(gui::printed().find("Helper: Sample="), std::string::npos);
}

// The button speaks the window's language (German under the suite's
// locale; the English window is walked in test_english.cpp), in both states.
TEST_F(Authorization, ButtonSpeaksTheWindowLanguage)
{
    open();
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    // The tooltip says what the button does and that it asks first.
    const std::string off_tip = gtk_widget_get_tooltip_text(gui::monitoring()->monitoring_button);
    EXPECT_NE(off_tip.find("fragt zuerst nach Ihrer Berechtigung"), std::string::npos) << off_tip;
    EXPECT_NE(gui::find_label(gui::main_window(), "Engine-Auslastung"), nullptr);
    click_and_wait();
    EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");
    EXPECT_NE(std::string(gtk_widget_get_tooltip_text(gui::monitoring()->monitoring_button)), off_tip);
    g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
    EXPECT_EQ(label_of_button(), "Hardwaremessung aktivieren");
    EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(gui::monitoring()->monitoring_button)), off_tip);
}

// Before hardware monitoring is on, the engine card says why it is empty,
// and the graphics memory card, whose use the driver tells only a
// privileged process, why it has no use to show; each offers the action
// right below its head. Once on, the sentences go; they come back when
// monitoring is off again.
TEST_F(Authorization, CardsThatNeedMonitoringSayWhyAndOfferTheAction)
{
    NEED_HELPER();
    orvik_monitor_page *page = nullptr;
    const struct {
        const char *what;
        GtkWidget *orvik_monitor_page::*box;
        GtkWidget *orvik_monitor_page::*button;
        GtkWidget *orvik_monitor_page::*in_card;
        const char *sentence;
    } cases[] = {
        {"engines", &orvik_monitor_page::engines_off, &orvik_monitor_page::engines_off_button,
         &orvik_monitor_page::engines_box,
         "Für die Auslastung der Engines ist die Hardwaremessung nötig; sie fragt zuerst nach Ihrer Berechtigung."},
        {"graphics memory", &orvik_monitor_page::memory_off, &orvik_monitor_page::memory_off_button,
         &orvik_monitor_page::vram_bar,
         "Für die Belegung des Grafikspeichers ist die Hardwaremessung nötig; sie fragt zuerst nach Ihrer "
         "Berechtigung."},
    };
    // Orvik runs without privileges: the driver keeps the memory's use
    // from it.
    sim::write_status(machine->tree(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        show_page("monitoring");
        page = gui::monitoring();
        orvik_monitor_session_tick(gui::session());
        gui::iterate();
        GtkWidget *off = page->*c.box;
        EXPECT_TRUE(gtk_widget_is_visible(off));
        EXPECT_NE(gui::find_label(off, c.sentence), nullptr);
        GtkWidget *card = page->*c.in_card;
        while (card && !gtk_widget_has_css_class(card, "orvik-card"))
            card = gtk_widget_get_parent(card);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(gtk_widget_get_parent(off), card);
        // Below the head and the card's selector.
        GtkWidget *selector = gtk_widget_get_prev_sibling(off);
        EXPECT_TRUE(GTK_IS_DROP_DOWN(selector));
        EXPECT_EQ(gtk_widget_get_prev_sibling(selector), gtk_widget_get_first_child(card));
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(page->*c.button)), std::string("Hardwaremessung aktivieren"));

        // Its button asks polkit as the header's does.
        g_signal_emit_by_name(page->*c.button, "clicked");
        gui::wait_until([] { return gui::auth()->pending == 0; }, 5);
        EXPECT_EQ(gui::auth()->authorized, 1);
        EXPECT_NE(read_file(pkcheck_log).find("--action-id\norg.orvik.monitor\n"), std::string::npos);
        EXPECT_FALSE(gtk_widget_get_visible(off));
        EXPECT_EQ(label_of_button(), "Hardwaremessung deaktivieren");

        g_signal_emit_by_name(page->monitoring_button, "clicked");
        orvik_monitor_session_tick(gui::session());
        gui::iterate();
        EXPECT_TRUE(gtk_widget_get_visible(off));
        orvik_monitor_session_stop(gui::session());
        gtk_window_destroy(GTK_WINDOW(gui::main_window()));
        gui::iterate();
    }
}

// Without the helper where this build looks, asking for authorization
// would not help: the cards name the missing helper and this build's
// remedy, and say it again once a failed start confirms it.
TEST_F(Authorization, WithoutTheHelperTheCardsNameItAndTheRemedy)
{
    monitor_paths::remove_helper();
    sim::write_status(machine->tree(), 0);
    open();
    show_page("monitoring");
    orvik_monitor_session_tick(gui::session());
    gui::iterate();
    const std::string remedy = " Führen Sie im Verzeichnis dieses Builds „meson install“ als root aus. Das Paket "
                               "orvik legt sein Hilfsprogramm nach /usr/libexec/orvik, wo dieser Build nicht sucht.";
    const std::string engines = std::string("Für die Auslastung der Engines ist das Hilfsprogramm nötig; es ist "
                                            "nicht unter ") +
                                monitor_paths::helper_path() + " installiert.";
    const std::string memory = std::string("Für die Belegung des Grafikspeichers ist das Hilfsprogramm nötig; es "
                                           "ist nicht unter ") +
                               monitor_paths::helper_path() + " installiert.";
    GtkWidget *engines_why = gui::find_label(gui::monitoring()->engines_off, engines.c_str());
    ASSERT_NE(engines_why, nullptr);
    EXPECT_NE(gui::find_label(gui::monitoring()->memory_off, memory.c_str()), nullptr);
    // The remedy where the card has no room for it; no button that could
    // only fail.
    EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(engines_why)), engines + remedy);
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->engines_off_button));
    EXPECT_FALSE(gtk_widget_get_visible(gui::monitoring()->memory_off_button));
    // Switched on and refused by the missing helper, then off: the same.
    // No helper, no question.
    click_and_wait();
    gui::wait_until([] { return gtk_widget_get_visible(gui::monitoring()->banner); }, 5);
    EXPECT_TRUE(gtk_widget_get_visible(gui::monitoring()->banner));
    EXPECT_NE(gui::find_label(gui::monitoring()->engines_off, engines.c_str()), nullptr);
    EXPECT_EQ(gui::auth()->authorized, 0);
    EXPECT_NE(access(pkcheck_log.c_str(), F_OK), 0) << "pkcheck ran";
}

}  // namespace
