// What identifies a card beyond its IDs: the firmware versions with their
// names (xe's micro-controller query, the security controller's MEI
// versions, the late-binding files), the VRAM BAR with Resizable BAR on or
// off, the link's downgrade capability, and that a sleeping card is not
// woken for any of them.
#include "kernel.h"
#include "orvik_card_info.h"
#include "orvik_health.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = 1ULL << 20, GiB = 1ULL << 30;
constexpr orvik_state V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED, U = ORVIK_STATE_UNSUPPORTED,
                      A = ORVIK_STATE_UNAVAILABLE, E = ORVIK_STATE_ERROR;

class CardInfo : public ::testing::Test {
protected:
    void SetUp() override { tree.activate(); }
    void TearDown() override { orvik_sys_set_root(""); }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
};

struct firmware {
    orvik_firmware_kind kind;
    orvik_state state;
    const char *version;
};

void expect_firmware(const orvik_card_info &info, const std::vector<firmware> &expected)
{
    ASSERT_EQ(info.firmware_count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(orvik_firmware_key(expected[i].kind));
        EXPECT_EQ(info.firmware[i].kind, expected[i].kind);
        EXPECT_EQ(info.firmware[i].state, expected[i].state);
        EXPECT_STREQ(info.firmware[i].version, expected[i].version);
    }
}

struct firmware_case {
    const char *name;
    std::function<void(sim::Gpu &)> change;
    // Files below the PCI device: path, content, mode.
    std::vector<sim::File> files;
    std::vector<firmware> expected;
};

// Each firmware with its name, and each way the kernel has none: a HuC that
// is not running (ENODEV), a kernel before the query (EINVAL), a
// late-binding file only root reads, one with nothing provisioned, one the
// card does not have; the security controller's blocks joined.
TEST(CardInfoFirmware, VersionsCarryTheirNames)
{
    const std::string mei = "xe.mei-gscfi.768/mei/mei1/fw_ver";
    const std::vector<firmware_case> cases = {
        {"xe 6.9 and later", nullptr, {{mei, "0:101.4255.0.0\n0:101.4255.0.0\n"}},
         {{ORVIK_FIRMWARE_GUC, V, "1.13.0"},
          {ORVIK_FIRMWARE_HUC, V, "7.10.16"},
          {ORVIK_FIRMWARE_GSC, V, "101.4255.0.0, 101.4255.0.0"}}},
        {"HuC not running", [](sim::Gpu &g) { g.huc.running = false; }, {},
         {{ORVIK_FIRMWARE_GUC, V, "1.13.0"}, {ORVIK_FIRMWARE_HUC, A, ""}}},
        {"6.8 without the query", [](sim::Gpu &g) { g.uc_fw_query = false; }, {},
         {{ORVIK_FIRMWARE_GUC, U, ""}, {ORVIK_FIRMWARE_HUC, U, ""}}},
        {"no render node", [](sim::Gpu &g) { g.render_minor = -1; }, {},
         {{ORVIK_FIRMWARE_GUC, U, ""}, {ORVIK_FIRMWARE_HUC, U, ""}}},
        {"late binding",
         nullptr,
         {{"lb_fan_control_version", "1.4.25.0\n", 0444}, {"lb_voltage_regulator_version", "0.0.0.0\n", 0444}},
         {{ORVIK_FIRMWARE_GUC, V, "1.13.0"},
          {ORVIK_FIRMWARE_HUC, V, "7.10.16"},
          {ORVIK_FIRMWARE_FAN_CONTROL, V, "1.4.25.0"},
          {ORVIK_FIRMWARE_VOLTAGE_REGULATOR, U, ""}}},
        {"late binding for root only",
         nullptr,
         {{"lb_fan_control_version", "1.4.25.0\n", 0000}},
         {{ORVIK_FIRMWARE_GUC, V, "1.13.0"}, {ORVIK_FIRMWARE_HUC, V, "7.10.16"}, {ORVIK_FIRMWARE_FAN_CONTROL, PD, ""}}},
        {"late binding not the kernel's text",
         nullptr,
         {{"lb_fan_control_version", "1.4.25\n", 0444}, {"lb_voltage_regulator_version", "1.2.3.4.5\n", 0444}},
         {{ORVIK_FIRMWARE_GUC, V, "1.13.0"},
          {ORVIK_FIRMWARE_HUC, V, "7.10.16"},
          {ORVIK_FIRMWARE_FAN_CONTROL, E, ""},
          {ORVIK_FIRMWARE_VOLTAGE_REGULATOR, E, ""}}},
    };
    for (const firmware_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Tree fresh;
        fresh.activate();
        sim::Kernel kernel(fresh);
        sim::Gpu arc = sim::arc_a380();
        if (c.change)
            c.change(arc);
        sim::add_gpu(fresh, arc);
        kernel.add(arc);
        for (const sim::File &file : c.files)
            fresh.write(sim::device_dir(arc) + "/" + file.path, file.content, file.mode);
        const orvik_gpu gpu = sim::detected(arc);
        orvik_card_info info;
        orvik_card_info_read(&gpu, &info);
        EXPECT_EQ(info.asleep, 0);
        expect_firmware(info, c.expected);
        orvik_sys_set_root("");
    }
}

