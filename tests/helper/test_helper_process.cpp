// The helper as a process: real pipes, real signals, real identities. The
// helper refuses root, so runs as root start it as nobody; the test itself
// stays root to prepare identities and file capabilities.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uid_t NOBODY = 65534;

std::string sim_helper()
{
    const char *path = getenv("ORVIK_SIM_HELPER");
    return path ? path : "";
}

double now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool is_root()
{
    return geteuid() == 0;
}

struct options {
    std::vector<std::string> args;  // after argv[0]
    std::string program = sim_helper();
    std::string gpus = "a380,i915";
    std::string backend;
    // Identity of the helper; by default nobody when the test runs as root.
    bool keep_root = false;
    bool custom_identity = false;
    uid_t ruid = NOBODY, euid = NOBODY;
    gid_t rgid = NOBODY, egid = NOBODY;
    cap_value_t inheritable = -1;  // a capability left in the inheritable set
    bool traced = false;           // stopped at exec for the tracer
    int input = -1;                // the helper's standard input, if not ours
    std::vector<std::string> env;  // more environment, "NAME=value"
};

struct line {
    std::string text;
    double at_ms;
};

// One started helper with its standard output and error piped to us.
class helper {
public:
    explicit helper(const options &o)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            abort();
        started_ms = now_ms();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            child(o);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~helper()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_stdout();
        if (err_ >= 0)
            close(err_);
    }
    helper(const helper &) = delete;
    helper &operator=(const helper &) = delete;

    pid_t pid() const { return pid_; }

    // Next complete stdout line; false at end of stream or after timeout_ms.
    bool next(line *result, int timeout_ms = 10000)
    {
        double limit = now_ms() + timeout_ms;
        for (;;) {
            size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                *result = {pending_.substr(0, newline), now_ms() - started_ms};
                pending_.erase(0, newline + 1);
                return true;
            }
            if (eof_)
                return false;
            int left = static_cast<int>(limit - now_ms());
            if (left <= 0)
                return false;
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                eof_ = true;
            else
                pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // All remaining stdout lines until the stream ends.
    std::vector<line> rest()
    {
        std::vector<line> lines;
        line l;
        while (next(&l))
            lines.push_back(l);
        return lines;
    }

    // Bytes after the last complete line (must stay empty).
    const std::string &partial() const { return pending_; }

    void close_stdout()
    {
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

    // Waits for the end; returns the exit status, or 128 + signal.
    int wait()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    std::string error_text()
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(err_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    double started_ms = 0;

private:
    [[noreturn]] static void child(const options &o)
    {
        std::vector<std::string> env = {"LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin", "ORVIK_SIM_GPUS=" + o.gpus};
        if (!o.backend.empty())
            env.push_back("ORVIK_SIM_BACKEND=" + o.backend);
        env.insert(env.end(), o.env.begin(), o.env.end());
        for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = getenv(pass))
                env.push_back(std::string(pass) + "=" + value);

        if (o.inheritable >= 0) {
            cap_t caps = cap_get_proc();
            cap_value_t list[] = {o.inheritable};
            if (!caps || cap_set_flag(caps, CAP_INHERITABLE, 1, list, CAP_SET) != 0 || cap_set_proc(caps) != 0)
                _exit(100);
            cap_free(caps);
        }
        if (is_root() && !o.keep_root) {
            // Leaving root keeps the inheritable set and clears the others.
            if (setgroups(0, nullptr) != 0 || setresgid(o.rgid, o.egid, o.egid) != 0 ||
                setresuid(o.ruid, o.euid, o.euid) != 0)
                _exit(101);
        }
        // Never the test runner's own standard input, which may be a pipe
        // that stays open: the helper would wait at it for its release.
        const int input = o.input >= 0 ? o.input : open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) != 0)
            _exit(104);
        if (o.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(102);

        std::vector<char *> argv, envp;
        argv.push_back(const_cast<char *>(o.program.c_str()));
        for (const std::string &arg : o.args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(o.program.c_str(), argv.data(), envp.data());
        _exit(103);
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string pending_;
    bool eof_ = false, reaped_ = false;
};

struct result {
    int status;
    std::vector<line> out;
    std::string partial;
    std::string err;
};

result run(const options &o)
{
    helper h(o);
    result r;
    r.out = h.rest();
    r.partial = h.partial();
    r.status = h.wait();
    r.err = h.error_text();
    return r;
}

std::string usage(const std::string &program)
{
    return "Usage: " + program + " --pci PCI --samples COUNT\n       " + program + " --pci PCI --continuous\n       " +
           program + " --version\n";
}

// Checks one frame starting at lines[at]: BEGIN, four MEM, VAL, two POWER,
// ENGINE lines, END, by the value rules. Returns the index behind the frame.
size_t expect_frame(const std::vector<line> &lines, size_t at, unsigned long sequence, const std::string &pci,
                    const std::string &driver)
{
    static const std::regex mem(R"(MEM (vram_total|vram_used|vram_free|vram_visible) ([0-4]) (0|[1-9][0-9]*))");
    static const std::regex val(R"(VAL vram_percent ([0-4]) ([0-9]+\.[0-9]{6}))");
    static const std::regex power(R"(POWER (rapl_gpu_power|rapl_package_power) ([0-4]) ([0-9]+\.[0-9]{6}))");
    const char *power_keys[] = {"rapl_gpu_power", "rapl_package_power"};
    static const std::regex engine(R"(ENGINE [A-Za-z0-9_-]{1,63} ([0-4]) ([0-9]+\.[0-9]{6}))");
    const char *keys[] = {"vram_total", "vram_used", "vram_free", "vram_visible"};
    EXPECT_LT(at + 9, lines.size() + 1);
    if (at + 9 > lines.size())
        return lines.size();
    EXPECT_EQ(lines[at].text, "BEGIN " + std::to_string(sequence) + " " + pci + " " + driver);
    for (int i = 0; i < 4; ++i) {
        std::smatch m;
        const std::string &text = lines[at + 1 + i].text;
        EXPECT_TRUE(std::regex_match(text, m, mem)) << text;
        if (m.size() == 4) {
            EXPECT_EQ(m[1].str(), keys[i]);
            if (m[2].str() != "1") {
                EXPECT_EQ(m[3].str(), "0") << text;
            }
        }
    }
    std::smatch m;
    const std::string &percent = lines[at + 5].text;
    EXPECT_TRUE(std::regex_match(percent, m, val)) << percent;
    if (m.size() == 3 && m[1].str() != "1") {
        EXPECT_EQ(m[2].str(), "0.000000") << percent;
    }
    for (int p = 0; p < 2; ++p) {
        const std::string &text = lines[at + 6 + p].text;
        EXPECT_TRUE(std::regex_match(text, m, power)) << text;
        if (m.size() == 4) {
            EXPECT_EQ(m[1].str(), power_keys[p]);
            if (m[2].str() != "1") {
                EXPECT_EQ(m[3].str(), "0.000000") << text;
            }
        }
    }
    size_t i = at + 8;
    for (; i < lines.size() && lines[i].text.rfind("ENGINE ", 0) == 0; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i].text, m, engine)) << lines[i].text;
        if (m.size() == 3 && m[1].str() != "1") {
            EXPECT_EQ(m[2].str(), "0.000000") << lines[i].text;
        } else if (m.size() == 3) {
            EXPECT_LE(std::stod(m[2].str()), 100.0) << lines[i].text;
        }
    }
    static const std::regex function(R"(FUNCTION (0|[1-9][0-9]?) (rcs|bcs|vcs|vecs|ccs) ([0-4]) ([0-9]+\.[0-9]{6}))");
    for (; i < lines.size() && lines[i].text.rfind("FUNCTION ", 0) == 0; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i].text, m, function)) << lines[i].text;
        if (m.size() == 5 && m[3].str() != "1") {
            EXPECT_EQ(m[4].str(), "0.000000") << lines[i].text;
        }
    }
    EXPECT_LT(i, lines.size());
    if (i < lines.size()) {
        EXPECT_EQ(lines[i].text, "END " + std::to_string(sequence));
    }
    return i + 1;
}

class HelperProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (sim_helper().empty())
            GTEST_SKIP() << "ORVIK_SIM_HELPER not set";
    }
};

TEST_F(HelperProcess, ThreeSamplesOnTheArc)
{
    options o;
    o.args = {"--pci", "0000:03:00.0", "--samples", "3"};
    result r = run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.partial, "");
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.front().text, "ORVIK_HELPER 3");
    size_t at = 1;
    std::vector<double> ends;
    for (unsigned long sequence = 1; sequence <= 3; ++sequence) {
        at = expect_frame(r.out, at, sequence, "0000:03:00.0", "xe");
        if (at <= r.out.size())
            ends.push_back(r.out[at - 1].at_ms);
    }
    ASSERT_EQ(at + 1, r.out.size());
    EXPECT_EQ(r.out.back().text, "DONE 3");
    // Frames are due 0, 500 and 1000 ms after the clock is read behind the
    // header; the bounds only catch a missing or doubled sleep.
    ASSERT_EQ(ends.size(), 3u);
    double header = r.out.front().at_ms;
    EXPECT_LT(ends[0] - header, 450.0);
    EXPECT_GE(ends[1] - header, 450.0);
    EXPECT_GE(ends[2] - header, 950.0);
    EXPECT_LT(ends[2] - header, 1900.0);
    EXPECT_LT(r.out.back().at_ms - ends[2], 450.0);
    for (const line &l : r.out)
        for (char c : l.text)
            EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << l.text;
}

