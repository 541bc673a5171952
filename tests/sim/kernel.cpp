#include "kernel.h"

#include "wake.h"

#include "orvik_sys.h"
#include "orvik_uapi.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

using namespace orvik::uapi;

Kernel *current = nullptr;
orvik_sys_ops saved_sys;
orvik_drm_ops saved_drm;

int t_drm_ioctl(int fd, unsigned long request, void *argument)
{
    return current->drm_ioctl(fd, request, argument);
}
int t_perf_event_open(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags)
{
    return current->perf_event_open(attr, pid, cpu, group_fd, flags);
}
ssize_t t_perf_read(int fd, void *buffer, size_t size)
{
    return current->perf_read(fd, buffer, size);
}
int t_perf_ioctl(int fd, unsigned long request, unsigned long argument)
{
    return current->perf_ioctl(fd, request, argument);
}
int t_clock(clockid_t clock, struct timespec *now)
{
    return current->clock(clock, now);
}
ssize_t t_attribute_read(int fd, void *buffer, size_t size)
{
    return current->attribute_read(fd, buffer, size);
}
drmVersionPtr t_get_version(int fd)
{
    return current->get_version(fd);
}
void t_free_version(drmVersionPtr version)
{
    if (!version)
        return;
    free(version->name);
    free(version->date);
    free(version->desc);
    free(version);
}
int t_get_device2(int fd, uint32_t, drmDevicePtr *device)
{
    return current->get_device2(fd, device);
}
void t_free_device(drmDevicePtr *device)
{
    if (!device || !*device)
        return;
    free((*device)->businfo.pci);
    free((*device)->deviceinfo.pci);
    free(*device);
    *device = nullptr;
}

// xe GT ticks run at 19.2 MHz.
uint64_t ticks(uint64_t ns)
{
    return ns / 1250 * 24 + ns % 1250 * 24 / 1250;
}

uint64_t real_monotonic()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Whether the calling process holds CAP_PERFMON or CAP_SYS_ADMIN, read from
// the tree's /proc/self/status as the programs read it.
bool perfmon_or_sys_admin(const Tree &tree)
{
    FILE *status = fopen(tree.path("/proc/self/status").c_str(), "re");
    if (!status)
        return false;
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status))
        found = sscanf(line, "CapEff: %llx", &effective) == 1;
    fclose(status);
    return found && (effective & ((1ULL << 21) | (1ULL << 38))) != 0;
}

bool same_file(int fd, dev_t device, ino_t inode)
{
    struct stat info;
    return fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void *user_pointer(uint64_t address)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

}  // namespace

Kernel::Kernel(const Tree &tree) : tree_(tree)
{
    if (current)
        throw std::logic_error("one simulated kernel at a time");
    current = this;
    saved_sys = orvik_sys;
    saved_drm = orvik_drm;
    orvik_sys.drm_ioctl = t_drm_ioctl;
    orvik_sys.perf_event_open = t_perf_event_open;
    orvik_sys.perf_read = t_perf_read;
    orvik_sys.perf_ioctl = t_perf_ioctl;
    orvik_sys.clock_gettime = t_clock;
    orvik_sys.attribute_read = t_attribute_read;
    orvik_drm = {t_get_version, t_free_version, t_get_device2, t_free_device};
}

Kernel::~Kernel()
{
    orvik_sys = saved_sys;
    orvik_drm = saved_drm;
    current = nullptr;
}

Gpu &Kernel::add(const Gpu &gpu)
{
    gpus_.push_back(std::make_unique<Gpu>(gpu));
    return *gpus_.back();
}

Gpu *Kernel::find(const std::string &pci)
{
    for (auto &gpu : gpus_)
        if (gpu->pci == pci)
            return gpu.get();
    return nullptr;
}

void Kernel::set_time(uint64_t ns)
{
    fixed_time_ = true;
    time_ = ns;
}

void Kernel::advance(uint64_t ns)
{
    set_time(now() + ns);
}

uint64_t Kernel::now() const
{
    return fixed_time_ ? time_ : real_monotonic();
}

