// The helper's building blocks: PCI address and sample count rules, the
// frame writer's value rules on hand-made samples, and what a frame reads.
#include "orvik_monitor_helper.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(HelperPci, StrictForm)
{
    struct {
        const char *text;
        int valid;
    } cases[] = {
        {"0000:03:00.0", 1}, {"0000:00:02.0", 1}, {"ffff:ff:1f.7", 1}, {"abcd:ef:10.3", 1},
        {"0000:0A:00.0", 0},  // upper case
        {"0000:03:20.0", 0},  // device 20
        {"0000:03:00.8", 0},  // function 8
        {"0000:3:00.0", 0},   // 11 characters
        {"0000:03:00.00", 0}, {"0000:03:00:0", 0}, {"0000.03:00.0", 0}, {"0000:03:0g.0", 0},
        {"", 0}, {"0000:03:00.0 ", 0}, {" 000:03:00.0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_helper_valid_pci(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(orvik_helper_valid_pci(nullptr), 0);
}

TEST(HelperCount, Rules)
{
    struct {
        const char *text;
        int valid;
        uint64_t value;
    } cases[] = {
        {"1", 1, 1}, {"120", 1, 120}, {"007", 1, 7}, {"0120", 1, 120}, {"3", 1, 3},
        {"0", 0, 0}, {"121", 0, 0}, {"", 0, 0}, {"+5", 0, 0}, {"-1", 0, 0}, {"5 ", 0, 0}, {" 5", 0, 0},
        {"12a", 0, 0}, {"0x10", 0, 0}, {"99999999999999999999999", 0, 0}, {"18446744073709551621", 0, 0},
    };
    for (const auto &c : cases) {
        uint64_t count = 77;
        EXPECT_EQ(orvik_helper_parse_count(c.text, &count), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(count, c.valid ? c.value : 77u) << '"' << c.text << '"';
    }
}

// Writes one frame into a string.
std::string frame(const orvik_gpu &gpu, const orvik_sample &sample, uint64_t sequence = 1)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    orvik_helper_write_frame(out, sequence, &gpu, &sample);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

class HelperFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvik_monitor_init(&sample);
        strcpy(gpu.pci_address, "0000:03:00.0");
        strcpy(gpu.render_node, "/dev/dri/renderD129");
        gpu.driver = ORVIK_DRIVER_XE;
    }
    void add_engine(const char *name, orvik_reading busy)
    {
        orvik_engine &engine = sample.engines[sample.engine_count++];
        strncpy(engine.name, name, sizeof engine.name);
        engine.busy = busy;
    }

    orvik_gpu gpu{};
    orvik_engine_counters counters{};
    orvik_sample sample{};
};

TEST_F(HelperFrame, ClearedSampleGivesNineLines)
{
    EXPECT_EQ(frame(gpu, sample, 42),
              "BEGIN 42 0000:03:00.0 xe\n"
              "MEM vram_total 0 0\n"
              "MEM vram_used 0 0\n"
              "MEM vram_free 0 0\n"
              "MEM vram_visible 0 0\n"
              "VAL vram_percent 0 0.000000\n"
              "POWER rapl_gpu_power 0 0.000000\n"
              "POWER rapl_package_power 0 0.000000\n"
              "END 42\n");
    gpu.driver = ORVIK_DRIVER_I915;
    EXPECT_EQ(lines(frame(gpu, sample))[0], "BEGIN 1 0000:03:00.0 i915");
}

TEST_F(HelperFrame, FunctionLinesFollowTheEnginesWithTheEngineValueRules)
{
    add_engine("gt0-rcs0-busy", orvik_value(35.0));
    sample.function_count = 3;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The PF has rcs and vcs; what the GPU has no engine of is not written.
    const struct {
        uint32_t classes;
        orvik_reading rcs, vcs;
    } functions[] = {
        {1u << 0 | 1u << 2, orvik_value(35.0), orvik_value(100.0)},
        {1u << 0 | 1u << 2, {100.5, ORVIK_STATE_VALID}, {nan, ORVIK_STATE_VALID}},
        {1u << 0, {7.0, ORVIK_STATE_UNSUPPORTED}, orvik_value(50.0)},
    };
    for (uint32_t f = 0; f < 3; ++f) {
        // Numbered by position whatever the record says.
        sample.functions[f].function = 9;
        sample.functions[f].classes = functions[f].classes;
        sample.functions[f].busy[0] = functions[f].rcs;
        sample.functions[f].busy[2] = functions[f].vcs;
    }
    const std::vector<std::string> written = lines(frame(gpu, sample));
    const std::vector<std::string> expected = {
        "ENGINE gt0-rcs0-busy 1 35.000000",
        "FUNCTION 0 rcs 1 35.000000",
        "FUNCTION 0 vcs 1 100.000000",
        "FUNCTION 1 rcs 4 0.000000",
        "FUNCTION 1 vcs 4 0.000000",
        "FUNCTION 2 rcs 3 0.000000",
        "END 1",
    };
    ASSERT_EQ(written.size(), 8 + expected.size());
    EXPECT_EQ(std::vector<std::string>(written.end() - static_cast<long>(expected.size()), written.end()), expected);
}

TEST_F(HelperFrame, ValidMemory)
{
    sample.vram_total = {8589934592, ORVIK_STATE_VALID};
    sample.vram_used = {2147483648, ORVIK_STATE_VALID};
    sample.vram_free = {6442450944, ORVIK_STATE_VALID};
    sample.vram_visible = {268435456, ORVIK_STATE_VALID};
    sample.vram_percent = orvik_value(25.0);
    auto l = lines(frame(gpu, sample));
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[1], "MEM vram_total 1 8589934592");
    EXPECT_EQ(l[2], "MEM vram_used 1 2147483648");
    EXPECT_EQ(l[3], "MEM vram_free 1 6442450944");
    EXPECT_EQ(l[4], "MEM vram_visible 1 268435456");
    EXPECT_EQ(l[5], "VAL vram_percent 1 25.000000");
}

