// The read-only sysfs layer and the guarded write layer on simulated trees.
// The trust checks look at ownership by root, so these tests run as root
// (ORVIK_TEST_KEEP_ROOT=1) and hand files to nobody where a case needs a
// foreign owner. The trees live on an ordinary file system; the sysfs
// magic check goes through the kernel seam, which the fixture answers.
#include "child.h"
#include "hostile_files.h"
#include "orvik_control_kernel.h"
#include "orvik_control_profile_parser.h"
#include "orvik_control_sysfs_production.h"
#include "orvik_service_privilege.h"
#include "orvik_sys.h"
#include "orvik_util.h"
#include "real.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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

using orvik::service::SYSFS_MAGIC;

const char *const PCI = "0000:03:00.0";
constexpr uid_t NOBODY = 65534;

unsigned long fake_magic = SYSFS_MAGIC;
bool fake_magic_fails = false;

int fake_fs_magic(int fd, unsigned long *magic)
{
    if (fake_magic_fails || fd < 0) {
        errno = EIO;
        return -1;
    }
    *magic = fake_magic;
    return 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process in a user namespace of its own, alive as long as the
// object. With full_map the test, as real root of the first namespace,
// writes its maps "0 0 4294967295": the text of the first namespace's.
class ChildNamespace {
public:
    explicit ChildNamespace(bool full_map)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const char made = unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
            if (write(ready[1], &made, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char made = 'n';
        made_ = pid_ > 0 && read(ready[0], &made, 1) == 1 && made == 'y';
        close(ready[0]);
        if (made_ && full_map)
            made_ = write_map("uid_map") && write_map("gid_map");
    }
    ~ChildNamespace()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildNamespace(const ChildNamespace &) = delete;
    ChildNamespace &operator=(const ChildNamespace &) = delete;

    bool made() const { return made_; }
    pid_t pid() const { return pid_; }
    std::string namespace_file() const { return "/proc/" + std::to_string(pid_) + "/ns/user"; }

private:
    bool write_map(const char *name) const
    {
        std::ofstream map("/proc/" + std::to_string(pid_) + "/" + name);
        map << "0 0 4294967295\n";
        map.flush();
        return static_cast<bool>(map);
    }

    pid_t pid_ = -1;
    bool made_ = false;
};

// In a forked child (orvik_test::run_in_child): a user namespace of the
// child's own, with extra (CLONE_NEWNET, CLONE_NEWNS) beside it, root in
// it by the one id the child may map itself. False when the kernel refused.
bool enter_own_user_namespace(int extra)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | extra) != 0)
        return false;
    const auto put = [](const char *path, const std::string &text) {
        std::ofstream out(path);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    };
    return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
           put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n") && getuid() == 0;
}

bool is_closed(const orvik_sysfs_handle &handle)
{
    return handle.dir_fd == -1 && handle.aux_fd == -1 && handle.state == 0 && !handle.reads_blocked;
}

class Layers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || getuid() != 0)
            GTEST_SKIP() << "the trust checks need files owned by root: run as root";
        umask(022);
        fake_magic = SYSFS_MAGIC;
        fake_magic_fails = false;
        orvik_sys.fs_magic = fake_fs_magic;
        tree = std::make_unique<sim::Tree>();
        tree->activate();
    }

    void TearDown() override
    {
        orvik_sys = orvik_sys_default;
        orvik_sys_set_root("");
    }

    // An xe GPU with a complete clock directory and power profile.
    sim::Gpu add_xe(uint16_t device = 0x56a5)
    {
        sim::Gpu gpu = sim::arc_a380("card1", PCI);
        gpu.device = device;
        add_bare_gpu(*tree, gpu);
        const std::string dir = freq0(gpu);
        tree->write(dir + "/rpn_freq", "300\n", 0444);
        tree->write(dir + "/rp0_freq", "2450\n", 0444);
        tree->write(dir + "/min_freq", "300\n", 0644);
        tree->write(dir + "/max_freq", "2450\n", 0644);
        tree->write(dir + "/power_profile", "[base] power_saving\n", 0644);
        return gpu;
    }

    static std::string freq0(const sim::Gpu &gpu) { return sim::device_dir(gpu) + "/tile0/gt0/freq0"; }

    void chown(const std::string &absolute, uid_t uid)
    {
        ASSERT_EQ(lchown(tree->path(absolute).c_str(), uid, uid), 0) << absolute;
    }

    bool open_view()
    {
        memset(&view, 0x5A, sizeof view);
        return orvik_sysfs_open_readonly(&view, PCI);
    }

    std::unique_ptr<sim::Tree> tree;
    orvik_sysfs_handle view{-1, -1, 0, false};
};

// --- read-only layer ---------------------------------------------------

TEST_F(Layers, OpensAndReadsAnXeGpu)
{
    add_xe();
    ASSERT_TRUE(open_view());
    EXPECT_GE(view.dir_fd, 0);
    EXPECT_EQ(view.aux_fd, -1);
    EXPECT_EQ(view.state, 1);
    EXPECT_FALSE(view.reads_blocked);

    orvik_control_io io;
    ASSERT_EQ(orvik_sysfs_io(&io, &view), &io);
    EXPECT_EQ(io.context, &view);
    uint32_t min = 0, max = 0;
    EXPECT_TRUE(io.read_frequency(io.context, &min, &max));
    EXPECT_EQ(min, 300u);
    EXPECT_EQ(max, 2450u);
    char profile[32];
    EXPECT_TRUE(io.read_profile(io.context, profile, sizeof profile));
    EXPECT_STREQ(profile, "base");

    orvik_sysfs_close(&view);
    EXPECT_TRUE(is_closed(view));
    orvik_sysfs_close(&view);  // closing twice is harmless
    orvik_sysfs_close(nullptr);
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
}

