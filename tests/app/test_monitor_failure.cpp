// Each way hardware monitoring fails, mapped to its cause and remedy (in
// the untranslated source language: the tests run under C.UTF-8).
#include "orvik_helper_protocol.h"
#include "orvik_monitor_failure.h"
#include "orvik_setup_check.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kind = orvik_monitor_failure_kind;

std::string text_of(const orvik_monitor_failure &failure)
{
    char text[2048];
    orvik_monitor_failure_text(&failure, text, sizeof text);
    return text;
}

TEST(MonitorFailure, HelperReasonsBecomeCauseAndRemedy)
{
    const std::string helper = "/opt/orvik/libexec/orvik-monitor-helper";
    using helper_kind = orvik_helper_failure;
    const struct {
        helper_kind reason;
        const char *details;
        bool started;
        kind expected;
        std::string text;
    } cases[] = {
        {helper_kind::path_missing, "/opt/orvik", false, kind::helper_missing,
         "Hardware monitoring could not start. The monitoring helper is not installed at " + helper +
             ". Run “meson install” as root in this build's directory. The orvik package puts its helper in "
             "/usr/libexec/orvik, where this build does not look."},
        {helper_kind::invalid_directory, "Invalid helper directory", false, kind::helper_directory,
         "Hardware monitoring could not start. This build names no valid directory for the monitoring helper. "
         "Run “meson install” as root in this build's directory. The orvik package puts its helper in "
         "/usr/libexec/orvik, where this build does not look."},
        {helper_kind::identity_refused, ORVIK_HELPER_TEXT_IDENTITY_REFUSED, false, kind::run_as_root,
         "Hardware monitoring could not start. Orvik runs as root, and the monitoring helper refuses root. "
         "Close Orvik and start it as your own user."},
        {helper_kind::not_authorized, "Not authorized.", false, kind::authorization_refused,
         "Hardware monitoring could not start. You are not authorized to use hardware monitoring. Ask your "
         "administrator to allow hardware monitoring for your account."},
        // polkit's answer changed while the helper ran.
        {helper_kind::not_authorized, ORVIK_HELPER_TEXT_NOT_AUTHORIZED, true, kind::authorization_refused,
         "Hardware monitoring stopped. You are not authorized to use hardware monitoring. Ask your "
         "administrator to allow hardware monitoring for your account."},
        {helper_kind::no_authority, ORVIK_HELPER_TEXT_NO_AUTHORITY, false, kind::no_authority,
         "Hardware monitoring could not start. polkit could not be asked for authorization. Make sure the "
         "polkit service is running, then try again."},
        {helper_kind::timeout, "Monitoring timeout", true, kind::helper_timeout,
         "Hardware monitoring stopped. The monitoring helper stopped sending readings. Switch hardware "
         "monitoring on again; if this repeats, report it with the details below."},
        {helper_kind::ended, "Unexpected end of stream", true, kind::helper_error,
         "Hardware monitoring stopped. The monitoring helper ended with an error. Switch hardware monitoring "
         "on again; if this repeats, report it with the details below."},
        {helper_kind::protocol, "", false, kind::helper_error,
         "Hardware monitoring could not start. The monitoring helper ended with an error. Switch hardware "
         "monitoring on again; if this repeats, report it with the details below."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.details);
        const orvik_monitor_failure failure =
            orvik_monitor_failure_of_helper(c.reason, c.details, c.started, helper.c_str());
        EXPECT_EQ(failure.kind, c.expected);
        // The original words stay as details (a path behind its kind's text).
        if (c.reason == helper_kind::path_missing)
            EXPECT_EQ(std::string(failure.details), std::string("Helper path unavailable: ") + c.details);
        else
            EXPECT_STREQ(failure.details, c.details);
        EXPECT_EQ(text_of(failure), c.text);
    }
    EXPECT_EQ(orvik_monitor_failure_of_helper(helper_kind::ended, nullptr, false, nullptr).kind, kind::helper_error);
}

