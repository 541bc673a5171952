// Control capability detection on simulated sysfs trees. Clock and hwmon
// files are written here by the fixtures, so each case shows the exact
// files it depends on.
#include "child.h"
#include "hostile_files.h"
#include "orvik_control.h"
#include "orvik_power_limit.h"
#include "orvik_sys.h"
#include "machine.h"
#include "real.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The simulated GPU without any attribute control detection reads: each
// test writes exactly the ones it depends on.
void add_bare_gpu(const sim::Tree &tree, const sim::Gpu &gpu)
{
    sim::add_gpu(tree, gpu);
    sim::remove_control_attributes(tree, gpu);
}

const char *const XE_PCI = "0000:03:00.0";
const char *const I915_PCI = "0000:00:02.0";

bool all_zero(const orvik_control_info &info)
{
    static const orvik_control_info zero{};
    return memcmp(&info, &zero, sizeof info) == 0;
}

class ControlDetect : public ::testing::Test {
protected:
    void SetUp() override { tree.activate(); }
    void TearDown() override { orvik_sys_set_root(""); }

    bool detect(const char *pci)
    {
        memset(&info, 0xA5, sizeof info);
        return orvik_control_detect(pci, &info);
    }

    // An xe Arc A380 with its clock directory written as given.
    sim::Gpu add_xe(std::vector<std::string> clocks = {"300", "2450", "300", "2450"}, mode_t mode = 0644)
    {
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI);
        add_bare_gpu(tree, gpu);
        write_clocks(sim::device_dir(gpu) + "/tile0/gt0/freq0", {"rpn_freq", "rp0_freq", "min_freq", "max_freq"},
                     clocks, mode);
        tree.write(sim::device_dir(gpu) + "/tile0/gt0/freq0/power_profile", "[base] power_saving\n", 0644);
        return gpu;
    }

    sim::Gpu add_i915()
    {
        sim::Gpu gpu = sim::i915_igpu("card0", I915_PCI);
        add_bare_gpu(tree, gpu);
        return gpu;
    }

    // names and values in the order RPn, RP0, min, max; an empty value
    // leaves the file out.
    void write_clocks(const std::string &dir, const std::vector<std::string> &names,
                      const std::vector<std::string> &values, mode_t mode = 0644)
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (!values[i].empty())
                tree.write(dir + "/" + names[i], values[i] + "\n", i >= 2 ? mode : 0444);
    }

    void write_i915_gt(const sim::Gpu &gpu, const std::vector<std::string> &values)
    {
        write_clocks(sim::device_dir(gpu) + "/gt/gt0",
                     {"rps_RPn_freq_mhz", "rps_RP0_freq_mhz", "rps_min_freq_mhz", "rps_max_freq_mhz"}, values);
    }

    void write_i915_card(const sim::Gpu &gpu, const std::string &entry, const std::vector<std::string> &values)
    {
        write_clocks(sim::device_dir(gpu) + "/drm/" + entry,
                     {"gt_RPn_freq_mhz", "gt_RP0_freq_mhz", "gt_min_freq_mhz", "gt_max_freq_mhz"}, values);
    }

    sim::Tree tree;
    orvik_control_info info;
};

TEST_F(ControlDetect, ArcA380OnXe)
{
    sim::Gpu gpu = add_xe();
    const std::string hwmon = sim::device_dir(gpu) + "/hwmon/hwmon2";
    tree.write(hwmon + "/name", "xe\n", 0444);
    tree.write(hwmon + "/power2_label", "pkg\n", 0444);
    tree.write(hwmon + "/power2_max", "120000000\n", 0644);

    ASSERT_TRUE(detect(XE_PCI));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_XE);
    EXPECT_TRUE(info.frequency.supported);
    EXPECT_EQ(info.frequency.min_mhz, 300u);
    EXPECT_EQ(info.frequency.max_mhz, 2450u);
    EXPECT_EQ(info.current_min, 300u);
    EXPECT_EQ(info.current_max, 2450u);
    EXPECT_TRUE(info.frequency_writable);
    EXPECT_STREQ(info.frequency_dir, "/sys/bus/pci/devices/0000:03:00.0/tile0/gt0/freq0");
    EXPECT_FALSE(info.power.supported);
    EXPECT_EQ(info.power.min, 0u);
    EXPECT_EQ(info.power.max, 0u);
    EXPECT_TRUE(info.profiles.base);
    EXPECT_TRUE(info.profiles.power_saving);
    EXPECT_STREQ(info.current_profile, "base");
    EXPECT_TRUE(info.profile_writable);
    EXPECT_TRUE(info.approved);
    EXPECT_TRUE(info.power_limit_present);
    EXPECT_TRUE(info.power_limit_writable);
    EXPECT_EQ(info.power_limit_uw, 120000000u);
    EXPECT_STREQ(info.power_limit_file, "/sys/bus/pci/devices/0000:03:00.0/hwmon/hwmon2/power2_max");
}