// The xe GPUs laid out as real machines publish them: the device behind
// PCI bridges, the A380's power_profile with four spaces between the names,
// the B580 without one.
TEST_F(Layers, RealMachineLayouts)
{
    struct Case {
        const char *machine;
        uint32_t min, max;
        const char *profile;  // nullptr: no profile to read
    };
    for (const Case &c : {Case{"a380-xe", 300, 2450, "base"}, Case{"b580", 400, 2850, nullptr}}) {
        SCOPED_TRACE(c.machine);
        tree = std::make_unique<sim::Tree>();
        tree->activate();
        sim::Gpu gpu;
        ASSERT_TRUE(sim::real_gpu(c.machine, "card0", 128, &gpu));
        sim::add_gpu(*tree, gpu);
        memset(&view, 0x5A, sizeof view);
        ASSERT_TRUE(orvik_sysfs_open_readonly(&view, gpu.pci.c_str()));
        orvik_control_io io;
        orvik_sysfs_io(&io, &view);
        uint32_t min = 0, max = 0;
        EXPECT_TRUE(io.read_frequency(io.context, &min, &max));
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
        char profile[32];
        EXPECT_EQ(io.read_profile(io.context, profile, sizeof profile), c.profile != nullptr);
        if (c.profile) {
            EXPECT_STREQ(profile, c.profile);
        }
        orvik_sysfs_close(&view);
    }
}

TEST_F(Layers, UnapprovedXeOpensReadOnly)
{
    add_xe(0x56a0);
    EXPECT_TRUE(open_view());
    orvik_sysfs_close(&view);
}

TEST_F(Layers, OpenRefusals)
{
    const struct {
        const char *what;
        std::function<void(sim::Tree &)> arrange;
        const char *address;
    } cases[] = {
        {"an i915 GPU",
         [](sim::Tree &t) {
             sim::Gpu gpu = sim::i915_igpu("card0", PCI);
             add_bare_gpu(t, gpu);
             const std::string gt = sim::device_dir(gpu) + "/gt/gt0";
             t.write(gt + "/rps_RPn_freq_mhz", "300\n");
             t.write(gt + "/rps_RP0_freq_mhz", "1500\n");
             t.write(gt + "/rps_min_freq_mhz", "300\n");
             t.write(gt + "/rps_max_freq_mhz", "1500\n");
         },
         PCI},
        {"an xe GPU without clock attributes", [](sim::Tree &t) { add_bare_gpu(t, sim::arc_a380("card1", PCI)); },
         PCI},
        {"an upper-case address",
         [](sim::Tree &t) { add_bare_gpu(t, sim::arc_a380("card1", "0000:0A:00.0")); }, "0000:0A:00.0"},
        {"no GPU at all", [](sim::Tree &) {}, PCI},
    };
    for (const auto &c : cases) {
        tree = std::make_unique<sim::Tree>();
        tree->activate();
        c.arrange(*tree);
        if (std::string(c.address) != PCI) {
            // give the upper-case GPU complete clocks so only the address refuses
            const std::string dir = "/sys/bus/pci/devices/" + std::string(c.address) + "/tile0/gt0/freq0";
            for (const char *name : {"rpn_freq", "rp0_freq", "min_freq", "max_freq"})
                tree->write(dir + "/" + name, "500\n");
            orvik_control_info info;
            ASSERT_TRUE(orvik_control_detect(c.address, &info));
            ASSERT_TRUE(info.frequency.supported);
        }
        memset(&view, 0x5A, sizeof view);
        EXPECT_FALSE(orvik_sysfs_open_readonly(&view, c.address)) << c.what;
        EXPECT_TRUE(is_closed(view)) << c.what;
    }
    EXPECT_FALSE(orvik_sysfs_open_readonly(nullptr, PCI));
    EXPECT_FALSE(orvik_sysfs_open_readonly(&view, nullptr));
}

TEST_F(Layers, NotOnSysfs)
{
    add_xe();
    fake_magic = 0x01021994;  // tmpfs
    EXPECT_FALSE(open_view());
    EXPECT_TRUE(is_closed(view));
    fake_magic = SYSFS_MAGIC;
    fake_magic_fails = true;
    EXPECT_FALSE(open_view());

    // a descriptor that stops looking like sysfs after opening
    fake_magic_fails = false;
    ASSERT_TRUE(open_view());
    fake_magic = 0x01021994;
    uint32_t min, max;
    orvik_control_io io;
    orvik_sysfs_io(&io, &view);
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
    char profile[32];
    EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile));
    orvik_sysfs_close(&view);
}

TEST_F(Layers, SymbolicLinksBelowTheDevice)
{
    for (const char *component : {"/tile0", "/tile0/gt0", "/tile0/gt0/freq0"}) {
        tree = std::make_unique<sim::Tree>();
        tree->activate();
        sim::Gpu gpu = add_xe();
        const std::string dir = sim::device_dir(gpu) + component;
        // the same content one step aside, reached through a link
        ASSERT_EQ(rename(tree->path(dir).c_str(), tree->path(dir + "-moved").c_str()), 0);
        tree->symlink(std::string(strrchr(component, '/') + 1) + "-moved", dir);
        orvik_control_info info;
        ASSERT_TRUE(orvik_control_detect(PCI, &info));
        ASSERT_TRUE(info.frequency.supported) << "detection follows links";
        EXPECT_FALSE(open_view()) << component;
        EXPECT_TRUE(is_closed(view)) << component;
    }
}