TEST_F(HelperFrame, MemoryValueOnlyWhenValid)
{
    // A reader that left a number behind a non-valid state must not leak it.
    sample.vram_total = {8589934592, ORVIK_STATE_VALID};
    sample.vram_used = {123, ORVIK_STATE_PERMISSION_DENIED};
    sample.vram_free = {456, ORVIK_STATE_ERROR};
    sample.vram_visible = {789, 17};
    sample.vram_percent = {33.3, ORVIK_STATE_UNSUPPORTED};
    auto l = lines(frame(gpu, sample));
    EXPECT_EQ(l[2], "MEM vram_used 2 0");
    EXPECT_EQ(l[3], "MEM vram_free 4 0");
    EXPECT_EQ(l[4], "MEM vram_visible 17 0");
    EXPECT_EQ(l[5], "VAL vram_percent 3 0.000000");
}

TEST_F(HelperFrame, PercentRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        orvik_reading reading;
        const char *line;
    } cases[] = {
        {orvik_value(12.345678), "VAL vram_percent 1 12.345678"},
        {orvik_value(100.0), "VAL vram_percent 1 100.000000"},
        {orvik_value(0.0), "VAL vram_percent 1 0.000000"},
        {orvik_value(std::nan("")), "VAL vram_percent 4 0.000000"},
        {orvik_value(inf), "VAL vram_percent 4 0.000000"},
        {orvik_value(-inf), "VAL vram_percent 4 0.000000"},
        {{std::nan(""), ORVIK_STATE_ERROR}, "VAL vram_percent 4 0.000000"},
        {{55.0, ORVIK_STATE_UNAVAILABLE}, "VAL vram_percent 0 0.000000"},
    };
    for (const auto &c : cases) {
        sample.vram_percent = c.reading;
        EXPECT_EQ(lines(frame(gpu, sample))[5], c.line);
    }
}

