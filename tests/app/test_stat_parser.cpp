// The start time of a /proc/PID/stat line, the second part of pkcheck's
// subject: only the last ")" ends the command name.
#include "orvik_monitor_auth.h"

#include <gtest/gtest.h>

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

}  // namespace
