// Fixture of the monitoring page tests: the real window over a simulated
// machine, the scripted pkcheck and, where a test needs it, the
// simulated-GPU helper installed as the test build's helper.
#pragma once

#include "gui.h"
#include "machine.h"
#include "monitor_paths.h"
#include "orvik_helper_client.h"

#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Installs the test helper or skips the test with the reason.
#define NEED_HELPER()                                                                                          \
    do {                                                                                                       \
        std::string why_;                                                                                      \
        if (!monitor_paths::prepare_helper(&why_))                                                             \
            GTEST_SKIP() << why_;                                                                              \
    } while (0)

// Fixture state in order: SetUp builds the machine and points pkcheck at its settings, open()
// starts the window over it, and TearDown undoes both. From open() on, record_status collects the
// helper label's texts for statuses_in_order and joined_statuses.
class MonitorWindow : public gui::Window {
protected:
    // Override to test other GPUs. SetUp calls it, not a constructor, so the override takes
    // effect.
    virtual const char *gpus() const { return "a380,i915"; }

    void SetUp() override
    {
        gui::Window::SetUp();
        machine = std::make_unique<sim::Machine>(gpus());
        // pkcheck's subject comes from /proc/self/stat below the kernel root.
        std::ifstream in("/proc/self/stat");
        std::stringstream stat;
        stat << in.rdbuf();
        machine->tree().write("/proc/self/stat", stat.str());
        g_setenv("ORVIK_TEST_PKCHECK", "grant", TRUE);
        pkcheck_log = machine->tree().root() + "/pkcheck.log";
        g_setenv("ORVIK_TEST_PKCHECK_LOG", pkcheck_log.c_str(), TRUE);
    }

    // Also copes with a test that was skipped or failed before open() made a window.
    void TearDown() override
    {
        if (gui::main_window()) {
            // A running helper is stopped and waited for while the main loop and the session still
            // exist.
            if (gui::session()->helper) {
                orvik_monitor_session_stop_helper(gui::session());
                gui::wait_until([] { return gui::session()->helper == nullptr; }, 5);
            }
            // The handler carries this fixture as its data, so it must go before the fixture does.
            g_signal_handlers_disconnect_by_data(gui::monitoring()->helper_status_label, this);
        }
        // Outside the window check, because this count does not belong to the window.
        gui::wait_until([] { return orvik_monitor_auth_pending_checks() == 0; }, 5);
        gui::Window::TearDown();
        // The machine outlives the window that reads its files.
        machine.reset();
        g_unsetenv("ORVIK_TEST_PKCHECK");
        g_unsetenv("ORVIK_TEST_PKCHECK_LOG");
    }

    // Separate from SetUp so that a test can change the machine or the environment first. The tree
    // is activated before the application starts. A failed ASSERT_NE leaves only this method, so
    // the test body goes on.
    void open()
    {
        machine->tree().activate();
        application = shared_application();
        g_application_activate(G_APPLICATION(application));
        ASSERT_NE(gui::main_window(), nullptr);
        // Only changes from here on are recorded; the label's first text is not.
        g_signal_connect(gui::monitoring()->helper_status_label, "notify::label", G_CALLBACK(record_status), this);
        gui::iterate();
    }

    static void record_status(GObject *label, GParamSpec *, gpointer self)
    {
        static_cast<MonitorWindow *>(self)->statuses.push_back(gtk_label_get_text(GTK_LABEL(label)));
    }

    static void show_page(const char *name) { gtk_stack_set_visible_child_name(GTK_STACK(gui::win()->stack), name); }

    // Clicks the hardware-monitoring button and waits for pkcheck's answer.
    static void click_and_wait()
    {
        g_signal_emit_by_name(gui::monitoring()->monitoring_button, "clicked");
        gui::wait_until([] { return gui::auth()->pending == 0; }, 5);
    }

    static bool wait_for_status(const char *wanted, double seconds)
    {
        return gui::wait_until([&] { return gui::text(gui::monitoring()->helper_status_label) == wanted; }, seconds);
    }

    // The wanted texts appear in this order among the recorded statuses.
    bool statuses_in_order(std::initializer_list<const char *> wanted) const
    {
        // Other texts may lie between the wanted ones. Each match is consumed, so with the
        // statuses A, B, A the wanted list A, A holds, while B, B does not: the search for the
        // second B starts after the first and reaches the end.
        auto at = statuses.begin();
        for (const char *text : wanted) {
            while (at != statuses.end() && *at != text)
                ++at;
            if (at == statuses.end())
                return false;
            ++at;
        }
        return true;
    }

    std::string joined_statuses() const
    {
        std::string all;
        for (const std::string &status : statuses)
            all += status + " / ";
        return all;
    }

    // The running helper's process (the launcher execs the helper).
    static pid_t helper_pid()
    {
        if (!gui::session()->helper)
            return -1;
        // GSubprocess gives no identifier once the process has ended, so -1 means either no helper
        // or one that has exited.
        const char *id = g_subprocess_get_identifier(gui::session()->helper->process);
        return id ? static_cast<pid_t>(g_ascii_strtoll(id, nullptr, 10)) : -1;
    }

    static uint32_t gpu_position(const char *pci)
    {
        for (uint32_t i = 0; i < gui::win()->gpu_list.count; ++i)
            if (std::string(gui::win()->gpu_list.gpus[i].pci_address) == pci)
                return i;
        // Reached when no listed GPU has this address, and also when the list is empty.
        return ORVIK_NO_GPU;
    }

    std::unique_ptr<sim::Machine> machine;
    // Label texts in the order they were set, appended by record_status.
    std::vector<std::string> statuses;
    std::string pkcheck_log;
};
