// The client driving the real helper over the simulated GPUs: the same
// program and protocol as installed, started without the trust checks.
// Runs as an ordinary user, since the helper refuses root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik_helper_client.h"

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

void on_finished(gboolean success, const char *message, gpointer data)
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

}  // namespace