// i915 has no micro-controller query: only the security controller.
TEST_F(CardInfo, I915NamesOnlyTheSecurityController)
{
    sim::Gpu igpu = sim::i915_igpu();
    const orvik_gpu gpu = add(igpu);
    tree.write(sim::device_dir(igpu) + "/i915.mei-gsc.768/mei/mei0/fw_ver", "0:100.1.0.1\n", 0444);
    const size_t queries = kernel.drm_queries();
    orvik_card_info info;
    orvik_card_info_read(&gpu, &info);
    expect_firmware(info, {{ORVIK_FIRMWARE_GSC, V, "100.1.0.1"}});
    EXPECT_EQ(kernel.drm_queries(), queries);
}

// A runtime-suspended card: no DRM query, no late-binding file, no
// resize file and no downgrade capability, all of which resume it; the
// files that do not (resource, the MEI versions, the link) are read.
TEST_F(CardInfo, ASleepingCardIsNotWoken)
{
    sim::Gpu arc = sim::arc_a380();
    arc.device_files.push_back({"auto_link_downgrade_capable", "1\n", 0444});
    const orvik_gpu gpu = add(arc);
    const std::string device = sim::device_dir(arc);
    tree.write(device + "/xe.mei-gscfi.768/mei/mei1/fw_ver", "0:101.4255.0.0\n", 0444);
    // Unreadable: a read would say permission denied, not unavailable.
    tree.write(device + "/lb_fan_control_version", "1.4.25.0\n", 0000);
    tree.write(device + "/resource2_resize", "0000000000003f00\n", 0000);
    tree.write(device + "/power/runtime_status", "suspended\n", 0444);

    const size_t queries = kernel.drm_queries();
    orvik_card_info info;
    orvik_card_info_read(&gpu, &info);
    EXPECT_EQ(info.asleep, 1);
    expect_firmware(info, {{ORVIK_FIRMWARE_GUC, A, ""},
                           {ORVIK_FIRMWARE_HUC, A, ""},
                           {ORVIK_FIRMWARE_GSC, V, "101.4255.0.0"},
                           {ORVIK_FIRMWARE_FAN_CONTROL, A, ""}});
    orvik_vram_bar bar;
    EXPECT_EQ(orvik_read_vram_bar(&gpu, {6 * GiB, V}, &bar), 1);
    EXPECT_EQ(bar.size.value, 8 * GiB);
    EXPECT_EQ(bar.sizes_state, A);
    EXPECT_EQ(bar.resizable_on, 1);
    orvik_pci_link link;
    orvik_read_pci_link(&gpu, &link);
    EXPECT_EQ(link.downgrade_capable.state, A);
    EXPECT_EQ(link.current_speed.state, V);
    EXPECT_EQ(kernel.drm_queries(), queries);

    // Awake again: every one of them is read.
    for (const char *status : {"active\n", "resuming\n"}) {
        tree.write(device + "/power/runtime_status", status, 0444);
        orvik_card_info_read(&gpu, &info);
        EXPECT_EQ(info.asleep, 0);
        EXPECT_EQ(info.firmware[0].state, V);
        EXPECT_EQ(info.firmware[3].state, PD);
        orvik_read_pci_link(&gpu, &link);
        EXPECT_EQ(link.downgrade_capable.state, V);
        EXPECT_EQ(link.downgrade_capable.value, 1);
    }
    EXPECT_GT(kernel.drm_queries(), queries);
}