// The sentence follows the kind, never the words: reworded or foreign
// details (another polkit's, another language's) keep the kind, and words
// that name another kind do not change it.
TEST(MonitorFailure, RewordingTheDetailsKeepsTheKind)
{
    using helper_kind = orvik_helper_failure;
    const struct {
        helper_kind reason;
        kind expected;
    } kinds[] = {
        {helper_kind::path_untrusted, kind::helper_untrusted}, {helper_kind::invalid_directory, kind::helper_directory},
        {helper_kind::not_authorized, kind::authorization_refused},
        {helper_kind::dismissed, kind::authorization_dismissed}, {helper_kind::no_agent, kind::no_agent},
        {helper_kind::action_missing, kind::authorization_missing}, {helper_kind::no_authority, kind::no_authority},
        {helper_kind::identity_refused, kind::run_as_root}, {helper_kind::timeout, kind::helper_timeout},
        {helper_kind::stop_timeout, kind::helper_error}, {helper_kind::protocol, kind::helper_error},
    };
    const char *const wordings[] = {"", "Zugriff verweigert", ORVIK_HELPER_TEXT_NOT_AUTHORIZED, "Monitoring timeout",
                                    "Helper path unavailable: /opt", "Invalid helper directory"};
    for (const auto &k : kinds) {
        for (const char *words : wordings) {
            SCOPED_TRACE(std::string(orvik_helper_failure_text(k.reason)) + " / " + words);
            EXPECT_EQ(orvik_monitor_failure_of_helper(k.reason, words, false, "/opt/orvik/libexec/h").kind, k.expected);
        }
    }
}

// The trust check names the first path of the chain it refuses; the
// sentence says what is wrong with it.
TEST(MonitorFailure, AnUntrustedPathSaysWhatIsWrongWithIt)
{
    char root[] = "/tmp/orvik-failure-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string dir = std::string(root) + "/libexec", file = std::string(root) + "/helper";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(g_file_set_contents(file.c_str(), "", 0, nullptr));
    const bool as_root = geteuid() == 0;
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;
        const std::string &path;
        const char *cause;
    } cases[] = {
        {"writable by the group", 0775, 0, dir, " can be changed by users other than root."},
        {"writable by everyone", 0777, 0, dir, " can be changed by users other than root."},
        {"another owner", 0755, 1000, dir, " does not belong to root."},
        {"a file where a directory belongs", 0755, 0, file, " is not a directory or not a plain executable file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!as_root && c.owner == 0)
            continue;  // only root can give a path to root
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (as_root) {
            ASSERT_EQ(lchown(c.path.c_str(), c.owner, 0), 0);
        }
        const orvik_monitor_failure failure = orvik_monitor_failure_of_helper(
            orvik_helper_failure::path_untrusted, c.path.c_str(), false, "/opt/orvik/libexec/orvik-monitor-helper");
        EXPECT_EQ(failure.kind, kind::helper_untrusted);
        EXPECT_EQ(failure.path, c.path);
        EXPECT_EQ(text_of(failure), "Hardware monitoring could not start. " + c.path + c.cause +
                                        " Make it belong to root and writable only by root (chown root:root, "
                                        "chmod 755), or install Orvik again.");
    }
    // A path gone meanwhile: still named.
    const orvik_monitor_failure gone =
        orvik_monitor_failure_of_helper(orvik_helper_failure::path_untrusted, "/nonexistent/orvik", false, file.c_str());
    EXPECT_EQ(text_of(gone).find("/nonexistent/orvik cannot be trusted to run the monitoring helper."), 37u);
    unlink(file.c_str());
    rmdir(dir.c_str());
    rmdir(root);
}