int Kernel::clock(clockid_t id, struct timespec *out) const
{
    if (clock_read)
        clock_read();
    if (id != CLOCK_MONOTONIC || !fixed_time_)
        return clock_gettime(id, out);
    out->tv_sec = static_cast<time_t>(time_ / 1000000000ULL);
    out->tv_nsec = static_cast<long>(time_ % 1000000000ULL);
    return 0;
}

void Kernel::live_counter(const std::string &absolute, double start, double per_second)
{
    struct stat info;
    if (stat(tree_.path(absolute).c_str(), &info) != 0)
        throw std::runtime_error("no counter file " + absolute);
    live_.push_back({tree_.path(absolute), info.st_dev, info.st_ino, start, per_second, now()});
}

ssize_t Kernel::attribute_read(int fd, void *buffer, size_t size)
{
    if (attribute_read_error) {
        char link[64];
        char target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        char *root = realpath(tree_.root().c_str(), nullptr);
        if (length > 0 && root) {
            target[length] = '\0';
            const size_t prefix = strlen(root);
            const int error = strncmp(target, root, prefix) == 0 ? attribute_read_error(target + prefix) : 0;
            free(root);
            if (error != 0) {
                errno = error;
                return -1;
            }
        } else {
            free(root);
        }
    }
    if (!sleepers_.empty())
        resume_on_read(fd);
    struct stat info;
    if (!read_errors.empty() && fstat(fd, &info) == 0)
        for (const auto &[path, error] : read_errors) {
            struct stat file;
            if (stat(tree_.path(path).c_str(), &file) == 0 && file.st_dev == info.st_dev &&
                file.st_ino == info.st_ino) {
                errno = error;
                return -1;
            }
        }
    if (live_.empty() || fstat(fd, &info) != 0)
        return read(fd, buffer, size);
    for (const LiveCounter &counter : live_) {
        if (counter.device != info.st_dev || counter.inode != info.st_ino)
            continue;
        // The counter's file may have been written anew (a new inode) and
        // its old inode given to another file since: only the file still at
        // the counter's path counts.
        struct stat current;
        if (stat(counter.path.c_str(), &current) != 0 || current.st_dev != info.st_dev ||
            current.st_ino != info.st_ino)
            continue;
        char text[32];
        const double seconds = static_cast<double>(now() - counter.since) / 1e9;
        const int length = snprintf(text, sizeof text, "%.0f\n", std::floor(counter.start + counter.per_second * seconds));
        // Read from where the descriptor stands, as a file would be.
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0 || at >= length)
            return 0;
        const size_t count = std::min(size, static_cast<size_t>(length - at));
        memcpy(buffer, text + at, count);
        lseek(fd, static_cast<off_t>(count), SEEK_CUR);
        return static_cast<ssize_t>(count);
    }
    return read(fd, buffer, size);
}

Gpu *Kernel::node_gpu(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return nullptr;
    if (last_gpu_ && info.st_dev == last_device_ && info.st_ino == last_inode_)
        return last_gpu_;
    // Looked up by the node's current file: tests may write the tree anew.
    for (auto &gpu : gpus_) {
        std::string node = render_node(*gpu);
        struct stat file;
        if (!node.empty() && stat(tree_.path(node).c_str(), &file) == 0 && file.st_dev == info.st_dev &&
            file.st_ino == info.st_ino) {
            last_device_ = info.st_dev;
            last_inode_ = info.st_ino;
            last_gpu_ = gpu.get();
            return gpu.get();
        }
    }
    return nullptr;
}

drmVersionPtr Kernel::get_version(int fd)
{
    Gpu *gpu = node_gpu(fd);
    if (!gpu) {
        errno = ENODEV;
        return nullptr;
    }
    auto *version = static_cast<drmVersionPtr>(calloc(1, sizeof(drmVersion)));
    version->version_major = 1;
    version->version_minor = 1;
    version->name = strdup(gpu->driver.c_str());
    version->name_len = static_cast<int>(gpu->driver.size());
    version->date = strdup("0");
    version->date_len = 1;
    version->desc = strdup(gpu->driver == "xe" ? "Intel Xe Graphics" : "Intel Graphics");
    version->desc_len = static_cast<int>(strlen(version->desc));
    return version;
}