// count samples of the GPU at pci on the simulated machine gpus.
result samples(const char *gpus, const char *pci, int count = 2)
{
    options o;
    o.gpus = gpus;
    o.args = {"--pci", pci, "--samples", std::to_string(count)};
    return run(o);
}

// The number of a POWER line of the frame starting at lines[at], or -1
// when the line is not valid.
double power_of(const std::vector<line> &lines, size_t at, int which)
{
    const std::string &text = lines[at + 6 + which].text;
    const std::string valid = which == 0 ? "POWER rapl_gpu_power 1 " : "POWER rapl_package_power 1 ";
    return text.rfind(valid, 0) == 0 ? std::stod(text.substr(valid.size())) : -1;
}

TEST_F(HelperProcess, FramesOnEveryRealMachineLayout)
{
    // The simulated helper holds CAP_PERFMON: usage figures are valid, and
    // the second frame has every engine's share. The integrated GPU shares
    // the CPU package: the helper counts its and the package's energy over
    // windows of a second, so their power (one decimal) comes with the
    // third frame, a second after the first; the discrete cards have none
    // (-1).
    const struct {
        const char *gpus;
        const char *pci;
        const char *driver;
        const char *vram_total;
        size_t engines;
        double gpu_watts, package_watts;
    } machines[] = {
        {"a380,i915", "0000:00:02.0", "i915", "MEM vram_total 3 0", 5, 4, 25},
        {"a380-i915", "0000:0b:00.0", "i915", "MEM vram_total 1 6442450944", 7, -1, -1},
        {"a380-xe", "0000:08:00.0", "xe", "MEM vram_total 1 6442450944", 6, -1, -1},
        {"b580", "0000:0b:00.0", "xe", "MEM vram_total 1 12884901888", 5, -1, -1},
        {"b580-cap", "0000:0b:00.0", "xe", "MEM vram_total 1 12884901888", 5, -1, -1},
        {"cometlake", "0000:00:02.0", "i915", "MEM vram_total 3 0", 4, 1.5, 6.5},
        {"tigerlake-xe", "0000:00:02.0", "xe", "MEM vram_total 3 0", 5, 2.5, 9},
        {"meteorlake", "0000:00:02.0", "i915", "MEM vram_total 3 0", 6, 3.2, 14},
    };
    for (const auto &m : machines) {
        SCOPED_TRACE(m.gpus);
        result r = samples(m.gpus, m.pci, 3);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), 10u);
        const size_t second = expect_frame(r.out, 1, 1, m.pci, m.driver);
        const size_t third = expect_frame(r.out, second, 2, m.pci, m.driver);
        EXPECT_EQ(expect_frame(r.out, third, 3, m.pci, m.driver) + 1, r.out.size());
        EXPECT_EQ(r.out[1].text.substr(0, 6), "BEGIN ");
        // No power in the first window: an integrated GPU has no earlier
        // count yet, a discrete card none at all.
        for (const size_t frame : {size_t{1}, second}) {
            EXPECT_EQ(r.out[frame + 6].text,
                      m.gpu_watts < 0 ? "POWER rapl_gpu_power 3 0.000000" : "POWER rapl_gpu_power 0 0.000000");
        }
        EXPECT_EQ(r.out[second + 1].text, m.vram_total);
        size_t engines = 0;
        for (size_t i = second; i < third; ++i)
            if (r.out[i].text.rfind("ENGINE ", 0) == 0) {
                ++engines;
                EXPECT_NE(r.out[i].text.find(" 1 "), std::string::npos) << r.out[i].text;
            }
        EXPECT_EQ(engines, m.engines);
        EXPECT_NEAR(power_of(r.out, third, 0), m.gpu_watts, 1e-5);
        EXPECT_NEAR(power_of(r.out, third, 1), m.package_watts, 1e-5);
        if (m.gpu_watts < 0) {
            EXPECT_EQ(r.out[third + 6].text, "POWER rapl_gpu_power 3 0.000000");
        }
        EXPECT_EQ(r.out.back().text, "DONE 3");
    }
}