TEST_F(Layers, UntrustedDirectories)
{
    const std::vector<std::string> components = {"", "/tile0", "/tile0/gt0", "/tile0/gt0/freq0"};
    for (const std::string &component : components) {
        for (const char *fault : {"owner", "group-write", "other-write"}) {
            tree = std::make_unique<sim::Tree>();
            tree->activate();
            sim::Gpu gpu = add_xe();
            const std::string dir = sim::device_dir(gpu) + component;
            if (strcmp(fault, "owner") == 0)
                chown(dir, NOBODY);
            else
                tree->chmod(dir, strcmp(fault, "group-write") == 0 ? 0775 : 0757);
            EXPECT_FALSE(open_view()) << component << " " << fault;
            EXPECT_TRUE(is_closed(view)) << component << " " << fault;
        }
    }
}

TEST_F(Layers, UntrustedFilesAndLaterChanges)
{
    sim::Gpu gpu = add_xe();
    const std::string dir = freq0(gpu);
    ASSERT_TRUE(open_view());
    orvik_control_io io;
    orvik_sysfs_io(&io, &view);
    uint32_t min, max;
    char profile[32];

    const struct {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> repair;
    } cases[] = {
        {"min_freq owned by nobody", [&] { chown(dir + "/min_freq", NOBODY); }, [&] { chown(dir + "/min_freq", 0); }},
        {"max_freq group-writable", [&] { tree->chmod(dir + "/max_freq", 0664); },
         [&] { tree->chmod(dir + "/max_freq", 0644); }},
        {"min_freq other-writable", [&] { tree->chmod(dir + "/min_freq", 0646); },
         [&] { tree->chmod(dir + "/min_freq", 0644); }},
        {"clock directory owned by nobody", [&] { chown(dir, NOBODY); }, [&] { chown(dir, 0); }},
        {"clock directory group-writable", [&] { tree->chmod(dir, 0775); }, [&] { tree->chmod(dir, 0755); }},
        {"min_freq a symbolic link",
         [&] {
             tree->write(dir + "/min_freq.real", "300\n");
             tree->symlink("min_freq.real", dir + "/min_freq");
         },
         [&] { tree->write(dir + "/min_freq", "300\n"); }},
        {"min_freq a directory",
         [&] {
             tree->remove(dir + "/min_freq");
             tree->mkdir(dir + "/min_freq");
         },
         [&] {
             tree->remove(dir + "/min_freq");
             tree->write(dir + "/min_freq", "300\n");
         }},
    };
    for (const auto &c : cases) {
        c.spoil();
        EXPECT_FALSE(io.read_frequency(io.context, &min, &max)) << c.what;
        c.repair();
        EXPECT_TRUE(io.read_frequency(io.context, &min, &max)) << c.what;
    }

    const struct {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> repair;
    } profile_cases[] = {
        {"power_profile owned by nobody", [&] { chown(dir + "/power_profile", NOBODY); },
         [&] { chown(dir + "/power_profile", 0); }},
        {"power_profile group-writable", [&] { tree->chmod(dir + "/power_profile", 0664); },
         [&] { tree->chmod(dir + "/power_profile", 0644); }},
        {"clock directory other-writable", [&] { tree->chmod(dir, 0757); }, [&] { tree->chmod(dir, 0755); }},
    };
    for (const auto &c : profile_cases) {
        c.spoil();
        EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile)) << c.what;
        c.repair();
        EXPECT_TRUE(io.read_profile(io.context, profile, sizeof profile)) << c.what;
    }

    view.reads_blocked = true;
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
    EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile));
    orvik_sysfs_close(&view);
}

// Whatever sits in place of an attribute, opening and reading never block
// and take only a regular file (the opening runs detection, whose reads
// must not block either).
TEST_F(Layers, HostileFilesNeverBlock)
{
    enum : int { OPENED = 1, FREQUENCY = 2, PROFILE = 4 };
    const struct {
        const char *name;
        const char *content;
        int spoiled;  // what works when the file is not a regular one
    } files[] = {
        {"min_freq", "300\n", 0},
        {"power_profile", "[base] power_saving\n", OPENED | FREQUENCY},
    };
    for (const auto &f : files) {
        for (const auto &k : orvik_test::kinds) {
            SCOPED_TRACE(std::string(f.name) + " is " + k.what);
            const sim::Gpu gpu = add_xe();
            const std::string path = freq0(gpu) + "/" + f.name;
            orvik_test::place(*tree, path, k.kind, f.content);
            const int works = orvik_test::run_in_child([] {
                orvik_sysfs_handle handle;
                if (!orvik_sysfs_open_readonly(&handle, PCI))
                    return 0;
                orvik_control_io io;
                orvik_sysfs_io(&io, &handle);
                uint32_t min, max;
                char profile[32];
                return OPENED | (io.read_frequency(io.context, &min, &max) ? FREQUENCY : 0) |
                       (io.read_profile(io.context, profile, sizeof profile) ? PROFILE : 0);
            });
            EXPECT_EQ(works, k.kind == orvik_test::Kind::regular ? OPENED | FREQUENCY | PROFILE : f.spoiled);
            tree->remove(path);
        }
    }
}

