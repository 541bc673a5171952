// The helper client against scripted helpers: real processes, real pipes,
// the GLib main loop. Timing bounds are generous on purpose; only the
// lower bounds the client's timers guarantee are tight.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "orvik_helper_client.h"

namespace {

constexpr const char *PCI = "0000:03:00.0";

// A private directory holding the fake helper under scenario names.
class Helpers {
public:
    Helpers()
    {
        GError *error = nullptr;
        dir_ = g_dir_make_tmp("orvik-helper-XXXXXX", &error);
        if (!dir_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~Helpers()
    {
        if (!dir_)
            return;
        for (const std::string &path : made_)
            unlink(path.c_str());
        rmdir(dir_);
        g_free(dir_);
    }
    Helpers(const Helpers &) = delete;
    Helpers &operator=(const Helpers &) = delete;

    std::string operator()(const std::string &scenario) { return link(FAKE_HELPER, scenario); }

    // program under the name scenario in the directory.
    std::string link(const char *program, const std::string &scenario)
    {
        std::string path = std::string(dir_) + "/" + scenario;
        if (access(path.c_str(), F_OK) != 0) {
            EXPECT_EQ(symlink(program, path.c_str()), 0);
            made_.push_back(path);
            made_.push_back(path + ".record");
        }
        return path;
    }

private:
    char *dir_ = nullptr;
    std::vector<std::string> made_;
};

struct HelperRun {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    orvik_helper_client *client = nullptr;
    std::vector<orvik_sample> samples;
    size_t stop_after = 0;  // stop from inside the nth on_sample; 0: never
    bool stop_twice = false;
    bool stopped = false;
    size_t samples_after_stop = 0;
    int finished = 0;
    gboolean success = FALSE;
    orvik_helper_failure failure = orvik_helper_failure::none;
    std::string message;
    gint64 started_us = 0;
    gint64 ended_us = 0;

    HelperRun() = default;
    HelperRun(const HelperRun &) = delete;
    HelperRun &operator=(const HelperRun &) = delete;
    ~HelperRun() { g_main_loop_unref(loop); }

    double seconds() const { return static_cast<double>(ended_us - started_us) / 1e6; }
};

void on_sample(const orvik_sample *sample, gpointer data)
{
    auto *run = static_cast<HelperRun *>(data);
    if (run->stopped)
        ++run->samples_after_stop;
    run->samples.push_back(*sample);
    if (run->stop_after != 0 && run->samples.size() == run->stop_after) {
        run->stopped = true;
        orvik_helper_client_stop(run->client);
        if (run->stop_twice)
            orvik_helper_client_stop(run->client);
    }
}

void on_finished(gboolean success, orvik_helper_failure failure, const char *message, gpointer data)
{
    auto *run = static_cast<HelperRun *>(data);
    ++run->finished;
    run->success = success;
    run->failure = failure;
    run->message = message;
    run->ended_us = g_get_monotonic_time();
    run->client = nullptr;
    g_main_loop_quit(run->loop);
}

gboolean give_up(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_REMOVE;
}

// Runs the loop until on_finished or a generous limit, then a little longer
// so that a second on_finished would be seen.
void run_until_finished(HelperRun &run, guint limit_ms = 15000)
{
    guint guard = g_timeout_add(limit_ms, give_up, run.loop);
    g_main_loop_run(run.loop);
    ASSERT_EQ(run.finished, 1) << "no on_finished within " << limit_ms << " ms";
    g_source_remove(guard);
    g_timeout_add(150, give_up, run.loop);
    g_main_loop_run(run.loop);
    EXPECT_EQ(run.finished, 1);
}

void start(HelperRun &run, const std::string &helper, unsigned count, orvik_driver driver = ORVIK_DRIVER_I915)
{
    GError *error = nullptr;
    run.started_us = g_get_monotonic_time();
    run.client = orvik_helper_client_start(helper.c_str(), PCI, driver, count, on_sample, on_finished, &run, &error);
    ASSERT_NE(run.client, nullptr) << (error ? error->message : "");
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

TEST(HelperClient, CountedRunDeliversEverySample)
{
    Helpers helpers;
    HelperRun run;
    start(run, helpers("helper"), 3);
    run_until_finished(run);
    EXPECT_TRUE(run.success);
    EXPECT_EQ(run.message, "Monitoring completed");
    ASSERT_EQ(run.samples.size(), 3u);
    gint64 now_ns = g_get_monotonic_time() * 1000;
    for (const orvik_sample &sample : run.samples) {
        EXPECT_EQ(sample.vram_total.value, 8000u);
        EXPECT_EQ(sample.vram_visible.value, 4000u);
        EXPECT_DOUBLE_EQ(sample.vram_percent.value, 25.0);
        ASSERT_EQ(sample.engine_count, 2u);
        EXPECT_STREQ(sample.engines[1].name, "bcs0-busy");
        EXPECT_EQ(sample.engines[1].busy.state, ORVIK_STATE_UNSUPPORTED);
        ASSERT_EQ(sample.function_count, 2u);
        EXPECT_DOUBLE_EQ(sample.functions[1].busy[0].value, 60.0);
        EXPECT_EQ(sample.power.state, ORVIK_STATE_UNAVAILABLE);
        EXPECT_GE(sample.timestamp_ns, static_cast<uint64_t>(run.started_us) * 1000u);
        EXPECT_LE(sample.timestamp_ns, static_cast<uint64_t>(now_ns));
    }
    EXPECT_LE(run.samples[0].timestamp_ns, run.samples[2].timestamp_ns);
}

TEST(HelperClient, ArgumentsEnvironmentAndDirectoryAreFixed)
{
    Helpers helpers;
    std::string helper = helpers("helper");
    {
        HelperRun run;
        run.stop_after = 1;  // the record is written before the first frame
        start(run, helper, 120);
        run_until_finished(run);
        std::vector<std::string> expected = {"arg " + helper, "arg --pci", std::string("arg ") + PCI,
                                             "arg --samples",  "arg 120",   "env LANG=C",
                                             "env LC_ALL=C",   "env PATH=/usr/bin:/bin", "cwd /"};
        EXPECT_EQ(read_lines(helper + ".record"), expected);
    }
    {
        HelperRun run;
        run.stop_after = 1;
        start(run, helper, 0);
        run_until_finished(run);
        std::vector<std::string> lines = read_lines(helper + ".record");
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[3], "arg --continuous");
        EXPECT_EQ(lines[4], "env LANG=C");
    }
}

TEST(HelperClient, StopEndsContinuousRunWithoutFurtherSamples)
{
    Helpers helpers;
    for (bool twice : {false, true}) {
        HelperRun run;
        run.stop_after = 2;
        run.stop_twice = twice;
        start(run, helpers("helper"), 0);
        run_until_finished(run);
        EXPECT_TRUE(run.success);
        EXPECT_EQ(run.message, "Monitoring stopped");
        EXPECT_EQ(run.samples.size(), 2u);
        EXPECT_EQ(run.samples_after_stop, 0u);
    }
}

TEST(HelperClient, SilentHelperTimesOut)
{
    Helpers helpers;
    HelperRun run;
    start(run, helpers("silent"), 0);
    run_until_finished(run);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message, "Monitoring timeout");
    // The watchdog allows 3 s of silence and looks every 250 ms.
    EXPECT_GE(run.seconds(), 3.0);
    EXPECT_LT(run.seconds(), 8.0);
}

TEST(HelperClient, HelperIgnoringTermIsKilled)
{
    Helpers helpers;
    HelperRun run;
    run.stop_after = 1;
    start(run, helpers("stubborn"), 0);
    run_until_finished(run);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message, "Helper stop timeout");
    EXPECT_GE(run.seconds(), 2.0);
    EXPECT_LT(run.seconds(), 8.0);
}

// Each failure reaches the owner as its kind, with the English words as
// details; the helper's own stderr lines are matched against the texts it
// shares with the client.
TEST(HelperClient, FailuresAndTheirTexts)
{
    using kind = orvik_helper_failure;
    struct Case {
        const char *scenario;
        unsigned count;
        orvik_driver driver;
        const char *message;
        size_t samples;
        orvik_helper_failure failure = orvik_helper_failure::protocol;
    };
    const Case cases[] = {
        {"tab", 0, ORVIK_DRIVER_I915, "Invalid protocol character", 0},
        {"cr", 0, ORVIK_DRIVER_I915, "Invalid protocol character", 0},
        {"high", 0, ORVIK_DRIVER_I915, "Invalid protocol character", 0},
        {"long", 0, ORVIK_DRIVER_I915, "Protocol line too long", 0},
        // 256 characters still make a line; the parser refuses its content.
        {"long256", 0, ORVIK_DRIVER_I915, "Invalid helper protocol", 0},
        {"empty", 0, ORVIK_DRIVER_I915, "Invalid helper protocol", 0},
        // Exactly the version of its helper: neither the one before nor a
        // later one.
        {"older", 0, ORVIK_DRIVER_I915, "Invalid helper protocol", 0},
        {"newer", 0, ORVIK_DRIVER_I915, "Invalid helper protocol", 0},
        {"trailing", 0, ORVIK_DRIVER_I915, "Unexpected end of stream", 0, kind::ended},
        {"failing", 0, ORVIK_DRIVER_I915, "Helper exited unsuccessfully", 0, kind::ended},
        {"extra", 2, ORVIK_DRIVER_I915, "Unexpected sample count", 2},
        {"short", 3, ORVIK_DRIVER_I915, "Incomplete sample count", 2},
        // The helper names i915 where xe was asked for.
        {"helper", 2, ORVIK_DRIVER_XE, "Invalid helper protocol", 0},
        // The first error decides, also when the helper then has to be
        // killed.
        {"long-deaf", 0, ORVIK_DRIVER_I915, "Protocol line too long", 0},
        {"silent-deaf", 0, ORVIK_DRIVER_I915, "Monitoring timeout", 0, kind::timeout},
        // The helper's own refusal, whichever of its end of output and its
        // exit the client sees first.
        {"refused", 0, ORVIK_DRIVER_I915, "Not authorized to read hardware counters", 0, kind::not_authorized},
        {"no-authority", 0, ORVIK_DRIVER_I915, "Cannot ask polkit for authorization", 0, kind::no_authority},
        // Started as root: the helper's line for that, before anything else.
        {"refusing", 0, ORVIK_DRIVER_I915, ORVIK_HELPER_TEXT_IDENTITY_REFUSED, 0, kind::identity_refused},
    };
    Helpers helpers;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        HelperRun run;
        start(run, helpers(c.scenario), c.count, c.driver);
        run_until_finished(run);
        EXPECT_FALSE(run.success);
        EXPECT_EQ(run.message, c.message);
        EXPECT_EQ(run.failure, c.failure);
        EXPECT_EQ(run.samples.size(), c.samples);
    }
}