TEST_F(HelperProcess, EveryFunctionOfAnSriovHost)
{
    // The third frame, a second after the first, has each function's share
    // per engine class over that second: on xe from the PMU's function
    // field (VF 1 busy 60 %, VF 2 idle), on i915 unsupported for every
    // function. The second frame is still in the first window: no share
    // yet on xe.
    const struct {
        const char *gpus;
        const char *pci;
        const char *driver;
        // Line up to the share, and the share (the counters run in real
        // time: within 0.001).
        std::vector<std::pair<std::string, double>> expected;
        size_t lines;
    } machines[] = {
        {"sriov-xe", "0000:03:00.0", "xe",
         {{"FUNCTION 0 rcs 1 ", 35}, {"FUNCTION 1 rcs 1 ", 60}, {"FUNCTION 1 ccs 1 ", 60}, {"FUNCTION 2 vecs 1 ", 0}},
         15},
        {"sriov-i915", "0000:00:02.0", "i915", {{"FUNCTION 0 rcs 3 ", 0}, {"FUNCTION 2 vecs 3 ", 0}}, 12},
    };
    for (const auto &m : machines) {
        SCOPED_TRACE(m.gpus);
        result r = samples(m.gpus, m.pci, 3);
        EXPECT_EQ(r.status, 0);
        ASSERT_GE(r.out.size(), 3u);
        const size_t second = expect_frame(r.out, 1, 1, m.pci, m.driver);
        const size_t third = expect_frame(r.out, second, 2, m.pci, m.driver);
        EXPECT_EQ(expect_frame(r.out, third, 3, m.pci, m.driver) + 1, r.out.size());
        for (size_t i = second; i < third; ++i)
            if (r.out[i].text.rfind("FUNCTION ", 0) == 0) {
                std::istringstream fields(r.out[i].text);
                std::string word, number, engine_class, state;
                fields >> word >> number >> engine_class >> state;
                EXPECT_NE(state, "1") << "a share within the first window: " << r.out[i].text;
            }
        std::vector<std::string> functions;
        for (size_t i = third; i < r.out.size(); ++i)
            if (r.out[i].text.rfind("FUNCTION ", 0) == 0)
                functions.push_back(r.out[i].text);
        EXPECT_EQ(functions.size(), m.lines);
        for (const auto &entry : m.expected) {
            // Named apart: clang 14 cannot capture a structured binding in a lambda.
            const auto &start = entry.first;
            const auto share = entry.second;
            auto found = std::find_if(functions.begin(), functions.end(),
                                      [&](const std::string &line) { return line.rfind(start, 0) == 0; });
            ASSERT_NE(found, functions.end()) << start;
            EXPECT_NEAR(std::stod(found->substr(start.size())), share, 0.001) << *found;
        }
    }
}

// Helpers started together for the integrated GPU, all of one program
// (the lock on /proc/self/exe below the kernel root leads every one to the
// same file): one of them hands out the CPU's energy, from its third frame
// (a second after its first) on, in windows of two frames; every other
// frame of every other helper says unavailable, with 0.
TEST_F(HelperProcess, OneHelperOnTheMachineHandsOutTheCpusEnergy)
{
    char dir[] = "/tmp/orvik-energy-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    chmod(dir, 0755);
    const std::string lock = std::string(dir) + "/program";
    std::ofstream(lock).put('\n');
    chmod(lock.c_str(), 0644);
    constexpr int HELPERS = 6, FRAMES = 6;
    std::vector<std::unique_ptr<helper>> helpers;
    for (int i = 0; i < HELPERS; ++i) {
        options o;
        o.args = {"--pci", "0000:00:02.0", "--samples", std::to_string(FRAMES)};
        o.env = {"ORVIK_SIM_ENERGY_LOCK=" + lock};
        helpers.push_back(std::make_unique<helper>(o));
    }
    int holders = 0;
    for (auto &h : helpers) {
        const std::vector<line> out = h->rest();
        EXPECT_EQ(h->wait(), 0);
        std::vector<std::string> powers;
        for (const line &l : out)
            if (l.text.rfind("POWER rapl_gpu_power ", 0) == 0)
                powers.push_back(l.text);
        ASSERT_EQ(powers.size(), size_t{FRAMES});
        const bool holder = powers[2].rfind("POWER rapl_gpu_power 1 ", 0) == 0;
        holders += holder;
        for (size_t f = 0; f < powers.size(); ++f) {
            SCOPED_TRACE(f);
            if (holder && f >= 2) {
                EXPECT_EQ(powers[f].rfind("POWER rapl_gpu_power 1 ", 0), 0u) << powers[f];
                // One decimal: "4.000000", never "4.000123".
                EXPECT_EQ(powers[f].substr(powers[f].size() - 5), "00000") << powers[f];
            } else {
                EXPECT_EQ(powers[f], "POWER rapl_gpu_power 0 0.000000");
            }
        }
        if (holder) {
            EXPECT_EQ(powers[2], powers[3]) << "one window over two frames";
            EXPECT_EQ(powers[4], powers[5]);
        }
    }
    EXPECT_EQ(holders, 1);
    unlink(lock.c_str());
    rmdir(dir);
}

TEST_F(HelperProcess, CountWithLeadingZerosIsDecimal)
{
    options o;
    o.args = {"--pci", "0000:03:00.0", "--samples", "007"};
    result r = run(o);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back().text, "DONE 7");
    size_t at = 1;
    for (unsigned long sequence = 1; sequence <= 7; ++sequence)
        at = expect_frame(r.out, at, sequence, "0000:03:00.0", "xe");
}