TEST(ControlDetectMachine, SimulatedGpus)
{
    sim::Machine machine("a380,i915");
    orvik_control_info info;
    ASSERT_TRUE(orvik_control_detect(machine.gpus()[0].pci.c_str(), &info));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_XE);
    EXPECT_TRUE(info.approved);
    EXPECT_TRUE(info.profiles.base);
    EXPECT_TRUE(info.profiles.power_saving);
    EXPECT_STREQ(info.current_profile, "base");
    EXPECT_TRUE(info.profile_writable);
    ASSERT_TRUE(orvik_control_detect(machine.gpus()[1].pci.c_str(), &info));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_I915);
    EXPECT_FALSE(info.approved);
    EXPECT_FALSE(info.profiles.base);
}

TEST_F(ControlDetect, AbsentRecordOrAddress)
{
    add_xe();
    EXPECT_FALSE(orvik_control_detect(XE_PCI, nullptr));
    EXPECT_FALSE(detect(nullptr));
    EXPECT_TRUE(all_zero(info));
}

struct AddressCase {
    const char *gpu_at;   // where the simulated GPU lives
    const char *address;  // what detection is asked for
    bool expected;
};

TEST_F(ControlDetect, AddressForms)
{
    const AddressCase cases[] = {
        {"0000:03:00.0", "0000:03:00.0", true},
        {"0000:03:00.7", "0000:03:00.7", true},
        // upper case passes the check; real sysfs has only lower-case names
        {"0000:0A:1F.0", "0000:0A:1F.0", true},
        {"0000:0a:00.0", "0000:0A:00.0", false},
        {"0000:03:00.8", "0000:03:00.8", false},
        {"0000:03:00.9", "0000:03:00.9", false},
        {"0000:03:00.a", "0000:03:00.a", false},
        {"0000:03:00.0", "0000:03:0.0", false},
        {"0000:03:00.0", "0000:03:00.00", false},
        {"0000:03:00.0", "0000:03:00:0", false},
        {"0000:03:00.0", "0000.03:00.0", false},
        {"0000:03:00.0", "000g:03:00.0", false},
        {"0000:03:00.0", "", false},
    };
    for (const AddressCase &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        add_bare_gpu(fresh, sim::arc_a380("card1", c.gpu_at));
        memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(orvik_control_detect(c.address, &info), c.expected) << c.address;
        if (!c.expected) {
            EXPECT_TRUE(all_zero(info)) << c.address;
        }
    }
    tree.activate();
}

TEST_F(ControlDetect, VendorTextForms)
{
    sim::Gpu gpu = add_xe();
    const std::string vendor = sim::device_dir(gpu) + "/vendor";
    const struct {
        const char *text;
        bool expected;
    } cases[] = {
        {"0x8086\n", true},
        {"0x8086", true},
        {"0x8086   \n", true},
        {"0x8086\t\r\v\f\n", true},
        {"0x8086\nsecond line", true},
        {"0X8086\n", false},
        {"0x80861\n", false},
        {" 0x8086\n", false},
        {"0x1002\n", false},
        {"\n", false},
        {"", false},
        {"   \n", false},
    };
    for (const auto &c : cases) {
        tree.write(vendor, c.text, 0444);
        EXPECT_EQ(detect(XE_PCI), c.expected) << '"' << c.text << '"';
        if (!c.expected) {
            EXPECT_TRUE(all_zero(info));
        }
    }
    tree.remove(vendor);
    EXPECT_FALSE(detect(XE_PCI));
}