// pkcheck's answer becomes a kind by its status; its words decide only
// polkit's "not registered", which no status tells apart. Other words,
// reworded or in another language, leave the kind to the status.
TEST(HelperClient, PkcheckAnswersBecomeKinds)
{
    using kind = orvik_helper_failure;
    const struct {
        int status;
        const char *errors;
        orvik_helper_failure failure;
    } rows[] = {
        {0, "", kind::none},
        {1, "Not authorized.", kind::not_authorized},
        {1, "Nicht berechtigt.", kind::not_authorized},
        {2, "Authorization requires authentication but no agent is available.", kind::no_agent},
        {2, nullptr, kind::no_agent},
        {3, "Authentication request was dismissed.", kind::dismissed},
        {127, "Error checking for authorization org.orvik.monitor: Action org.orvik.monitor is not registered",
         kind::action_missing},
        {126, "Action org.orvik.monitor is not registered", kind::action_missing},
        {127, "Error getting authority: Could not connect", kind::no_authority},
        {126, "", kind::no_authority},
        {-1, nullptr, kind::no_authority},
        // A status pkcheck does not give.
        {4, "Not authorized.", kind::no_authority},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + (row.errors ? row.errors : "(null)"));
        EXPECT_EQ(orvik::helper::pkcheck_failure(row.status, row.errors), row.failure);
    }
}