struct bar_case {
    const char *name;
    std::string resource;  // empty: no file
    const char *resize;    // nullptr: no file
    orvik_size_reading vram;
    orvik_size_reading size;
    orvik_state sizes_state;
    uint64_t largest;
    int32_t on;
};

// BAR 2 small and large, with and without resource2_resize: on when it
// maps all the memory or is as large as the card allows, off when it maps
// less; no verdict without a size or without the memory (an integrated
// GPU's BAR 2 is no VRAM window).
TEST_F(CardInfo, ResizableBarFromTheVramBar)
{
    const auto bars = [](uint64_t size) {
        return sim::resource_file({{0, 0xa2000000, 16 * MiB, false}, {2, 0x4000000000, size, true}});
    };
    const std::vector<bar_case> cases = {
        {"A380 on", bars(8 * GiB), "0000000000003f00\n", {6 * GiB, V}, {8 * GiB, V}, V, 8 * GiB, 1},
        {"A380 off", bars(256 * MiB), "0000000000003f00\n", {6 * GiB, V}, {256 * MiB, V}, V, 8 * GiB, 0},
        {"B580 off, no resize file", bars(256 * MiB), nullptr, {12 * GiB, V}, {256 * MiB, V}, U, 0, 0},
        {"B580 on, no resize file", bars(16 * GiB), nullptr, {12 * GiB, V}, {16 * GiB, V}, U, 0, 1},
        {"as large as the card allows", bars(4 * GiB), "0000000000001f00\n", {6 * GiB, V}, {4 * GiB, V}, V,
         4 * GiB, 1},
        {"memory unknown", bars(256 * MiB), "0000000000003f00\n", {0, A}, {256 * MiB, V}, V, 8 * GiB, -1},
        {"BAR 2 unassigned", sim::resource_file({{0, 0xa2000000, 16 * MiB, false}}), nullptr, {6 * GiB, V},
         {0, U}, U, 0, -1},
        {"no resource file", "", nullptr, {6 * GiB, V}, {0, U}, U, 0, -1},
        {"resource cut short", "0x00000000a2000000 0x00000000a2ffffff 0x0000000000140204\n", nullptr,
         {6 * GiB, V}, {0, E}, U, 0, -1},
        {"BAR 2 not hexadecimal", bars(8 * GiB).replace(2 * 57, 2, "0y"), nullptr, {6 * GiB, V}, {0, E}, U, 0, -1},
        {"resize not the kernel's text", bars(256 * MiB), "3f00\n", {6 * GiB, V}, {256 * MiB, V}, E, 0, 0},
    };
    for (const bar_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Tree fresh;
        fresh.activate();
        sim::Gpu arc = sim::arc_a380();
        std::erase_if(arc.device_files,
                      [](const sim::File &f) { return f.path == "resource" || f.path == "resource2_resize"; });
        sim::add_gpu(fresh, arc);
        if (!c.resource.empty())
            fresh.write(sim::device_dir(arc) + "/resource", c.resource, 0444);
        if (c.resize)
            fresh.write(sim::device_dir(arc) + "/resource2_resize", c.resize, 0644);
        const orvik_gpu gpu = sim::detected(arc);
        orvik_vram_bar bar;
        EXPECT_EQ(orvik_read_vram_bar(&gpu, c.vram, &bar), c.size.state == V ? 1 : 0);
        EXPECT_EQ(bar.size.state, c.size.state);
        EXPECT_EQ(bar.size.value, c.size.value);
        EXPECT_EQ(bar.sizes_state, c.sizes_state);
        EXPECT_EQ(bar.largest, c.largest);
        EXPECT_EQ(bar.resizable_on, c.on);
    }
    tree.activate();
}

