// The helper protocol parser on its own: streams of lines with the result
// each line must give.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "orvik_helper_parser.h"

namespace {

// A parser is bound to the address and driver given at init and refuses a BEGIN that names others.
// The macros below repeat the address as text because literal concatenation cannot take in a
// pointer constant.
constexpr const char *PCI = "0000:03:00.0";

// A case is a stream, one line per row, each row "RESULT|LINE".
#define HEADER "0|ORVIK_HELPER 3\n"
// The CPU package's power lines of a GPU that has none (a discrete card).
#define POWERS                                  \
    "0|POWER rapl_gpu_power 3 0.000000\n"      \
    "0|POWER rapl_package_power 3 0.000000\n"
// The rows up to END expect 0, which means the line was accepted and the frame is still open.
#define BEGIN1 "0|BEGIN 1 0000:03:00.0 i915\n"
#define BEGIN2 "0|BEGIN 2 0000:03:00.0 i915\n"
#define BEGIN3 "0|BEGIN 3 0000:03:00.0 i915\n"
// A whole frame's memory amounts, and all its memory and power lines.
#define AMOUNTS                   \
    "0|MEM vram_total 1 8000\n"   \
    "0|MEM vram_used 1 2000\n"    \
    "0|MEM vram_free 1 6000\n"    \
    "0|MEM vram_visible 1 8000\n"
// The amounts agree with each other, as END demands: 2000 used and 6000 free make 8000, and 2000
// of 8000 is 25 percent. A change to one number needs the others changed with it.
#define MEMORY AMOUNTS "0|VAL vram_percent 1 25.000000\n" POWERS
// END is the one line that gives 1, the sign that a whole sample was handed out. Its number must
// repeat that of BEGIN.
#define FRAME1 BEGIN1 MEMORY "1|END 1\n"
#define FRAME2 BEGIN2 MEMORY "1|END 2\n"
#define FRAME3 BEGIN3 MEMORY "1|END 3\n"
// Memory lines without a value, as on a GPU without a render node.
#define DENIED(percent)                                \
    "0|MEM vram_total 2 0\n"                           \
    "0|MEM vram_used 2 0\n"                            \
    "0|MEM vram_free 2 0\n"                            \
    "0|MEM vram_visible 2 0\n"                         \
    "0|VAL vram_percent " percent "\n" POWERS

// The result at the start of a row is what the feed call returns: 0 for an accepted line, 1 for a
// completed frame, 2 for the end of the stream and -1 for a refusal. In the lines themselves, the
// digit after the name is a state: 0 unavailable, 1 valid, 2 permission denied, 3 unsupported, 4
// error.
struct Case {
    const char *name;
    const char *stream;
};

// Numbers are compared by value, so "03" is version 3, while a state other than valid must carry a
// value of zero. Some rules can be checked only at END, when all the lines are known: a total of
// zero is accepted on its own line and refused there. The percentage may differ by rounding only:
// 1 of 3 passes as 33.333333, but 25.0001 for 2000 of 8000 does not. DONE must give the number of
// completed frames. After a -1, further rows of the same stream can only expect -1.
const Case streams[] = {
    // Header.
    {"stream must start with the header", "-1|BEGIN 1 0000:03:00.0 i915\n"},
    {"unknown first line", "-1|HELLO 1\n"},
    {"header of the first protocol version", "-1|ORVIK_HELPER 1\n"},
    {"header version with leading zero", "0|ORVIK_HELPER 03\n"},
    {"header of the version before functions", "-1|ORVIK_HELPER 2\n"},
    {"header without version", "-1|ORVIK_HELPER\n"},
    {"header with extra token", "-1|ORVIK_HELPER 3 1\n"},
    {"header version overflow", "-1|ORVIK_HELPER 18446744073709551617\n"},
    {"second header", HEADER "-1|ORVIK_HELPER 3\n"},
    {"done before header", "-1|DONE 0\n"},
    // Spacing and characters.
    // The reader splits at runs of blanks, as the README and the manual say.
    {"extra spaces everywhere",
     "0|  ORVIK_HELPER    3  \n0|BEGIN  1 0000:03:00.0   i915 \n0| ENGINE  rcs0 1 50.000000 \n"
     "0|MEM  vram_total 1 8000\n0|MEM vram_used 1  2000\n0|MEM vram_free 1 6000 \n0| MEM vram_visible 1 8000\n"
     "0|VAL   vram_percent 1 25.000000\n0|POWER  rapl_gpu_power 3 0.000000\n"
     "0|POWER rapl_package_power  3 0.000000 \n1|END 1   \n2|  DONE  1\n"},
    {"tab", "-1|ORVIK_HELPER\t2\n"},
    {"carriage return", "-1|ORVIK_HELPER 3\r\n"},
    {"delete character", HEADER "-1|DONE 0\x7f\n"},
    {"empty line", HEADER "-1|\n"},
    {"line of spaces", HEADER "-1|    \n"},
    {"six tokens", HEADER BEGIN1 "-1|MEM vram_total 1 8000 1 2\n"},
    // Frame sequence.
    {"first frame numbered 0", HEADER "-1|BEGIN 0 0000:03:00.0 i915\n"},
    {"first frame numbered 2", HEADER "-1|BEGIN 2 0000:03:00.0 i915\n"},
    {"sequence with leading zeros", HEADER "0|BEGIN 0001 0000:03:00.0 i915\n"},
    {"begin inside a frame", HEADER BEGIN1 "-1|BEGIN 2 0000:03:00.0 i915\n"},
    {"end with the wrong number", HEADER BEGIN1 MEMORY "-1|END 2\n"},
    {"frames in order", HEADER FRAME1 FRAME2 FRAME3},
    {"frame number skipped", HEADER FRAME1 "-1|BEGIN 3 0000:03:00.0 i915\n"},
    {"frame number repeated", HEADER FRAME1 "-1|BEGIN 1 0000:03:00.0 i915\n"},
    {"other pci address", HEADER "-1|BEGIN 1 0000:04:00.0 i915\n"},
    {"other driver", HEADER "-1|BEGIN 1 0000:03:00.0 xe\n"},
    {"begin without driver", HEADER "-1|BEGIN 1 0000:03:00.0\n"},
    {"end outside a frame", HEADER "-1|END 0\n"},
    {"mem outside a frame", HEADER "-1|MEM vram_total 1 8000\n"},
    {"unknown line in a frame", HEADER BEGIN1 "-1|FOO vram_total 1 8000\n"},
    {"end with extra token", HEADER BEGIN1 MEMORY "-1|END 1 1\n"},
    // Memory lines.
    {"memory key twice", HEADER BEGIN1 "0|MEM vram_used 1 2000\n-1|MEM vram_used 1 2000\n"},
    {"percentage twice", HEADER BEGIN1 "0|VAL vram_percent 0 0\n-1|VAL vram_percent 0 0\n"},
    {"missing percentage", HEADER BEGIN1 AMOUNTS POWERS "-1|END 1\n"},
    {"missing memory amount", HEADER BEGIN1 "0|MEM vram_total 3 0\n0|VAL vram_percent 3 0\n" POWERS "-1|END 1\n"},
    {"unknown memory key", HEADER BEGIN1 "-1|MEM vram_percent 1 8000\n"},
    {"unknown percentage key", HEADER BEGIN1 "-1|VAL vram_used 1 25.0\n"},
    {"state 5", HEADER BEGIN1 "-1|MEM vram_total 5 0\n"},
    {"state with leading zero", HEADER BEGIN1 "0|MEM vram_total 0003 0\n"},
    {"negative amount", HEADER BEGIN1 "-1|MEM vram_total 1 -1\n"},
    {"amount with exponent", HEADER BEGIN1 "-1|MEM vram_total 1 8e3\n"},
    {"largest amount", HEADER BEGIN1 "0|MEM vram_total 1 18446744073709551615\n"},
    {"amount overflow", HEADER BEGIN1 "-1|MEM vram_total 1 18446744073709551616\n"},
    {"mem without value", HEADER BEGIN1 "-1|MEM vram_total 1\n"},
    {"denied memory with a value", HEADER BEGIN1 "-1|MEM vram_total 2 5\n"},
    {"valid memory of zero", HEADER BEGIN1 "0|MEM vram_total 1 0\n"},
    {"zero total refused at end",
     HEADER BEGIN1 "0|MEM vram_total 1 0\n0|MEM vram_used 2 0\n0|MEM vram_free 2 0\n0|MEM vram_visible 2 0\n"
                   "0|VAL vram_percent 2 0.000000\n" POWERS "-1|END 1\n"},
    {"unavailable percentage with a value", HEADER BEGIN1 "-1|VAL vram_percent 0 0.5\n"},
    {"unavailable percentage of zero", HEADER BEGIN1 "0|VAL vram_percent 0 0.000000\n"},
    {"percentage above 100", HEADER BEGIN1 "-1|VAL vram_percent 1 100.5\n"},
    // The CPU package's power.
    {"power of an integrated GPU",
     HEADER BEGIN1 "0|POWER rapl_gpu_power 1 7.250000\n0|POWER rapl_package_power 1 100000.000000\n"},
    {"power key twice", HEADER BEGIN1 "0|POWER rapl_gpu_power 3 0\n-1|POWER rapl_gpu_power 3 0\n"},
    {"unknown power key", HEADER BEGIN1 "-1|POWER power 1 5.0\n"},
    {"power key on a value line", HEADER BEGIN1 "-1|VAL rapl_gpu_power 1 5.0\n"},
    {"denied power with a value", HEADER BEGIN1 "-1|POWER rapl_gpu_power 2 0.5\n"},
    {"power above its range", HEADER BEGIN1 "-1|POWER rapl_package_power 1 100000.000001\n"},
    {"negative power", HEADER BEGIN1 "-1|POWER rapl_package_power 1 -1.000000\n"},
    {"power with exponent", HEADER BEGIN1 "-1|POWER rapl_package_power 1 1e3\n"},
    {"power without value", HEADER BEGIN1 "-1|POWER rapl_package_power 1\n"},
    {"missing power",
     HEADER BEGIN1 AMOUNTS "0|VAL vram_percent 1 25.000000\n0|POWER rapl_gpu_power 3 0.000000\n-1|END 1\n"},
    // Engines.
    {"engine unavailable at zero", HEADER BEGIN1 "0|ENGINE rcs0-busy 0 0.000000\n"},
    {"engine unavailable with a value", HEADER BEGIN1 "-1|ENGINE rcs0-busy 0 12.5\n"},
    {"engine busy 100", HEADER BEGIN1 "0|ENGINE gt0-rcs0-busy 1 100.000000\n"},
    {"engine busy above 100", HEADER BEGIN1 "-1|ENGINE rcs0-busy 1 100.000001\n"},
    {"engine name twice in a frame", HEADER BEGIN1 "0|ENGINE rcs0-busy 1 1\n-1|ENGINE rcs0-busy 1 1\n"},
    {"engine name in two frames",
     HEADER BEGIN1 "0|ENGINE rcs0-busy 1 1\n" MEMORY "1|END 1\n" BEGIN2 "0|ENGINE rcs0-busy 1 2\n"},
    {"engine name with a dot", HEADER BEGIN1 "-1|ENGINE rcs0.busy 1 1\n"},
    {"engine name of 63 characters",
     HEADER BEGIN1 "0|ENGINE abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ 1 1\n"},
    {"engine name of 64 characters",
     HEADER BEGIN1 "-1|ENGINE abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- 1 1\n"},
    {"engine without value", HEADER BEGIN1 "-1|ENGINE rcs0-busy 1\n"},
    {"frame without engines", HEADER FRAME1},
    // SR-IOV functions: from 0 on without a gap, each class once, after
    // the engines.
    {"functions of a PF and two VFs",
     HEADER BEGIN1 "0|ENGINE rcs0-busy 1 1\n0|FUNCTION 0 rcs 1 35.000000\n0|FUNCTION 0 vcs 1 5.000000\n"
                   "0|FUNCTION 1 rcs 1 60.000000\n0|FUNCTION 2 rcs 3 0.000000\n" MEMORY "1|END 1\n"},
    {"function not starting at 0", HEADER BEGIN1 "-1|FUNCTION 1 rcs 1 1\n"},
    {"function with a gap", HEADER BEGIN1 "0|FUNCTION 0 rcs 1 1\n-1|FUNCTION 2 rcs 1 1\n"},
    {"function line of two fields", HEADER BEGIN1 "-1|FUNCTION 0\n"},
    {"function going back", HEADER BEGIN1 "0|FUNCTION 0 rcs 1 1\n0|FUNCTION 1 rcs 1 1\n-1|FUNCTION 0 bcs 1 1\n"},
    {"function class twice", HEADER BEGIN1 "0|FUNCTION 0 rcs 1 1\n-1|FUNCTION 0 rcs 1 2\n"},
    {"function of an unknown class", HEADER BEGIN1 "-1|FUNCTION 0 gsc 1 1\n"},
    {"function class with an instance", HEADER BEGIN1 "-1|FUNCTION 0 rcs0 1 1\n"},
    {"function number beyond the last", HEADER BEGIN1 "-1|FUNCTION 16 rcs 1 1\n"},
    {"function unsupported with a value", HEADER BEGIN1 "-1|FUNCTION 0 rcs 3 1.000000\n"},
    {"function busy above 100", HEADER BEGIN1 "-1|FUNCTION 0 rcs 1 100.5\n"},
    {"function without value", HEADER BEGIN1 "-1|FUNCTION 0 rcs 1\n"},
    {"engine after a function", HEADER BEGIN1 "0|FUNCTION 0 rcs 1 1\n-1|ENGINE rcs0-busy 1 1\n"},
    {"functions start afresh each frame",
     HEADER BEGIN1 "0|FUNCTION 0 rcs 1 1\n" MEMORY "1|END 1\n" BEGIN2 "0|FUNCTION 0 rcs 1 2\n"},
    // Memory consistency at END.
    {"free off by one",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 1 2000\n0|MEM vram_free 1 6001\n"
                   "0|MEM vram_visible 1 8000\n0|VAL vram_percent 1 25.000000\n" POWERS "-1|END 1\n"},
    {"percentage off", HEADER BEGIN1 AMOUNTS "0|VAL vram_percent 1 25.0001\n" POWERS "-1|END 1\n"},
    {"percentage within rounding",
     HEADER BEGIN1 "0|MEM vram_total 1 3\n0|MEM vram_used 1 1\n0|MEM vram_free 1 2\n"
                   "0|MEM vram_visible 1 3\n0|VAL vram_percent 1 33.333333\n" POWERS "1|END 1\n"},
    {"used above total",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 1 8001\n0|MEM vram_free 2 0\n"
                   "0|MEM vram_visible 2 0\n0|VAL vram_percent 2 0\n" POWERS "-1|END 1\n"},
    {"free above total",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 4 0\n0|MEM vram_free 1 9000\n"
                   "0|MEM vram_visible 2 0\n0|VAL vram_percent 2 0\n" POWERS "-1|END 1\n"},
    {"visible above total",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 1 0\n0|MEM vram_free 1 8000\n"
                   "0|MEM vram_visible 1 8001\n0|VAL vram_percent 1 0\n" POWERS "-1|END 1\n"},
    {"percentage without used",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 2 0\n0|MEM vram_free 1 6000\n"
                   "0|MEM vram_visible 1 8000\n0|VAL vram_percent 1 25\n" POWERS "-1|END 1\n"},
    {"everything denied", HEADER BEGIN1 DENIED("2 0.000000") "1|END 1\n"},
    {"percentage without total", HEADER BEGIN1 DENIED("1 25.000000") "-1|END 1\n"},
    {"only total known",
     HEADER BEGIN1 "0|MEM vram_total 1 8000\n0|MEM vram_used 3 0\n0|MEM vram_free 3 0\n"
                   "0|MEM vram_visible 3 0\n0|VAL vram_percent 3 0\n" POWERS "1|END 1\n"},
    // DONE.
    {"done right after the header", HEADER "2|DONE 0\n"},
    {"done with leading zeros", HEADER "2|DONE 000\n"},
    {"done inside a frame", HEADER BEGIN1 "-1|DONE 0\n"},
    {"done inside a frame numbered", HEADER BEGIN1 "-1|DONE 1\n"},
    {"done after three frames", HEADER FRAME1 FRAME2 FRAME3 "2|DONE 3\n"},
    {"done with a short count", HEADER FRAME1 FRAME2 FRAME3 "-1|DONE 2\n"},
    {"done with a long count", HEADER "-1|DONE 1\n"},
    {"done with extra token", HEADER "-1|DONE 0 0\n"},
    {"line after done", HEADER "2|DONE 0\n-1|DONE 0\n"},
    {"frame after done", HEADER "2|DONE 0\n-1|BEGIN 1 0000:03:00.0 i915\n"},
    // Permanence.
    {"valid lines after a refusal", "-1|HELLO\n-1|ORVIK_HELPER 3\n-1|DONE 0\n"},
    {"valid frame after a refusal", HEADER BEGIN1 "-1|MEM vram_total 1 x\n-1|MEM vram_total 1 8000\n"},
};

// Each row is cut at its first bar, so "-1|END 2" becomes the pair of -1 and "END 2". getline
// removes the line feed, so the parser gets these lines without one, but a carriage return stays
// and reaches it. A row whose result is not a number makes stoi throw.
std::vector<std::pair<int, std::string>> rows(const char *stream)
{
    std::vector<std::pair<int, std::string>> result;
    std::istringstream input(stream);
    for (std::string row; std::getline(input, row);) {
        size_t bar = row.find('|');
        result.emplace_back(std::stoi(row.substr(0, bar)), row.substr(bar + 1));
    }
    return result;
}

// out must stay untouched unless a frame ends.
void expect_untouched(const orvik_sample &out)
{
    // Any object may be read as unsigned char. Padding is compared as well, which works because
    // memset filled it together with the fields.
    auto *bytes = reinterpret_cast<const unsigned char *>(&out);
    for (size_t i = 0; i < sizeof out; ++i)
        if (bytes[i] != 0xA5) {
            // The return after the first difference gives one message for a line and not one for
            // each changed byte.
            ADD_FAILURE() << "out written at byte " << i;
            return;
        }
}

// The function returns void because ASSERT_EQ needs that. A failed assertion leaves only this
// function, and the caller goes on. The parser keeps its state between calls, so a caller can feed
// more lines afterwards.
void run_stream(orvik_helper_parser &parser, const std::vector<std::pair<int, std::string>> &lines)
{
    auto out = std::make_unique<orvik_sample>();
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto &[expected, line] = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
        // The pattern is renewed before each line, since a frame that ended on the line before has
        // overwritten it.
        memset(out.get(), 0xA5, sizeof *out);
        int result = orvik_helper_parser_feed(&parser, line.c_str(), out.get());
        ASSERT_EQ(result, expected);
        // Only a result of 1 may write to the sample. Accepted lines are gathered inside the
        // parser, so a caller never sees half a frame, not even when END itself is refused.
        if (result != 1)
            expect_untouched(*out);
        // The flag follows the result exactly. It is still 0 after a DONE that gave 2, although
        // the parser takes no more lines from then on.
        EXPECT_EQ(parser.failed, result == -1 ? 1 : 0);
    }
}

