// The helper's own polkit check against stand-ins for pkcheck: which answer
// authorises, which process it asks about, and that pkcheck receives
// nothing of the caller but its fixed arguments and environment.
#include "orvik_helper_polkit.h"
#include "orvik_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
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
        // Processes asked about: the helper's own, then its parent when polkit
        // refused the first.
        size_t runs;
    };
    const Case cases[] = {
        {"grant", ORVIK_HELPER_AUTHORIZED, 1},
        {"refuse", ORVIK_HELPER_NOT_AUTHORIZED, 2},
        {"challenge", ORVIK_HELPER_NOT_AUTHORIZED, 2},
        {"dismiss", ORVIK_HELPER_NOT_AUTHORIZED, 2},
        // Refused for the helper, granted for the program that started it
        // (where an administrator's answer is kept).
        {"parent", ORVIK_HELPER_AUTHORIZED, 2},
        {"usage", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
        {"error", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
        {"killed", ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE, 1},
    };
    StandIns stand_ins;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string path = stand_ins(c.scenario);
        EXPECT_EQ(orvik_helper_polkit_check(path.c_str()), c.expected);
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

    const orvik_helper_authorization result = orvik_helper_polkit_check(path.c_str());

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
