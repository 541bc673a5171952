// Who a process is to polkit: the start time of a /proc/PID/stat line (only
// the last ")" ends the command name) and the subject built from it.
#include "orvik_process.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Fields 3 to 21, then the start time 987654 and more.
const std::string TAIL = "S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20\n";

TEST(StatStartTime, Cases)
{
    struct Case {
        std::string stat;
        bool ok;
        const char *start;
    };
    const Case cases[] = {
        {"4321 (orvik) " + TAIL, true, "987654"},
        {"4321 (a) b) " + TAIL, true, "987654"},
        {"4321 (x) 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20) " + TAIL, true, "987654"},
        {"4321 ((() ) )) " + TAIL, true, "987654"},
        {"4321 (with space) " + TAIL, true, "987654"},
        // Exactly 20 pieces: the start time ends the line.
        {"4321 (orvik) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654\n", true, "987654"},
        // Single blanks: an empty piece still counts.
        {"4321 (orvik) S  2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 x\n", true, "987654"},
        {"4321 (orvik) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", false, ""},
        {"4321 (orvik)S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 1\n", false, ""},
        {"4321 orvik S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 1\n", false, ""},
        {"4321 (orvik)", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        char out[64] = "untouched";
        EXPECT_EQ(orvik_stat_start_time(c.stat.c_str(), out, sizeof out), c.ok) << c.stat;
        if (c.ok) {
            EXPECT_STREQ(out, c.start) << c.stat;
        }
    }
}

TEST(StatStartTime, TooSmallBuffer)
{
    char out[6];
    EXPECT_FALSE(orvik_stat_start_time(("1 (x) " + TAIL).c_str(), out, sizeof out));
    char fits[7];
    EXPECT_TRUE(orvik_stat_start_time(("1 (x) " + TAIL).c_str(), fits, sizeof fits));
    EXPECT_STREQ(fits, "987654");
}

TEST(StatStartTime, OwnStatLineHasANumericStartTime)
{
    std::ifstream in("/proc/self/stat");
    std::stringstream stat;
    stat << in.rdbuf();
    char out[64];
    ASSERT_TRUE(orvik_stat_start_time(stat.str().c_str(), out, sizeof out));
    EXPECT_GT(std::stoull(out), 0u);
}

TEST(ProcessSubject, FromTheStatFileBelowTheKernelRoot)
{
    sim::Tree tree;
    tree.activate();
    tree.write("/proc/4321/stat", "4321 (orvik) " + TAIL);
    tree.write("/proc/77/stat", "77 (sh) S 1 2 3\n");
    tree.write("/proc/78/stat", "78 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12a4 19\n");
    tree.write("/proc/79/stat", "79 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18  19\n");
    std::ifstream in("/proc/self/stat");
    std::stringstream own;
    own << in.rdbuf();
    tree.write("/proc/self/stat", own.str());

    char subject[64];
    ASSERT_TRUE(orvik_process_subject(4321, 1000, subject, sizeof subject));
    EXPECT_STREQ(subject, "4321,987654,1000");
    // Too few fields, a start time that is not a number, an empty one, a
    // process that is gone, no process at all, a buffer that is too small.
    EXPECT_FALSE(orvik_process_subject(77, 1000, subject, sizeof subject));
    EXPECT_FALSE(orvik_process_subject(78, 1000, subject, sizeof subject));
    EXPECT_FALSE(orvik_process_subject(79, 1000, subject, sizeof subject));
    EXPECT_FALSE(orvik_process_subject(80, 1000, subject, sizeof subject));
    EXPECT_FALSE(orvik_process_subject(0, 1000, subject, sizeof subject));
    char small[16];
    EXPECT_FALSE(orvik_process_subject(4321, 1000, small, sizeof small));

    ASSERT_TRUE(orvik_own_subject(subject, sizeof subject));
    char start[64];
    ASSERT_TRUE(orvik_stat_start_time(own.str().c_str(), start, sizeof start));
    EXPECT_EQ(std::string(subject), std::to_string(getpid()) + "," + start + "," + std::to_string(getuid()));
    orvik_sys_set_root("");
}

// The one CapEff reader: the exporter's and the memory reader's question
// whether the kernel gives this process its privileged figures.
TEST(OwnCapabilities, TheCapEffLineOfTheOwnStatusFile)
{
    const std::string before = "Name:\torvik\nUmask:\t0022\nCapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\n";
    const struct {
        std::string status;
        bool read;
        uint64_t mask;
        bool perfmon;
    } cases[] = {
        {before + "CapEff:\t0000004000000000\nCapBnd:\t000001ffffffffff\n", true, 1ULL << 38, true},  // CAP_PERFMON
        {before + "CapEff:\t0000000000200000\n", true, 1ULL << 21, true},                             // CAP_SYS_ADMIN
        {before + "CapEff:\t0000000000000000\nCapBnd:\t0000004000000000\n", true, 0, false},
        {before + "CapEff:\t000001ffffffffff", true, 0x1ffffffffffULL, true},  // no line feed at the end
        {before + "CapBnd:\t0000004000000000\n", false, 0, false},           // no CapEff line
        {before + "CapEff:\t00000040000000001\n", false, 0, false},          // 17 digits
        {before + "CapEff:\t0000004x00000000\n", false, 0, false},
        {before + "CapEff:\t\n", false, 0, false},
        {"X" + before + "NotCapEff:\t0000004000000000\n", false, 0, false},
    };
    sim::Tree tree;
    tree.activate();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        tree.write("/proc/self/status", c.status);
        uint64_t mask = 7;
        EXPECT_EQ(orvik_own_effective_capabilities(&mask), c.read);
        EXPECT_EQ(mask, c.read ? c.mask : 7u);
        EXPECT_EQ(orvik_own_perfmon(), c.perfmon);
    }
    orvik_sys_set_root("");
}

}  // namespace