TEST_F(ControlDetect, LineThatDoesNotFit)
{
    sim::Gpu gpu = add_xe();
    const std::string vendor = sim::device_dir(gpu) + "/vendor";
    // 127 characters fill the 128-byte buffer: fine as the last line of the
    // file, not when anything follows, not even its newline.
    tree.write(vendor, "0x8086" + std::string(120, ' ') + "\n", 0444);
    EXPECT_TRUE(detect(XE_PCI));
    tree.write(vendor, "0x8086" + std::string(121, ' '), 0444);
    EXPECT_TRUE(detect(XE_PCI));
    tree.write(vendor, "0x8086" + std::string(121, ' ') + "\n", 0444);
    EXPECT_FALSE(detect(XE_PCI));
    tree.write(vendor, "0x8086" + std::string(122, ' '), 0444);
    EXPECT_FALSE(detect(XE_PCI));
}

// Whatever sits in place of an attribute, detection never blocks and reads
// only a regular file; "300\0junk" is not 300.
TEST_F(ControlDetect, HostileAttributeFiles)
{
    enum : int { FOUND = 1, CLOCKS = 2, PROFILES = 4 };
    const struct {
        const char *file;  // below the device directory
        const char *content;
        int spoiled;  // what detection reports when the file is not a regular one
    } files[] = {
        {"vendor", "0x8086\n", 0},
        {"tile0/gt0/freq0/min_freq", "300\n", FOUND | PROFILES},
        {"tile0/gt0/freq0/power_profile", "[base] power_saving\n", FOUND | CLOCKS},
    };
    for (const auto &f : files) {
        for (const auto &k : orvik_test::kinds) {
            SCOPED_TRACE(std::string(f.file) + " is " + k.what);
            sim::Gpu gpu = add_xe();
            const std::string path = sim::device_dir(gpu) + "/" + f.file;
            orvik_test::place(tree, path, k.kind, f.content);
            const int found = orvik_test::run_in_child([] {
                orvik_control_info found_info;
                const bool found_gpu = orvik_control_detect(XE_PCI, &found_info);
                return (found_gpu ? FOUND : 0) | (found_info.frequency.supported ? CLOCKS : 0) |
                       (found_info.profiles.base && found_info.profiles.power_saving ? PROFILES : 0);
            });
            EXPECT_EQ(found, k.kind == orvik_test::Kind::regular ? FOUND | CLOCKS | PROFILES : f.spoiled);
            tree.remove(path);
        }
    }
}

TEST_F(ControlDetect, DriverBinding)
{
    const struct {
        const char *driver;
        bool expected;
        orvik_driver driver_id;
    } cases[] = {
        {"xe", true, ORVIK_DRIVER_XE},
        {"i915", true, ORVIK_DRIVER_I915},
        {"amdgpu", false, 0},
        {"xe2", false, 0},
        {"", false, 0},  // not bound
    };
    for (const auto &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI);
        gpu.driver = c.driver;
        add_bare_gpu(fresh, gpu);
        memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(orvik_control_detect(XE_PCI, &info), c.expected) << c.driver;
        EXPECT_EQ(info.driver, c.driver_id) << c.driver;
    }
    tree.activate();

    // A driver link without any "/" is taken whole.
    sim::Gpu gpu = add_xe();
    tree.symlink("xe", sim::device_dir(gpu) + "/driver");
    EXPECT_TRUE(detect(XE_PCI));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_XE);
}

TEST_F(ControlDetect, XeWithoutClockDirectory)
{
    sim::Gpu gpu = add_xe();
    tree.remove(sim::device_dir(gpu) + "/tile0");
    ASSERT_TRUE(detect(XE_PCI));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_XE);
    EXPECT_FALSE(info.frequency.supported);
    EXPECT_STREQ(info.frequency_dir, "");
    EXPECT_FALSE(info.profiles.base);
    EXPECT_STREQ(info.current_profile, "");
    EXPECT_FALSE(info.power_limit_present);
    EXPECT_TRUE(info.approved);
}