// The query as the kernel checks it: exact size, zero padding; the reader
// asks for each type once, with nothing but the type set.
TEST_F(CardInfo, FirmwareQueryIsAskedAsTheKernelWants)
{
    const orvik_gpu gpu = add(sim::arc_a380());
    std::vector<uint16_t> types;
    kernel.ioctl_answered = [&](unsigned long request, void *argument) {
        auto *query = static_cast<orvik::uapi::xe_device_query *>(argument);
        if (request != orvik::uapi::XE_DEVICE_QUERY_REQUEST || query->query != orvik::uapi::XE_QUERY_UC_FW_VERSION)
            return;
        EXPECT_EQ(query->size, sizeof(orvik::uapi::xe_query_uc_fw_version));
        types.push_back(reinterpret_cast<orvik::uapi::xe_query_uc_fw_version *>(query->data)->uc_type);
    };
    orvik_card_info info;
    orvik_card_info_read(&gpu, &info);
    EXPECT_EQ(types, (std::vector<uint16_t>{0, 1}));
    // A failing ioctl (the device went away) is an error, not a version.
    kernel.ioctl_error = [](unsigned long, void *) { return EIO; };
    orvik_card_info_read(&gpu, &info);
    EXPECT_EQ(info.firmware[0].state, E);
    EXPECT_EQ(info.firmware[1].state, E);
}

}  // namespace

namespace {

// xe's survivability mode as anyone sees it: the root-only mode file's
// presence, with Boot told from Runtime by whether the device has a DRM
// card, and the details as permission denied; as the kernel's text where it
// can be read (root, here an open file); a Boot card is listed among the
// devices bound without a DRM card, a healthy one is not.
TEST_F(CardInfo, SurvivabilityModeAndCardlessDevices)
{
    sim::Gpu boot = sim::b580_boot_survivability("0000:04:00.0");
    sim::add_gpu(tree, boot);
    sim::Gpu arc = sim::arc_a380();
    sim::add_gpu(tree, arc);

    orvik_cardless_device devices[4];
    ASSERT_EQ(orvik_list_cardless_devices(devices, 4), 1u);
    EXPECT_STREQ(devices[0].pci_address, "0000:04:00.0");
    EXPECT_EQ(devices[0].driver, ORVIK_DRIVER_XE);
    EXPECT_EQ(devices[0].device_id, 0xe20b);

    // The tree's files belong to the test's user: taking every right
    // away stands for a file of root's with mode 0400.
    const std::string boot_device = sim::device_dir(boot);
    tree.chmod(boot_device + "/survivability_mode", 0000);
    for (const sim::File &file : boot.survivability_info)
        tree.chmod(boot_device + "/survivability_info/" + file.path, 0000);
    orvik_survivability state;
    EXPECT_EQ(orvik_read_survivability("0000:04:00.0", false, &state), 1);
    EXPECT_EQ(state.mode, ORVIK_SURVIVABILITY_BOOT);
    EXPECT_EQ(state.mode_state, PD);
    EXPECT_EQ(state.info_state, PD);
    EXPECT_EQ(state.info_count, 0u);
    EXPECT_EQ(orvik_read_survivability(arc.pci.c_str(), true, &state), 0);
    EXPECT_EQ(state.mode, ORVIK_SURVIVABILITY_NONE);

    // Readable (as root reads them): the kernel's words and the details.
    const std::string device = sim::device_dir(arc);
    tree.write(device + "/survivability_mode", "Runtime\n", 0444);
    tree.write(device + "/survivability_info/capability_info", "0x2000000f\n", 0444);
    tree.write(device + "/survivability_info/fdo_mode", "enabled\n", 0444);
    EXPECT_EQ(orvik_read_survivability(arc.pci.c_str(), true, &state), 1);
    EXPECT_EQ(state.mode, ORVIK_SURVIVABILITY_RUNTIME);
    EXPECT_EQ(state.mode_state, V);
    EXPECT_EQ(state.info_state, V);
    ASSERT_EQ(state.info_count, 2u);
    EXPECT_STREQ(state.info[0].name, "capability_info");
    EXPECT_STREQ(state.info[0].value, "0x2000000f");
    EXPECT_STREQ(state.info[1].name, "fdo_mode");
    EXPECT_STREQ(state.info[1].value, "enabled");
    // Not the kernel's word: still survivability mode, by the card.
    tree.write(device + "/survivability_mode", "Sideways\n", 0444);
    EXPECT_EQ(orvik_read_survivability(arc.pci.c_str(), true, &state), 1);
    EXPECT_EQ(state.mode, ORVIK_SURVIVABILITY_RUNTIME);
    EXPECT_EQ(state.mode_state, E);
}

}  // namespace