TEST_F(HelperProcess, StopSignalDuringSleepEndsAfterTheLastFrame)
{
    for (int signal : {SIGTERM, SIGINT}) {
        for (const char *mode : {"--continuous", "--samples"}) {
            options o;
            o.args = {"--pci", "0000:03:00.0", mode};
            if (std::string(mode) == "--samples")
                o.args.push_back("120");
            helper h(o);
            std::vector<line> lines;
            line l;
            while (h.next(&l)) {
                lines.push_back(l);
                if (l.text == "END 2")
                    break;
            }
            ASSERT_EQ(lines.back().text, "END 2");
            // The helper now sleeps towards the deadline of frame 3.
            kill(h.pid(), signal);
            double signalled = now_ms() - h.started_ms;
            for (const line &tail : h.rest())
                lines.push_back(tail);
            EXPECT_EQ(h.wait(), 0) << signal << " " << mode;
            EXPECT_EQ(h.error_text(), "");
            EXPECT_EQ(h.partial(), "");
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0].text, "ORVIK_HELPER 3");
            // Normally DONE 2 at once; a test delayed past the deadline sees
            // one more frame, never a cut one.
            unsigned long frames = 0;
            size_t at = 1;
            while (at < lines.size() && lines[at].text.rfind("BEGIN ", 0) == 0)
                at = expect_frame(lines, at, ++frames, "0000:03:00.0", "xe");
            ASSERT_EQ(at + 1, lines.size());
            EXPECT_EQ(lines.back().text, "DONE " + std::to_string(frames));
            EXPECT_LT(lines.back().at_ms - signalled, 450.0) << "the signal did not wake the sleep";
        }
    }
}

// Stops the traced helper at its last signal-disposition call (ignoring
// SIGPIPE, after the stop handlers are in place) and sends SIGTERM there:
// the signal arrives before the header and the first frame, every time.
TEST_F(HelperProcess, StopSignalBeforeTheFirstFrame)
{
    options o;
    o.args = {"--pci", "0000:03:00.0", "--continuous"};
    o.traced = true;
    helper h(o);
    int status = 0;
    ASSERT_EQ(waitpid(h.pid(), &status, 0), h.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "child did not stop at exec: " << status;
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, h.pid(), nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    bool signalled = false;
    int deliver = 0;
    while (!signalled) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, h.pid(), nullptr, deliver), 0);
        deliver = 0;
        ASSERT_EQ(waitpid(h.pid(), &status, 0), h.pid());
        ASSERT_TRUE(WIFSTOPPED(status)) << "helper ended before installing its handlers: " << status;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, h.pid(), sizeof info, &info), 0);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_rt_sigaction &&
            info.entry.args[0] == SIGPIPE) {
            kill(h.pid(), SIGTERM);
            ASSERT_EQ(ptrace(PTRACE_DETACH, h.pid(), nullptr, 0), 0);
            signalled = true;
        }
    }
    std::vector<line> lines = h.rest();
    EXPECT_EQ(h.wait(), 0);
    EXPECT_EQ(h.error_text(), "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "ORVIK_HELPER 3");
    EXPECT_EQ(lines[1].text, "DONE 0");
}

TEST_F(HelperProcess, ClosedReaderEndsWithStatus4)
{
    options o;
    o.args = {"--pci", "0000:03:00.0", "--continuous"};
    helper h(o);
    line l;
    while (h.next(&l) && l.text != "END 1") {
    }
    ASSERT_EQ(l.text, "END 1");
    h.close_stdout();
    EXPECT_EQ(h.wait(), 4) << "128 + n means killed by signal n";
    EXPECT_EQ(h.error_text(), "");
}

TEST_F(HelperProcess, VersionAlone)
{
    for (bool root : {false, true}) {
        if (root && !is_root())
            continue;
        options o;
        o.args = {"--version"};
        o.keep_root = root;
        result r = run(o);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.out.size(), 1u);
        EXPECT_EQ(r.out[0].text, "orvik-monitor-helper protocol 3");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(HelperProcess, RootIsRefusedWhateverTheCommandLine)
{
    if (!is_root())
        GTEST_SKIP() << "needs root";
    std::vector<std::vector<std::string>> lines = {
        {"--pci", "0000:03:00.0", "--samples", "1"},
        {"--pci", "0000:03:00.0", "--continuous"},
        {"--version", "x"},
        {"--pci", "nonsense"},
        {},
    };
    for (const auto &args : lines) {
        options o;
        o.args = args;
        o.keep_root = true;
        result r = run(o);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty() && r.partial.empty());
        EXPECT_EQ(r.err, "Root or changed identity refused\n");
    }
}

