// The client driving the real helper over the simulated GPUs: the same
// program and protocol as installed, started without the trust checks.
// Runs as an ordinary user, since the helper refuses root.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "orvik_helper_client.h"
#include "orvik_sys.h"

namespace {

struct Stream {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    orvik_helper_client *client = nullptr;
    std::vector<orvik_sample> samples;
    std::vector<gint64> arrivals_us;
    int finished = 0;
    gboolean success = FALSE;
    std::string message;
    ~Stream() { g_main_loop_unref(loop); }
};

void on_sample(const orvik_sample *sample, gpointer data)
{
    auto *run = static_cast<Stream *>(data);
    run->samples.push_back(*sample);
    run->arrivals_us.push_back(g_get_monotonic_time());
    if (run->samples.size() == 5)
        orvik_helper_client_stop(run->client);
}

void on_finished(gboolean success, orvik_helper_failure, const char *message, gpointer data)
{
    auto *run = static_cast<Stream *>(data);
    ++run->finished;
    run->success = success;
    run->message = message;
    g_main_loop_quit(run->loop);
}

TEST(HelperClientEndToEnd, SimulatedArcStreamsEveryHalfSecondAndStopsCleanly)
{
    Stream run;
    GError *error = nullptr;
    run.client = orvik_helper_client_start(SIM_HELPER, "0000:03:00.0", ORVIK_DRIVER_XE, 0, on_sample, on_finished,
                                           &run, &error);
    ASSERT_NE(run.client, nullptr) << (error ? error->message : "");
    guint guard = g_timeout_add_seconds(20, [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
    }, run.loop);
    g_main_loop_run(run.loop);
    g_source_remove(guard);

    ASSERT_EQ(run.finished, 1);
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.message, "Monitoring stopped");
    ASSERT_EQ(run.samples.size(), 5u);

    // Frames follow the helper's 500 ms deadlines; the bounds only rule out
    // a stream that bunches up or stalls.
    for (size_t i = 1; i < run.arrivals_us.size(); ++i) {
        gint64 gap = run.arrivals_us[i] - run.arrivals_us[i - 1];
        EXPECT_GT(gap, 250000) << i;
        EXPECT_LT(gap, 1500000) << i;
    }

    // The simulated Arc A380 has 6 GiB of device memory and a set of engines.
    const orvik_sample &last = run.samples.back();
    EXPECT_EQ(last.vram_total.state, ORVIK_STATE_VALID);
    EXPECT_EQ(last.vram_total.value, 6ull << 30);
    EXPECT_GT(last.engine_count, 0u);
    for (size_t i = 0; i < last.engine_count; ++i)
        EXPECT_EQ(last.engines[i].busy.state, ORVIK_STATE_VALID) << last.engines[i].name;
}