TEST_F(HelperFrame, PowerRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        orvik_reading power;
        const char *line;
    } cases[] = {
        {orvik_value(7.25), "POWER rapl_gpu_power 1 7.250000"},
        {orvik_value(0.0), "POWER rapl_gpu_power 1 0.000000"},
        {orvik_value(100000.0), "POWER rapl_gpu_power 1 100000.000000"},
        {orvik_value(100000.5), "POWER rapl_gpu_power 4 0.000000"},
        {orvik_value(-0.5), "POWER rapl_gpu_power 4 0.000000"},
        {orvik_value(1e300), "POWER rapl_gpu_power 4 0.000000"},
        {orvik_value(std::nan("")), "POWER rapl_gpu_power 4 0.000000"},
        {orvik_value(inf), "POWER rapl_gpu_power 4 0.000000"},
        {{12.0, ORVIK_STATE_PERMISSION_DENIED}, "POWER rapl_gpu_power 2 0.000000"},
        {{12.0, ORVIK_STATE_UNSUPPORTED}, "POWER rapl_gpu_power 3 0.000000"},
    };
    for (const auto &c : cases) {
        sample.rapl_gpu_power = c.power;
        sample.rapl_package_power = orvik_value(15.5);
        auto l = lines(frame(gpu, sample));
        ASSERT_EQ(l.size(), 9u);
        EXPECT_EQ(l[6], c.line);
        EXPECT_EQ(l[7], "POWER rapl_package_power 1 15.500000");
    }
}

TEST_F(HelperFrame, EngineValueRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        orvik_reading busy;
        const char *line;
    } cases[] = {
        {orvik_value(100.0), "ENGINE rcs0-busy 1 100.000000"},
        {orvik_value(0.0), "ENGINE rcs0-busy 1 0.000000"},
        {orvik_value(25.5), "ENGINE rcs0-busy 1 25.500000"},
        {orvik_value(100.5), "ENGINE rcs0-busy 4 0.000000"},
        {orvik_value(-0.5), "ENGINE rcs0-busy 4 0.000000"},
        {orvik_value(std::nan("")), "ENGINE rcs0-busy 4 0.000000"},
        {orvik_value(inf), "ENGINE rcs0-busy 4 0.000000"},
        {{40.0, ORVIK_STATE_PERMISSION_DENIED}, "ENGINE rcs0-busy 2 0.000000"},
        {{40.0, ORVIK_STATE_UNAVAILABLE}, "ENGINE rcs0-busy 0 0.000000"},
    };
    for (const auto &c : cases) {
        sample.engine_count = 0;
        add_engine("rcs0-busy", c.busy);
        auto l = lines(frame(gpu, sample));
        ASSERT_EQ(l.size(), 10u);
        EXPECT_EQ(l[8], c.line);
        EXPECT_EQ(l[9], "END 1");
    }
}

TEST_F(HelperFrame, EngineNamesOutsideTheAllowedCharactersAreSkipped)
{
    std::string longest(63, 'a');
    add_engine("gt0-rcs0-busy", orvik_value(1.0));
    add_engine("", orvik_value(2.0));
    add_engine("bad name", orvik_value(3.0));
    add_engine("new\nline", orvik_value(4.0));
    add_engine("dot.ted", orvik_value(5.0));
    add_engine(longest.c_str(), orvik_value(100.0));
    add_engine("Under_score-9", orvik_value(7.0));
    // 64 characters and no NUL within the field
    orvik_engine &unterminated = sample.engines[sample.engine_count++];
    memset(unterminated.name, 'b', sizeof unterminated.name);
    unterminated.busy = orvik_value(8.0);
    add_engine("\xc3\xa9", orvik_value(9.0));
    add_engine("vcs1", orvik_value(10.0));

    auto l = lines(frame(gpu, sample));
    ASSERT_EQ(l.size(), 13u);
    EXPECT_EQ(l[8], "ENGINE gt0-rcs0-busy 1 1.000000");
    EXPECT_EQ(l[9], "ENGINE " + longest + " 1 100.000000");  // the longest line
    EXPECT_EQ(l[9].size(), 83u);
    EXPECT_EQ(l[10], "ENGINE Under_score-9 1 7.000000");
    EXPECT_EQ(l[11], "ENGINE vcs1 1 10.000000");
    EXPECT_EQ(l[12], "END 1");
}