TEST_F(HelperProcess, ChangedIdentityIsRefused)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to set the identities";
    struct {
        uid_t ruid, euid;
        gid_t rgid, egid;
    } cases[] = {
        {NOBODY, 1, NOBODY, NOBODY},  // set-user-id
        {NOBODY, NOBODY, NOBODY, 1},  // set-group-id
        {NOBODY, 0, NOBODY, NOBODY},  // effective root
        {0, NOBODY, NOBODY, NOBODY},  // real root
    };
    for (const auto &c : cases) {
        options o;
        o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
        o.ruid = c.ruid;
        o.euid = c.euid;
        o.rgid = c.rgid;
        o.egid = c.egid;
        result r = run(o);
        EXPECT_EQ(r.status, 2) << c.ruid << "/" << c.euid << " " << c.rgid << "/" << c.egid;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, "Root or changed identity refused\n");
    }
}

TEST_F(HelperProcess, BadCommandLinesGiveTheUsage)
{
    std::vector<std::vector<std::string>> lines = {
        {"--pci", "0000:0A:00.0", "--samples", "1"},
        {"--pci", "0000:03:20.0", "--samples", "1"},
        {"--pci", "0000:03:00.8", "--continuous"},
        {"--pci", "0000:3:00.0", "--continuous"},
        {"--version", "x"},
        {"--version", "--pci", "0000:03:00.0", "--continuous"},
        {},
        {"--pci", "0000:03:00.0"},
        {"--pci", "0000:03:00.0", "--samples"},
        {"--pci", "0000:03:00.0", "--continuous", "x"},
        {"--pci", "0000:03:00.0", "--samples", "1", "x"},
        {"--pci", "0000:03:00.0", "--sample", "1"},
        {"--PCI", "0000:03:00.0", "--continuous"},
        {"0000:03:00.0", "--pci", "--continuous"},
        {"--pci", "0000:03:00.0", "--continuous=1"},
    };
    for (const auto &args : lines) {
        options o;
        o.args = args;
        result r = run(o);
        std::string shown;
        for (const auto &a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_EQ(r.err, usage(o.program)) << shown;
    }
}

TEST_F(HelperProcess, InvalidSampleCounts)
{
    for (const char *count : {"0", "121", "", "+5", "-1", "5 ", "12a", "18446744073709551617"}) {
        options o;
        o.args = {"--pci", "0000:03:00.0", "--samples", count};
        result r = run(o);
        EXPECT_EQ(r.status, 2) << '"' << count << '"';
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, "Invalid sample count\n") << '"' << count << '"';
    }
}

TEST_F(HelperProcess, GpuSelectionFailures)
{
    struct {
        const char *gpus;
        const char *backend;
        const char *pci;
        const char *message;
    } cases[] = {
        {"", "", "0000:03:00.0", "No supported Intel GPU\n"},
        {"a380", "", "0000:00:02.0", "GPU not found\n"},
        {"a380,i915", "", "0000:04:00.0", "GPU not found\n"},
        {"a380", "none", "0000:03:00.0", "Backend unavailable\n"},
        {"i915", "no-memory", "0000:00:02.0", "Backend unavailable\n"},
        {"a380", "no-engines", "0000:03:00.0", "Backend unavailable\n"},
    };
    for (const auto &c : cases) {
        options o;
        o.gpus = c.gpus;
        o.backend = c.backend;
        o.args = {"--pci", c.pci, "--samples", "1"};
        result r = run(o);
        EXPECT_EQ(r.status, 3) << c.gpus << " " << c.backend << " " << c.pci;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, c.message);
    }
}

// A directory that only root and nobody reach, holding capability-carrying
// copies of the simulated helper; removed with its contents.
class capability_dir {
public:
    capability_dir()
    {
        char pattern[] = "/tmp/orvik-helper-caps-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
        if (!path_.empty() && (chmod(path_.c_str(), 0700) != 0 || chown(path_.c_str(), NOBODY, NOBODY) != 0))
            path_.clear();
    }
    ~capability_dir()
    {
        for (const std::string &file : files_)
            unlink(file.c_str());
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    // Copies the helper and gives the copy the capabilities; empty on failure.
    std::string copy(const char *name, const char *capabilities, std::string *why)
    {
        std::string file = copy_program(sim_helper(), name, why);
        if (file.empty())
            return "";
        cap_t caps = cap_from_text(capabilities);
        int set = caps ? cap_set_file(file.c_str(), caps) : -1;
        *why = strerror(errno);
        cap_free(caps);
        return set == 0 ? file : "";
    }
    // Copies a program into the directory; what it writes there (a record)
    // is removed with it.
    std::string copy_program(const std::string &source, const char *name, std::string *why)
    {
        std::string file = path_ + "/" + name;
        files_.push_back(file + ".record");
        {
            std::ifstream in(source, std::ios::binary);
            std::ofstream out(file, std::ios::binary);
            out << in.rdbuf();
            if (!in || !out) {
                *why = "copy failed";
                return "";
            }
        }
        files_.push_back(file);
        chmod(file.c_str(), 0755);
        return file;
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

TEST_F(HelperProcess, OnlyPerfmonIsAccepted)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to set file capabilities";
    capability_dir dir;
    ASSERT_TRUE(dir.ok());
    std::string why;
    std::string extra = dir.copy("extra", "cap_perfmon,cap_net_raw+ep", &why);
    if (extra.empty())
        GTEST_SKIP() << "this file system cannot hold file capabilities: " << why;
    std::string perfmon = dir.copy("perfmon", "cap_perfmon+ep", &why);
    ASSERT_FALSE(perfmon.empty()) << why;
    std::string permitted_only = dir.copy("permitted", "cap_net_raw+p", &why);
    ASSERT_FALSE(permitted_only.empty()) << why;

    for (const std::string &refused : {extra, permitted_only}) {
        options o;
        o.program = refused;
        o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
        result r = run(o);
        EXPECT_EQ(r.status, 5) << refused;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, "Process security check failed\n");
    }

    // The installed form: CAP_PERFMON alone.
    options o;
    o.program = perfmon;
    o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
    result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back().text, "DONE 1");
}