// The stand-in for pkcheck under a scenario name in a private directory
// (its name chooses its answer; it records every run beside itself).
class StandIn {
public:
    explicit StandIn(const char *scenario)
    {
        GError *error = nullptr;
        char *dir = g_dir_make_tmp("orvik-client-pkcheck-XXXXXX", &error);
        if (!dir) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        dir_ = dir;
        g_free(dir);
        path_ = dir_ + "/" + scenario;
        EXPECT_EQ(symlink(PKCHECK_STAND_IN, path_.c_str()), 0);
    }
    ~StandIn()
    {
        unlink(record().c_str());
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    const std::string &path() const { return path_; }
    std::string record() const { return path_ + ".record"; }
    // The lines of the runs so far that start with prefix.
    std::vector<std::string> lines(const std::string &prefix) const
    {
        std::vector<std::string> found;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

private:
    std::string dir_, path_;
};

struct Authorized {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    orvik_helper_client *client = nullptr;
    const StandIn *stand_in = nullptr;
    size_t samples = 0;
    // Runs of pkcheck the record held when the first sample came.
    size_t runs_at_first_sample = 0;
    int finished = 0;
    gboolean success = FALSE;
    orvik_helper_failure failure = orvik_helper_failure::ended;
    std::string message;
    ~Authorized() { g_main_loop_unref(loop); }
};

void authorized_sample(const orvik_sample *, gpointer data)
{
    auto *run = static_cast<Authorized *>(data);
    if (run->samples++ == 0)
        run->runs_at_first_sample = run->stand_in->lines("run").size();
}

void authorized_finished(gboolean success, orvik_helper_failure failure, const char *message, gpointer data)
{
    auto *run = static_cast<Authorized *>(data);
    ++run->finished;
    run->success = success;
    run->failure = failure;
    run->message = message;
    g_main_loop_quit(run->loop);
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

// orvik's start: the helper waits at its pipe while polkit is asked, with
// interaction, about the helper's own process; it is let go only on a
// grant, and every other answer ends it with that answer's kind: the one
// question whose answer the window shows.
TEST(HelperClientEndToEnd, TheHelperIsAuthorisedForItselfBeforeItGoesOn)
{
    const struct {
        const char *scenario;
        bool success;
        const char *message;
        size_t samples;
        orvik_helper_failure failure;
    } rows[] = {
        {"grant", true, "Monitoring completed", 2, orvik_helper_failure::none},
        {"refuse", false, "Not authorized to read hardware counters", 0, orvik_helper_failure::not_authorized},
        {"challenge", false, "No authentication agent", 0, orvik_helper_failure::no_agent},
        {"dismiss", false, "Authorization dismissed", 0, orvik_helper_failure::dismissed},
        {"error", false, "Cannot ask polkit for authorization", 0, orvik_helper_failure::no_authority},
        {"killed", false, "Cannot ask polkit for authorization", 0, orvik_helper_failure::no_authority},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scenario);
        StandIn stand_in(row.scenario);
        Authorized run;
        run.stand_in = &stand_in;
        GError *error = nullptr;
        run.client = orvik_helper_client_start_authorized(stand_in.path().c_str(), SIM_HELPER, "0000:03:00.0",
                                                          ORVIK_DRIVER_XE, 2, authorized_sample, authorized_finished,
                                                          &run, &error);
        ASSERT_NE(run.client, nullptr) << (error ? error->message : "");
        const std::string helper_pid = g_subprocess_get_identifier(run.client->process);
        const guint guard = g_timeout_add_seconds(20, quit_loop, run.loop);
        g_main_loop_run(run.loop);
        g_source_remove(guard);
        ASSERT_EQ(run.finished, 1);
        EXPECT_EQ(run.success, row.success);
        EXPECT_EQ(run.message, row.message);
        EXPECT_EQ(run.failure, row.failure);
        EXPECT_EQ(run.samples, row.samples);
        if (row.samples) {
            EXPECT_EQ(run.runs_at_first_sample, 1u) << "polkit answered before the first frame";
        }
        // One run, about the helper's process, with interaction.
        EXPECT_EQ(stand_in.lines("run").size(), 1u);
        const std::vector<std::string> args = stand_in.lines("arg ");
        ASSERT_EQ(args.size(), 5u);
        EXPECT_EQ(args[0], "arg --action-id");
        EXPECT_EQ(args[1], "arg org.orvik.monitor");
        EXPECT_EQ(args[2], "arg --process");
        EXPECT_EQ(args[3].rfind("arg " + helper_pid + ",", 0), 0u) << args[3];
        EXPECT_EQ(args[3].substr(args[3].rfind(',') + 1), std::to_string(getuid()));
        EXPECT_EQ(args[4], "arg --allow-user-interaction");
    }
}

// Stopped while polkit has not answered (an agent's dialog still open):
// pkcheck ends with the helper, which never went on, and the client ends
// once both are reaped.
TEST(HelperClientEndToEnd, StoppedWhilePolkitIsAsked)
{
    StandIn stand_in("hang");
    Authorized run;
    run.stand_in = &stand_in;
    GError *error = nullptr;
    run.client = orvik_helper_client_start_authorized(stand_in.path().c_str(), SIM_HELPER, "0000:03:00.0",
                                                      ORVIK_DRIVER_XE, 0, authorized_sample, authorized_finished,
                                                      &run, &error);
    ASSERT_NE(run.client, nullptr) << (error ? error->message : "");
    // Until pkcheck runs and has said what it was given.
    const guint guard = g_timeout_add_seconds(20, quit_loop, run.loop);
    while (stand_in.lines("pid ").empty() && run.finished == 0)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(guard);
    ASSERT_EQ(run.finished, 0);
    const std::vector<std::string> pid = stand_in.lines("pid ");
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_TRUE(run.client->authorizing);
    orvik_helper_client_stop(run.client);
    const guint end_guard = g_timeout_add_seconds(20, quit_loop, run.loop);
    g_main_loop_run(run.loop);
    g_source_remove(end_guard);
    ASSERT_EQ(run.finished, 1);
    EXPECT_EQ(run.samples, 0u);
    EXPECT_EQ(run.message, "Monitoring stopped");
    const pid_t pkcheck = static_cast<pid_t>(std::stol(pid[0].substr(4)));
    EXPECT_EQ(kill(pkcheck, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "pkcheck is gone";
}

// The helper's subject cannot be read (its /proc entry, through the
// kernel root, is not there): polkit cannot be asked about it, so no
// pkcheck runs, the helper is ended before it was let go, and nothing
// starts.
TEST(HelperClientEndToEnd, WithoutTheHelpersSubjectNoCheckRuns)
{
    StandIn stand_in("grant");
    char *empty = g_dir_make_tmp("orvik-client-root-XXXXXX", nullptr);
    ASSERT_NE(empty, nullptr);
    const std::string root = orvik_sys_root();
    orvik_sys_set_root(empty);
    Authorized run;
    GError *error = nullptr;
    orvik_helper_client *client = orvik_helper_client_start_authorized(
        stand_in.path().c_str(), SIM_HELPER, "0000:03:00.0", ORVIK_DRIVER_XE, 0, authorized_sample,
        authorized_finished, &run, &error);
    orvik_sys_set_root(root.c_str());
    rmdir(empty);
    g_free(empty);
    EXPECT_EQ(client, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::no_authority)))
        << error->message;
    g_clear_error(&error);
    EXPECT_TRUE(stand_in.lines("run").empty()) << "pkcheck ran";
    EXPECT_EQ(orvik_helper_client_pending_authorizations(), 0u);
    EXPECT_EQ(run.finished, 0);
}

// No pkcheck to ask: nothing starts.
TEST(HelperClientEndToEnd, NoPkcheckNoHelper)
{
    Authorized run;
    GError *error = nullptr;
    EXPECT_EQ(orvik_helper_client_start_authorized("/nonexistent/pkcheck", SIM_HELPER, "0000:03:00.0",
                                                   ORVIK_DRIVER_XE, 0, authorized_sample, authorized_finished, &run,
                                                   &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    // polkit cannot be asked: that kind, whatever GLib's words.
    EXPECT_TRUE(g_error_matches(error, ORVIK_HELPER_ERROR, static_cast<int>(orvik_helper_failure::no_authority)))
        << error->message;
    g_clear_error(&error);
    EXPECT_EQ(orvik_helper_client_start_authorized("pkcheck", SIM_HELPER, "0000:03:00.0", ORVIK_DRIVER_XE, 0,
                                                   authorized_sample, authorized_finished, &run, &error),
              nullptr);
    g_clear_error(&error);
    EXPECT_EQ(run.finished, 0);
}

}  // namespace