int Kernel::get_device2(int fd, drmDevicePtr *out)
{
    Gpu *gpu = node_gpu(fd);
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
    if (!gpu || sscanf(gpu->pci.c_str(), "%x:%x:%x.%x", &domain, &bus, &slot, &function) != 4)
        return -ENODEV;
    auto *device = static_cast<drmDevicePtr>(calloc(1, sizeof(drmDevice)));
    device->bustype = DRM_BUS_PCI;
    device->businfo.pci = static_cast<drmPciBusInfoPtr>(calloc(1, sizeof(drmPciBusInfo)));
    device->businfo.pci->domain = static_cast<uint16_t>(domain);
    device->businfo.pci->bus = static_cast<uint8_t>(bus);
    device->businfo.pci->dev = static_cast<uint8_t>(slot);
    device->businfo.pci->func = static_cast<uint8_t>(function);
    device->deviceinfo.pci = static_cast<drmPciDeviceInfoPtr>(calloc(1, sizeof(drmPciDeviceInfo)));
    device->deviceinfo.pci->vendor_id = gpu->vendor;
    device->deviceinfo.pci->device_id = gpu->device;
    *out = device;
    return 0;
}

int Kernel::drm_ioctl(int fd, unsigned long request, void *argument)
{
    ++drm_queries_;
    Gpu *gpu = node_gpu(fd);
    if (!gpu) {
        errno = ENOTTY;
        return -1;
    }
    ++device_ioctls_[gpu->pci];
    // xe_drm_ioctl: every ioctl under xe_pm_runtime_get_ioctl.
    if (gpu->driver == "xe")
        resume(gpu->pci);
    if (ioctl_error) {
        int error = ioctl_error(request, argument);
        if (error) {
            errno = error;
            return -1;
        }
    }
    int result;
    if (request == I915_QUERY_REQUEST && gpu->driver == "i915")
        result = i915_query(*gpu, argument);
    else if (request == XE_DEVICE_QUERY_REQUEST && gpu->driver == "xe")
        result = xe_query(*gpu, argument);
    else {
        errno = EINVAL;
        return -1;
    }
    if (result == 0 && ioctl_answered)
        ioctl_answered(request, argument);
    return result;
}

int Kernel::i915_query(Gpu &gpu, void *argument)
{
    auto *query = static_cast<orvik::uapi::i915_query *>(argument);
    if (query->flags != 0) {
        errno = EINVAL;
        return -1;
    }
    auto *items = static_cast<i915_query_item *>(user_pointer(query->items_ptr));
    for (uint32_t i = 0; i < query->num_items; ++i) {
        i915_query_item &item = items[i];
        if (item.query_id != I915_QUERY_MEMORY_REGIONS || item.flags != 0) {
            item.length = -EINVAL;
            continue;
        }
        size_t needed = sizeof(i915_memory_regions) + gpu.memory.size() * sizeof(i915_memory_region_info);
        if (item.length == 0) {
            item.length = static_cast<int32_t>(needed);
            continue;
        }
        if (item.length < static_cast<int32_t>(needed)) {
            item.length = -EINVAL;
            continue;
        }
        auto *out = static_cast<unsigned char *>(user_pointer(item.data_ptr));
        i915_memory_regions header{};
        header.num_regions = static_cast<uint32_t>(gpu.memory.size());
        memcpy(out, &header, sizeof header);
        for (size_t r = 0; r < gpu.memory.size(); ++r) {
            const MemoryRegion &region = gpu.memory[r];
            i915_memory_region_info info{};
            info.memory_class = region.mem_class;
            info.memory_instance = region.instance;
            info.probed_size = region.size;
            info.unallocated_size = region.size - region.used;
            info.probed_cpu_visible_size = region.cpu_visible;
            memcpy(out + sizeof header + r * sizeof info, &info, sizeof info);
        }
        item.length = static_cast<int32_t>(needed);
    }
    return 0;
}