// A handle that was never opened holds no descriptor, whatever its fields
// say: closing a zero-initialised one leaves descriptor 0 alone.
TEST_F(Layers, ClosingANeverOpenedHandleTouchesNoDescriptor)
{
    orvik::unique_fd spare;
    if (fcntl(0, F_GETFD) < 0) {
        spare.reset(open("/dev/null", O_RDONLY));  // takes the lowest free number, 0
        ASSERT_EQ(spare.get(), 0);
    }
    orvik_sysfs_handle view_zero;
    memset(&view_zero, 0, sizeof view_zero);
    orvik_sysfs_close(&view_zero);
    EXPECT_GE(fcntl(0, F_GETFD), 0) << "descriptor 0 was closed";
    EXPECT_TRUE(is_closed(view_zero));

    orvik_kernel_handle kernel_zero;
    memset(&kernel_zero, 0, sizeof kernel_zero);
    orvik_kernel_close(&kernel_zero);
    EXPECT_GE(fcntl(0, F_GETFD), 0) << "descriptor 0 was closed";
    EXPECT_TRUE(is_closed(kernel_zero.view));
    EXPECT_EQ(kernel_zero.device_fd, -1);
    EXPECT_EQ(kernel_zero.aux_fd, -1);
}

TEST_F(Layers, ReadFrequencyRules)
{
    sim::Gpu gpu = add_xe();
    const std::string dir = freq0(gpu);
    ASSERT_TRUE(open_view());
    orvik_control_io io;
    orvik_sysfs_io(&io, &view);

    const struct {
        std::string min_text, max_text;
        bool ok;
        bool min_stored, max_stored;
        uint32_t min, max;
    } cases[] = {
        {"300\n", "2450\n", true, true, true, 300, 2450},
        {"300", "300 \t\r\n", true, true, true, 300, 300},
        {"0300\n", "4294967295\n", true, true, true, 300, 4294967295u},
        {std::string(60, '0') + "300", "2450", true, true, true, 300, 2450},  // 63 bytes fill the buffer
        {std::string(61, '0') + "300", "2450", false, false, false, 0, 0},
        {"900\n", "600\n", false, true, true, 900, 600},  // both stored, then refused
        {"\n", "2450\n", false, false, false, 0, 0},
        {"", "2450\n", false, false, false, 0, 0},
        {"4294967296\n", "2450\n", false, false, false, 0, 0},
        {"300\n", "4294967296\n", false, true, false, 300, 0},
        {" 300\n", "2450\n", false, false, false, 0, 0},
        {"-1\n", "2450\n", false, false, false, 0, 0},
        {std::string("30\0" "0\n", 5), "2450\n", false, false, false, 0, 0},
    };
    for (const auto &c : cases) {
        tree->write(dir + "/min_freq", c.min_text, 0644);
        tree->write(dir + "/max_freq", c.max_text, 0644);
        uint32_t min = 0, max = 0;
        EXPECT_EQ(io.read_frequency(io.context, &min, &max), c.ok) << c.min_text << "/" << c.max_text;
        EXPECT_EQ(min, c.min_stored ? c.min : 0u) << c.min_text;
        EXPECT_EQ(max, c.max_stored ? c.max : 0u) << c.max_text;
    }

    tree->write(dir + "/min_freq", "300\n", 0644);
    tree->write(dir + "/max_freq", "2450\n", 0644);
    uint32_t min = 0, max = 0;
    EXPECT_FALSE(io.read_frequency(io.context, nullptr, &max));
    EXPECT_FALSE(io.read_frequency(io.context, &min, nullptr));
    EXPECT_EQ(min, 300u);  // the minimum is stored before the maximum is refused
    EXPECT_FALSE(io.read_frequency(nullptr, &min, &max));

    orvik_sysfs_handle never_opened{-1, -1, 0, false};
    orvik_sysfs_io(&io, &never_opened);
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
    char profile[32];
    EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile));
    orvik_sysfs_close(&view);
}

TEST_F(Layers, ReadProfileRules)
{
    sim::Gpu gpu = add_xe();
    const std::string file = freq0(gpu) + "/power_profile";
    ASSERT_TRUE(open_view());
    orvik_control_io io;
    orvik_sysfs_io(&io, &view);

    const std::string base = "[base] power_saving";
    const struct {
        std::string text;
        size_t out_size;
        const char *result;  // nullptr: refused
    } cases[] = {
        {base + "\n", 32, "base"},
        {"base [power_saving]\n", 32, "power_saving"},
        {base + std::string(126 - base.size(), ' '), 32, "base"},
        {base + std::string(127 - base.size(), ' '), 32, nullptr},
        {base + "\n", 4, nullptr},
        {"base power_saving\n", 32, nullptr},
        {"\n", 32, nullptr},
        {"", 32, nullptr},
        {std::string("[base]\0 power_saving\n", 21), 32, nullptr},
    };
    for (const auto &c : cases) {
        tree->write(file, c.text, 0644);
        char out[32] = "xxxx";
        EXPECT_EQ(io.read_profile(io.context, out, c.out_size), c.result != nullptr) << '"' << c.text << '"';
        if (c.result) {
            EXPECT_STREQ(out, c.result);
        }
    }
    orvik_sysfs_close(&view);
}

