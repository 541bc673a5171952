// The metrics page and the JSON objects over a simulated machine: what a
// valid reading gives, that a reading that is not valid is left out and
// counted by its state, the engine counters between readings, a GPU that
// vanishes and comes back, and the two exposition formats.
#include "machine.h"
#include "orvik_exporter_collector.h"
#include "orvik_exporter_json.h"
#include "orvik_exporter_page.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr const char *ARC = "0000:03:00.0";
constexpr const char *IGPU = "0000:00:02.0";

class Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A steady machine at a fixed time: the values are the simulated
        // GPUs' own, and power is the watts of the draw.
        machine.set_power_swing(0.0);
        machine.kernel().set_time(machine.kernel().now());
        machine.tick();
        orvik_exporter_collector_init(collector.get(), true, nullptr);
    }
    void TearDown() override { orvik_exporter_collector_cleanup(collector.get()); }

    void collect(uint64_t after_ns = 0)
    {
        machine.kernel().advance(after_ns);
        machine.tick();
        orvik_exporter_collect(collector.get());
    }

    std::string page(orvik_exporter_format format = orvik_exporter_format::text)
    {
        std::string text;
        orvik_exporter_write_page(collector.get(), format, &text);
        return text;
    }

    // The sample lines of a page (no comments).
    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                out.push_back(line);
        return out;
    }

    static bool has(const std::string &text, const std::string &line)
    {
        for (const std::string &l : lines(text))
            if (l == line)
                return true;
        return false;
    }

    // The line of a series (name and labels), or an empty text.
    static std::string series(const std::string &text, const std::string &prefix)
    {
        for (const std::string &l : lines(text))
            if (l.rfind(prefix + " ", 0) == 0)
                return l;
        return {};
    }

    static double value(const std::string &text, const std::string &prefix)
    {
        const std::string line = series(text, prefix);
        EXPECT_FALSE(line.empty()) << prefix;
        return line.empty() ? -1 : std::stod(line.substr(prefix.size() + 1));
    }

    const orvik_exporter_gpu *gpu(const char *pci) const
    {
        for (size_t i = 0; i < collector->count; ++i)
            if (strcmp(orvik_exporter_collected(collector.get(), i)->gpu.pci_address, pci) == 0)
                return orvik_exporter_collected(collector.get(), i);
        return nullptr;
    }

    sim::Machine machine{"a380,i915"};
    std::unique_ptr<orvik_exporter_collector> collector{new orvik_exporter_collector()};
};

