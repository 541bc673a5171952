#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Detect : public ::testing::Test {
protected:
    void SetUp() override { tree.activate(); }
    void TearDown() override { orvik_sys_set_root(""); }

    int detect()
    {
        memset(&list, 0xA5, sizeof list);
        return orvik_gpu_detect(&list);
    }

    sim::Tree tree;
    orvik_gpu_list list;
};

TEST_F(Detect, TwoSimulatedGpus)
{
    sim::add_gpu(tree, sim::i915_igpu());
    sim::add_gpu(tree, sim::arc_a380());
    ASSERT_EQ(detect(), 2);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.truncated, 0);

    const orvik_gpu &igpu = list.gpus[0];
    EXPECT_STREQ(igpu.name, "Intel Graphics [8086:4680]");
    EXPECT_STREQ(igpu.pci_address, "0000:00:02.0");
    EXPECT_STREQ(igpu.card, "card0");
    EXPECT_STREQ(igpu.render_node, "/dev/dri/renderD128");
    EXPECT_STREQ(igpu.sysfs_path, "/sys/class/drm/card0/device");
    EXPECT_EQ(igpu.vendor_id, 0x8086);
    EXPECT_EQ(igpu.device_id, 0x4680);
    EXPECT_EQ(igpu.driver, ORVIK_DRIVER_I915);

    const orvik_gpu &arc = list.gpus[1];
    EXPECT_STREQ(arc.name, "Intel Arc A380");
    EXPECT_STREQ(arc.pci_address, "0000:03:00.0");
    EXPECT_STREQ(arc.card, "card1");
    EXPECT_STREQ(arc.render_node, "/dev/dri/renderD129");
    EXPECT_EQ(arc.driver, ORVIK_DRIVER_XE);

    // Text fields are zero-filled behind the text, and unused records are zero.
    EXPECT_EQ(arc.name[sizeof arc.name - 1], 0);
    EXPECT_EQ(list.gpus[2].name[0], 0);
    EXPECT_EQ(list.gpus[2].driver, 0);

    EXPECT_EQ(orvik_gpu_find(&list, "0000:03:00.0"), &list.gpus[1]);
    EXPECT_EQ(orvik_gpu_find(&list, "0000:03:00.1"), nullptr);
}

TEST_F(Detect, NoDrmDirectoryAndNullArguments)
{
    EXPECT_EQ(detect(), 0);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.gpus[0].pci_address[0], 0);
    EXPECT_EQ(orvik_gpu_detect(nullptr), -1);
    EXPECT_EQ(orvik_gpu_find(nullptr, "0000:00:02.0"), nullptr);
    EXPECT_EQ(orvik_gpu_find(&list, nullptr), nullptr);
}

TEST_F(Detect, SkipsWhatIsNotASupportedIntelGpu)
{
    sim::Gpu amd = sim::i915_igpu("card0", "0000:01:00.0", 128);
    amd.vendor = 0x1002;
    amd.driver = "amdgpu";
    sim::Gpu nvidia_on_intel_slot = sim::i915_igpu("card1", "0000:02:00.0", 129);
    nvidia_on_intel_slot.vendor = 0x10de;
    sim::Gpu vfio = sim::i915_igpu("card2", "0000:04:00.0", 130);
    vfio.driver = "vfio-pci";
    sim::Gpu unbound = sim::i915_igpu("card3", "0000:05:00.0", 131);
    unbound.driver.clear();
    sim::Gpu good = sim::arc_a380("card4", "0000:03:00.0", 132);
    for (const sim::Gpu &gpu : {amd, nvidia_on_intel_slot, vfio, unbound, good})
        sim::add_gpu(tree, gpu);

    ASSERT_EQ(detect(), 1);
    EXPECT_STREQ(list.gpus[0].card, "card4");
}

TEST_F(Detect, ConnectorsAndRenderNodesAreNotCards)
{
    sim::add_gpu(tree, sim::i915_igpu());
    ASSERT_EQ(detect(), 1);
    // card0-eDP-1, card0-DP-1, card0-HDMI-A-1 and renderD128 are skipped.
    EXPECT_STREQ(list.gpus[0].card, "card0");
}

TEST_F(Detect, DuplicateAddressKeepsFirstCardNode)
{
    sim::Gpu gpu = sim::arc_a380("card1", "0000:03:00.0", 129);
    sim::add_gpu(tree, gpu);
    // A second card node of the same device (as a second DRM minor would be).
    const std::string dev = sim::device_dir(gpu);
    tree.write(dev + "/drm/card7/dev", "226:7\n");
    tree.symlink("../../../0000:03:00.0", dev + "/drm/card7/device");
    tree.symlink("../../devices/" + gpu.pci_path + "/drm/card7", "/sys/class/drm/card7");

    ASSERT_EQ(detect(), 1);
    EXPECT_STREQ(list.gpus[0].card, "card1");
}

TEST_F(Detect, CardNamesSortAsText)
{
    for (int i = 0; i <= 10; ++i) {
        char pci[16];
        snprintf(pci, sizeof pci, "0000:%02x:00.0", i + 0x10);
        sim::add_gpu(tree, sim::i915_igpu("card" + std::to_string(i), pci, 128 + i));
    }
    ASSERT_EQ(detect(), 11);
    const char *expected[] = {"card0", "card1", "card10", "card2", "card3", "card4",
                              "card5", "card6", "card7", "card8", "card9"};
    for (size_t i = 0; i < 11; ++i)
        EXPECT_STREQ(list.gpus[i].card, expected[i]) << i;
}