TEST_F(HelperProcess, InheritedInheritableSetIsClearedAndTheRunGoesOn)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to hand down an inheritable capability";
    options o;
    o.inheritable = CAP_NET_RAW;
    o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
    result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // header, BEGIN, four MEM, VAL, the engines, END, DONE
    ASSERT_GE(r.out.size(), 9u);
    EXPECT_EQ(r.out.front().text, "ORVIK_HELPER 3");
    EXPECT_EQ(r.out.back().text, "DONE 1");
}

// The helper asks polkit before it detects or opens anything: a refusal
// wins over a missing GPU, and comes after the command line's own checks.
TEST_F(HelperProcess, RefusedByPolkitBeforeAnyReading)
{
    struct {
        const char *authorization;
        const char *gpus;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"refused", "a380,i915", {"--pci", "0000:03:00.0", "--samples", "1"}, 6,
         "Not authorized to read hardware counters\n"},
        {"refused", "a380,i915", {"--pci", "0000:03:00.0", "--continuous"}, 6,
         "Not authorized to read hardware counters\n"},
        {"refused", "", {"--pci", "0000:03:00.0", "--samples", "1"}, 6, "Not authorized to read hardware counters\n"},
        {"unavailable", "a380,i915", {"--pci", "0000:03:00.0", "--samples", "1"}, 7,
         "Cannot ask polkit for authorization\n"},
        {"refused", "a380,i915", {"--pci", "0000:03:00.0", "--samples", "0"}, 2, "Invalid sample count\n"},
    };
    for (const auto &c : cases) {
        options o;
        o.gpus = c.gpus;
        o.env = {std::string("ORVIK_SIM_AUTHORIZATION=") + c.authorization};
        o.args = c.args;
        result r = run(o);
        EXPECT_EQ(r.status, c.status) << c.authorization << " " << c.gpus;
        EXPECT_TRUE(r.out.empty() && r.partial.empty());
        EXPECT_EQ(r.err, c.err);
    }
}