// query_uc_fw_version of xe_query.c: size 0 asks for the size, any other
// but the record's is EINVAL, as are nonzero pad, pad2 and reserved and an
// unknown type; a firmware without a version (HuC not running) is ENODEV.
// branch_ver is always 0.
static int xe_uc_fw_version(const Gpu &gpu, xe_device_query *query)
{
    using orvik::uapi::xe_query_uc_fw_version;
    if (query->size == 0) {
        query->size = sizeof(xe_query_uc_fw_version);
        return 0;
    }
    if (query->size != sizeof(xe_query_uc_fw_version)) {
        errno = EINVAL;
        return -1;
    }
    auto *answer = static_cast<xe_query_uc_fw_version *>(user_pointer(query->data));
    if (answer->pad || answer->pad2 || answer->reserved) {
        errno = EINVAL;
        return -1;
    }
    const Gpu::UcVersion *version = nullptr;
    if (answer->uc_type == orvik::uapi::XE_QUERY_UC_TYPE_GUC_SUBMISSION)
        version = &gpu.guc;
    else if (answer->uc_type == orvik::uapi::XE_QUERY_UC_TYPE_HUC)
        version = &gpu.huc;
    else {
        errno = EINVAL;
        return -1;
    }
    if (!version->running) {
        errno = ENODEV;
        return -1;
    }
    answer->branch_ver = 0;
    answer->major_ver = version->major;
    answer->minor_ver = version->minor;
    answer->patch_ver = version->patch;
    return 0;
}

int Kernel::xe_query(Gpu &gpu, void *argument)
{
    auto *query = static_cast<xe_device_query *>(argument);
    if (query->query == orvik::uapi::XE_QUERY_UC_FW_VERSION && gpu.uc_fw_query) {
        if (query->extensions || query->reserved[0] || query->reserved[1]) {
            errno = EINVAL;
            return -1;
        }
        return xe_uc_fw_version(gpu, query);
    }
    size_t needed;
    if (query->query == XE_QUERY_MEM_REGIONS)
        needed = sizeof(xe_mem_regions) + gpu.memory.size() * sizeof(xe_mem_region);
    else if (query->query == XE_QUERY_ENGINES)
        needed = sizeof(xe_engines) + gpu.engines.size() * sizeof(xe_engine);
    else {
        errno = EINVAL;
        return -1;
    }
    if (query->extensions || query->reserved[0] || query->reserved[1]) {
        errno = EINVAL;
        return -1;
    }
    if (query->size == 0) {
        query->size = static_cast<uint32_t>(needed);
        return 0;
    }
    if (query->size < needed) {
        errno = EINVAL;
        return -1;
    }
    auto *out = static_cast<unsigned char *>(user_pointer(query->data));
    if (query->query == XE_QUERY_MEM_REGIONS) {
        // Before "drm/xe/uapi: loosen used tracking restriction" xe fills
        // in the used figure only for a caller with CAP_PERFMON or
        // CAP_SYS_ADMIN (xe_query.c, query_mem_regions: perfmon_capable());
        // everyone else reads 0. After it, every caller reads it.
        const bool privileged = gpu.release.xe_used_for_all || perfmon_or_sys_admin(tree_);
        xe_mem_regions header{};
        header.num_mem_regions = static_cast<uint32_t>(gpu.memory.size());
        memcpy(out, &header, sizeof header);
        for (size_t r = 0; r < gpu.memory.size(); ++r) {
            const MemoryRegion &region = gpu.memory[r];
            xe_mem_region info{};
            info.mem_class = region.mem_class;
            info.instance = region.instance;
            info.min_page_size = region.mem_class == 1 ? 65536 : 4096;
            info.total_size = region.size;
            info.used = privileged ? region.used : 0;
            info.cpu_visible_size = region.cpu_visible;
            memcpy(out + sizeof header + r * sizeof info, &info, sizeof info);
        }
    } else {
        xe_engines header{};
        header.num_engines = static_cast<uint32_t>(gpu.engines.size());
        memcpy(out, &header, sizeof header);
        for (size_t e = 0; e < gpu.engines.size(); ++e) {
            xe_engine info{};
            info.engine_class = gpu.engines[e].engine_class;
            info.engine_instance = gpu.engines[e].instance;
            info.gt_id = gpu.engines[e].gt;
            memcpy(out + sizeof header + e * sizeof info, &info, sizeof info);
        }
    }
    query->size = static_cast<uint32_t>(needed);
    return 0;
}

Kernel::Counter *Kernel::counter(int fd)
{
    auto found = counters_.find(fd);
    if (found == counters_.end() || !same_file(fd, found->second.device, found->second.inode))
        return nullptr;
    return &found->second;
}

