// GPU names: the marketing name from the PCI ID database below the root
// prefix, the fixed A380 name, the table of newer devices and the fallback.
#include "child.h"
#include "hostile_files.h"
#include "orvik_gpu_names.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A small database in the format of pci.ids: vendors at the line start,
// their devices behind one tab.
constexpr const char *DATABASE =
    "# test database\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t9b41  Not an Intel device [Wrong]\n"
    "8086  Intel Corporation\n"
    "\t4680  AlderLake-S GT1\n"
    "\t56a5  DG2 [Arc A380 renamed]\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "\t9b41  CometLake-U GT2 [UHD Graphics]\n"
    "\t\t17aa 22b1  ThinkPad subsystem [Not this]\n";

class Names : public ::testing::Test {
protected:
    void SetUp() override { tree.activate(); }
    void TearDown() override { orvik_sys_set_root(""); }

    std::string name(uint16_t device)
    {
        char out[128] = "untouched";
        orvik_gpu_name(device, out, sizeof out);
        return out;
    }

    sim::Tree tree;
};

TEST_F(Names, FromTheDatabaseTheTableOrNothing)
{
    const struct {
        uint16_t device;
        const char *with_database;
        const char *without_database;
    } cases[] = {
        {0x9b41, "Intel UHD Graphics", "untouched"},
        {0x9a49, "Intel Iris Xe Graphics", "untouched"},
        {0x4680, "Intel AlderLake-S GT1", "untouched"},  // no marketing name: the whole entry
        {0x56a5, "Intel Arc A380", "Intel Arc A380"},
        {0xe20b, "Intel Arc B580", "Intel Arc B580"},  // newer than the database
        // Newer than Debian 12's database, from the kernel's device lists:
        // the product where it has a name, else the platform.
        {0xe20c, "Intel Arc B570", "Intel Arc B570"},
        {0x7d55, "Intel Arc Graphics (Meteor Lake)", "Intel Arc Graphics (Meteor Lake)"},
        {0x7dd5, "Intel Graphics (Meteor Lake)", "Intel Graphics (Meteor Lake)"},
        {0x7d51, "Intel Arc Graphics (Arrow Lake)", "Intel Arc Graphics (Arrow Lake)"},
        {0x64a0, "Intel Arc Graphics (Lunar Lake)", "Intel Arc Graphics (Lunar Lake)"},
        {0xb080, "Intel Graphics (Panther Lake)", "Intel Graphics (Panther Lake)"},
        {0x1234, "untouched", "untouched"},
    };
    // The machine's own database knows 0x9b41 too: without the tree's
    // database no name may come from anywhere else.
    for (bool database : {true, false}) {
        if (database)
            tree.write("/usr/share/misc/pci.ids", DATABASE);
        else
            tree.remove("/usr/share/misc/pci.ids");
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.device << (database ? " with" : " without"));
            EXPECT_EQ(name(c.device), database ? c.with_database : c.without_database);
        }
    }
}

TEST_F(Names, DatabaseEntriesWinOverTheTable)
{
    tree.write("/usr/share/misc/pci.ids", "8086  Intel Corporation\n\te20b  Battlemage G21 [Arc B580 Graphics]\n");
    EXPECT_EQ(name(0xe20b), "Intel Arc B580 Graphics");
}

TEST_F(Names, ABrokenDatabaseGivesNoNamesAndNoExit)
{
    // libpci reports a parse error through a callback that must not return.
    tree.write("/usr/share/misc/pci.ids",
               "8086  Intel Corporation\n\t9b41  CometLake-U GT2 [UHD Graphics]\n\tzz  broken\n");
    EXPECT_EQ(name(0x9b41), "untouched");
    EXPECT_EQ(name(0xe20b), "Intel Arc B580");
    // A name that does not fit is no name.
    tree.write("/usr/share/misc/pci.ids", DATABASE);
    char small[10] = "untouched";
    EXPECT_EQ(orvik_gpu_name(0x9b41, small, sizeof small), 0);
    EXPECT_STREQ(small, "untouched");
}

// The database is read by the rules of every attribute file: nothing in
// its place may block the reader, and only a regular file is read (a link
// to one is followed, as distributions link the database).
TEST_F(Names, OnlyARegularDatabaseIsRead)
{
    for (const auto &k : orvik_test::kinds) {
        if (k.kind == orvik_test::Kind::zero_byte)
            continue;
        SCOPED_TRACE(k.what);
        orvik_test::place(tree, "/usr/share/misc/pci.ids", k.kind, DATABASE);
        const bool named = k.kind == orvik_test::Kind::regular || k.kind == orvik_test::Kind::link;
        const int status = orvik_test::run_in_child([&] {
            // The table still names what it knows.
            return name(0x9b41) == (named ? "Intel UHD Graphics" : "untouched") && name(0xe20b) == "Intel Arc B580"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << (status == orvik_test::HUNG ? "the reader blocked" : "wrong names");
    }
}

TEST_F(Names, ApplyRenamesTheDetectedGpus)
{
    tree.write("/usr/share/misc/pci.ids", DATABASE);
    sim::Gpu comet = sim::i915_igpu();
    comet.device = 0x9b41;
    sim::Gpu b580 = sim::arc_a380("card1", "0000:03:00.0", 129);
    b580.device = 0xe20b;
    sim::Gpu unknown = sim::arc_a380("card2", "0000:04:00.0", 130);
    unknown.device = 0x1234;
    for (const sim::Gpu *gpu : {&comet, &b580, &unknown})
        sim::add_gpu(tree, *gpu);
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 3);
    orvik_gpu_names_apply(&list);
    EXPECT_STREQ(orvik_gpu_find(&list, "0000:00:02.0")->name, "Intel UHD Graphics");
    EXPECT_STREQ(orvik_gpu_find(&list, "0000:03:00.0")->name, "Intel Arc B580");
    EXPECT_STREQ(orvik_gpu_find(&list, "0000:04:00.0")->name, "Intel Graphics [8086:1234]");
    orvik_gpu_names_apply(nullptr);
}

}  // namespace