TEST_F(ControlDetect, I915WithoutClockAttributes)
{
    add_i915();
    ASSERT_TRUE(detect(I915_PCI));
    EXPECT_EQ(info.driver, ORVIK_DRIVER_I915);
    EXPECT_FALSE(info.frequency.supported);
    EXPECT_FALSE(info.approved);
    EXPECT_FALSE(info.profiles.base);
    EXPECT_FALSE(info.profiles.power_saving);
}

struct ClockCase {
    std::vector<std::string> values;  // RPn, RP0, min, max
    bool stored;
};

TEST_F(ControlDetect, ClockSets)
{
    const ClockCase cases[] = {
        {{"300", "2450", "300", "2450"}, true},
        {{"300", "2450", "600", "600"}, true},
        // current limits are stored as read; validation judges them later
        {{"300", "2450", "200", "2450"}, true},
        {{"300", "2450", "300", "3000"}, true},
        {{"1", "4294967295", "4294967295", "4294967295"}, true},
        {{"0300", "2450", "300", "2450 \t"}, true},
        {{"300", "2450", "900", "600"}, false},
        {{"0", "2450", "300", "2450"}, false},
        {{"300", "200", "300", "300"}, false},
        {{"300", "4294967296", "300", "2450"}, false},
        {{"300", "2450", "4294967296", "4294967296"}, false},
        {{"300", "2450", "300", "4294967296"}, false},
        {{"300", "2450", "1200abc", "2450"}, false},
        {{"300", "2450", "-1", "2450"}, false},
        {{"300", "2450", " 300", "2450"}, false},
        {{"300", "2450", "+300", "2450"}, false},
        {{"300", "2450", "0x12c", "2450"}, false},
        {{"300", "2450", "300", "18446744073709551616"}, false},
        {{"300", "2450", "300", "18446744073709551615"}, false},
        {{"300", "2450", "300", ""}, false},  // missing file
        {{"", "2450", "300", "2450"}, false},
    };
    for (const ClockCase &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI);
        add_bare_gpu(fresh, gpu);
        const std::string dir = sim::device_dir(gpu) + "/tile0/gt0/freq0";
        const std::vector<std::string> names = {"rpn_freq", "rp0_freq", "min_freq", "max_freq"};
        for (size_t i = 0; i < 4; ++i)
            if (!c.values[i].empty())
                fresh.write(dir + "/" + names[i], c.values[i] + "\n", 0644);
        const std::string label = c.values[0] + "/" + c.values[1] + "/" + c.values[2] + "/" + c.values[3];

        memset(&info, 0xA5, sizeof info);
        ASSERT_TRUE(orvik_control_detect(XE_PCI, &info)) << label;
        EXPECT_EQ(info.frequency.supported, c.stored) << label;
        if (c.stored) {
            EXPECT_EQ(std::to_string(info.frequency.min_mhz), std::to_string(std::stoull(c.values[0]))) << label;
            EXPECT_EQ(std::to_string(info.current_min), std::to_string(std::stoull(c.values[2]))) << label;
            EXPECT_EQ(std::to_string(info.current_max), std::to_string(std::stoull(c.values[3]))) << label;
        } else {
            // a half-read or inconsistent set leaves the record untouched
            EXPECT_EQ(info.frequency.min_mhz, 0u) << label;
            EXPECT_EQ(info.frequency.max_mhz, 0u) << label;
            EXPECT_EQ(info.current_min, 0u) << label;
            EXPECT_EQ(info.current_max, 0u) << label;
            EXPECT_FALSE(info.frequency_writable) << label;
            EXPECT_STREQ(info.frequency_dir, "") << label;
        }
    }
    tree.activate();
}

TEST_F(ControlDetect, FrequencyWritableFromModeBits)
{
    sim::Gpu gpu = add_xe({"300", "2450", "300", "2450"}, 0644);
    ASSERT_TRUE(detect(XE_PCI));
    EXPECT_TRUE(info.frequency_writable);

    const std::string dir = sim::device_dir(gpu) + "/tile0/gt0/freq0";
    tree.chmod(dir + "/max_freq", 0444);
    ASSERT_TRUE(detect(XE_PCI));
    EXPECT_TRUE(info.frequency.supported);
    EXPECT_FALSE(info.frequency_writable);

    tree.chmod(dir + "/max_freq", 0644);
    tree.chmod(dir + "/min_freq", 0464);  // group-write alone does not count
    ASSERT_TRUE(detect(XE_PCI));
    EXPECT_FALSE(info.frequency_writable);
}

