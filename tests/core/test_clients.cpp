// GPU clients from /proc: the fdinfo keys of both drivers, the busy shares
// between readings, clients counted once, other GPUs and other users left
// out, everything that goes missing or wrong while /proc is read, and the
// clients of one process added up.
#include "clients.h"
#include "kernel.h"
#include "orvik_clients.h"
#include "orvik_fdinfo.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr uint64_t MiB = 1ULL << 20, KiB = 1ULL << 10;
constexpr const char *ARC = "0000:03:00.0";
constexpr const char *IGPU = "0000:00:02.0";
constexpr const char *RENDER = "/dev/dri/renderD128";
// No share: unavailable.
constexpr double NONE = -1;

// ---- The fdinfo text alone ----

struct ParseCase {
    const char *name;
    const char *text;
    orvik_driver driver;
    const char *pdev;
    bool has_client_id;
    uint64_t busy_render;
    uint32_t busy_present;
    uint32_t capacity_video;
    bool has_memory;
    uint64_t gpu_memory;
    uint64_t system_memory;
    // A size beyond 64 bits refused (that figure is no number).
    bool gpu_overflow;
    bool system_overflow;
    uint32_t cycles;  // classes measured in cycles
};

constexpr uint32_t R = 1u << ORVIK_ENGINE_RENDER, C = 1u << ORVIK_ENGINE_COPY, VI = 1u << ORVIK_ENGINE_VIDEO,
                   VE = 1u << ORVIK_ENGINE_VIDEO_ENHANCE, CO = 1u << ORVIK_ENGINE_COMPUTE,
                   O = 1u << ORVIK_ENGINE_OTHER;