TEST_F(Detect, MissingRenderNodeKeepsCard)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:00:02.0", -1));
    ASSERT_EQ(detect(), 1);
    EXPECT_STREQ(list.gpus[0].render_node, "");
}

TEST_F(Detect, ThirtyThreeDevicesTruncate)
{
    for (int i = 0; i < 33; ++i) {
        char card[16], pci[16];
        snprintf(card, sizeof card, "card%02d", i);  // zero-padded, so scan order is numeric
        snprintf(pci, sizeof pci, "0000:%02x:00.0", i + 0x10);
        sim::add_gpu(tree, sim::i915_igpu(card, pci, 128 + i));
    }
    EXPECT_EQ(detect(), 32);
    EXPECT_EQ(list.truncated, 1);
    EXPECT_STREQ(list.gpus[31].card, "card31");
    EXPECT_EQ(orvik_gpu_find(&list, "0000:30:00.0"), nullptr);  // the 33rd
}

TEST_F(Detect, FindIsExactAndCaseSensitive)
{
    sim::add_gpu(tree, sim::i915_igpu("card0", "0000:0a:00.0", 128));
    ASSERT_EQ(detect(), 1);
    EXPECT_NE(orvik_gpu_find(&list, "0000:0a:00.0"), nullptr);
    EXPECT_EQ(orvik_gpu_find(&list, "0000:0A:00.0"), nullptr);
    EXPECT_EQ(orvik_gpu_find(&list, "0000:0a:00.0 "), nullptr);
    list.count = 1000;  // never looks past the 32 records
    EXPECT_EQ(orvik_gpu_find(&list, "nothing"), nullptr);
}

// Bad sysfs content skips the card silently; the good card behind it stays.
TEST_F(Detect, BadInputSkipsOnlyThatCard)
{
    const struct {
        const char *what;
        void (*spoil)(const sim::Tree &, const sim::Gpu &);
    } cases[] = {
        {"unreadable vendor", [](const sim::Tree &t, const sim::Gpu &g) { t.chmod(sim::device_dir(g) + "/vendor", 0); }},
        {"malformed vendor", [](const sim::Tree &t, const sim::Gpu &g) { t.write(sim::device_dir(g) + "/vendor", "intel\n"); }},
        {"vendor above 0xffff", [](const sim::Tree &t, const sim::Gpu &g) { t.write(sim::device_dir(g) + "/vendor", "0x18086\n"); }},
        {"missing device", [](const sim::Tree &t, const sim::Gpu &g) { t.remove(sim::device_dir(g) + "/device"); }},
        {"empty device", [](const sim::Tree &t, const sim::Gpu &g) { t.write(sim::device_dir(g) + "/device", ""); }},
        {"dangling driver link", [](const sim::Tree &t, const sim::Gpu &g) {
             t.symlink("../../../bus/pci/drivers/gone", sim::device_dir(g) + "/driver");
         }},
        {"driver link ends in a slash", [](const sim::Tree &t, const sim::Gpu &g) {
             t.symlink("../../../bus/pci/drivers/", sim::device_dir(g) + "/driver");
         }},
        {"driver is a directory", [](const sim::Tree &t, const sim::Gpu &g) {
             t.remove(sim::device_dir(g) + "/driver");
             t.mkdir(sim::device_dir(g) + "/driver");
         }},
        {"over-long PCI address", [](const sim::Tree &t, const sim::Gpu &g) {
             std::string dev = sim::device_dir(g) + "/drm/" + g.card + "/device";
             t.remove(dev);
             t.symlink("../../../" + std::string(32, 'a'), dev);
         }},
    };
    for (const auto &row : cases) {
        sim::Tree local;
        local.activate();
        sim::Gpu bad = sim::i915_igpu("card0", "0000:00:02.0", 128);
        sim::Gpu good = sim::arc_a380("card1", "0000:03:00.0", 129);
        sim::add_gpu(local, bad);
        sim::add_gpu(local, good);
        row.spoil(local, bad);
        ASSERT_EQ(detect(), 1) << row.what;
        EXPECT_STREQ(list.gpus[0].card, "card1") << row.what;
    }
    tree.activate();
}

TEST_F(Detect, OverLongNamesAndPathsSkipTheCard)
{
    // A card name of 32 characters, and a device path beyond 511 characters.
    std::string long_card = "card" + std::string(28, '1');
    sim::add_gpu(tree, sim::i915_igpu(long_card, "0000:00:02.0", -1));
    EXPECT_EQ(detect(), 0);

    // A render node name that would overflow the 63 characters of the record.
    sim::Tree deep;
    deep.activate();
    sim::Gpu gpu = sim::i915_igpu("card0", "0000:00:02.0", -1);
    sim::add_gpu(deep, gpu);
    deep.write(sim::device_dir(gpu) + "/drm/renderD" + std::string(60, '1') + "/dev", "226:128\n");
    EXPECT_EQ(detect(), 0);
    tree.activate();
}

}  // namespace