TEST_F(ControlDetect, PowerProfileTexts)
{
    const struct {
        const char *text;  // nullptr: no power_profile file
        mode_t mode;
        bool base, power_saving;
        const char *current;
        bool writable;
    } cases[] = {
        {"[base] power_saving\n", 0644, true, true, "base", true},
        {"base [power_saving]\n", 0644, true, true, "power_saving", true},
        {"[base]\t\tpower_saving", 0644, true, true, "base", true},
        {"base power_saving\n", 0644, true, true, "", false},
        {"[custom] base\n", 0644, true, false, "", false},
        {"[] base\n", 0644, true, false, "", false},
        {"[base] [power_saving]\n", 0644, true, true, "power_saving", true},
        {"[base power_saving\n", 0644, false, true, "", false},
        {"[base] power_saving\n", 0444, true, true, "base", false},
        {"\n", 0644, false, false, "", false},
        {nullptr, 0644, false, false, "", false},
    };
    for (const auto &c : cases) {
        sim::Gpu gpu = add_xe();
        const std::string file = sim::device_dir(gpu) + "/tile0/gt0/freq0/power_profile";
        if (c.text)
            tree.write(file, c.text, c.mode);
        else
            tree.remove(file);
        const char *label = c.text ? c.text : "(none)";
        ASSERT_TRUE(detect(XE_PCI)) << label;
        EXPECT_EQ(info.profiles.base, c.base) << label;
        EXPECT_EQ(info.profiles.power_saving, c.power_saving) << label;
        EXPECT_STREQ(info.current_profile, c.current) << label;
        EXPECT_EQ(info.profile_writable, c.writable) << label;
        EXPECT_TRUE(info.frequency.supported) << label;
    }
}

TEST_F(ControlDetect, Approval)
{
    const struct {
        uint16_t device;
        uint32_t pci_class;
        const char *driver;
        bool approved;
    } cases[] = {
        {0x56a5, 0x030000, "xe", true},
        {0x56a0, 0x030000, "xe", false},
        {0x56a5, 0x038000, "xe", false},
        {0x56a5, 0x030000, "i915", false},
    };
    for (const auto &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI);
        gpu.device = c.device;
        gpu.pci_class = c.pci_class;
        gpu.driver = c.driver;
        add_bare_gpu(fresh, gpu);
        memset(&info, 0xA5, sizeof info);
        ASSERT_TRUE(orvik_control_detect(XE_PCI, &info));
        EXPECT_EQ(info.approved, c.approved) << std::hex << c.device << " " << c.pci_class << " " << c.driver;
    }
    tree.activate();
}

TEST_F(ControlDetect, I915ClockDirectories)
{
    sim::Gpu gpu = add_i915();
    // render nodes and connectors never count as cards
    write_i915_card(gpu, "renderD128", {"300", "1500", "300", "1500"});
    write_i915_card(gpu, "card0/card0-DP-1", {"300", "1500", "300", "1500"});
    ASSERT_TRUE(detect(I915_PCI));
    EXPECT_FALSE(info.frequency.supported);

    write_i915_card(gpu, "card0", {"350", "1450", "400", "1400"});
    ASSERT_TRUE(detect(I915_PCI));
    EXPECT_TRUE(info.frequency.supported);
    EXPECT_EQ(info.frequency.min_mhz, 350u);
    EXPECT_EQ(info.current_max, 1400u);
    EXPECT_STREQ(info.frequency_dir, "/sys/bus/pci/devices/0000:00:02.0/drm/card0");

    // the per-GT directory wins while it is complete
    write_i915_gt(gpu, {"300", "1500", "300", "1500"});
    ASSERT_TRUE(detect(I915_PCI));
    EXPECT_EQ(info.frequency.min_mhz, 300u);
    EXPECT_STREQ(info.frequency_dir, "/sys/bus/pci/devices/0000:00:02.0/gt/gt0");

    write_i915_gt(gpu, {"300", "1500", "300", "1500abc"});
    ASSERT_TRUE(detect(I915_PCI));
    EXPECT_STREQ(info.frequency_dir, "/sys/bus/pci/devices/0000:00:02.0/drm/card0");
    EXPECT_EQ(info.current_max, 1400u);
}