// pkcheck's answer to the helper's authorised start: its kind, read once
// in the client, and the sentence that kind gets.
TEST(MonitorFailure, PkcheckStatusesBecomeCauseAndRemedy)
{
    const struct {
        int status;
        const char *errors;
        kind expected;
        const char *remedy;
    } cases[] = {
        {1, "Not authorized.\n", kind::authorization_refused, "Ask your administrator"},
        {2, "Authorization requires authentication but no agent is available.\n", kind::no_agent,
         "Start Orvik in a desktop session"},
        {3, "Authentication request was dismissed.\n", kind::authorization_dismissed,
         "Click “Enable hardware monitoring” again"},
        {127,
         "Error checking for authorization org.orvik.monitor: GDBus.Error:org.freedesktop.PolicyKit1.Error."
         "Failed: Action org.orvik.monitor is not registered\n",
         kind::authorization_missing, "Run “meson install” as root in this build's directory."},
        {126, "Error getting authority: Could not connect\n", kind::no_authority, "Make sure the polkit service"},
        {-1, "", kind::no_authority, "Make sure the polkit service"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const orvik_monitor_failure failure = orvik_monitor_failure_of_helper(
            orvik::helper::pkcheck_failure(c.status, c.errors), c.errors, false, "/opt/orvik/libexec/h");
        EXPECT_EQ(failure.kind, c.expected);
        EXPECT_FALSE(failure.started);
        EXPECT_STREQ(failure.details, c.errors);
        const std::string text = text_of(failure);
        EXPECT_EQ(text.rfind("Hardware monitoring could not start. ", 0), 0u) << text;
        EXPECT_NE(text.find(c.remedy), std::string::npos) << text;
    }
}

// A helper or polkit action missing from the installation: the package's
// build names the package, a build from source its own "meson install",
// and where it looks elsewhere than the package, that the package would not
// help.
TEST(MonitorFailure, TheRemedyForAMissingInstallationFitsTheBuild)
{
    const orvik_installation package = {"/usr/libexec/orvik", "/usr/libexec/orvik", true};
    const orvik_installation source = {"/opt/orvik/libexec", "/usr/libexec/orvik", false};
    const orvik_installation source_as_package = {"/usr/libexec/orvik", "/usr/libexec/orvik", false};
    const std::string reinstall = "Install the orvik package again: sudo apt install --reinstall orvik.";
    const std::string build = "Run “meson install” as root in this build's directory. The orvik package puts "
                              "its helper in /usr/libexec/orvik, where this build does not look.";
    const std::string either = "Run “meson install” as root in this build's directory, or install the orvik "
                               "package.";
    const orvik_monitor_failure missing =
        orvik_monitor_failure_of_helper(orvik_helper_failure::path_missing, "/opt", false, "/opt/orvik/libexec/h");
    const orvik_monitor_failure directory =
        orvik_monitor_failure_of_helper(orvik_helper_failure::invalid_directory, "Invalid helper directory", false, "");
    const orvik_monitor_failure action = orvik_monitor_failure_of_helper(
        orvik_helper_failure::action_missing, "Action org.orvik.monitor is not registered\n", false, "");
    const orvik_monitor_failure refused =
        orvik_monitor_failure_of_helper(orvik_helper_failure::not_authorized, "Not authorized.\n", false, "");
    const struct {
        const char *what;
        const orvik_monitor_failure &failure;
        const orvik_installation &installation;
        std::string ending;
    } cases[] = {
        {"missing helper, package", missing, package, reinstall},
        {"missing helper, source", missing, source, build},
        {"missing helper, source in the package's place", missing, source_as_package, either},
        {"bad directory, package", directory, package, reinstall},
        {"bad directory, source", directory, source, build},
        {"unregistered action, package", action, package, reinstall},
        {"unregistered action, source", action, source, build},
        // Not a fault of the installation: the same remedy for every build.
        {"refused, package", refused, package, "Ask your administrator to allow hardware monitoring for your account."},
        {"refused, source", refused, source, "Ask your administrator to allow hardware monitoring for your account."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char text[2048];
        orvik_monitor_failure_text_in(&c.failure, c.installation, text, sizeof text);
        const std::string shown = text;
        ASSERT_GE(shown.size(), c.ending.size());
        EXPECT_EQ(shown.substr(shown.size() - c.ending.size()), c.ending) << shown;
    }
    char sentence[2048];
    orvik_helper_missing_sentence("Engine load needs the monitoring helper, which is not installed at /x.", package,
                                  sentence, sizeof sentence);
    EXPECT_EQ(std::string(sentence), "Engine load needs the monitoring helper, which is not installed at /x. " +
                                         reinstall);
}

// security.capability as the kernel writes it (vfs_cap_data, little
// endian): CAP_PERFMON (bit 38) in the second permitted word, with the
// effective flag; revision 2 of 20 bytes or 3 of 24 (with the root id).
TEST(SetupCheck, FileCapabilitiesGiveCapPerfmon)
{
    auto caps = [](uint32_t magic, uint32_t permitted_high, size_t size) {
        std::vector<uint8_t> data(size, 0);
        for (int i = 0; i < 4 && size >= 4; ++i)
            data[i] = static_cast<uint8_t>(magic >> (8 * i));
        for (int i = 0; i < 4 && size >= 16; ++i)
            data[12 + i] = static_cast<uint8_t>(permitted_high >> (8 * i));
        return data;
    };
    const struct {
        const char *what;
        std::vector<uint8_t> data;
        bool perfmon;
    } cases[] = {
        {"revision 2, effective", caps(0x02000001, 1u << 6, 20), true},
        {"revision 3, effective", caps(0x03000001, 1u << 6, 24), true},
        {"not effective", caps(0x02000000, 1u << 6, 20), false},
        {"another capability (CAP_BPF)", caps(0x02000001, 1u << 7, 20), false},
        {"revision 2 of the wrong size", caps(0x02000001, 1u << 6, 24), false},
        {"revision 1", caps(0x01000001, 1u << 6, 12), false},
        {"too short", caps(0x02000001, 0, 3), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_file_caps_give_perfmon(c.data.data(), c.data.size()), c.perfmon) << c.what;
    EXPECT_FALSE(orvik_file_caps_give_perfmon(nullptr, 20));
}

}  // namespace