// polkit asked again while the helper streams: an answer that turns to no
// ends the stream with 6 after the next check, one that does not come
// with 7 after the checker's deadline; frames go on while a check runs.
// This build checks every second.
TEST_F(HelperProcess, PolkitAskedAgainWhileStreaming)
{
    struct {
        const char *mode;
        int status;
        const char *err;
        double within_ms;  // after the grant was withdrawn; a guard, not a speed goal
    } cases[] = {
        {"while:", 6, "Not authorized to read hardware counters\n", 1000 + 500 + 2500},
        {"answering-while:", 7, "Cannot ask polkit for authorization\n", 1000 + 500 + 5000 + 2500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        char dir[] = "/tmp/orvik-grant-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        chmod(dir, 0755);
        const std::string grant = std::string(dir) + "/grant";
        std::ofstream(grant).put('\n');
        options o;
        o.args = {"--pci", "0000:03:00.0", "--continuous"};
        o.env = {std::string("ORVIK_SIM_AUTHORIZATION=") + c.mode + grant, "ORVIK_SIM_RECHECK_MS=1000"};
        helper h(o);
        // Past the first check (due after one second), still authorised.
        line l;
        while (h.next(&l) && l.text != "END 4") {
        }
        ASSERT_EQ(l.text, "END 4");
        unlink(grant.c_str());
        const double withdrawn_ms = now_ms() - h.started_ms;
        const std::vector<line> rest = h.rest();
        EXPECT_EQ(h.wait(), c.status);
        EXPECT_EQ(h.error_text(), c.err);
        rmdir(dir);
        ASSERT_FALSE(rest.empty());
        // Whole frames up to the end, no closing line.
        EXPECT_EQ(rest.back().text.rfind("END ", 0), 0u) << rest.back().text;
        EXPECT_TRUE(h.partial().empty());
        EXPECT_LT(rest.back().at_ms - withdrawn_ms, c.within_ms);
        if (c.status == 7) {
            // The checker hung for its whole deadline; frames went on meanwhile.
            size_t frames = 0;
            for (const line &r : rest)
                frames += r.text.rfind("BEGIN ", 0) == 0;
            EXPECT_GE(frames, 6u);
        }
    }
}

// The installed form, capability and all, asking a stand-in for pkcheck:
// pkcheck keeps CAP_PERFMON (so the user cannot trace it and change its
// answer) and nothing else, and its answer decides.
TEST_F(HelperProcess, PkcheckRunsWithThePerfmonCapabilityOnly)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to set file capabilities";
    const char *stand_in = getenv("ORVIK_PKCHECK_STAND_IN");
    ASSERT_NE(stand_in, nullptr);
    capability_dir dir;
    ASSERT_TRUE(dir.ok());
    std::string why;
    std::string helper = dir.copy("perfmon", "cap_perfmon+ep", &why);
    if (helper.empty())
        GTEST_SKIP() << "this file system cannot hold file capabilities: " << why;
    for (const char *answer : {"grant", "refuse"}) {
        SCOPED_TRACE(answer);
        std::string pkcheck = dir.copy_program(stand_in, answer, &why);
        ASSERT_FALSE(pkcheck.empty()) << why;
        options o;
        o.program = helper;
        // The helper asks about its own process only.
        o.env = {"ORVIK_SIM_PKCHECK=" + pkcheck};
        o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
        result r = run(o);
        const bool granted = std::string(answer) == "grant";
        EXPECT_EQ(r.status, granted ? 0 : 6) << r.err;
        EXPECT_EQ(r.out.empty(), !granted);

        std::ifstream in(pkcheck + ".record");
        std::vector<std::string> caps;
        size_t runs = 0;
        for (std::string line; std::getline(in, line);) {
            runs += line == "run";
            if (line.rfind("Cap", 0) == 0 && line.rfind("CapBnd", 0) != 0)
                caps.push_back(line);
        }
        EXPECT_EQ(runs, 1u);
        const std::string perfmon = "0000004000000000";
        const std::vector<std::string> expected = {"CapInh:\t" + perfmon, "CapPrm:\t" + perfmon,
                                                   "CapEff:\t" + perfmon, "CapAmb:\t" + perfmon};
        ASSERT_GE(caps.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(caps.begin(), caps.begin() + 4), expected);
    }
}

// Whether process pid sleeps in read(2) on its standard input, as
// /proc/PID/syscall shows (root may read it for a process that is not
// dumpable).
bool reading_standard_input(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    in >> number >> first;
    return in && number == SYS_read && first == "0x0";
}

// Started by orvik, the helper waits at its standard input (a pipe) while
// orvik asks polkit about the helper's process, and asks polkit itself
// only once orvik lets it go: with the one byte, or with the pipe's end
// (orvik gone: the helper's own check still decides).
TEST_F(HelperProcess, WaitsAtItsPipeBeforeItsOwnCheck)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to read a helper's /proc/PID/syscall";
    const char *stand_in = getenv("ORVIK_PKCHECK_STAND_IN");
    ASSERT_NE(stand_in, nullptr);
    capability_dir dir;
    ASSERT_TRUE(dir.ok());
    std::string why;
    for (const bool byte : {true, false}) {
        SCOPED_TRACE(byte ? "released with the byte" : "released by the pipe's end");
        const std::string pkcheck = dir.copy_program(stand_in, "grant", &why);
        ASSERT_FALSE(pkcheck.empty()) << why;
        unlink((pkcheck + ".record").c_str());
        int go[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        options o;
        o.env = {"ORVIK_SIM_PKCHECK=" + pkcheck};
        o.args = {"--pci", "0000:03:00.0", "--samples", "1"};
        o.input = go[0];
        helper h(o);
        close(go[0]);
        bool waiting = false;
        for (int i = 0; i < 1000 && !(waiting = reading_standard_input(h.pid())); ++i)
            usleep(10000);
        ASSERT_TRUE(waiting) << "the helper never waited at its pipe";
        EXPECT_NE(access((pkcheck + ".record").c_str(), F_OK), 0) << "polkit asked before the release";
        if (byte) {
            ASSERT_EQ(write(go[1], "g", 1), 1);
        }
        close(go[1]);
        const std::vector<line> out = h.rest();
        EXPECT_EQ(h.wait(), 0);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().text, "DONE 1");
        std::ifstream record(pkcheck + ".record");
        size_t runs = 0;
        bool own = false;
        for (std::string l; std::getline(record, l);) {
            runs += l == "run";
            own = own || l.rfind("arg " + std::to_string(h.pid()) + ",", 0) == 0;
        }
        EXPECT_EQ(runs, 1u);
        EXPECT_TRUE(own) << "asked about the helper's own process";
    }
}

}  // namespace

// Stays root: the tests drop to nobody themselves where the helper needs it.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