const ParseCase PARSE_CASES[] = {
    {"i915", "pos:\t0\ndrm-driver:\ti915\ndrm-client-id:\t18\ndrm-pdev:\t0000:00:02.0\n"
             "drm-total-system0:\t3 MiB\ndrm-resident-system0:\t2 MiB\ndrm-resident-local0:\t5 KiB\n"
             "drm-resident-stolen-local0:\t1 GiB\n"
             "drm-engine-render:\t9288864723 ns\ndrm-engine-copy:\t0 ns\ndrm-engine-video:\t7 ns\n"
             "drm-engine-capacity-video:\t2\ndrm-engine-video-enhance:\t0 ns\ndrm-engine-compute:\t1 ns\n",
     ORVIK_DRIVER_I915, IGPU, true, 9288864723ULL, R | C | VI | VE | CO, 2, true, 5 * KiB + (1ULL << 30), 2 * MiB},
    {"xe", "drm-driver:\txe\ndrm-client-id:\t19\ndrm-pdev:\t0000:03:00.0\ndrm-resident-system:\t0\n"
           "drm-resident-gtt:\t192 KiB\ndrm-resident-vram0:\t23992 KiB\ndrm-resident-vram1:\t4096\n"
           "drm-cycles-rcs:\t28257900\ndrm-total-cycles-rcs:\t7655183225\ndrm-cycles-vcs:\t0\n"
           "drm-total-cycles-vcs:\t7655183225\ndrm-engine-capacity-vcs:\t2\ndrm-cycles-other:\t5\n",
     ORVIK_DRIVER_XE, ARC, true, 28257900, R | VI | O, 2, true, 23992 * KiB + 4096, 192 * KiB, false, false,
     R | VI | O},
    // xe's one stolen region (xe_drm_client.c show_meminfo): device memory
    // beside a VRAM region, system memory on an integrated GPU.
    {"xe stolen on a discrete card", "drm-driver:\txe\ndrm-resident-system:\t0\ndrm-resident-gtt:\t4 KiB\n"
                                     "drm-resident-vram0:\t1 MiB\ndrm-resident-stolen:\t8 MiB\n",
     ORVIK_DRIVER_XE, "", false, 0, 0, 1, true, 9 * MiB, 4 * KiB},
    {"xe stolen on an integrated GPU", "drm-driver:\txe\ndrm-resident-system:\t2 MiB\ndrm-resident-gtt:\t4 KiB\n"
                                       "drm-resident-stolen:\t8 MiB\n",
     ORVIK_DRIVER_XE, "", false, 0, 0, 1, true, 0, 10 * MiB + 4 * KiB},
    // Each fits; their sum does not: refused, never the 0 it wraps to.
    {"two regions of 2^63 bytes", "drm-driver:\ti915\ndrm-resident-local0:\t9223372036854775808\n"
                                  "drm-resident-stolen-local0:\t9223372036854775808\ndrm-resident-system0:\t1\n",
     ORVIK_DRIVER_I915, "", false, 0, 0, 1, true, 1ULL << 63, 1, true, false},
    // The first of a repeated key holds; the kernel prints none twice.
    {"a key given twice", "drm-driver:\ti915\ndrm-resident-system0:\t2 MiB\ndrm-resident-system0:\t2 MiB\n"
                          "drm-engine-render:\t70 ns\ndrm-engine-render:\t90 ns\ndrm-engine-capacity-video:\t2\n"
                          "drm-engine-capacity-video:\t3\ndrm-driver:\txe\n",
     ORVIK_DRIVER_I915, "", false, 70, R, 2, true, 0, 2 * MiB},
    // The ABI sets no bound; a card of many tiles sums its engines.
    {"capacity of 65", "drm-driver:\txe\ndrm-engine-capacity-vcs:\t65\n", ORVIK_DRIVER_XE, "", false, 0, 0, 65,
     false, 0, 0},
    // Cycles with the cycles that passed are the exact measure; the
    // nanoseconds beside them are not mixed in.
    {"ns and cycles on one client", "drm-driver:\txe\ndrm-engine-rcs:\t500 ns\ndrm-cycles-rcs:\t1200\n"
                                    "drm-total-cycles-rcs:\t4800\ndrm-engine-vcs:\t300 ns\ndrm-cycles-vcs:\t9\n",
     ORVIK_DRIVER_XE, "", false, 1200, R | VI, 1, false, 0, 0, false, false, R},
    // drm-memory-<region> is the deprecated alias of drm-resident-<region>
    // (drm-usage-stats.rst): counted where it is alone, once beside it.
    {"a legacy drm-memory- text", "drm-driver:\ti915\ndrm-memory-system0:\t3 MiB\ndrm-resident-system0:\t3 MiB\n"
                                  "drm-memory-local0:\t1 MiB\ndrm-memory-memory:\t4 KiB\n",
     ORVIK_DRIVER_I915, "", false, 0, 0, 1, true, 1 * MiB, 3 * MiB + 4 * KiB},
    {"unknown keys and another driver's", "drm-driver:\tamdgpu\ndrm-client-id:\t3\ndrm-memory-vram:\t5 KiB\n"
                                          "drm-engine-gfx:\t10 ns\ndrm-engine-render-extra:\t3 ns\n",
     ORVIK_DRIVER_UNKNOWN, "", true, 0, 0, 1, true, 5 * KiB, 0},
    {"malformed lines skipped", "drm-driver:\ti915\ndrm-client-id:\tx7\ndrm-engine-render 5 ns\n"
                                "drm-engine-render:\tabc ns\ndrm-engine-copy:\t12 ms\ndrm-engine-video:\t-3 ns\n"
                                "drm-engine-capacity-video:\t0\ndrm-resident-system0:\t3 TiB\n"
                                "drm-resident-local0:\t99999999999999999999 KiB\ndrm-engine-compute:\t4 ns\n",
     ORVIK_DRIVER_I915, "", false, 0, CO, 1, true, 0, 0, true, false},
    {"numbers that do not fit", "drm-driver:\ti915\ndrm-engine-render:\t18446744073709551616 ns\n"
                                "drm-resident-system0:\t17179869184 GiB\ndrm-resident-local0:\t16777215 GiB\n",
     ORVIK_DRIVER_I915, "", false, 0, 0, 1, true, 16777215ULL << 30, 0, false, true},
    {"cut-off last line", "drm-driver:\ti915\ndrm-client-id:\t4\ndrm-pdev:\t0000:00:02.0\n"
                          "drm-engine-copy:\t5 ns\ndrm-engine-render:\t12",
     ORVIK_DRIVER_I915, IGPU, true, 0, C, 1, false, 0, 0},
    {"empty", "", ORVIK_DRIVER_UNKNOWN, "", false, 0, 0, 1, false, 0, 0},
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Keys)
{
    const ParseCase &c = GetParam();
    orvik::fdinfo info;
    orvik::parse_fdinfo(c.text, strlen(c.text), &info);
    EXPECT_EQ(info.driver, c.driver);
    EXPECT_STREQ(info.pdev, c.pdev);
    EXPECT_EQ(info.has_client_id, c.has_client_id);
    EXPECT_EQ(info.busy[ORVIK_ENGINE_RENDER], c.busy_render);
    EXPECT_EQ(info.busy_present, c.busy_present);
    EXPECT_EQ(info.capacity[ORVIK_ENGINE_VIDEO], c.capacity_video);
    EXPECT_EQ(info.has_memory, c.has_memory);
    EXPECT_EQ(info.gpu_memory, c.gpu_memory);
    EXPECT_EQ(info.system_memory, c.system_memory);
    EXPECT_EQ(info.gpu_memory_overflow, c.gpu_overflow);
    EXPECT_EQ(info.system_memory_overflow, c.system_overflow);
    EXPECT_EQ(info.cycles_classes, c.cycles);
}

// Test names from the cases' descriptions.
template <typename Case> std::string case_name(const ::testing::TestParamInfo<Case> &param)
{
    std::string name = param.param.name;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fdinfo, Parse, ::testing::ValuesIn(PARSE_CASES), case_name<ParseCase>);

// ---- Readings of a simulated /proc ----

// A process with its standard descriptors and the given ones on the GPU.
sim::Process process(int pid, const char *comm, std::vector<int> gpu_fds, const std::string &node = RENDER)
{
    sim::Process p{pid, comm, {{0, "/dev/null"}, {1, "socket:[4711]"}, {2, "pipe:[99]"}}};
    for (int fd : gpu_fds)
        p.descriptors.push_back({fd, node});
    return p;
}

sim::Client i915_client(uint64_t id, std::vector<std::pair<int, int>> holders, std::vector<sim::ClassLoad> classes,
                        const char *pci = IGPU)
{
    return {id, "i915", pci, std::move(holders), std::move(classes), {}};
}

sim::Client xe_client(uint64_t id, std::vector<std::pair<int, int>> holders, std::vector<sim::ClassLoad> classes)
{
    return {id, "xe", ARC, std::move(holders), std::move(classes), {}};
}