TEST_F(Layers, WriteSlotsRefuse)
{
    sim::Gpu gpu = add_xe();
    const std::string dir = freq0(gpu);
    ASSERT_TRUE(open_view());
    orvik_control_io io;
    orvik_sysfs_io(&io, &view);
    EXPECT_FALSE(io.write_minimum(io.context, 600));
    EXPECT_FALSE(io.write_maximum(io.context, 900));
    EXPECT_FALSE(io.write_profile(io.context, "power_saving"));
    EXPECT_FALSE(io.write_minimum(nullptr, 600));
    EXPECT_EQ(read_file(tree->path(dir + "/min_freq")), "300\n");
    EXPECT_EQ(read_file(tree->path(dir + "/max_freq")), "2450\n");
    EXPECT_EQ(read_file(tree->path(dir + "/power_profile")), "[base] power_saving\n");
    orvik_sysfs_close(&view);
}

// --- guarded write layer ----------------------------------------------

TEST_F(Layers, KernelOpenRefusesAndStaysClosed)
{
    add_xe();
    int held = open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    orvik_kernel_handle handle;
    memset(&handle, 0, sizeof handle);  // descriptors 0 would be stdin
    handle.ready = true;
    EXPECT_FALSE(orvik_kernel_open(&handle));
    EXPECT_EQ(handle.view.dir_fd, -1);
    EXPECT_EQ(handle.view.aux_fd, -1);
    EXPECT_EQ(handle.device_fd, -1);
    EXPECT_EQ(handle.aux_fd, -1);
    EXPECT_FALSE(handle.ready);
    EXPECT_FALSE(orvik_kernel_open(nullptr));

    orvik_kernel_close(&handle);
    EXPECT_EQ(handle.view.dir_fd, -1);
    EXPECT_EQ(handle.device_fd, -1);
    EXPECT_EQ(handle.aux_fd, -1);
    EXPECT_EQ(fcntl(held, F_GETFD), FD_CLOEXEC);  // nothing else was closed
    orvik_kernel_close(nullptr);

    orvik_control_io io;
    ASSERT_EQ(orvik_kernel_io(&io, &handle), &io);
    EXPECT_EQ(io.context, &handle);
    uint32_t min, max;
    char profile[32];
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
    EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile));
    EXPECT_FALSE(io.write_minimum(io.context, 600));
    EXPECT_FALSE(io.write_maximum(io.context, 900));
    EXPECT_FALSE(io.write_profile(io.context, "base"));
    close(held);
}

TEST_F(Layers, ReadIdentity)
{
    tree->mkdir("/id");
    orvik::unique_fd dir(open(tree->path("/id").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    const struct {
        std::string content;
        bool accepted;
    } cases[] = {
        {"0x8086\n", true},
        {"0x8086\r\n", true},
        {"0x8086", true},
        {"0x8086\n\r\n", true},
        {"0x8086" + std::string(56, '\n'), true},  // 62 bytes
        {"0x8086" + std::string(57, '\n'), false},  // 63 bytes
        {"0x8086 \n", false},
        {"0x8086\t\n", false},
        {std::string("0x8086\0\n", 8), false},
        {"", false},
        {"0X8086\n", false},
        {"0x80861\n", false},
    };
    for (const auto &c : cases) {
        tree->write("/id/vendor", c.content, 0444);
        EXPECT_EQ(orvik::service::read_identity(dir.get(), "vendor", "0x8086"), c.accepted) << c.content.size();
    }

    tree->write("/id/vendor", "0x8086\n", 0664);  // write bits are not examined here
    EXPECT_TRUE(orvik::service::read_identity(dir.get(), "vendor", "0x8086"));
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "vendor", "0x8087"));
    chown("/id/vendor", NOBODY);
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "vendor", "0x8086"));
    tree->write("/id/real", "0x8086\n", 0444);
    tree->symlink("real", "/id/vendor");
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "vendor", "0x8086"));
    tree->remove("/id/vendor");
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "vendor", "0x8086"));
    tree->mkdir("/id/vendor");
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "vendor", "0x8086"));
    fake_magic = 0x01021994;
    EXPECT_FALSE(orvik::service::read_identity(dir.get(), "real", "0x8086"));
    fake_magic = SYSFS_MAGIC;
    EXPECT_TRUE(orvik::service::read_identity(dir.get(), "real", "0x8086"));
}