TEST_F(HelperFrame, EngineCountIsBoundedByTheTable)
{
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i)
        add_engine(("e" + std::to_string(i)).c_str(), orvik_value(50.0));
    sample.engine_count = 1000;  // a broken reader must not make the writer read past the table
    auto l = lines(frame(gpu, sample));
    ASSERT_EQ(l.size(), 9u + ORVIK_MAX_ENGINES);
    EXPECT_EQ(l[8], "ENGINE e0 1 50.000000");
    EXPECT_EQ(l[8 + 127], "ENGINE e127 1 50.000000");
    sample.engine_count = 2;
    EXPECT_EQ(lines(frame(gpu, sample)).size(), 11u);
}

// A backend that records which operations a frame called.
int memory_calls, engine_calls;
int fake_memory(const orvik_gpu *, orvik_sample *sample)
{
    ++memory_calls;
    sample->vram_total = {1000, ORVIK_STATE_VALID};
    return 1;
}
orvik_engine_counters *engine_counters;
int fake_engines(orvik_engine_counters *counters, const orvik_gpu *, orvik_sample *sample)
{
    ++engine_calls;
    engine_counters = counters;
    sample->engine_count = 1;
    strcpy(sample->engines[0].name, "bcs0-busy");
    sample->engines[0].busy = orvik_value(3.0);
    return 1;
}
int fail_op(const orvik_gpu *, orvik_sample *)
{
    ADD_FAILURE() << "the helper never reads sensors or clocks";
    return 0;
}
const orvik_backend fake = {"fake", ORVIK_DRIVER_XE, fail_op, fail_op, fake_memory, fake_engines};

TEST_F(HelperFrame, ReadFrameClearsAndReadsMemoryOnlyWithRenderNode)
{
    memory_calls = engine_calls = 0;
    sample.vram_used = {5, ORVIK_STATE_VALID};  // left from an earlier frame
    orvik_helper_read_frame(&counters, nullptr, &gpu, &fake, &sample);
    EXPECT_EQ(memory_calls, 1);
    EXPECT_EQ(engine_calls, 1);
    EXPECT_EQ(engine_counters, &counters);
    EXPECT_EQ(sample.vram_used.state, ORVIK_STATE_UNAVAILABLE);
    auto l = lines(frame(gpu, sample));
    EXPECT_EQ(l[1], "MEM vram_total 1 1000");
    EXPECT_EQ(l[8], "ENGINE bcs0-busy 1 3.000000");

    gpu.render_node[0] = '\0';
    orvik_helper_read_frame(&counters, nullptr, &gpu, &fake, &sample);
    EXPECT_EQ(memory_calls, 1);
    EXPECT_EQ(engine_calls, 2);
    l = lines(frame(gpu, sample));
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[1], "MEM vram_total 0 0");
    EXPECT_EQ(l[2], "MEM vram_used 0 0");
    EXPECT_EQ(l[3], "MEM vram_free 0 0");
    EXPECT_EQ(l[4], "MEM vram_visible 0 0");
    EXPECT_EQ(l[5], "VAL vram_percent 0 0.000000");
}

// A card the kernel has runtime suspended: its frame asks neither the DRM
// query nor the engine counters (each resumes an xe device) and says
// unavailable; awake again, it reads both.
TEST_F(HelperFrame, ReadFrameLeavesASuspendedCardAlone)
{
    struct Case {
        const char *status;
        int reads;
    } cases[] = {{"suspended", 0}, {"suspending", 0}, {"active", 1}, {"resuming", 1}, {"unsupported", 1}};
    for (const Case &c : cases) {
        sim::Tree tree;
        const sim::Gpu arc = sim::arc_a380();
        sim::add_gpu(tree, arc);
        sim::set_runtime_pm(tree, arc, c.status, 1000, 2000);
        tree.activate();
        const orvik_gpu detected = sim::detected(arc);
        memory_calls = engine_calls = 0;
        orvik_helper_read_frame(&counters, nullptr, &detected, &fake, &sample);
        EXPECT_EQ(memory_calls, c.reads) << c.status;
        EXPECT_EQ(engine_calls, c.reads) << c.status;
        if (c.reads == 0) {
            auto l = lines(frame(detected, sample));
            // No ENGINE line: nine lines, as a cleared sample gives.
            ASSERT_EQ(l.size(), 9u);
            EXPECT_EQ(l[1], "MEM vram_total 0 0");
        }
        orvik_sys_set_root("");
    }
}

}  // namespace