struct Expected {
    uint64_t id;
    int pid;
    const char *name;
    std::array<double, ORVIK_ENGINE_CLASSES> busy;
    orvik_state memory_state = ORVIK_STATE_UNSUPPORTED;
    uint64_t gpu_memory = 0, system_memory = 0;
};

struct ReadCase {
    const char *name;
    const char *pci;
    // Writes the tree for reading `step` (0, 1, ...) at time 100 + step s.
    std::function<void(const sim::Tree &, int step, uint64_t now)> write;
    int readings;
    std::vector<Expected> expected;  // after the last reading
    uint32_t classes = 0;
    size_t hidden = 0;
};

// The same client at every step.
std::function<void(const sim::Tree &, int, uint64_t)> steady(std::vector<sim::Process> processes,
                                                             std::vector<sim::Client> clients)
{
    return [=](const sim::Tree &tree, int step, uint64_t now) {
        if (step == 0)
            for (const sim::Process &p : processes)
                sim::write_process(tree, p);
        for (const sim::Client &c : clients)
            sim::write_client(tree, c, now);
    };
}

// A client's fdinfo with padding between the header and the usage keys:
// the reader must see keys past any buffer of its own, after a line of any
// length.
std::function<void(const sim::Tree &, int, uint64_t)> padded(int pid, uint64_t id, std::string padding)
{
    return [=](const sim::Tree &tree, int step, uint64_t now) {
        if (step == 0)
            sim::write_process(tree, process(pid, "padded", {5}));
        sim::Client client = i915_client(id, {}, {{"render", 0.5}, {"video", 0.25, 2}});
        client.memory = {"drm-total-system0:\t8 MiB", "drm-resident-system0:\t6 MiB", "drm-resident-local0:\t3 MiB"};
        std::string text = sim::fdinfo_text(client, now);
        const size_t header = text.find('\n', text.find("drm-pdev:")) + 1;
        text.insert(header, padding);
        tree.write("/proc/" + std::to_string(pid) + "/fdinfo/5", text);
    };
}

// Valid lines of the ABI, distinct keys, to at least size bytes.
std::string valid_lines(size_t size)
{
    std::string lines;
    for (unsigned n = 0; lines.size() < size; ++n)
        lines += "drm-purgeable-region" + std::to_string(n) + ":\t0\n";
    return lines;
}