TEST_F(Layers, SameObject)
{
    tree->write("/a", "a");
    tree->write("/b", "b");
    orvik::unique_fd a(open(tree->path("/a").c_str(), O_RDONLY | O_CLOEXEC));
    orvik::unique_fd a_again(open(tree->path("/a").c_str(), O_RDONLY | O_CLOEXEC));
    orvik::unique_fd b(open(tree->path("/b").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a && a_again && b);
    EXPECT_TRUE(orvik::service::same_object(a.get(), a.get()));
    EXPECT_TRUE(orvik::service::same_object(a.get(), a_again.get()));
    EXPECT_FALSE(orvik::service::same_object(a.get(), b.get()));
    EXPECT_FALSE(orvik::service::same_object(a.get(), -1));
    EXPECT_FALSE(orvik::service::same_object(-1, a.get()));
    EXPECT_FALSE(orvik::service::same_object(-1, -1));
    const int stale = b.release();
    close(stale);
    EXPECT_FALSE(orvik::service::same_object(a.get(), stale));
}

// A handle in the state an opening for writing would leave it in, built by
// hand: the guard's requirements are fixed although opening refuses.
class Guard : public Layers {
protected:
    void make_ready(orvik_kernel_handle &handle)
    {
        memset(&handle, 0, sizeof handle);
        ASSERT_TRUE(orvik_sysfs_open_readonly(&handle.view, PCI));
        ASSERT_TRUE(orvik_control_detect(PCI, &handle.info));
        char path[ORVIK_PATH_MAX];
        ASSERT_TRUE(orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s", PCI));
        handle.device_fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(handle.device_fd, 0);
        handle.aux_fd = open(tree->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(handle.aux_fd, 0);
        memcpy(handle.pci_address, PCI, 13);
        handle.ready = true;
        // The guard also asks whether the caller is root of the system's
        // first user namespace, which the test runs in.
        tree->symlink("/proc/self/ns/user", "/proc/self/ns/user");
    }
};

// The first user namespace is known by its file's identity: the inode
// number the kernel fixes for it, on the namespace file system.
TEST(Privilege, InitialNamespaceIdentity)
{
    constexpr unsigned long NSFS = 0x6e736673, FUSE = 0x65735546, TMPFS = 0x01021994;
    const struct {
        unsigned long magic;
        unsigned long long inode;
        bool initial;
    } cases[] = {
        {NSFS, 0xEFFFFFFD, true},
        {NSFS, 0xEFFFFFFC, false},  // the first PID namespace
        {NSFS, 0xEFFFFFFE, false},  // the first UTS namespace
        {NSFS, 4026532173, false},  // a later user namespace
        {NSFS, 0x1EFFFFFFD, false},
        {FUSE, 0xEFFFFFFD, false},
        {TMPFS, 0xEFFFFFFD, false},
        {0, 0xEFFFFFFD, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik::service::initial_user_namespace(c.magic, c.inode), c.initial)
            << std::hex << c.magic << " " << c.inode;
}

// The namespace is the process's own by the kernel's word: no file below
// the seam's root or below /proc decides it, neither one that names the
// first namespace nor one that names a later one.
TEST(Privilege, NamespaceIsTheProcesssOwnNotAFile)
{
    struct stat own;
    ASSERT_EQ(stat("/proc/self/ns/user", &own), 0);
    const bool initial = own.st_ino == 0xEFFFFFFD;
    // Through a process descriptor on kernels that have the ioctl (6.11).
    bool by_pidfd = !initial;
    const int error = orvik::service::own_user_namespace_from_pidfd(&by_pidfd);
    if (error == 0) {
        EXPECT_EQ(by_pidfd, initial);
    } else {
        EXPECT_TRUE(error == ENOTTY || error == ENOSYS || error == EINVAL) << strerror(error);
    }
    // Through the owner of a network namespace the process is in.
    {
        orvik::unique_fd network(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(network);
        EXPECT_EQ(orvik::service::owner_is_initial_user_namespace(network.get()), initial);
        EXPECT_FALSE(orvik::service::owner_is_initial_user_namespace(-1));
        orvik::unique_fd plain(open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_FALSE(orvik::service::owner_is_initial_user_namespace(plain.get())) << "not a namespace";
    }
    if (geteuid() == 0) {
        EXPECT_EQ(orvik::service::in_initial_user_namespace_by_socket(), initial);
    }

    sim::Tree tree;
    tree.activate();
    EXPECT_EQ(orvik::service::in_initial_user_namespace(), initial) << "no namespace file below the root";
    tree.write("/proc/self/ns/user", "user:[4026531837]\n");
    EXPECT_EQ(orvik::service::in_initial_user_namespace(), initial) << "a regular file";
    {
        const ChildNamespace child(true);
        ASSERT_TRUE(child.made());
        tree.symlink(child.namespace_file(), "/proc/self/ns/user");
        EXPECT_EQ(orvik::service::in_initial_user_namespace(), initial) << "a link to a later namespace";
    }
    // The first namespace's file, through a descriptor the child inherits:
    // a child in a later namespace may not open another process's.
    orvik::unique_fd first(open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first);
    tree.symlink("/proc/self/fd/" + std::to_string(first.get()), "/proc/self/ns/user");

    // A child namespace: each way answers no, whatever the files say,
    // with a network namespace of its own beside it or the first one's.
    const struct {
        const char *what;
        int extra;
    } rows[] = {
        {"a user namespace of its own", 0},
        {"user and network namespaces of its own", CLONE_NEWNET},
        {"user and mount namespaces of its own", CLONE_NEWNS},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // 1: not made; 2: some way said yes; 3: the link below the seam's
        // root does not lead to the first namespace, so the row proves
        // nothing; 0: every way said no.
        const int outcome = orvik_test::run_in_child([&] {
            if (!enter_own_user_namespace(row.extra))
                return 1;
            struct stat linked;
            if (stat(tree.path("/proc/self/ns/user").c_str(), &linked) != 0 || linked.st_ino != own.st_ino)
                return 3;
            bool answer = true;
            const bool pidfd_says_yes = orvik::service::own_user_namespace_from_pidfd(&answer) == 0 && answer;
            orvik::unique_fd network(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
            if (pidfd_says_yes || orvik::service::in_initial_user_namespace() ||
                orvik::service::in_initial_user_namespace_by_socket() || !network ||
                orvik::service::owner_is_initial_user_namespace(network.get()))
                return 2;
            return 0;
        });
        EXPECT_EQ(outcome, 0);
    }
    orvik_sys_set_root("");
    EXPECT_EQ(orvik::service::in_initial_user_namespace(), initial);
}

// The effective set decides, not the permitted one: root that lowered
// CAP_DAC_OVERRIDE for a moment is refused until it raises it again.
TEST(Privilege, EffectiveCapability)
{
    if (geteuid() != 0 || getuid() != 0)
        GTEST_SKIP() << "needs root";
    struct {
        uint32_t version;
        int32_t pid;
    } header = {0x20080522, 0};
    struct {
        uint32_t effective, permitted, inheritable;
    } data[2] = {}, saved[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, saved), 0);
    if (!(saved[0].effective & 2U))
        GTEST_SKIP() << "this root does not hold CAP_DAC_OVERRIDE";
    memcpy(data, saved, sizeof data);
    EXPECT_TRUE(orvik::service::holds_effective(1));
    data[0].effective &= ~2U;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    const bool lowered = orvik::service::holds_effective(1);
    ASSERT_EQ(syscall(SYS_capset, &header, saved), 0);
    EXPECT_FALSE(lowered);
    EXPECT_TRUE(orvik::service::holds_effective(1));
    EXPECT_FALSE(orvik::service::holds_effective(-1));
    EXPECT_FALSE(orvik::service::holds_effective(64));
}

TEST_F(Guard, ReadyHandlePassesTheGuard)
{
    add_xe();
    orvik_kernel_handle handle;
    make_ready(handle);
    EXPECT_TRUE(orvik::service::recheck(&handle));
    orvik_control_io io;
    orvik_kernel_io(&io, &handle);
    uint32_t min = 0, max = 0;
    EXPECT_TRUE(io.read_frequency(io.context, &min, &max));
    EXPECT_EQ(min, 300u);
    EXPECT_EQ(max, 2450u);
    char profile[32];
    EXPECT_TRUE(io.read_profile(io.context, profile, sizeof profile));
    EXPECT_STREQ(profile, "base");
    EXPECT_FALSE(io.read_profile(io.context, profile, 4));
    // writing stays closed even behind a passing guard
    EXPECT_FALSE(io.write_minimum(io.context, 600));
    EXPECT_FALSE(io.write_maximum(io.context, 900));
    EXPECT_FALSE(io.write_profile(io.context, "power_saving"));
    EXPECT_EQ(read_file(tree->path(freq0(sim::arc_a380("card1", PCI)) + "/min_freq")), "300\n");

    // what a write changes is not part of the identity
    const std::string dir = freq0(sim::arc_a380("card1", PCI));
    tree->write(dir + "/min_freq", "600\n", 0644);
    tree->write(dir + "/power_profile", "base [power_saving]\n", 0644);
    EXPECT_TRUE(io.read_frequency(io.context, &min, &max));
    EXPECT_EQ(min, 600u);
    EXPECT_TRUE(io.read_profile(io.context, profile, sizeof profile));
    EXPECT_STREQ(profile, "power_saving");

    orvik_kernel_close(&handle);
    EXPECT_EQ(handle.view.dir_fd, -1);
    EXPECT_EQ(handle.device_fd, -1);
    EXPECT_EQ(handle.aux_fd, -1);
    EXPECT_FALSE(handle.ready);
    EXPECT_FALSE(io.read_frequency(io.context, &min, &max));
}

TEST_F(Guard, ChangesBetweenOperations)
{
    const struct {
        const char *what;
        std::function<void(sim::Tree &, orvik_kernel_handle &)> change;
    } cases[] = {
        {"not ready", [](sim::Tree &, orvik_kernel_handle &h) { h.ready = false; }},
        {"aux descriptor closed",
         [](sim::Tree &, orvik_kernel_handle &h) {
             close(h.aux_fd);
             h.aux_fd = -1;
         }},
        {"address altered", [](sim::Tree &, orvik_kernel_handle &h) { h.pci_address[0] = 'A'; }},
        {"device entry leads elsewhere",
         [](sim::Tree &t, orvik_kernel_handle &) {
             // a twin device whose tile0 leads back to the recorded clock
             // directory: only the device directory itself differs
             sim::Gpu twin = sim::arc_a380("card1", PCI);
             twin.pci_path = "pci0000:00/0000:00:1c.0/" + twin.pci;
             add_bare_gpu(t, twin);
             t.remove(sim::device_dir(twin) + "/tile0");
             t.symlink(t.path(sim::device_dir(sim::arc_a380("card1", PCI)) + "/tile0"),
                       sim::device_dir(twin) + "/tile0");
         }},
        {"device id changed",
         [](sim::Tree &t, orvik_kernel_handle &) {
             t.write(sim::device_dir(sim::arc_a380("card1", PCI)) + "/device", "0x56a0\n", 0444);
         }},
        {"class changed",
         [](sim::Tree &t, orvik_kernel_handle &) {
             t.write(sim::device_dir(sim::arc_a380("card1", PCI)) + "/class", "0x038000\n", 0444);
         }},
        {"vendor with a trailing blank",
         [](sim::Tree &t, orvik_kernel_handle &) {
             t.write(sim::device_dir(sim::arc_a380("card1", PCI)) + "/vendor", "0x8086 \n", 0444);
         }},
        {"driver rebound",
         [](sim::Tree &t, orvik_kernel_handle &) {
             t.mkdir("/sys/bus/pci/drivers/i915");
             t.symlink("../../../bus/pci/drivers/i915",
                       sim::device_dir(sim::arc_a380("card1", PCI)) + "/driver");
         }},
        {"driver directory replaced by a link",
         [](sim::Tree &t, orvik_kernel_handle &) {
             ASSERT_EQ(rename(t.path("/sys/bus/pci/drivers/xe").c_str(), t.path("/sys/bus/pci/xe").c_str()), 0);
             t.symlink("../xe", "/sys/bus/pci/drivers/xe");
         }},
        {"recorded driver unknown", [](sim::Tree &, orvik_kernel_handle &h) { h.info.driver = 0; }},
        {"hardware range changed",
         [](sim::Tree &t, orvik_kernel_handle &) {
             t.write(freq0(sim::arc_a380("card1", PCI)) + "/rp0_freq", "2400\n", 0444);
         }},
        {"clock attributes gone",
         [](sim::Tree &t, orvik_kernel_handle &) { t.remove(freq0(sim::arc_a380("card1", PCI)) + "/rpn_freq"); }},
        {"clock directory swapped",
         [](sim::Tree &t, orvik_kernel_handle &) {
             const std::string dir = freq0(sim::arc_a380("card1", PCI));
             ASSERT_EQ(rename(t.path(dir).c_str(), t.path(dir + "-old").c_str()), 0);
             t.write(dir + "/rpn_freq", "300\n", 0444);
             t.write(dir + "/rp0_freq", "2450\n", 0444);
             t.write(dir + "/min_freq", "300\n");
             t.write(dir + "/max_freq", "2450\n");
             t.write(dir + "/power_profile", "[base] power_saving\n");
         }},
        {"clock directory replaced by a link",
         [](sim::Tree &t, orvik_kernel_handle &) {
             const std::string dir = freq0(sim::arc_a380("card1", PCI));
             ASSERT_EQ(rename(t.path(dir).c_str(), t.path(dir + "-old").c_str()), 0);
             t.symlink("freq0-old", dir);
         }},
        {"not on sysfs", [](sim::Tree &, orvik_kernel_handle &) { fake_magic = 0x01021994; }},
    };
    for (const auto &c : cases) {
        tree = std::make_unique<sim::Tree>();
        tree->activate();
        fake_magic = SYSFS_MAGIC;
        add_xe();
        orvik_kernel_handle handle;
        make_ready(handle);
        ASSERT_TRUE(orvik::service::recheck(&handle)) << c.what;
        c.change(*tree, handle);
        EXPECT_FALSE(orvik::service::recheck(&handle)) << c.what;
        orvik_control_io io;
        orvik_kernel_io(&io, &handle);
        uint32_t min, max;
        char profile[32];
        EXPECT_FALSE(io.read_frequency(io.context, &min, &max)) << c.what;
        EXPECT_FALSE(io.read_profile(io.context, profile, sizeof profile)) << c.what;
        fake_magic = SYSFS_MAGIC;
        handle.ready = true;  // the handle still holds what make_ready opened
        orvik_kernel_close(&handle);
    }
    EXPECT_FALSE(orvik::service::recheck(nullptr));
}

// A handle that passed its guard in the first namespace, then a caller
// that moved into a user namespace of its own (root in it, holding every
// capability there), with the seam's namespace file naming the first
// namespace still: the recheck asks the kernel and refuses.
TEST_F(Guard, RefusesACallerThatLeftTheFirstUserNamespace)
{
    add_xe();
    orvik_kernel_handle handle;
    make_ready(handle);
    ASSERT_TRUE(orvik::service::recheck(&handle));
    orvik::unique_fd first(open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first);
    tree->symlink("/proc/self/fd/" + std::to_string(first.get()), "/proc/self/ns/user");
    for (const int extra : {0, CLONE_NEWNS, CLONE_NEWNET}) {
        SCOPED_TRACE(extra);
        // 1: not made; 2: not root with CAP_DAC_OVERRIDE there, so the
        // row proves nothing; 3: the guard passed; 0: it refused.
        const int outcome = orvik_test::run_in_child([&] {
            if (!enter_own_user_namespace(extra))
                return 1;
            if (geteuid() != 0 || !orvik::service::holds_effective(1))
                return 2;
            orvik_control_io io;
            orvik_kernel_io(&io, &handle);
            uint32_t min, max;
            return orvik::service::recheck(&handle) || io.read_frequency(io.context, &min, &max) ? 3 : 0;
        });
        EXPECT_EQ(outcome, 0);
    }
    EXPECT_TRUE(orvik::service::recheck(&handle)) << "the first namespace's own process still passes";
    orvik_kernel_close(&handle);
}

TEST_F(Guard, GuardedProfileFileChecks)
{
    sim::Gpu gpu = add_xe();
    const std::string file = freq0(gpu) + "/power_profile";
    orvik_kernel_handle handle;
    make_ready(handle);
    orvik_control_io io;
    orvik_kernel_io(&io, &handle);
    char profile[32];
    const struct {
        const char *what;
        std::function<void()> change;
        bool accepted;
    } cases[] = {
        {"as written", [] {}, true},
        {"owned by nobody", [&] { chown(file, NOBODY); }, false},
        {"a symbolic link",
         [&] {
             tree->write(file + ".real", "[base] power_saving\n");
             tree->symlink("power_profile.real", file);
         },
         false},
        {"126 bytes", [&] { tree->write(file, "[base] power_saving" + std::string(107, '\n')); }, true},
        {"127 bytes", [&] { tree->write(file, "[base] power_saving" + std::string(108, '\n')); }, false},
        {"a zero byte", [&] { tree->write(file, std::string("[base]\0power_saving", 19)); }, false},
        {"empty", [&] { tree->write(file, ""); }, false},
    };
    for (const auto &c : cases) {
        tree->write(file, "[base] power_saving\n");
        c.change();
        EXPECT_EQ(io.read_profile(io.context, profile, sizeof profile), c.accepted) << c.what;
    }
    orvik_kernel_close(&handle);
}

}  // namespace
