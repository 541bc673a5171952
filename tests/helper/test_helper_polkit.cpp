// The helper's own polkit check against stand-ins for pkcheck: which answer
// authorises, which process it asks about (its parent only when that is
// the desktop program), that pkcheck receives nothing of the caller but
// its fixed arguments and environment, and that an answer that does not
// come is not waited for.
#include "orvik_helper_polkit.h"
#include "orvik_process.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A private directory holding the stand-in under scenario names.
class StandIns {
public:
    StandIns()
    {
        char pattern[] = "/tmp/orvik-pkcheck-XXXXXX";
        if (mkdtemp(pattern))
            dir_ = pattern;
    }
    ~StandIns()
    {
        for (const std::string &path : made_)
            unlink(path.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    std::string operator()(const std::string &scenario)
    {
        const std::string path = dir_ + "/" + scenario;
        if (access(path.c_str(), F_OK) != 0) {
            const char *stand_in = getenv("ORVIK_PKCHECK_STAND_IN");
            EXPECT_NE(stand_in, nullptr);
            EXPECT_EQ(symlink(stand_in ? stand_in : "/nonexistent", path.c_str()), 0);
            made_.push_back(path);
            made_.push_back(path + ".record");
        }
        unlink((path + ".record").c_str());
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> made_;
};

// The runs a stand-in recorded, each as its lines.
std::vector<std::vector<std::string>> runs_of(const std::string &stand_in)
{
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(stand_in + ".record");
    for (std::string line; std::getline(in, line);) {
        if (line == "run")
            runs.emplace_back();
        else if (!runs.empty())
            runs.back().push_back(line);
    }
    return runs;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &run, const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &line : run)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr char DESKTOP[] = "/usr/local/bin/orvik";

// /proc below a test tree in which the test's parent is the desktop
// program at DESKTOP, run by the test's user: its own and its parent's
// start times are the real ones.
std::unique_ptr<sim::Tree> parent_as_desktop()
{
    auto tree = std::make_unique<sim::Tree>();
    const std::string entry = "/proc/" + std::to_string(getppid());
    const std::string uid = std::to_string(getuid());
    tree->write("/proc/self/stat", read_file("/proc/self/stat"));
    tree->write(entry + "/stat", read_file(entry + "/stat"));
    tree->write(entry + "/status", "Name:\torvik\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + uid + "\t" + uid +
                                       "\t" + uid + "\t" + uid + "\nGid:\t0\t0\t0\t0\n");
    tree->symlink(DESKTOP, entry + "/exe");
    tree->activate();
    return tree;
}

// The check with the test's parent standing for the desktop program.
orvik_helper_authorization check_with_parent_as_desktop(const char *pkcheck)
{
    const auto tree = parent_as_desktop();
    const orvik_helper_authorization result = orvik_helper_polkit_check_for(pkcheck, getpid());
    orvik_sys_set_root("");
    return result;
}

std::string own_subject()
{
    char subject[128] = "";
    EXPECT_TRUE(orvik_own_subject(subject, sizeof subject));
    return subject;
}

std::string parent_subject()
{
    char subject[128] = "";
    EXPECT_TRUE(orvik_process_subject(getppid(), getuid(), subject, sizeof subject));
    return subject;
}

TEST(HelperPolkit, OnlyAnAnswerOfZeroAuthorises)
{
    struct Case {
        const char *scenario;
        orvik_helper_authorization expected;
        // Processes asked about: the helper's own only, whatever the answer.
        size_t runs;
    };
    const Case cases[] = {
        {"grant", ORVIK_HELPER_AUTHORIZED, 1},
        {"refuse", ORVIK_HELPER_NOT_AUTHORIZED, 1},
        {"challenge", ORVIK_HELPER_NOT_AUTHORIZED, 1},
        {"dismiss", ORVIK_HELPER_NOT_AUTHORIZED, 1},
        // Refused for the helper, granted for the desktop program that
        // started it: the parent's answer is its own and lends nothing.
        {"parent", ORVIK_HELPER_NOT_AUTHORIZED, 1},
        {"usage", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
        {"error", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
        {"killed", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
    };
    StandIns stand_ins;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string path = stand_ins(c.scenario);
        EXPECT_EQ(check_with_parent_as_desktop(path.c_str()), c.expected);
        const auto runs = runs_of(path);
        ASSERT_EQ(runs.size(), c.runs);
        const std::vector<std::string> subjects = {"arg " + own_subject(), "arg " + parent_subject()};
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::vector<std::string> expected = {"arg --action-id", "arg org.orvik.monitor", "arg --process",
                                                       subjects[i]};
            EXPECT_EQ(lines_starting(runs[i], "arg "), expected);
        }
    }
}

// No parent lends its answer, not even the desktop program run by the
// same user: a granted process that became the helper's parent
// (clone(CLONE_PARENT), a subreaper that adopted it), one that execs
// another program after its check, one whose /proc entry names the desktop
// program from namespaces of its own. The parent's /proc entries come from
// a test tree; the stand-in grants any process but the helper.
TEST(HelperPolkit, NoParentLendsItsAnswer)
{
    const std::string entry = "/proc/" + std::to_string(getppid());
    struct Case {
        const char *what;
        std::function<void(sim::Tree &)> change;
    };
    const Case cases[] = {
        {"the desktop program", [](sim::Tree &) {}},
        {"another granted program", [&](sim::Tree &t) { t.symlink("/usr/bin/python3.11", entry + "/exe"); }},
        {"the desktop program replaced since it started",
         [&](sim::Tree &t) { t.symlink(std::string(DESKTOP) + " (deleted)", entry + "/exe"); }},
    };
    StandIns stand_ins;
    const std::string path = stand_ins("parent");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto tree = parent_as_desktop();
        c.change(*tree);
        unlink((path + ".record").c_str());
        EXPECT_EQ(orvik_helper_polkit_check_for(path.c_str(), getpid()), ORVIK_HELPER_NOT_AUTHORIZED);
        const auto runs = runs_of(path);
        ASSERT_EQ(runs.size(), 1u) << "the helper's own process only";
        EXPECT_EQ(lines_starting(runs[0], "arg " + own_subject()).size(), 1u);
        orvik_sys_set_root("");
    }
    // The checker that streams asks about the helper, its parent, the same
    // way: about that one process.
    unlink((path + ".record").c_str());
    const auto tree = parent_as_desktop();
    EXPECT_EQ(orvik_helper_polkit_check_for(path.c_str(), getppid()), ORVIK_HELPER_AUTHORIZED);
    const auto runs = runs_of(path);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(lines_starting(runs[0], "arg " + parent_subject()).size(), 1u);
    orvik_sys_set_root("");
}

// An answer that does not come ends the check as "polkit cannot be asked"
// once the deadline has passed, and pkcheck with it.
TEST(HelperPolkit, PkcheckHasADeadline)
{
    StandIns stand_ins;
    for (const char *scenario : {"hang", "stopped"}) {
        SCOPED_TRACE(scenario);
        const std::string path = stand_ins(scenario);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(orvik::helper::ask_pkcheck(path.c_str(), own_subject().c_str(), 300),
                  ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, 0.3);
        // A guard against waiting on, not a speed requirement.
        EXPECT_LT(seconds, 5.0);
        const auto runs = runs_of(path);
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<std::string> pid = lines_starting(runs[0], "pid ");
        ASSERT_EQ(pid.size(), 1u);
        EXPECT_NE(kill(std::stoi(pid[0].substr(4)), 0), 0) << "pkcheck still exists";
    }
    // The whole check with the installed deadline: no parent is asked
    // after the helper's own question went unanswered.
    const std::string path = stand_ins("hang");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_with_parent_as_desktop(path.c_str()), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, ORVIK_PKCHECK_DEADLINE_MS / 1000.0);
    EXPECT_LT(seconds, ORVIK_PKCHECK_DEADLINE_MS / 1000.0 + 5.0);
    EXPECT_EQ(runs_of(path).size(), 1u);
}

TEST(HelperPolkit, NoPkcheckNoAuthorization)
{
    EXPECT_EQ(orvik_helper_polkit_check("/nonexistent/pkcheck"), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
    EXPECT_EQ(orvik_helper_polkit_check("pkcheck"), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
    EXPECT_EQ(orvik_helper_polkit_check(nullptr), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE);
}

// Whatever the caller left behind (environment, descriptors without
// close-on-exec, blocked signals, an ignored SIGCHLD) pkcheck starts clean.
TEST(HelperPolkit, PkcheckGetsNothingOfTheCaller)
{
    StandIns stand_ins;
    const std::string path = stand_ins("grant");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/elsewhere", 1);
    setenv("LD_PRELOAD", "/tmp/nothing.so", 1);
    const int leaked = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    signal(SIGCHLD, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    const orvik_helper_authorization result = check_with_parent_as_desktop(path.c_str());

    signal(SIGCHLD, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(leaked);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("LD_PRELOAD");

    EXPECT_EQ(result, ORVIK_HELPER_AUTHORIZED);
    const auto runs = runs_of(path);
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> environment = {"env PATH=/usr/bin:/bin", "env LC_ALL=C"};
    EXPECT_EQ(lines_starting(runs[0], "env "), environment);
    const std::vector<std::string> descriptors = {"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"};
    EXPECT_EQ(lines_starting(runs[0], "fd "), descriptors);
    const std::vector<std::string> no_signals = {"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"};
    EXPECT_EQ(lines_starting(runs[0], "Sig"), no_signals);
}

TEST(HelperPolkit, OutcomeOfAWaitStatus)
{
    const struct {
        int status;
        orvik_helper_authorization expected;
    } cases[] = {
        {W_EXITCODE(0, 0), ORVIK_HELPER_AUTHORIZED},
        {W_EXITCODE(1, 0), ORVIK_HELPER_NOT_AUTHORIZED},
        {W_EXITCODE(2, 0), ORVIK_HELPER_NOT_AUTHORIZED},
        {W_EXITCODE(3, 0), ORVIK_HELPER_NOT_AUTHORIZED},
        {W_EXITCODE(4, 0), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE},
        {W_EXITCODE(126, 0), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE},
        {W_EXITCODE(127, 0), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE},
        {W_EXITCODE(0, SIGKILL), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE},
        {W_EXITCODE(0, SIGTERM), ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik::helper::pkcheck_outcome(c.status), c.expected) << c.status;
}

}  // namespace