TEST_F(Page, ReadingsOfTheSimulatedMachine)
{
    collect();
    collect(2 * SECOND);
    const std::string text = page();

    for (const char *line : {
             "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"} 1",
             "orvik_gpu_info{pci=\"0000:00:02.0\",driver=\"i915\",name=\"Intel Graphics [8086:4680]\",card=\"card1\"} 1",
             "orvik_gpu_voltage_volts{pci=\"0000:03:00.0\"} 0.88",
             "orvik_gpu_power_watts{pci=\"0000:03:00.0\"} 18.5",
             "orvik_gpu_power_limit_watts{pci=\"0000:03:00.0\"} 120",
             "orvik_gpu_requested_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"} 600000000",
             "orvik_gpu_min_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"} 300000000",
             "orvik_gpu_max_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"} 2450000000",
             "orvik_gpu_boost_frequency_hertz{pci=\"0000:00:02.0\",gt=\"0\"} 1450000000",
             "orvik_gpu_throttle_status{pci=\"0000:03:00.0\",gt=\"0\"} 0",
             "orvik_gpu_memory_total_bytes{pci=\"0000:03:00.0\"} 6442450944",
             "orvik_gpu_memory_used_bytes{pci=\"0000:03:00.0\"} 1610612736",
             "orvik_gpu_memory_free_bytes{pci=\"0000:03:00.0\"} 4831838208",
             "orvik_gpu_memory_cpu_visible_bytes{pci=\"0000:03:00.0\"} 6442450944",
             // Two seconds of counting: rcs0 of the i915 GPU is 30 % busy,
             // the Arc's 35 % of 19.2 MHz ticks.
             "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} 0.6",
             "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"vcs1\"} 0",
             "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"} 13440000",
             "orvik_gpu_engine_elapsed_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"rcs0\"} 38400000",
             "orvik_gpu_engine_active_ticks_total{pci=\"0000:03:00.0\",gt=\"0\",engine=\"vecs1\"} 0",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    // Values that move with time (the simulated sensors swing).
    for (const char *moving : {"orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
                               "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"vram\"}",
                               "orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan1\"}",
                               "orvik_gpu_actual_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"}"})
        EXPECT_GT(value(text, moving), 0) << moving;

    // Not valid, so not on the page: the Arc has no second fan and no
    // boost clock on xe; the integrated GPU has no hwmon and no graphics
    // memory of its own; power on the first reading had nothing to compare with.
    for (const char *missing : {"orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan2\"}",
                                "orvik_gpu_boost_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"}",
                                "orvik_gpu_temperature_celsius{pci=\"0000:00:02.0\",sensor=\"gpu\"}",
                                "orvik_gpu_memory_total_bytes{pci=\"0000:00:02.0\"}"})
        EXPECT_EQ(series(text, missing), "") << missing;
    // ... but counted, once per reading, by state.
    for (const char *line : {
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"fan2\",state=\"unsupported\"} 2",
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"boost_frequency\",state=\"unsupported\"} 2",
             "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"power\",state=\"unavailable\"} 1",
             "orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"gpu_temperature\",state=\"unavailable\"} 2",
             "orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"vram_total\",state=\"unsupported\"} 2",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("state=\"valid\""), std::string::npos);

    // Every family has its HELP and TYPE once, before its samples.
    EXPECT_NE(text.find("# HELP orvik_gpu_engine_busy_seconds_total "), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_gpu_engine_busy_seconds_total counter\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_gpu_info gauge\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_read_errors_total counter\n"), std::string::npos);
    EXPECT_EQ(text.find("# EOF"), std::string::npos);
}

TEST_F(Page, ReadingsThatAreNotValid)
{
    // Each case spoils one file of the Arc: its series leaves the page and
    // the reading is counted with the state the core gave it.
    const std::string hwmon = sim::device_dir(machine.gpus()[0]) + "/hwmon/hwmon2/";
    const std::string freq = sim::device_dir(machine.gpus()[0]) + "/tile0/gt0/freq0/";
    const struct {
        std::string file;
        const char *content;  // null: removed
        mode_t mode;
        const char *series;
        const char *reading;
        const char *state;
    } cases[] = {
        {hwmon + "temp2_input", "hot\n", 0444, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
         "gpu_temperature", "error"},
        {hwmon + "temp2_input", "inf\n", 0444, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"gpu\"}",
         "gpu_temperature", "error"},
        {hwmon + "temp3_input", nullptr, 0, "orvik_gpu_temperature_celsius{pci=\"0000:03:00.0\",sensor=\"vram\"}",
         "vram_temperature", "unsupported"},
        {hwmon + "fan1_input", "1180\n", 0000, "orvik_gpu_fan_rpm{pci=\"0000:03:00.0\",sensor=\"fan1\"}", "fan1",
         "permission_denied"},
        {hwmon + "in1_input", "", 0444, "orvik_gpu_voltage_volts{pci=\"0000:03:00.0\"}", "gpu_voltage", "error"},
        {hwmon + "power2_max", nullptr, 0, "orvik_gpu_power_limit_watts{pci=\"0000:03:00.0\"}", "power_limit",
         "unsupported"},
        {freq + "act_freq", "-1\n", 0444, "orvik_gpu_actual_frequency_hertz{pci=\"0000:03:00.0\",gt=\"0\"}",
         "actual_frequency", "error"},
        {freq + "throttle/status", "0\n", 0000, "orvik_gpu_throttle_status{pci=\"0000:03:00.0\",gt=\"0\"}",
         "throttle", "permission_denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + c.state);
        // A fresh collector per case: the counts start from nothing.
        orvik_exporter_collector_cleanup(collector.get());
        orvik_exporter_collector_init(collector.get(), true, nullptr);
        collect();
        ASSERT_NE(series(page(), c.series), "");
        std::string saved;
        {
            FILE *file = fopen(machine.tree().path(c.file).c_str(), "re");
            ASSERT_TRUE(file);
            char buffer[256] = {};
            saved.assign(buffer, fread(buffer, 1, sizeof buffer - 1, file));
            fclose(file);
        }
        if (c.content)
            machine.tree().write(c.file, c.content, c.mode);
        else
            machine.tree().remove(c.file);
        orvik_exporter_collect(collector.get());
        const std::string text = page();
        EXPECT_EQ(series(text, c.series), "");
        EXPECT_TRUE(has(text, std::string("orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"") + c.reading +
                                  "\",state=\"" + c.state + "\"} 1"))
            << text;
        machine.tree().write(c.file, saved, 0444);
    }
}

TEST_F(Page, EngineCountersThatCannotOpen)
{
    // Without CAP_PERFMON the kernel refuses every counter: no engine
    // series, one count per engine and reading.
    machine.kernel().perf_open_error = [](const sim::PerfOpen &) { return EACCES; };
    collect();
    collect(SECOND);
    const std::string text = page();
    EXPECT_EQ(text.find("orvik_gpu_engine_"), std::string::npos);
    EXPECT_TRUE(has(text, "orvik_read_errors_total{pci=\"0000:03:00.0\",reading=\"engine\",state=\"permission_denied\"} 14"));
    EXPECT_TRUE(has(text, "orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"engine\",state=\"permission_denied\"} 10"));
    // Everything else is still there.
    EXPECT_NE(series(text, "orvik_gpu_power_watts{pci=\"0000:03:00.0\"}"), "");
}

TEST_F(Page, SinglePageWithoutEngineCounters)
{
    orvik_exporter_collector_cleanup(collector.get());
    orvik_exporter_collector_init(collector.get(), false, nullptr);
    collect();
    const std::string text = page();
    EXPECT_EQ(text.find("orvik_gpu_engine_"), std::string::npos);
    EXPECT_EQ(text.find("reading=\"engine\""), std::string::npos);
    EXPECT_EQ(machine.kernel().perf_opens(), 0u);
    EXPECT_NE(series(text, "orvik_gpu_memory_total_bytes{pci=\"0000:03:00.0\"}"), "");
}

TEST_F(Page, GpuThatVanishesAndComesBack)
{
    const sim::Gpu igpu = machine.gpus()[1];
    collect();
    collect(SECOND);
    EXPECT_EQ(collector->count, 2u);
    EXPECT_EQ(machine.kernel().open_counters(), 14u + 5u);
    const double busy = value(page(), "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}");
    EXPECT_DOUBLE_EQ(busy, 0.3);

    // The card leaves /sys/class/drm (unbound, or the device is gone).
    machine.tree().remove("/sys/class/drm/" + igpu.card);
    collect(SECOND);
    std::string text = page();
    EXPECT_EQ(collector->count, 1u);
    EXPECT_EQ(text.find(IGPU), std::string::npos) << "no series of the GPU that is gone";
    EXPECT_EQ(machine.kernel().open_counters(), 14u) << "its counters are closed";
    EXPECT_NE(series(text, "orvik_gpu_info{pci=\"0000:03:00.0\",driver=\"xe\",name=\"Intel Arc A380\",card=\"card0\"}"),
              "");

    // Back again: a new GPU to the exporter, its counters count afresh.
    machine.tree().symlink("../../devices/" + igpu.pci_path + "/drm/" + igpu.card, "/sys/class/drm/" + igpu.card);
    collect(SECOND);
    collect(SECOND);
    text = page();
    EXPECT_EQ(collector->count, 2u);
    EXPECT_EQ(machine.kernel().open_counters(), 14u + 5u);
    EXPECT_DOUBLE_EQ(value(text, "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"}"), 0.3);
    EXPECT_TRUE(has(text, "orvik_read_errors_total{pci=\"0000:00:02.0\",reading=\"gpu_temperature\",state=\"unavailable\"} 2"));

    // No GPU at all: the page still answers, with the exporter's own series.
    for (const sim::Gpu &gpu : machine.gpus())
        machine.tree().remove("/sys/class/drm/" + gpu.card);
    collect(SECOND);
    text = page();
    EXPECT_EQ(collector->count, 0u);
    EXPECT_EQ(machine.kernel().open_counters(), 0u);
    EXPECT_EQ(text.find("orvik_gpu_"), std::string::npos);
    EXPECT_NE(text.find("orvik_exporter_reading_seconds "), std::string::npos);
}

TEST_F(Page, OpenMetrics)
{
    collect();
    collect(SECOND);
    const std::string text = page(orvik_exporter_format::openmetrics);
    // Families are named without the suffix of their samples.
    EXPECT_NE(text.find("# TYPE orvik_gpu info\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_gpu_engine_busy_seconds counter\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE orvik_read_errors counter\n"), std::string::npos);
    EXPECT_TRUE(has(text, "orvik_gpu_engine_busy_seconds_total{pci=\"0000:00:02.0\",engine=\"rcs0\"} 0.3"));
    EXPECT_TRUE(has(text, "orvik_gpu_info{pci=\"0000:00:02.0\",driver=\"i915\",name=\"Intel Graphics [8086:4680]\",card=\"card1\"} 1"));
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
    EXPECT_EQ(text.find("# EOF"), text.size() - 6);
}

TEST(ExporterFormat, AcceptHeaders)
{
    const struct {
        const char *accept;
        orvik_exporter_format format;
    } cases[] = {
        {nullptr, orvik_exporter_format::text},
        {"", orvik_exporter_format::text},
        {"*/*", orvik_exporter_format::text},
        {"text/plain", orvik_exporter_format::text},
        // Prometheus 2.x
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         orvik_exporter_format::openmetrics},
        {"application/openmetrics-text; version=0.0.1; charset=utf-8", orvik_exporter_format::openmetrics},
        {"Application/OpenMetrics-Text", orvik_exporter_format::openmetrics},
        {"application/openmetrics-text;version=2.0.0,text/plain;q=0.5", orvik_exporter_format::text},
        {"application/openmetrics-text;q=0", orvik_exporter_format::text},
        {"text/plain;q=1,application/openmetrics-text;q=0.5", orvik_exporter_format::text},
        {"application/openmetrics-text;q=0.9,text/plain;q=0.5", orvik_exporter_format::openmetrics},
        {"application/openmetrics-text;q=garbage", orvik_exporter_format::text},
        {"application/json", orvik_exporter_format::text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accept ? c.accept : "(none)");
        EXPECT_EQ(orvik_exporter_format_for(c.accept), c.format);
    }
}

TEST(ExporterEngineLabels, Names)
{
    const struct {
        const char *name;
        bool ok;
        const char *gt;
        const char *engine;
    } cases[] = {
        {"rcs0-busy", true, "", "rcs0"},
        {"vecs1-busy", true, "", "vecs1"},
        {"gt0-rcs0-busy", true, "0", "rcs0"},
        {"gt1-vcs2-busy", true, "1", "vcs2"},
        {"gt15-ccs0-busy", true, "15", "ccs0"},
        {"actual-frequency", true, "", "actual-frequency"},
        {"gtx-busy", true, "", "gtx"},
        {"-busy", false, "", ""},
        {"gt0--busy", false, "0", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char gt[8], engine[64];
        EXPECT_EQ(orvik_exporter_engine_labels(c.name, gt, engine), c.ok);
        EXPECT_STREQ(gt, c.gt);
        EXPECT_STREQ(engine, c.engine);
    }
}

TEST_F(Page, JsonObjects)
{
    collect();
    collect(SECOND);
    const orvik_exporter_gpu *arc = gpu(ARC);
    ASSERT_TRUE(arc);
    const std::string line = orvik_exporter_json_object(arc, 7, 1700000000.25, true);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    json_error_t error;
    json_t *root = json_loads(line.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text << "\n" << line;
    EXPECT_EQ(json_integer_value(json_object_get(root, "sequence")), 7);
    EXPECT_DOUBLE_EQ(json_real_value(json_object_get(root, "time")), 1700000000.25);
    EXPECT_STREQ(json_string_value(json_object_get(root, "pci")), ARC);
    EXPECT_STREQ(json_string_value(json_object_get(root, "driver")), "xe");
    EXPECT_STREQ(json_string_value(json_object_get(root, "name")), "Intel Arc A380");

    json_t *readings = json_object_get(root, "readings");
    const struct {
        const char *key;
        const char *state;
        double value;  // checked when the state is valid
    } cases[] = {
        {"gpu_voltage_volts", "valid", 0.88},
        {"power_limit_watts", "valid", 120},
        {"fan2_rpm", "unsupported", 0},
        {"power_watts", "valid", 18.5},
        {"boost_frequency_mhz", "unsupported", 0},
        {"requested_frequency_mhz", "valid", 600},
        {"memory_total_bytes", "valid", 6442450944.0},
        {"memory_used_percent", "valid", 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        json_t *reading = json_object_get(readings, c.key);
        ASSERT_TRUE(json_is_object(reading));
        EXPECT_STREQ(json_string_value(json_object_get(reading, "state")), c.state);
        json_t *v = json_object_get(reading, "value");
        if (strcmp(c.state, "valid") == 0)
            EXPECT_DOUBLE_EQ(json_number_value(v), c.value);
        else
            EXPECT_TRUE(json_is_null(v)) << "never a number for a reading that is not valid";
    }
    EXPECT_EQ(json_object_size(readings), 18u);

    json_t *engines = json_object_get(root, "engines");
    ASSERT_EQ(json_array_size(engines), 7u);
    json_t *rcs = json_array_get(engines, 0);
    EXPECT_STREQ(json_string_value(json_object_get(rcs, "name")), "gt0-rcs0-busy");
    json_t *busy = json_object_get(rcs, "busy_percent");
    EXPECT_STREQ(json_string_value(json_object_get(busy, "state")), "valid");
    EXPECT_NEAR(json_real_value(json_object_get(busy, "value")), 35.0, 1e-6);
    json_t *counters = json_object_get(rcs, "counters");
    EXPECT_STREQ(json_string_value(json_object_get(counters, "state")), "valid");
    EXPECT_EQ(json_integer_value(json_object_get(counters, "total_ticks")), 19200000);
    EXPECT_EQ(json_integer_value(json_object_get(counters, "active_ticks")), 6720000);
    json_decref(root);

    // The i915 GPU names its counter in nanoseconds; without engines read
    // there is no list.
    const std::string igpu = orvik_exporter_json_object(gpu(IGPU), 1, 0, false);
    root = json_loads(igpu.c_str(), 0, &error);
    ASSERT_TRUE(root) << error.text;
    EXPECT_FALSE(json_object_get(root, "engines"));
    EXPECT_TRUE(json_is_null(json_object_get(json_object_get(json_object_get(root, "readings"), "memory_total_bytes"),
                                             "value")));
    json_decref(root);
    const std::string with_engines = orvik_exporter_json_object(gpu(IGPU), 1, 0, true);
    EXPECT_NE(with_engines.find("\"counters\":{\"state\":\"valid\",\"busy_ns\":300000000}"), std::string::npos)
        << with_engines;
}

}  // namespace