TEST(HelperClient, InvalidArgumentsSpawnNothing)
{
    Helpers helpers;
    std::string helper = helpers("helper");
    struct Case {
        const char *path;
        const char *pci;
        orvik_driver driver;
        unsigned count;
    };
    const Case cases[] = {
        {"helper", PCI, ORVIK_DRIVER_I915, 0},        {nullptr, PCI, ORVIK_DRIVER_I915, 0},
        {helper.c_str(), "0000:0A:00.0", ORVIK_DRIVER_I915, 0}, {helper.c_str(), "0000:03:20.0", ORVIK_DRIVER_I915, 0},
        {helper.c_str(), "0000:03:00.8", ORVIK_DRIVER_I915, 0}, {helper.c_str(), "0000:3:00.0", ORVIK_DRIVER_I915, 0},
        {helper.c_str(), nullptr, ORVIK_DRIVER_I915, 0},        {helper.c_str(), PCI, ORVIK_DRIVER_I915, 121},
        {helper.c_str(), PCI, ORVIK_DRIVER_UNKNOWN, 0},         {helper.c_str(), PCI, 3, 0},
    };
    HelperRun run;
    for (const Case &c : cases) {
        GError *error = nullptr;
        EXPECT_EQ(orvik_helper_client_start(c.path, c.pci, c.driver, c.count, on_sample, on_finished, &run, &error),
                  nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT));
        EXPECT_STREQ(error->message, "Invalid helper arguments");
        g_error_free(error);
    }
    // No child was ever created: this test started none, the others reaped theirs.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(access((helper + ".record").c_str(), F_OK), -1);
    EXPECT_EQ(run.finished, 0);
}