TEST_F(ControlDetect, I915CardNames)
{
    const struct {
        const char *entry;
        bool used;
    } cases[] = {{"card0", true}, {"card12", true}, {"card", false}, {"card0-DP-1", false}, {"renderD128", false},
                 {"cardx", false}};
    for (const auto &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu gpu = sim::i915_igpu("card7", I915_PCI);
        add_bare_gpu(fresh, gpu);
        const std::string dir = sim::device_dir(gpu) + "/drm/" + c.entry;
        for (const char *name : {"gt_RPn_freq_mhz", "gt_RP0_freq_mhz", "gt_min_freq_mhz", "gt_max_freq_mhz"})
            fresh.write(dir + "/" + name, "500\n", 0644);
        memset(&info, 0xA5, sizeof info);
        ASSERT_TRUE(orvik_control_detect(I915_PCI, &info));
        EXPECT_EQ(info.frequency.supported, c.used) << c.entry;
    }
    tree.activate();
}

// The rule of orvik_power_limit.h: the first hwmon directory in name order
// whose name is the driver's, in it the first limit file that exists (kept
// as the file a write would use also when its value cannot be read).
TEST_F(ControlDetect, HwmonSelection)
{
    struct Entry {
        const char *dir;
        const char *name;  // nullptr: no name file
        std::vector<std::pair<const char *, const char *>> files;  // attribute, content
    };
    const struct {
        const char *driver;
        std::vector<Entry> entries;
        const char *file;  // expected power_limit_file below DEV, or nullptr
        uint64_t value;    // 0: not present
    } cases[] = {
        {"i915", {{"hwmon3", "i915", {{"power1_max", "35000000"}}}}, "/hwmon/hwmon3/power1_max", 35000000},
        {"i915", {{"hwmon3", "i915", {{"power1_cap", "35000000"}}}}, "/hwmon/hwmon3/power1_cap", 35000000},
        {"i915", {{"hwmon3", "coretemp", {{"power1_max", "35000000"}}}}, nullptr, 0},
        {"i915", {{"hwmon3", "i915", {{"power2_max", "35000000"}}}}, nullptr, 0},
        {"xe", {{"hwmon2", "xe", {{"power2_label", "pkg"}, {"power2_max", "120000000"}}}}, "/hwmon/hwmon2/power2_max",
         120000000},
        {"xe", {{"hwmon2", "xe", {{"power2_max", "120000000"}, {"power1_cap", "190000000"}}}},
         "/hwmon/hwmon2/power2_max", 120000000},
        // A B580 whose only sustained limit is its card limit.
        {"xe", {{"hwmon2", "xe", {{"power1_label", "card"}, {"power1_cap", "190000000"}}}},
         "/hwmon/hwmon2/power1_cap", 190000000},
        {"xe", {{"hwmon2", "xe", {{"power2_cap", "90000000"}, {"power1_max", "120000000"}}}},
         "/hwmon/hwmon2/power2_cap", 90000000},
        {"xe", {{"hwmon2", "xe", {{"power1_crit", "400000000"}}}}, nullptr, 0},
        {"xe", {{"hwmon2", "i915", {{"power2_max", "120000000"}}}}, nullptr, 0},
        {"xe", {{"hwmon2", nullptr, {{"power2_max", "120000000"}}}}, nullptr, 0},
        {"xe", {{"power", "xe", {{"power2_max", "120000000"}}}}, nullptr, 0},
        // The file is the limit's even when it cannot be read as one.
        {"xe", {{"hwmon2", "xe", {{"power2_max", "12abc"}, {"power1_cap", "190000000"}}}},
         "/hwmon/hwmon2/power2_max", 0},
        // The first directory of the driver decides, listed in any order.
        {"xe",
         {{"hwmon4", "xe", {{"power2_max", "55000000"}}}, {"hwmon1", "xe", {{"power1_cap", "1000000"}}},
          {"hwmon0", "coretemp", {{"power1_max", "5"}}}},
         "/hwmon/hwmon1/power1_cap",
         1000000},
    };
    for (const auto &c : cases) {
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu gpu = sim::arc_a380("card1", XE_PCI);
        gpu.driver = c.driver;
        add_bare_gpu(fresh, gpu);
        const std::string dev = sim::device_dir(gpu);
        for (const Entry &e : c.entries) {
            const std::string dir = dev + "/hwmon/" + e.dir;
            fresh.mkdir(dir);
            if (e.name)
                fresh.write(dir + "/name", std::string(e.name) + "\n", 0444);
            for (const auto &[attribute, content] : e.files)
                fresh.write(dir + "/" + attribute, std::string(content) + "\n", 0444);
        }
        memset(&info, 0xA5, sizeof info);
        ASSERT_TRUE(orvik_control_detect(XE_PCI, &info));
        const std::string label = std::string(c.driver) + " " + c.entries.front().dir + " " +
                                  c.entries.front().files.front().first;
        EXPECT_EQ(info.power_limit_present, c.value != 0) << label;
        EXPECT_EQ(info.power_limit_uw, c.value) << label;
        EXPECT_FALSE(info.power_limit_writable) << label;
        EXPECT_EQ(std::string(info.power_limit_file),
                  c.file ? std::string("/sys/bus/pci/devices/") + XE_PCI + c.file : std::string())
            << label;
    }
    tree.activate();
}