int Kernel::perf_event_open(void *attr_pointer, pid_t pid, int cpu, int group_fd, unsigned long flags)
{
    ++perf_opens_;
    perf_event_attr attr;
    memcpy(&attr, attr_pointer, sizeof attr);
    PerfOpen request{attr.type, attr.config, attr.read_format, (attr.flags & PERF_ATTR_FLAG_DISABLED) != 0, cpu,
                     group_fd};
    opened_.push_back(request);
    if (perf_open_error) {
        int error = perf_open_error(request);
        if (error) {
            errno = error;
            return -1;
        }
    }
    if (attr.size != PERF_ATTR_SIZE || pid != -1 || cpu < 0 || flags != PERF_FLAG_FD_CLOEXEC) {
        errno = EINVAL;
        return -1;
    }

    if (package_.pmu_type != 0 && attr.type == package_.pmu_type)
        return open_energy(request);

    Counter made{};
    made.leader = -1;
    Gpu *owner = nullptr;
    for (auto &gpu : gpus_) {
        if (gpu->pmu_type == 0 || gpu->pmu_type != attr.type)
            continue;
        owner = gpu.get();
        ++device_perf_opens_[gpu->pci];
        // xe_pmu_event_init takes xe_pm_runtime_get.
        if (gpu->driver == "xe")
            resume(gpu->pci);
        if (gpu->driver == "i915") {
            if (attr.read_format != (PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING) ||
                group_fd != -1) {
                errno = EINVAL;
                return -1;
            }
            size_t e = 0;
            while (e < gpu->pmu_events.size() && gpu->pmu_events[e].config != attr.config)
                ++e;
            if (e == gpu->pmu_events.size()) {
                errno = ENOENT;
                return -1;
            }
            made.engine = e;
        } else {
            uint64_t event = attr.config & 0xFFF;
            uint16_t instance = static_cast<uint16_t>(attr.config >> 12 & 0xFF);
            uint16_t engine_class = static_cast<uint16_t>(attr.config >> 20 & 0xFF);
            uint16_t gt = static_cast<uint16_t>(attr.config >> 60);
            // The function field (config:44-59): 0 is the PF (or the whole
            // GPU without SR-IOV); xe counts functions up to its total VFs
            // and refuses any other.
            // Without the field (6.15) the kernel reads function 0 whatever
            // the bits hold (xe_pmu.c, read_engine_events passed 0).
            uint32_t function = gpu->release.xe_pmu == XePmu::functions ? static_cast<uint32_t>(attr.config >> 44 & 0xFFFF) : 0;
            size_t e = 0;
            while (e < gpu->engines.size() && !(gpu->engines[e].engine_class == engine_class &&
                                                gpu->engines[e].instance == instance && gpu->engines[e].gt == gt))
                ++e;
            if ((event != 2 && event != 3) || gpu->release.xe_pmu == XePmu::none || e == gpu->engines.size() ||
                (attr.config >> 28 & 0xFFFF) != 0 ||
                function > gpu->sriov_total) {
                errno = ENOENT;
                return -1;
            }
            made.function = function;
            if (attr.read_format != 11) {
                errno = EINVAL;
                return -1;
            }
            made.engine = e;
            made.total = event == 3;
            if (group_fd >= 0) {
                Counter *leader = counter(group_fd);
                if (!leader || leader->pci != gpu->pci || request.disabled) {
                    errno = EINVAL;
                    return -1;
                }
                made.leader = group_fd;
            } else if (!request.disabled) {
                errno = EINVAL;  // the reader always starts a group disabled
                return -1;
            }
        }
        break;
    }
    if (!owner) {
        errno = ENOENT;
        return -1;
    }

    int fd = memfd_create("sim-perf-counter", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    fstat(fd, &info);
    made.device = info.st_dev;
    made.inode = info.st_ino;
    made.pci = owner->pci;
    made.last = now();
    // i915 counters start enabled; an xe member follows its leader.
    made.enabled = owner->driver == "i915";
    if (made.leader >= 0) {
        counter(made.leader)->members.push_back(fd);
        made.enabled = counter(made.leader)->enabled;
    }
    counters_[fd] = made;
    return fd;
}

// The CPU's energy counters as the power PMU offers them: system-wide
// counting only, for CAP_PERFMON, events 0x02 (package) and 0x04 (GPU,
// when published); each count is 2^-32 joules.
int Kernel::open_energy(const PerfOpen &request)
{
    if (!perfmon_or_sys_admin(tree_)) {
        errno = EACCES;
        return -1;
    }
    Energy energy = Energy::none;
    if (request.config == 0x02)
        energy = Energy::package;
    else if (request.config == 0x04 && package_.gpu_counter)
        energy = Energy::gpu;
    if (energy == Energy::none || request.group_fd != -1 || request.disabled ||
        request.read_format != (PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING)) {
        errno = EINVAL;
        return -1;
    }
    int fd = memfd_create("sim-energy-counter", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    fstat(fd, &info);
    Counter made{};
    made.device = info.st_dev;
    made.inode = info.st_ino;
    made.energy = energy;
    made.leader = -1;
    made.enabled = true;
    made.last = now();
    counters_[fd] = made;
    return fd;
}

void Kernel::update(Counter &c, uint64_t at)
{
    uint64_t dt = at > c.last ? at - c.last : 0;
    c.last = at;
    if (!c.enabled || dt == 0)
        return;
    if (c.energy != Energy::none) {
        const double watts = c.energy == Energy::gpu ? package_.gpu_watts : package_.package_watts;
        c.enabled_ns += dt;
        c.value += static_cast<uint64_t>(std::llround(watts * static_cast<double>(dt) / 1e9 * 4294967296.0));
        return;
    }
    Gpu *gpu = find(c.pci);
    uint64_t before = c.enabled_ns;
    c.enabled_ns += dt;
    if (gpu->driver == "i915") {
        c.value += static_cast<uint64_t>(std::llround(gpu->pmu_events[c.engine].busy * static_cast<double>(dt)));
        return;
    }
    uint64_t grown = ticks(c.enabled_ns) - ticks(before);
    // xe_guc_engine_activity.c: without VFs enabled every function reads
    // the device buffer (engine_activity_map), the whole GPU, and its total
    // ticks are the time that passed. With VFs enabled function f reads
    // the function buffer at index f: its active ticks are its own, and
    // get_engine_total_ticks scales the time by its quanta_ratio /
    // TOTAL_QUANTA, so active over total is the function's share of its
    // own time slice. A function at or past num_functions counts nothing
    // (is_function_valid: 0 for both).
    double busy = gpu->engines[c.engine].busy;
    double quanta = 1.0;
    if (!gpu->vfs.empty()) {
        if (c.function == 0) {
            quanta = gpu->pf_quanta;
        } else if (c.function <= gpu->vfs.size()) {
            busy = gpu->vfs[c.function - 1].busy;
            quanta = gpu->vfs[c.function - 1].quanta;
        } else {
            busy = quanta = 0.0;
        }
    }
    const double total = quanta * static_cast<double>(grown);
    c.value += static_cast<uint64_t>(std::llround(c.total ? total : busy * total));
}

ssize_t Kernel::perf_read(int fd, void *buffer, size_t size)
{
    ++perf_reads_;
    Counter *c = counter(fd);
    if (!c)
        return read(fd, buffer, size);
    uint64_t at = now();
    // A group read: nr, time enabled, time running and a value per counter.
    uint64_t answer[3 + 256];
    size_t length;
    Gpu *gpu = find(c->pci);
    update(*c, at);
    if (c->energy != Energy::none || gpu->driver == "i915") {
        const perf_single_read values{c->value, c->enabled_ns, c->enabled_ns};
        memcpy(answer, &values, sizeof values);
        length = sizeof values;
    } else {
        Counter *leader = c->leader >= 0 ? counter(c->leader) : c;
        if (!leader) {
            errno = EINVAL;
            return -1;
        }
        update(*leader, at);
        size_t nr = 0;
        answer[1] = answer[2] = leader->enabled_ns;
        answer[3 + nr++] = leader->value;
        for (int member : leader->members)
            if (Counter *m = counter(member); m && nr < 256) {
                update(*m, at);
                answer[3 + nr++] = m->value;
            }
        answer[0] = nr;
        length = (3 + nr) * sizeof(uint64_t);
    }
    if (size < length) {
        errno = ENOSPC;
        return -1;
    }
    memcpy(buffer, answer, length);
    ssize_t result = static_cast<ssize_t>(length);
    if (perf_read_hook)
        perf_read_hook(fd, buffer, &result);
    return result;
}

int Kernel::perf_ioctl(int fd, unsigned long request, unsigned long argument)
{
    Counter *c = counter(fd);
    if (!c) {
        errno = ENOTTY;
        return -1;
    }
    if (request != PERF_EVENT_IOC_ENABLE) {
        errno = EINVAL;
        return -1;
    }
    uint64_t at = now();
    update(*c, at);
    c->enabled = true;
    if (argument & PERF_IOC_FLAG_GROUP)
        for (int member : c->members)
            if (Counter *m = counter(member)) {
                update(*m, at);
                m->enabled = true;
            }
    return 0;
}

size_t Kernel::open_counters() const
{
    size_t open = 0;
    for (const auto &[fd, c] : counters_)
        if (same_file(fd, c.device, c.inode))
            ++open;
    return open;
}

size_t Kernel::open_counters(const std::string &pci) const
{
    size_t open = 0;
    for (const auto &[fd, c] : counters_)
        if (c.energy == Energy::none && c.pci == pci && same_file(fd, c.device, c.inode))
            ++open;
    return open;
}

void write_status(const Tree &tree, uint64_t effective)
{
    char line[64];
    snprintf(line, sizeof line, "CapEff:\t%016llx\n", static_cast<unsigned long long>(effective));
    tree.write("/proc/self/status",
               std::string("Name:\torvik\nUmask:\t0022\nState:\tR (running)\nUid:\t65534\t65534\t65534\t65534\n"
                           "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\n") +
                   line + "CapBnd:\t000001ffffffffff\nCapAmb:\t0000000000000000\nNoNewPrivs:\t0\n");
}

}  // namespace sim

namespace sim {

size_t Kernel::device_ioctls(const std::string &pci) const
{
    auto found = device_ioctls_.find(pci);
    return found == device_ioctls_.end() ? 0 : found->second;
}

size_t Kernel::device_perf_opens(const std::string &pci) const
{
    auto found = device_perf_opens_.find(pci);
    return found == device_perf_opens_.end() ? 0 : found->second;
}

void Kernel::suspend(const std::string &pci, uint64_t active_ms, uint64_t suspended_ms)
{
    const Gpu *gpu = find(pci);
    if (!gpu)
        throw std::runtime_error("suspend: no GPU " + pci);
    char real[PATH_MAX];
    if (!realpath(tree_.path(device_dir(*gpu)).c_str(), real))
        throw std::runtime_error("suspend: no device directory for " + pci);
    auto sleeper = std::find_if(sleepers_.begin(), sleepers_.end(), [&](const Sleeper &s) { return s.pci == pci; });
    if (sleeper == sleepers_.end())
        sleeper = sleepers_.insert(sleepers_.end(), Sleeper{pci, real, 0, 0, false, 0});
    sleeper->active_ms = active_ms;
    sleeper->suspended_ms = suspended_ms;
    sleeper->asleep = true;
    set_runtime_pm(tree_, *gpu, "suspended", active_ms, suspended_ms);
}

size_t Kernel::resumes(const std::string &pci) const
{
    for (const Sleeper &s : sleepers_)
        if (s.pci == pci)
            return s.resumes;
    return 0;
}

void Kernel::resume(const std::string &pci)
{
    for (Sleeper &s : sleepers_) {
        if (s.pci != pci || !s.asleep)
            continue;
        s.asleep = false;
        ++s.resumes;
        if (const Gpu *gpu = find(pci))
            set_runtime_pm(tree_, *gpu, "active", s.active_ms, s.suspended_ms);
    }
}

void Kernel::resume_on_read(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return;
    target[length] = '\0';
    const std::string path = target;
    for (const Sleeper &s : sleepers_) {
        if (!s.asleep || path.rfind(s.real_directory + "/", 0) != 0)
            continue;
        const WakeRule *rule = wake_rule(path.substr(s.real_directory.size() + 1));
        if (rule && rule->resumes) {
            resume(s.pci);
            return;
        }
    }
}

}  // namespace sim