TEST(HelperClient, StopOfNullIsIgnored)
{
    orvik_helper_client_stop(nullptr);
}

TEST(HelperClient, SpawnFailureReportsGLibError)
{
    HelperRun run;
    GError *error = nullptr;
    EXPECT_EQ(orvik_helper_client_start("/nonexistent/orvik-monitor-helper", PCI, ORVIK_DRIVER_I915, 1, on_sample,
                                        on_finished, &run, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    g_error_free(error);
}

TEST(HelperClient, ProductionAvailabilityNamesAPath)
{
    GError *error = nullptr;
    if (orvik_helper_production_available(&error))
        GTEST_SKIP() << "a trusted helper is installed here";
    ASSERT_NE(error, nullptr);
    // The kind as the code, the path concerned as the message.
    EXPECT_EQ(error->domain, ORVIK_HELPER_ERROR);
    EXPECT_TRUE(error->code == static_cast<int>(orvik_helper_failure::path_missing) ||
                error->code == static_cast<int>(orvik_helper_failure::path_untrusted))
        << error->code;
    EXPECT_EQ(error->message[0], '/') << error->message;
    g_error_free(error);
}

// A helper that has closed the pipe orvik lets it go through (or ended a
// moment before) when polkit's grant comes: the byte finds no reader,
// which must cost the program no SIGPIPE, and the stream goes on.
TEST(HelperClient, ReleaseIntoAClosedPipeIsNoSignal)
{
    Helpers helpers;
    const std::string helper = helpers("deaf-input");
    const std::string pkcheck = helpers.link(PKCHECK_STAND_IN, "grant");
    HelperRun run;
    GError *error = nullptr;
    run.started_us = g_get_monotonic_time();
    run.client = orvik_helper_client_start_authorized(pkcheck.c_str(), helper.c_str(), PCI, ORVIK_DRIVER_I915, 2,
                                                      on_sample, on_finished, &run, &error);
    ASSERT_NE(run.client, nullptr) << (error ? error->message : "");
    run_until_finished(run);
    EXPECT_TRUE(run.success) << run.message;
    EXPECT_EQ(run.samples.size(), 2u);
}

}  // namespace