// Detection over GPUs laid out as four real machines publish them: the
// clock directory each driver uses, the A380's power_profile as xe writes it
// (four spaces between the names), and the power limit where a sustained
// limit is (the B580 of 6.16 has only a critical one, the other B580 a card
// limit).
TEST(ControlDetectRealMachines, WhatEachMachineOffers)
{
    struct Case {
        const char *machine, *card;
        orvik_driver driver;
        uint32_t min_mhz, max_mhz;
        const char *frequency_dir;
        const char *profile;  // "" when there is none
        uint64_t power_limit_uw;  // 0 when none is present
        const char *power_limit_file;
        bool approved;
    };
    const Case cases[] = {
        {"a380-i915", "card1", ORVIK_DRIVER_I915, 300, 2450, "/sys/bus/pci/devices/0000:0b:00.0/drm/card1", "",
         55000000, "/sys/bus/pci/devices/0000:0b:00.0/hwmon/hwmon1/power1_max", false},
        {"a380-xe", "card0", ORVIK_DRIVER_XE, 300, 2450, "/sys/bus/pci/devices/0000:08:00.0/tile0/gt0/freq0", "base",
         55000000, "/sys/bus/pci/devices/0000:08:00.0/hwmon/hwmon0/power2_max", true},
        {"b580", "card1", ORVIK_DRIVER_XE, 400, 2850, "/sys/bus/pci/devices/0000:0b:00.0/tile0/gt0/freq0", "", 0, "",
         false},
        {"b580-cap", "card1", ORVIK_DRIVER_XE, 400, 2850, "/sys/bus/pci/devices/0000:0b:00.0/tile0/gt0/freq0", "",
         190000000, "/sys/bus/pci/devices/0000:0b:00.0/hwmon/hwmon4/power1_cap", false},
        {"cometlake", "card0", ORVIK_DRIVER_I915, 300, 1150, "/sys/bus/pci/devices/0000:00:02.0/drm/card0", "", 0, "",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        sim::Tree tree;
        tree.activate();
        sim::Gpu gpu;
        ASSERT_TRUE(sim::real_gpu(c.machine, c.card, 128, &gpu));
        sim::add_gpu(tree, gpu);
        orvik_control_info info;
        ASSERT_TRUE(orvik_control_detect(gpu.pci.c_str(), &info));
        orvik_sys_set_root("");
        EXPECT_EQ(info.driver, c.driver);
        EXPECT_TRUE(info.frequency.supported);
        EXPECT_EQ(info.frequency.min_mhz, c.min_mhz);
        EXPECT_EQ(info.frequency.max_mhz, c.max_mhz);
        EXPECT_EQ(info.current_min, c.min_mhz);
        EXPECT_EQ(info.current_max, c.max_mhz);
        EXPECT_TRUE(info.frequency_writable);
        EXPECT_STREQ(info.frequency_dir, c.frequency_dir);
        const bool profiles = c.profile[0] != '\0';
        EXPECT_EQ(info.profiles.base, profiles);
        EXPECT_EQ(info.profiles.power_saving, profiles);
        EXPECT_STREQ(info.current_profile, c.profile);
        EXPECT_EQ(info.profile_writable, profiles);
        EXPECT_EQ(info.power_limit_present, c.power_limit_uw != 0);
        EXPECT_EQ(info.power_limit_uw, c.power_limit_uw);
        EXPECT_EQ(info.power_limit_writable, c.power_limit_uw != 0);
        EXPECT_STREQ(info.power_limit_file, c.power_limit_file);
        EXPECT_FALSE(info.power.supported);
        EXPECT_EQ(info.approved, c.approved);
    }
}

// The monitoring page and the performance page show the same limits: where
// the performance page shows a sustained limit (powerN_max) it is the
// monitoring core's power limit; where it shows a burst limit (powerN_cap,
// the card has no sustained one) the monitoring core has no sustained limit
// and the same value as the channel's burst limit. On every real machine
// layout and on the layouts of the rule's other files.
TEST(ControlDetectRealMachines, MonitoringAndControlTakeTheSameLimit)
{
    struct Case {
        const char *machine, *card;
        std::vector<std::pair<const char *, const char *>> extra;  // more device files
    };
    const Case cases[] = {
        {"a380-i915", "card1", {}},
        {"a380-xe", "card0", {}},
        {"b580", "card1", {}},
        {"b580-cap", "card1", {}},
        {"cometlake", "card0", {}},
        {"b580", "card1", {{"hwmon/hwmon4/power2_cap", "150000000\n"}}},
        {"b580", "card1", {{"hwmon/hwmon4/power1_max", "170000000\n"}, {"hwmon/hwmon4/power1_cap", "1\n"}}},
        {"a380-i915", "card1", {{"hwmon/hwmon1/power1_cap", "1\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + (c.extra.empty() ? "" : std::string(" with ") + c.extra[0].first));
        sim::Tree tree;
        tree.activate();
        sim::Gpu gpu;
        ASSERT_TRUE(sim::real_gpu(c.machine, c.card, 128, &gpu));
        for (const auto &[file, content] : c.extra)
            gpu.device_files.push_back({file, content, 0644});
        sim::add_gpu(tree, gpu);
        orvik_gpu_list gpus;
        ASSERT_EQ(orvik_gpu_detect(&gpus), 1);
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&gpus.gpus[0], &sample);
        orvik_control_info info;
        ASSERT_TRUE(orvik_control_detect(gpu.pci.c_str(), &info));
        orvik_sys_set_root("");
        const char *file = strrchr(info.power_limit_file, '/');
        const bool burst = info.power_limit_present && file && orvik_power_limit_file_is_burst(file + 1);
        if (burst) {
            EXPECT_EQ(sample.power_limit.state, ORVIK_STATE_UNSUPPORTED);
            const unsigned channel = static_cast<unsigned>(file[6] - '0');
            bool found = false;
            for (const orvik_power_channel &domain : sample.sensors.power)
                if (domain.channel == channel) {
                    found = true;
                    EXPECT_DOUBLE_EQ(domain.limits[ORVIK_LIMIT_BURST].value,
                                     static_cast<double>(info.power_limit_uw) / 1e6);
                }
            EXPECT_TRUE(found) << info.power_limit_file;
        } else {
            EXPECT_EQ(info.power_limit_present, sample.power_limit.state == ORVIK_STATE_VALID);
            if (info.power_limit_present) {
                EXPECT_DOUBLE_EQ(sample.power_limit.value, static_cast<double>(info.power_limit_uw) / 1e6);
            }
        }
    }
}

}  // namespace