class ParserStreams : public testing::TestWithParam<Case> {};

TEST_P(ParserStreams, EveryLineGivesItsResult)
{
    // Each case gets its own parser, because one refusal would spoil all the streams after it.
    auto parser = std::make_unique<orvik_helper_parser>();
    orvik_helper_parser_init(parser.get(), PCI, ORVIK_DRIVER_I915);
    auto lines = rows(GetParam().stream);
    // The check below reads the last row, so a stream must have at least one.
    run_stream(*parser, lines);
    // A refusal is permanent; so is the end of a stream.
    if (lines.back().first == -1 || lines.back().first == 2) {
        orvik_sample out{};
        // This line would be accepted right after a header, so in a stream such as header and DONE
        // 0 its refusal comes only from the stream having ended. The refused line also turns the
        // flag to 1 in that case, where DONE had left it at 0.
        EXPECT_EQ(orvik_helper_parser_feed(parser.get(), "BEGIN 1 0000:03:00.0 i915", &out), -1);
        EXPECT_EQ(parser->failed, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Helper, ParserStreams, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<Case> &param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and requires them to be unique. "state 5" becomes "state_5",
                             // so two cases whose names differ only in punctuation would collide.
                             std::string name = param.param.name;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(HelperParser, CompleteFrameCarriesOnlyWhatTheProtocolHolds)
{
    auto parser = std::make_unique<orvik_helper_parser>();
    // The other address and driver show that the match is against what init was given and not
    // against fixed values.
    orvik_helper_parser_init(parser.get(), "0000:00:02.0", ORVIK_DRIVER_XE);
    // Here the engines follow the memory and power lines, while the streams above also put them
    // first. The order of these kinds is free, but functions must come after the engines.
    const char *lines[] = {
        "ORVIK_HELPER 3\n",  // the line feed is allowed and removed
        "BEGIN 1 0000:00:02.0 xe",
        "MEM vram_total 1 8000",
        "MEM vram_used 1 2000",
        "MEM vram_free 1 6000",
        "MEM vram_visible 4 0",
        "VAL vram_percent 1 25.000000",
        "POWER rapl_gpu_power 1 7.250000",
        "POWER rapl_package_power 0 0.000000",
        "ENGINE gt0-rcs0-busy 1 12.500000",
        "ENGINE gt0-bcs0-busy 2 0.000000",
        "FUNCTION 0 rcs 1 35.000000",
        "FUNCTION 0 ccs 1 0.000000",
        "FUNCTION 1 rcs 3 0.000000",
    };
    auto out = std::make_unique<orvik_sample>();
    for (const char *line : lines)
        ASSERT_EQ(orvik_helper_parser_feed(parser.get(), line, out.get()), 0) << line;
    // The pattern goes in just before END, so each field checked below must have been written by
    // that single call, including the ones for which no line exists.
    memset(out.get(), 0xA5, sizeof *out);
    ASSERT_EQ(orvik_helper_parser_feed(parser.get(), "END 1\n", out.get()), 1);
    EXPECT_EQ(out->vram_total.value, 8000u);
    EXPECT_EQ(out->vram_total.state, ORVIK_STATE_VALID);
    EXPECT_EQ(out->vram_free.value, 6000u);
    // State 4 arrives as an error on this one amount and does not make the parser refuse the
    // frame, because END compares only amounts that are valid.
    EXPECT_EQ(out->vram_visible.state, ORVIK_STATE_ERROR);
    EXPECT_DOUBLE_EQ(out->vram_percent.value, 25.0);
    // This is an ASSERT because the lines after it index the array.
    ASSERT_EQ(out->engine_count, 2u);
    EXPECT_STREQ(out->engines[0].name, "gt0-rcs0-busy");
    EXPECT_DOUBLE_EQ(out->engines[0].busy.value, 12.5);
    EXPECT_EQ(out->engines[1].busy.state, ORVIK_STATE_PERMISSION_DENIED);
    EXPECT_EQ(out->rapl_gpu_power.state, ORVIK_STATE_VALID);
    EXPECT_DOUBLE_EQ(out->rapl_gpu_power.value, 7.25);
    EXPECT_EQ(out->rapl_package_power.state, ORVIK_STATE_UNAVAILABLE);
    ASSERT_EQ(out->function_count, 2u);
    // Each class has a bit, with rcs at bit 0 and ccs at bit 4, so the two lines for function 0
    // give 1 + 16 = 17.
    EXPECT_EQ(out->functions[0].classes, 1u << 0 | 1u << 4);
    EXPECT_DOUBLE_EQ(out->functions[0].busy[0].value, 35.0);
    EXPECT_EQ(out->functions[1].function, 1u);
    // busy is indexed by the same number as the class bits, so entry 0 is rcs here too. The class
    // was reported and is counted, although it has no value.
    EXPECT_EQ(out->functions[1].busy[0].state, ORVIK_STATE_UNSUPPORTED);
    // Nothing the protocol does not carry.
    EXPECT_EQ(out->rapl_gpu_energy.state, ORVIK_STATE_UNAVAILABLE);
    // These fields held the 0xA5 pattern a moment ago, so zero and "unavailable" prove that END
    // cleared them. The timestamp stays 0 as well: the parser does not set a time.
    EXPECT_EQ(out->gt_count, 0u);
    EXPECT_EQ(out->gpu_temperature.state, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(out->gpu_temperature.value, 0.0);
    EXPECT_EQ(out->throttle.state, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(out->timestamp_ns, 0u);
}

TEST(HelperParser, LineLengthLimit)
{
    // "ORVIK_HELPER", spaces, "3": a valid header of any length.
    auto header = [](size_t length) { return "ORVIK_HELPER" + std::string(length - 13, ' ') + "3"; };
    // The limit of 256 characters includes the line feed. 255 characters plus a line feed are
    // accepted, 256 plus a line feed are not. For 256 the header has 243 spaces, because the word
    // and the digit take 13, so a length below 13 must not be asked for. A lone line feed leaves
    // an empty line, which is refused whatever its length.
    struct {
        std::string line;
        int expected;
    } cases[] = {
        {header(256), 0},
        {header(257), -1},
        {header(255) + "\n", 0},
        {header(256) + "\n", -1},
        {"\n", -1},
    };
    for (const auto &c : cases) {
        // A new parser is needed for each case, both because a refusal is permanent and because a
        // second header is refused.
        orvik_helper_parser parser;
        orvik_helper_parser_init(&parser, PCI, ORVIK_DRIVER_I915);
        orvik_sample out;
        EXPECT_EQ(orvik_helper_parser_feed(&parser, c.line.c_str(), &out), c.expected) << c.line.size();
    }
}

TEST(HelperParser, EngineLimitIs128PerFrame)
{
    auto parser = std::make_unique<orvik_helper_parser>();
    orvik_helper_parser_init(parser.get(), PCI, ORVIK_DRIVER_I915);
    auto out = std::make_unique<orvik_sample>();
    ASSERT_EQ(orvik_helper_parser_feed(parser.get(), "ORVIK_HELPER 3", out.get()), 0);
    ASSERT_EQ(orvik_helper_parser_feed(parser.get(), "BEGIN 1 0000:03:00.0 i915", out.get()), 0);
    // The names e0 to e127 all differ, since a repeated name would be refused on its own account.
    // e128 is new as well, so only the count can be the reason for its refusal.
    for (int i = 0; i < 128; ++i) {
        std::string line = "ENGINE e" + std::to_string(i) + " 1 1.5";
        ASSERT_EQ(orvik_helper_parser_feed(parser.get(), line.c_str(), out.get()), 0) << line;
    }
    EXPECT_EQ(orvik_helper_parser_feed(parser.get(), "ENGINE e128 1 1.5", out.get()), -1);
}

TEST(HelperParser, InitRefusesWhatCannotMatch)
{
    // The two malformed addresses have a bus of one digit and a function of two. The last two rows
    // keep a good address and vary only the driver, once with the unknown one and once with a
    // number that stands for no driver.
    struct {
        const char *pci;
        orvik_driver driver;
    } cases[] = {{nullptr, ORVIK_DRIVER_I915}, {"0000:3:00.0", ORVIK_DRIVER_I915}, {"0000:03:00.00", ORVIK_DRIVER_I915},
                 {PCI, ORVIK_DRIVER_UNKNOWN},  {PCI, 3}};
    for (const auto &c : cases) {
        orvik_helper_parser parser;
        orvik_helper_parser_init(&parser, c.pci, c.driver);
        // Init reports a bad argument through this flag, and the feed below shows the effect: even
        // a correct header is refused.
        EXPECT_EQ(parser.failed, 1);
        orvik_sample out;
        EXPECT_EQ(orvik_helper_parser_feed(&parser, "ORVIK_HELPER 3", &out), -1);
    }
    // There is nothing to compare here. The call must simply return when it has no parser to set
    // up.
    orvik_helper_parser_init(nullptr, PCI, ORVIK_DRIVER_I915);
}

TEST(HelperParser, NullArguments)
{
    orvik_sample out;
    EXPECT_EQ(orvik_helper_parser_feed(nullptr, "ORVIK_HELPER 3", &out), -1);
    orvik_helper_parser parser;
    orvik_helper_parser_init(&parser, PCI, ORVIK_DRIVER_I915);
    // A null line counts as a refusal and not as a call without effect, so the parser is finished
    // afterwards.
    EXPECT_EQ(orvik_helper_parser_feed(&parser, nullptr, &out), -1);
    EXPECT_EQ(parser.failed, 1);
    // Without a new init, the refusal of the null line would itself explain the -1 below.
    orvik_helper_parser_init(&parser, PCI, ORVIK_DRIVER_I915);
    // The sample must be given with every line, even with a header that would not write to it.
    EXPECT_EQ(orvik_helper_parser_feed(&parser, "ORVIK_HELPER 3", nullptr), -1);
    EXPECT_EQ(parser.failed, 1);
}

TEST(HelperParser, Percentages)
{
    // Leading zeros and a missing fraction are fine, and 100 itself is included.
    struct {
        const char *text;
        double value;
    } accepted[] = {{"0", 0.0},        {"7", 7.0},     {"100", 100.0},           {"100.000000", 100.0},
                    {"0.5", 0.5},      {"007.25", 7.25}, {"99.999999", 99.999999}, {"25.000000", 25.0}};
    for (const auto &c : accepted) {
        // -1.0 cannot be a parsed percentage, so it shows whether the function wrote a result.
        double value = -1.0;
        EXPECT_EQ(orvik::helper::parse_percent(c.text, &value), 1) << c.text;
        EXPECT_NEAR(value, c.value, 1e-9) << c.text;
    }
    // A point needs digits on both sides, and signs, exponents, blanks, a comma and names such as
    // "nan" are refused. 100.0000001 is refused too: the range is checked without rounding to six
    // places first.
    const char *refused[] = {"100.0000001", "101", ".5", "5.", "1.2.3", "-1", "+1", "1e2",
                             " 5", "5 ", "nan", "inf", "25,5", "0x10", ""};
    for (const char *text : refused) {
        double value = -1.0;
        EXPECT_EQ(orvik::helper::parse_percent(text, &value), 0) << text;
        // The comparison is exact on purpose: after a refusal the caller's variable must be
        // unchanged, not merely close.
        EXPECT_EQ(value, -1.0) << text;
    }
}

// A desktop session with a decimal comma must not change what the helper's
// numbers mean.
TEST(HelperParser, NumbersIgnoreTheLocale)
{
    // A null locale only asks for the current setting and changes nothing.
    const char *previous = setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string saved = previous ? previous : "C";
    // When setlocale fails it leaves the locale as it was, so the skipped test has nothing to
    // restore.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not generated (scripts/deps test generates it)";
    double value = 0.0;
    EXPECT_EQ(orvik::helper::parse_percent("12.500000", &value), 1);
    EXPECT_DOUBLE_EQ(value, 12.5);
    // The comma stays invalid even where the locale uses it. The protocol has one spelling,
    // whatever the session's language.
    EXPECT_EQ(orvik::helper::parse_percent("12,500000", &value), 0);

    auto parser = std::make_unique<orvik_helper_parser>();
    orvik_helper_parser_init(parser.get(), PCI, ORVIK_DRIVER_I915);
    // END checks the percentage against the amounts, so a misread 25.000000 fails there.
    run_stream(*parser, rows(HEADER FRAME1));
    auto out = std::make_unique<orvik_sample>();
    // The same parser goes on with frame 2, so the refusal below happens in an open frame where
    // "33.5" would have been accepted as a line.
    EXPECT_EQ(orvik_helper_parser_feed(parser.get(), "BEGIN 2 0000:03:00.0 i915", out.get()), 0);
    EXPECT_EQ(orvik_helper_parser_feed(parser.get(), "VAL vram_percent 1 33,5", out.get()), -1);
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    setlocale(LC_NUMERIC, saved.c_str());
}

// The protocol's one reader of decimal numbers, used by the parser, the
// helper's command line and the engine labels alike.
TEST(HelperProtocol, DecimalNumbers)
{
    // orvik_read_decimal takes the digits at the start and returns how many it read, while
    // orvik_parse_decimal also needs the text to end there. "12x" therefore gives 2 digits and the
    // value 12 to the first and is refused by the second. The limit is inclusive, and a number
    // beyond it is refused as a whole: "121" with limit 120 gives 0 digits, not the 2 of "12".
    // Leading zeros count as digits read, so "0120" gives 4.
    const struct {
        const char *text;
        uint64_t limit;
        size_t used;     // digits read; 0 when refused
        uint64_t value;  // when used > 0
        bool whole;      // orvik_parse_decimal accepts the whole text
    } cases[] = {
        {"0", UINT64_MAX, 1, 0, true},
        {"007", UINT64_MAX, 3, 7, true},
        {"18446744073709551615", UINT64_MAX, 20, UINT64_MAX, true},
        {"18446744073709551616", UINT64_MAX, 0, 0, false},
        {"99999999999999999999", UINT64_MAX, 0, 0, false},
        {"4294967295-busy", UINT32_MAX, 10, 4294967295u, false},
        {"4294967296", UINT32_MAX, 0, 0, false},
        {"120", 120, 3, 120, true},
        {"121", 120, 0, 0, false},
        {"0120", 120, 4, 120, true},
        {"12x", 120, 2, 12, false},
        {"", 120, 0, 0, false},
        {"-1", 120, 0, 0, false},
        {"+1", 120, 0, 0, false},
        {" 1", 120, 0, 0, false},
        {"9", 5, 0, 0, false},
        {"5", 5, 1, 5, true},
    };
    for (const auto &c : cases) {
        // 424242 is the expected value of no row, so finding it again proves that a refused text
        // left the variable alone.
        uint64_t value = 424242;
        EXPECT_EQ(orvik_read_decimal(c.text, c.limit, &value), c.used) << c.text;
        EXPECT_EQ(value, c.used > 0 ? c.value : 424242u) << c.text;
        // A second variable keeps the result of the first function from hiding a missing write by
        // the other.
        uint64_t whole = 424242;
        EXPECT_EQ(orvik_parse_decimal(c.text, c.limit, &whole), c.whole) << c.text;
        EXPECT_EQ(whole, c.whole ? c.value : 424242u) << c.text;
    }
}

TEST(HelperProtocol, EngineNames)
{
    // The text is built from the constant, so both sides of the limit are still tested if the
    // constant changes. The streams above do depend on it being 63.
    const std::string longest(ORVIK_HELPER_ENGINE_NAME_MAX, 'a');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"rcs0", true}, {"gt1-vcs0-busy", true}, {"A_Z-09", true}, {longest, true},
        {longest + "a", false}, {"", false}, {"rcs 0", false}, {"rcs.0", false}, {"rcs0\n", false},
    };
    // The length is passed beside the text, and the characters within it are all checked: the line
    // feed in "rcs0\n" is refused and not trimmed.
    for (const auto &c : cases)
        EXPECT_EQ(orvik_helper_engine_name_valid(c.name.c_str(), c.name.size()), c.valid) << c.name;
}

}  // namespace
