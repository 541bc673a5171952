// Hostile attribute files: whatever sits in place of an attribute, the
// readers never block, read only regular files (reached through the usual
// directory links, never through a link of their own), refuse a text with
// a zero byte, and make a read that fails after a successful open an error
// whatever errno the kernel gave.
#include "child.h"
#include "hostile_files.h"
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;

class AttributeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(50 * SECOND);
    }
    void TearDown() override
    {
        orvik_sys.attribute_read = orvik_sys_default.attribute_read;
        orvik_sys_set_root("");
    }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    // The state a reader gives the value, read in a child process that may
    // not block; HUNG when it did.
    template <typename Read>
    int state_in_child(Read read)
    {
        return orvik_test::run_in_child([&] {
            orvik_sample sample;
            orvik_monitor_init(&sample);
            return static_cast<int>(read(&sample));
        });
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
};

TEST_F(AttributeFiles, SensorsAndClocks)
{
    const sim::Gpu arc = sim::arc_a380();
    const orvik_gpu gpu = add(arc);
    const std::string temperature = sim::device_dir(arc) + "/hwmon/hwmon3/temp2_input";
    const std::string clock = sim::device_dir(arc) + "/tile0/gt0/freq0/act_freq";
    for (const auto &k : orvik_test::kinds) {
        SCOPED_TRACE(k.what);
        const orvik_state wanted = k.kind == orvik_test::Kind::regular ? ORVIK_STATE_VALID : ORVIK_STATE_ERROR;
        orvik_test::place(tree, temperature, k.kind, "45000\n");
        EXPECT_EQ(state_in_child([&](orvik_sample *sample) {
                      orvik_read_sensors(&gpu, sample);
                      return sample->gpu_temperature.state;
                  }),
                  wanted);
        orvik_test::place(tree, clock, k.kind, "1550\n");
        EXPECT_EQ(state_in_child([&](orvik_sample *sample) {
                      orvik_xe_read_frequencies(&gpu, sample);
                      return sample->actual_frequency.state;
                  }),
                  wanted);
    }
}

TEST_F(AttributeFiles, DetectionSkipsTheCard)
{
    for (const auto &k : orvik_test::kinds) {
        SCOPED_TRACE(k.what);
        sim::Tree local;
        local.activate();
        const sim::Gpu spoiled = sim::i915_igpu("card0", "0000:00:02.0", 128);
        sim::add_gpu(local, spoiled);
        sim::add_gpu(local, sim::arc_a380("card1", "0000:03:00.0", 129));
        orvik_test::place(local, sim::device_dir(spoiled) + "/vendor", k.kind, "0x8086\n");
        const int found = orvik_test::run_in_child([] {
            orvik_gpu_list list;
            return orvik_gpu_detect(&list);
        });
        EXPECT_EQ(found, k.kind == orvik_test::Kind::regular ? 2 : 1);
    }
    tree.activate();
}

// The device sleeps or its firmware refuses: the open succeeds, the read
// fails. Whatever errno says, the value is an error, not a missing file or
// a refused access. Only the reads of the two files below fail.
int read_errno;
ssize_t failing_read(int fd, void *buffer, size_t size)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    const std::string path = target;
    for (const char *name : {"/temp2_input", "/act_freq"})
        if (path.size() > strlen(name) && path.compare(path.size() - strlen(name), std::string::npos, name) == 0) {
            errno = read_errno;
            return -1;
        }
    return read(fd, buffer, size);
}

TEST_F(AttributeFiles, ReadFailingAfterTheOpenIsAnError)
{
    const sim::Gpu arc = sim::arc_a380();
    const orvik_gpu gpu = add(arc);
    orvik_sys.attribute_read = failing_read;
    for (int error : {EIO, EACCES, EPERM, ENOENT, ENODEV, EAGAIN}) {
        SCOPED_TRACE(error);
        read_errno = error;
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&gpu, &sample);
        EXPECT_EQ(sample.gpu_temperature.state, ORVIK_STATE_ERROR);
        EXPECT_EQ(sample.fan1.state, ORVIK_STATE_VALID);  // the other files read as before
        orvik_xe_read_frequencies(&gpu, &sample);
        EXPECT_EQ(sample.actual_frequency.state, ORVIK_STATE_ERROR);
        EXPECT_EQ(sample.requested_frequency.state, ORVIK_STATE_VALID);
    }
}

}  // namespace
