// The simulated kernel: answers the hardware calls of the kernel seam for
// the simulated GPUs of a tree: DRM memory and engine queries on their
// render nodes, libdrm's driver and device identity of those nodes, and
// perf counters of their PMUs whose values move with the (simulated)
// monotonic clock. Counters are real descriptors (memfds), so close(2)
// works on them and a test can see which are still open.
#pragma once

#include "sim.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct _drmVersion;
struct _drmDevice;

namespace sim {

// What a perf_event_open call asked for.
struct PerfOpen {
    uint32_t type;
    uint64_t config;
    uint64_t read_format;
    bool disabled;
    int cpu;
    int group_fd;
};

class Kernel {
public:
    // Installs the simulated calls into orvik_sys and orvik_drm; the
    // destructor puts back what was there. One Kernel at a time.
    explicit Kernel(const Tree &tree);
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // Makes a GPU written with add_gpu known to the kernel calls. The
    // returned record can be changed later (loads, memory figures).
    Gpu &add(const Gpu &gpu);
    Gpu *find(const std::string &pci);
    // The CPU package whose energy counters the power PMU counts (written
    // into the tree with add_package). Its figures can be changed later.
    void set_package(const Package &package) { package_ = package; }
    Package &package() { return package_; }

    // A counter file that the kernel computes when it is read (the GT idle
    // counters): start at the kernel's current time, growing by per_second
    // units a second. Rewriting the file in the tree ends that: its new
    // content is read as written.
    void live_counter(const std::string &absolute, double start, double per_second);
    // The live counters stand still at what their files hold, and reading
    // an attribute costs what it costs on a kernel (benchmarks).
    void freeze_live_counters() { live_.clear(); }

    // Runtime PM as the PM core and the drivers do it. suspend() puts the
    // GPU's PCI device to sleep (power/runtime_status "suspended" with the
    // two times); from then on a read of one of its attributes, a DRM ioctl
    // or a perf counter open that resumes the device on a real kernel
    // (wake.h, from the drivers' sources) resumes it here too: its status
    // is "active" again and resumes() counts it. Opening and closing a
    // render node (xe_file_close) is not seen: no seam call makes it. Until
    // a test calls suspend() none of this runs, so benchmarks pay nothing.
    void suspend(const std::string &pci, uint64_t active_ms, uint64_t suspended_ms);
    size_t resumes(const std::string &pci) const;

    // The monotonic clock of the readers and counters: real time until a
    // test sets it, then only what the test sets.
    void set_time(uint64_t ns);
    void advance(uint64_t ns);
    uint64_t now() const;

    // What the programs did.
    size_t drm_queries() const { return drm_queries_; }
    size_t perf_opens() const { return perf_opens_; }
    size_t perf_reads() const { return perf_reads_; }
    // The same per GPU (its PCI address): ioctls on its DRM nodes and
    // perf_event_open calls for its PMU. Each one resumes a suspended xe
    // device (xe_drm_ioctl, xe_pmu_event_init; docs/runtime-pm.md).
    size_t device_ioctls(const std::string &pci) const;
    size_t device_perf_opens(const std::string &pci) const;
    // Counter descriptors of the GPU's PMU still open: each holds a
    // runtime-PM reference on an xe device (xe_pmu_event_init).
    size_t open_counters(const std::string &pci) const;
    // Counter descriptors handed out that are still open.
    size_t open_counters() const;
    const std::vector<PerfOpen> &opened() const { return opened_; }

    // Interference for tests.
    // errno for every read of an attribute file (by its absolute path in
    // the tree), as a sysfs show() that returns an error (xe's profile
    // files: EUCLEAN where tiles differ).
    std::map<std::string, int> read_errors;
    // errno for a perf_event_open call, 0 to open it.
    std::function<int(const PerfOpen &)> perf_open_error;
    // Sees (and may change) every answer of a counter read: buffer, and the
    // byte count the read returns.
    std::function<void(int fd, void *buffer, ssize_t *result)> perf_read_hook;
    // errno for a read of an attribute file, 0 to read it: the file's path
    // in the simulated machine with every link resolved (the devices
    // directory, as sim::device_dir gives it). sysfs fails a read after the
    // open (EIO while the device sleeps, EACCES from a refusing firmware),
    // and a test run as root reads a file of mode 000 all the same.
    std::function<int(const std::string &path)> attribute_read_error;
    // errno for a DRM ioctl, 0 to answer it.
    std::function<int(unsigned long request, void *argument)> ioctl_error;
    // Sees (and may change) every answered DRM ioctl.
    std::function<void(unsigned long request, void *argument)> ioctl_answered;
    // Runs at every reading of the clock, before it answers: a change of the
    // tree in the middle of a reader's pass.
    std::function<void()> clock_read;

    // Entry points of the seam (public for the C-style trampolines).
    int drm_ioctl(int fd, unsigned long request, void *argument);
    int perf_event_open(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags);
    ssize_t perf_read(int fd, void *buffer, size_t size);
    int perf_ioctl(int fd, unsigned long request, unsigned long argument);
    int clock(clockid_t clock, struct timespec *now) const;
    ssize_t attribute_read(int fd, void *buffer, size_t size);
    ::_drmVersion *get_version(int fd);
    int get_device2(int fd, ::_drmDevice **device);

private:
    // What a package energy counter counts.
    enum class Energy { none, gpu, package };

    struct Counter {
        dev_t device;
        ino_t inode;
        Energy energy;     // a package counter; none: a GPU's counter
        std::string pci;
        size_t engine;     // index into pmu_events (i915) or engines (xe)
        bool total;        // xe: the total-ticks counter
        uint32_t function; // xe: 0 the PF, N virtual function N
        int leader;        // xe member: the leader's descriptor
        std::vector<int> members;
        bool enabled;
        uint64_t last;     // time of the last update
        uint64_t value;    // i915 busy ns, or xe ticks
        uint64_t enabled_ns;
    };

    Gpu *node_gpu(int fd);
    Counter *counter(int fd);
    void update(Counter &counter, uint64_t at);
    int xe_query(Gpu &gpu, void *argument);
    int open_energy(const struct PerfOpen &request);
    int i915_query(Gpu &gpu, void *argument);

    struct Sleeper {
        std::string pci;
        std::string real_directory;  // the device directory's real path
        uint64_t active_ms;
        uint64_t suspended_ms;
        bool asleep;
        size_t resumes;
    };
    void resume_on_read(int fd);
    void resume(const std::string &pci);

    const Tree &tree_;
    std::vector<Sleeper> sleepers_;
    // The node found last, known by its file (one fstat per call).
    dev_t last_device_ = 0;
    ino_t last_inode_ = 0;
    Gpu *last_gpu_ = nullptr;
    std::vector<std::unique_ptr<Gpu>> gpus_;
    Package package_;
    struct LiveCounter {
        std::string path;  // the file's real path: one written anew there is no counter
        dev_t device;
        ino_t inode;
        double start;
        double per_second;
        uint64_t since;
    };
    std::vector<LiveCounter> live_;
    std::map<int, Counter> counters_;
    std::vector<PerfOpen> opened_;
    bool fixed_time_ = false;
    uint64_t time_ = 0;
    size_t drm_queries_ = 0, perf_opens_ = 0, perf_reads_ = 0;
    std::map<std::string, size_t> device_ioctls_, device_perf_opens_;
};

// Writes /proc/self/status of the tree with the given effective capability
// mask (CAP_PERFMON is bit 38, CAP_SYS_ADMIN bit 21).
void write_status(const Tree &tree, uint64_t effective);

}  // namespace sim