const ReadCase READ_CASES[] = {
    {"a key past byte 8192", IGPU, padded(470, 40, valid_lines(8200)), 2,
     {{40, 470, "padded", {50, NONE, 25, NONE, NONE, NONE}, ORVIK_STATE_VALID, 3 * MiB, 6 * MiB}}, R | VI},
    {"a line of 10,000 characters before the engine keys", IGPU,
     padded(471, 41, "drm-note:\t" + std::string(10000, 'x') + "\n"), 2,
     {{41, 471, "padded", {50, NONE, 25, NONE, NONE, NONE}, ORVIK_STATE_VALID, 3 * MiB, 6 * MiB}}, R | VI},
    {"64 KiB of valid lines before the engine keys", IGPU, padded(472, 42, valid_lines(64 * 1024)), 2,
     {{42, 472, "padded", {50, NONE, 25, NONE, NONE, NONE}, ORVIK_STATE_VALID, 3 * MiB, 6 * MiB}}, R | VI},
    // Sizes whose sum passes 64 bits: that figure an error, not 0.
    {"two regions of 2^63 bytes", ARC,
     [](const sim::Tree &tree, int step, uint64_t now) {
         sim::Client c = xe_client(43, {{473, 5}}, {{"rcs", 0}});
         c.memory = {"drm-resident-system:\t9223372036854775808", "drm-resident-gtt:\t9223372036854775808",
                     "drm-resident-vram0:\t9223372036854775808", "drm-resident-vram1:\t9223372036854775808"};
         if (step == 0)
             sim::write_process(tree, process(473, "huge", {5}));
         sim::write_client(tree, c, now);
     },
     2, {{43, 473, "huge", {0, NONE, NONE, NONE, NONE, NONE}, ORVIK_STATE_ERROR, 0, 0}}, R},
    // A client that gives a class in ns at one reading and in cycles at the
    // next has no share for it then: the units are never mixed.
    {"ns, then cycles", ARC,
     [](const sim::Tree &tree, int step, uint64_t now) {
         if (step == 0)
             sim::write_process(tree, process(474, "mixed", {5}));
         std::string text = "drm-driver:\txe\ndrm-client-id:\t44\ndrm-pdev:\t" + std::string(ARC) + "\n";
         text += "drm-engine-rcs:\t" + std::to_string(now / 4) + " ns\n";
         if (step == 1)
             text += "drm-cycles-rcs:\t1000\ndrm-total-cycles-rcs:\t4000\n";
         tree.write("/proc/474/fdinfo/5", text);
     },
     2, {{44, 474, "mixed", {NONE, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"i915 shares with capacity", IGPU,
     steady({process(300, "glxgears", {5})},
            {i915_client(7, {{300, 5}}, {{"render", 0.25}, {"copy", 0}, {"video", 0.5, 2}, {"video-enhance", 0.1}})}),
     2, {{7, 300, "glxgears", {25, 0, 50, 10, NONE, NONE}}}, R | C | VI | VE},
    {"xe shares with capacity", ARC,
     steady({process(301, "mpv", {6})},
            {xe_client(8, {{301, 6}}, {{"rcs", 0.4}, {"bcs", 0}, {"vcs", 0.3, 2}, {"vecs", 0.75, 2}, {"ccs", 0.05, 4}})}),
     2, {{8, 301, "mpv", {40, 0, 30, 75, 5, NONE}}}, R | C | VI | VE | CO},
    {"first reading has no shares", ARC,
     steady({process(301, "mpv", {6})}, {xe_client(8, {{301, 6}}, {{"rcs", 0.4}})}),
     1, {{8, 301, "mpv", {NONE, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"one client through two descriptors and two processes", IGPU,
     steady({process(410, "parent", {5, 6}), process(411, "child", {5})},
            {i915_client(9, {{411, 5}, {410, 6}, {410, 5}}, {{"render", 0.5}})}),
     2, {{9, 410, "parent", {50, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"two clients of one process", IGPU,
     steady({process(420, "game", {5, 6})},
            {i915_client(10, {{420, 5}}, {{"render", 0.2}}), i915_client(11, {{420, 6}}, {{"render", 0.3}})}),
     2, {{10, 420, "game", {20, NONE, NONE, NONE, NONE, NONE}}, {11, 420, "game", {30, NONE, NONE, NONE, NONE, NONE}}},
     R},
    {"another GPU's clients left out", IGPU,
     steady({process(430, "ours", {5}), process(431, "theirs", {5}, "/dev/dri/renderD129")},
            {i915_client(12, {{430, 5}}, {{"render", 0.1}}),
             i915_client(13, {{431, 5}}, {{"render", 0.9}, {"compute", 0.9}}, "0000:00:03.0")}),
     2, {{12, 430, "ours", {10, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"card node and render node", IGPU,
     steady({process(440, "compositor", {4}, "/dev/dri/card0"), process(441, "client", {5})},
            {i915_client(14, {{440, 4}}, {{"render", 0.05}}), i915_client(15, {{441, 5}}, {{"render", 0.15}})}),
     2, {{14, 440, "compositor", {5, NONE, NONE, NONE, NONE, NONE}},
         {15, 441, "client", {15, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"memory with units", ARC,
     [](const sim::Tree &tree, int step, uint64_t now) {
         sim::Client c = xe_client(16, {{450, 5}}, {{"rcs", 0}});
         c.memory = {"drm-total-vram0:\t9 MiB", "drm-resident-vram0:\t2 MiB", "drm-resident-gtt:\t512 KiB",
                     "drm-resident-system:\t4096"};
         if (step == 0)
             sim::write_process(tree, process(450, "memory", {5}));
         sim::write_client(tree, c, now);
     },
     2, {{16, 450, "memory", {0, NONE, NONE, NONE, NONE, NONE}, ORVIK_STATE_VALID, 2 * MiB, 512 * KiB + 4096}}, R},
    {"not a DRM client", IGPU,
     [](const sim::Tree &tree, int, uint64_t) {
         // A DRM node whose fdinfo has no client keys, and a file whose
         // fdinfo has them but that is no DRM node.
         sim::write_process(tree, process(460, "old", {5}));
         sim::Process faker = process(461, "faker", {});
         faker.descriptors.push_back({5, "/tmp/drm-driver"});
         sim::write_process(tree, faker);
         tree.write("/proc/461/fdinfo/5", sim::fdinfo_text(i915_client(17, {}, {{"render", 0.5}}), 0));
     },
     2, {}, 0},
    {"no PCI address on either side", "",
     [](const sim::Tree &tree, int, uint64_t now) {
         sim::write_process(tree, process(465, "nowhere", {5}));
         tree.write("/proc/465/fdinfo/5", "drm-driver:\ti915\ndrm-client-id:\t9\ndrm-engine-render:\t" +
                                              std::to_string(now / 2) + " ns\n");
     },
     2, {}, 0},
    {"process and descriptors vanishing mid-scan", IGPU,
     [](const sim::Tree &tree, int step, uint64_t now) {
         sim::write_process(tree, process(470, "stays", {5, 6}));
         sim::write_client(tree, i915_client(18, {{470, 5}}, {{"render", 0.4}}), now);
         // Listed in /proc, gone before its fd/ was opened.
         tree.mkdir("/proc/471");
         // Descriptor 6 closed between its link and its fdinfo.
         tree.remove("/proc/470/fdinfo/6");
         // A descriptor whose link is gone, fdinfo still there.
         if (step == 1) {
             sim::write_process(tree, process(472, "leaving", {5}));
             sim::write_client(tree, i915_client(19, {{472, 5}}, {{"render", 0.4}}), now);
             tree.remove("/proc/472/fd/5");
         }
     },
     2, {{18, 470, "stays", {40, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"comm gone after fdinfo", IGPU,
     [](const sim::Tree &tree, int step, uint64_t now) {
         if (step == 0)
             sim::write_process(tree, process(480, "ending", {5}));
         sim::write_client(tree, i915_client(20, {{480, 5}}, {{"render", 0.2}}), now);
         if (step == 1)
             tree.remove("/proc/480/comm");
     },
     2, {{20, 480, "", {20, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"name cut inside a character", IGPU,
     [](const sim::Tree &tree, int step, uint64_t now) {
         // 15 bytes, the last the first of the two of "\u00e4", as the kernel
         // cuts a longer name.
         if (step == 0)
             sim::write_process(tree, process(485, "\xc3\x9c" "bersetzungen\xc3", {5}));
         sim::write_client(tree, i915_client(26, {{485, 5}}, {{"render", 0.2}}), now);
     },
     2, {{26, 485, "\xc3\x9c" "bersetzungen", {20, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"counters going backwards", IGPU,
     [](const sim::Tree &tree, int step, uint64_t now) {
         if (step == 0)
             sim::write_process(tree, process(490, "reset", {5}));
         // At the third reading render restarts from 0.
         tree.write("/proc/490/fdinfo/5",
                    sim::fdinfo_text(i915_client(21, {}, {{"render", step == 2 ? 0.0 : 0.5}, {"copy", 0.25}}), now));
     },
     3, {{21, 490, "reset", {NONE, 25, NONE, NONE, NONE, NONE}}}, R | C},
    {"xe total cycles standing still", ARC,
     [](const sim::Tree &tree, int step, uint64_t now) {
         if (step == 0)
             sim::write_process(tree, process(495, "still", {5}));
         sim::write_client(tree, xe_client(22, {{495, 5}}, {{"rcs", 0.5}}), step == 1 ? now - SECOND : now);
     },
     2, {{22, 495, "still", {NONE, NONE, NONE, NONE, NONE, NONE}}}, R},
    {"other users' processes hidden", IGPU,
     [](const sim::Tree &tree, int step, uint64_t now) {
         if (step == 0) {
             sim::write_process(tree, process(500, "mine", {5}));
             sim::write_process(tree, process(501, "root-owned", {5}));
             tree.chmod("/proc/501/fd", 0);
         }
         sim::write_client(tree, i915_client(23, {{500, 5}}, {{"render", 0.1}}), now);
         sim::write_client(tree, i915_client(24, {{501, 5}}, {{"render", 0.1}}), now);
     },
     2, {{23, 500, "mine", {10, NONE, NONE, NONE, NONE, NONE}}}, R, 1},
};

class Proc : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        tree.mkdir("/proc/self");
        tree.write("/proc/self/status", "Name:\ttest\n");
    }
    void TearDown() override
    {
        orvik_clients_free(reader);
        orvik_sys_set_root("");
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_clients *reader = orvik_clients_new();
    std::unique_ptr<orvik_client_list> list = std::make_unique<orvik_client_list>();
};

class Read : public Proc, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, Clients)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "needs an ordinary user (permissions)";
    const ReadCase &c = GetParam();
    for (int step = 0; step < c.readings; ++step) {
        kernel.set_time((100 + static_cast<uint64_t>(step)) * SECOND);
        c.write(tree, step, kernel.now());
        orvik_clients_read(reader, c.pci, list.get());
    }
    ASSERT_EQ(list->state, ORVIK_STATE_VALID);
    EXPECT_EQ(list->classes, c.classes);
    EXPECT_EQ(list->hidden, c.hidden);
    EXPECT_EQ(list->truncated, 0);
    ASSERT_EQ(list->count, c.expected.size());
    for (size_t i = 0; i < list->count; ++i) {
        const orvik_client &got = list->clients[i];
        const Expected &want = c.expected[i];
        SCOPED_TRACE("client " + std::to_string(want.id));
        EXPECT_EQ(got.client_id, want.id);
        EXPECT_EQ(got.pid, want.pid);
        EXPECT_STREQ(got.name, want.name);
        double total = 0;
        for (size_t k = 0; k < ORVIK_ENGINE_CLASSES; ++k) {
            SCOPED_TRACE(orvik_engine_class_name(static_cast<orvik_engine_class>(k)));
            if (want.busy[k] == NONE) {
                EXPECT_EQ(got.busy[k].state, ORVIK_STATE_UNAVAILABLE);
            } else {
                EXPECT_EQ(got.busy[k].state, ORVIK_STATE_VALID);
                EXPECT_NEAR(got.busy[k].value, want.busy[k], 1e-6);
                total += want.busy[k];
            }
        }
        EXPECT_NEAR(got.total_busy, total, 1e-6);
        EXPECT_EQ(got.gpu_memory.state, want.memory_state);
        EXPECT_EQ(got.system_memory.state, want.memory_state);
        EXPECT_EQ(got.gpu_memory.value, want.gpu_memory);
        EXPECT_EQ(got.system_memory.value, want.system_memory);
    }
}

INSTANTIATE_TEST_SUITE_P(Proc, Read, ::testing::ValuesIn(READ_CASES), case_name<ReadCase>);

// ---- Between readings ----

using Between = Proc;

// A counter that dips below a value read before: no share while it is
// below, and once it passes the larger value the share is measured from
// that value, not from the dip.
TEST_F(Between, SharesComeBackOnceTheCounterPassesTheLargerValue)
{
    sim::write_process(tree, process(490, "reset", {5}));
    const sim::Client client = i915_client(21, {{490, 5}}, {{"render", 0.5}});
    for (int step = 0; step < 6; ++step) {
        kernel.set_time((1000 + static_cast<uint64_t>(step)) * SECOND);
        // From the third reading on the counter runs 1.2 s behind; growing
        // by 0.5 s a second it passes the kept value at the fifth.
        sim::write_client(tree, client, step >= 2 ? kernel.now() - 2400 * SECOND / 1000 : kernel.now());
        orvik_clients_read(reader, IGPU, list.get());
        ASSERT_EQ(list->count, 1u);
        const orvik_reading busy = list->clients[0].busy[ORVIK_ENGINE_RENDER];
        const bool below = step == 0 || step == 2 || step == 3;
        EXPECT_EQ(busy.state, below ? ORVIK_STATE_UNAVAILABLE : ORVIK_STATE_VALID) << "reading " << step;
        if (step == 4) {
            // 1000 s + 4 at 0.5, less 1.2, against the 1001 s * 0.5 kept
            EXPECT_NEAR(busy.value, (502.0 - 1.2 - 500.5) * 100.0, 1e-6);
        } else if (step == 5) {
            EXPECT_NEAR(busy.value, 50.0, 1e-6);
        }
    }
}

// The kernel's own example of a dip, at 1 s steps: 10 s, 2 s, 10.5 s busy
// is 50 % at the third reading (100 % when measured from the dip), for
// i915's nanoseconds and xe's cycles alike.
TEST_F(Between, ADipKeepsTheLargerValue)
{
    const struct {
        const char *driver;
        const char *pci;
        std::vector<double> busy;  // i915 seconds, xe 10^9 cycles
        std::vector<double> expected;
    } cases[] = {
        {"i915", IGPU, {10, 2, 10.5}, {NONE, NONE, 50}},
        {"xe", ARC, {10, 2, 10.5}, {NONE, NONE, 50}},
        {"i915", IGPU, {10, 2, 9, 10.5, 11}, {NONE, NONE, NONE, 50, 50}},
        {"xe", ARC, {10, 2, 9, 10.5, 11}, {NONE, NONE, NONE, 50, 50}},
        {"i915", IGPU, {10, 10, 10.25}, {NONE, 0, 25}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " over " + std::to_string(c.busy.size()) + " readings");
        orvik_clients_restart(reader);
        sim::write_process(tree, process(700, "dips", {5}));
        for (size_t step = 0; step < c.busy.size(); ++step) {
            kernel.set_time((2000 + step) * SECOND);
            const auto busy = static_cast<uint64_t>(c.busy[step] * 1e9);
            std::string text = std::string("drm-driver:\t") + c.driver + "\ndrm-pdev:\t" + c.pci +
                               "\ndrm-client-id:\t31\n";
            if (std::string(c.driver) == "xe")
                text += "drm-cycles-rcs:\t" + std::to_string(busy) + "\ndrm-total-cycles-rcs:\t" +
                        std::to_string((5 + step) * SECOND) + "\n";
            else
                text += "drm-engine-render:\t" + std::to_string(busy) + " ns\n";
            tree.write("/proc/700/fdinfo/5", text);
            orvik_clients_read(reader, c.pci, list.get());
            ASSERT_EQ(list->count, 1u);
            const orvik_reading got = list->clients[0].busy[ORVIK_ENGINE_RENDER];
            SCOPED_TRACE("reading " + std::to_string(step));
            if (c.expected[step] == NONE) {
                EXPECT_EQ(got.state, ORVIK_STATE_UNAVAILABLE);
            } else {
                EXPECT_EQ(got.state, ORVIK_STATE_VALID);
                EXPECT_NEAR(got.value, c.expected[step], 1e-6);
            }
        }
        sim::remove_process(tree, 700);
    }
}

TEST_F(Between, NewProcessesAndDescriptorsAndEndedClients)
{
    sim::write_process(tree, process(600, "early", {5}));
    sim::Client early = i915_client(30, {{600, 5}}, {{"render", 0.2}});
    kernel.set_time(100 * SECOND);
    sim::write_client(tree, early, kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);

    // A new process, a new descriptor of a known process; the first
    // client ends.
    sim::write_process(tree, process(601, "late", {7}));
    sim::Client late = i915_client(31, {{601, 7}}, {{"render", 0.3}});
    sim::Client second = i915_client(32, {{600, 9}}, {{"render", 0.1}});
    tree.symlink(RENDER, "/proc/600/fd/9");
    tree.remove("/proc/600/fd/5");
    tree.remove("/proc/600/fdinfo/5");
    kernel.set_time(101 * SECOND);
    sim::write_client(tree, late, kernel.now());
    sim::write_client(tree, second, kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(list->clients[0].client_id, 32u);
    EXPECT_EQ(list->clients[1].client_id, 31u);

    kernel.set_time(102 * SECOND);
    sim::write_client(tree, late, kernel.now());
    sim::write_client(tree, second, kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 2u);
    EXPECT_DOUBLE_EQ(list->clients[0].busy[ORVIK_ENGINE_RENDER].value, 10.0);
    EXPECT_DOUBLE_EQ(list->clients[1].busy[ORVIK_ENGINE_RENDER].value, 30.0);
}

// A process that has run for a while and then opens the GPU, under a new
// number or one it closed before, is found, though not necessarily at the
// next reading: such processes are looked at whole, a few hundred
// descriptors per reading, in turn.
TEST_F(Between, OldProcessOpeningTheGpuFoundInTurn)
{
    constexpr int PROCESSES = 40, DESCRIPTORS = 100;
    for (int pid = 1000; pid < 1000 + PROCESSES; ++pid) {
        sim::Process p{pid, "busy", {}};
        for (int fd = 0; fd < DESCRIPTORS; ++fd)
            p.descriptors.push_back({fd, "socket:[" + std::to_string(fd) + "]"});
        sim::write_process(tree, p);
    }
    kernel.set_time(100 * SECOND);
    for (int i = 0; i < 30; ++i)
        orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 0u);

    // 1020 reuses number 50, 1030 opens a new number.
    tree.symlink(RENDER, "/proc/1020/fd/50");
    sim::write_client(tree, i915_client(40, {{1020, 50}}, {{"render", 0.2}}), kernel.now());
    tree.symlink(RENDER, "/proc/1030/fd/150");
    sim::write_client(tree, i915_client(41, {{1030, 150}}, {{"render", 0.2}}), kernel.now());
    int readings = 0;
    while (list->count < 2 && readings < PROCESSES * DESCRIPTORS / 100) {
        orvik_clients_read(reader, IGPU, list.get());
        ++readings;
    }
    ASSERT_EQ(list->count, 2u) << "after " << readings << " readings";
    EXPECT_EQ(list->clients[0].pid, 1020);
    EXPECT_EQ(list->clients[1].pid, 1030);
}

// A young process opening the GPU is found at the next reading.
TEST_F(Between, YoungProcessOpeningTheGpu)
{
    sim::write_process(tree, process(1100, "starting", {}));
    kernel.set_time(100 * SECOND);
    orvik_clients_read(reader, IGPU, list.get());
    orvik_clients_read(reader, IGPU, list.get());
    tree.symlink(RENDER, "/proc/1100/fd/8");
    sim::write_client(tree, i915_client(42, {{1100, 8}}, {{"render", 0.2}}), kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->clients[0].pid, 1100);
}

TEST_F(Between, FollowsTheGpuAsked)
{
    sim::write_process(tree, process(700, "a", {5}));
    sim::write_process(tree, process(701, "b", {5}, "/dev/dri/renderD129"));
    kernel.set_time(100 * SECOND);
    sim::write_client(tree, i915_client(50, {{700, 5}}, {{"render", 0.2}}), kernel.now());
    sim::write_client(tree, xe_client(51, {{701, 5}}, {{"rcs", 0.6}}), kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->clients[0].client_id, 50u);
    orvik_clients_read(reader, ARC, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->clients[0].client_id, 51u);
    EXPECT_EQ(list->classes, R);
}

// A descriptor on a card the kernel has runtime suspended is not read,
// whichever GPU is asked: xe's show_run_ticks resumes the card for every
// read of the fdinfo (docs/runtime-pm.md). The card's power/runtime_status
// is found from the descriptor's node.
TEST_F(Between, DescriptorsOfASleepingCardAreNotRead)
{
    sim::write_process(tree, process(700, "a", {5}));
    sim::write_process(tree, process(701, "b", {5}, "/dev/dri/renderD129"));
    kernel.set_time(100 * SECOND);
    sim::write_client(tree, i915_client(50, {{700, 5}}, {{"render", 0.2}}), kernel.now());
    sim::write_client(tree, xe_client(51, {{701, 5}}, {{"rcs", 0.6}}), kernel.now());
    const struct {
        const char *status;
        bool asleep;
    } cases[] = {
        {"suspended\n", true}, {"suspending\n", true}, {"active\n", false},
        {"resuming\n", false}, {"unsupported\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        tree.write("/sys/class/drm/renderD129/device/power/runtime_status", c.status, 0444);
        orvik_clients_read(reader, ARC, list.get());
        EXPECT_EQ(list->count, c.asleep ? 0u : 1u);
        EXPECT_EQ(list->sleeping, c.asleep ? 1u : 0u);
        // The integrated GPU asked: its client, and the Arc's descriptor
        // left alone all the same.
        orvik_clients_read(reader, IGPU, list.get());
        ASSERT_EQ(list->count, 1u);
        EXPECT_EQ(list->clients[0].client_id, 50u);
        EXPECT_EQ(list->sleeping, c.asleep ? 1u : 0u);
    }
}

// A pid the kernel gave anew since the last reading (the process that
// held it ended): the descriptors known under it are not looked up as the
// old process's. Its GPU descriptor sits at a number the old process had
// for a socket, which a reading that trusted the old list would skip.
TEST_F(Between, PidGivenAnewSinceTheLastReading)
{
    // A process before it with more descriptors than a reading looks at
    // again in turn: the second reading does not look at 480 whole.
    sim::Process busy = process(470, "busy", {});
    for (int fd = 3; fd < 303; ++fd)
        busy.descriptors.push_back({fd, "socket:[" + std::to_string(60000 + fd) + "]"});
    sim::write_process(tree, busy);
    sim::Process old = process(480, "leaving", {5});
    old.start = 1000;
    sim::write_process(tree, old);
    kernel.set_time(100 * SECOND);
    sim::write_client(tree, i915_client(50, {{480, 5}}, {{"render", 0.1}}), kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->clients[0].name, "leaving");

    sim::remove_process(tree, 480);
    sim::Process newcomer{480, "newcomer", {{0, "/dev/null"}, {1, RENDER}}, 5000};
    sim::write_process(tree, newcomer);
    kernel.set_time(101 * SECOND);
    sim::write_client(tree, i915_client(51, {{480, 1}}, {{"render", 0.2}}), kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->clients[0].client_id, 51u);
    EXPECT_STREQ(list->clients[0].name, "newcomer");
}

// The process ends and its pid names another one in the middle of a
// reading, after its descriptor was read and before its name: the client
// is not listed under the newcomer's name (the start time tells them
// apart; the old name holds a parenthesis, as names may).
TEST_F(Between, PidGivenAnewDuringAReading)
{
    sim::Process old = process(481, "a) S 1 2", {5});
    old.start = 1000;
    sim::write_process(tree, old);
    const sim::Client client = i915_client(52, {{481, 5}}, {{"render", 0.1}});
    kernel.set_time(100 * SECOND);
    sim::write_client(tree, client, kernel.now());
    orvik_clients_read(reader, IGPU, list.get());
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->clients[0].name, "a) S 1 2");

    kernel.set_time(101 * SECOND);
    sim::write_client(tree, client, kernel.now());
    bool replaced = false;
    kernel.clock_read = [&] {
        if (replaced)
            return;
        replaced = true;
        sim::remove_process(tree, 481);
        sim::Process impostor = process(481, "impostor", {});
        impostor.start = 7000;
        sim::write_process(tree, impostor);
    };
    orvik_clients_read(reader, IGPU, list.get());
    kernel.clock_read = nullptr;
    ASSERT_TRUE(replaced);
    EXPECT_EQ(list->count, 0u);
    for (size_t i = 0; i < list->count; ++i)
        EXPECT_STRNE(list->clients[i].name, "impostor");
}

TEST_F(Between, NoProc)
{
    tree.remove("/proc");
    orvik_clients_read(reader, IGPU, list.get());
    EXPECT_EQ(list->state, ORVIK_STATE_UNSUPPORTED);
    EXPECT_EQ(list->count, 0u);
}

// ---- One entry per process ----

TEST(ByProcess, ClientsOfOneProcessAddedUp)
{
    const orvik_reading none = {0, ORVIK_STATE_UNAVAILABLE};
    auto client = [&](uint64_t id, int pid, double render, double copy, orvik_size_reading gpu_memory) {
        orvik_client c{};
        c.client_id = id;
        c.pid = pid;
        snprintf(c.name, sizeof c.name, "p%d", pid);
        c.busy[ORVIK_ENGINE_RENDER] = render == NONE ? none : orvik_reading{render, ORVIK_STATE_VALID};
        c.busy[ORVIK_ENGINE_COPY] = copy == NONE ? none : orvik_reading{copy, ORVIK_STATE_VALID};
        c.busy[ORVIK_ENGINE_VIDEO] = none;
        c.total_busy = (render == NONE ? 0 : render) + (copy == NONE ? 0 : copy);
        c.gpu_memory = gpu_memory;
        c.system_memory = {4096, ORVIK_STATE_VALID};
        return c;
    };
    const orvik_size_reading unsupported = {0, ORVIK_STATE_UNSUPPORTED};
    auto list = std::make_unique<orvik_client_list>();
    // A compositor's card and render node, a new client of it without
    // shares yet, a process of its own between them and one whose only
    // client has no shares.
    const orvik_client clients[] = {
        client(1, 10, 8, 0, {96 * MiB, ORVIK_STATE_VALID}), client(2, 20, 30, NONE, unsupported),
        client(3, 10, 0.5, 1, {8 * MiB, ORVIK_STATE_VALID}), client(4, 10, NONE, NONE, unsupported),
        client(5, 30, NONE, NONE, unsupported), client(6, 20, 5, 2, {MiB, ORVIK_STATE_VALID}),
    };
    std::copy(std::begin(clients), std::end(clients), list->clients);
    list->count = std::size(clients);

    orvik_clients_by_process(list.get());
    ASSERT_EQ(list->count, 3u);
    struct Want {
        uint64_t id;
        int pid;
        double render, copy, total;
        orvik_size_reading gpu_memory;
        uint64_t system_memory;
    };
    const Want want[] = {
        {1, 10, 8.5, 1, 9.5, {104 * MiB, ORVIK_STATE_VALID}, 3 * 4096},
        {2, 20, 35, 2, 37, {MiB, ORVIK_STATE_VALID}, 2 * 4096},
        {5, 30, NONE, NONE, 0, unsupported, 4096},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        const orvik_client &got = list->clients[i];
        SCOPED_TRACE("process " + std::to_string(want[i].pid));
        EXPECT_EQ(got.client_id, want[i].id);
        EXPECT_EQ(got.pid, want[i].pid);
        EXPECT_EQ(std::string(got.name), "p" + std::to_string(want[i].pid));
        const std::pair<orvik_reading, double> shares[] = {{got.busy[ORVIK_ENGINE_RENDER], want[i].render},
                                                           {got.busy[ORVIK_ENGINE_COPY], want[i].copy}};
        for (const auto &[reading, expected] : shares) {
            EXPECT_EQ(reading.state, expected == NONE ? ORVIK_STATE_UNAVAILABLE : ORVIK_STATE_VALID);
            if (expected != NONE) {
                EXPECT_DOUBLE_EQ(reading.value, expected);
            }
        }
        EXPECT_EQ(got.busy[ORVIK_ENGINE_VIDEO].state, ORVIK_STATE_UNAVAILABLE);
        EXPECT_DOUBLE_EQ(got.total_busy, want[i].total);
        EXPECT_EQ(got.gpu_memory.state, want[i].gpu_memory.state);
        EXPECT_EQ(got.gpu_memory.value, want[i].gpu_memory.value);
        EXPECT_EQ(got.system_memory.value, want[i].system_memory);
    }
}

}  // namespace
