/*
 * Counts how often programs open the files of one simulated GPU and sorts the counts by whether a
 * real kernel would resume the device for them. An inotify watch on the device directory, /dev/dri
 * and, on request, clients' fdinfo directories queues events, and collect() turns them into
 * per-path counts. tally_wakes() looks up each counted path in an ordered rule table and adds the
 * ioctl and perf counter opens that the simulated kernel recorded. It does not drain the queue
 * itself, so collect() has to run before it.
 */
#include "wake.h"

#include "kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

// Order matters because the first match wins. hwmon/hwmon0/name also starts with "hwmon/", so the
// glob for the name must stay ahead of the prefix rule that resumes. Rules may share a reading, in
// which case their counts are added together under it. The table is static, so pointers to its
// rules stay valid after wake_rule() returns.
const std::vector<WakeRule> &wake_rules()
{
    // Kernel sources as of Linux 6.16 and drm-tip (xe), function by function.
    static const std::vector<WakeRule> RULES = {
        {"runtime PM state", WakeRule::prefix, "power/", false,
         "drivers/base/power/sysfs.c: runtime_status_show, runtime_active_time_show, "
         "runtime_suspended_time_show, control_show read dev->power under its lock"},
        {"hwmon device name", WakeRule::glob, "hwmon/hwmon*/name", false,
         "drivers/hwmon/hwmon.c: name_show prints the name the driver registered"},
        {"hwmon sensors", WakeRule::prefix, "hwmon/", true,
         "xe_hwmon.c: xe_hwmon_read and the power*_max_interval/fan shows take xe_pm_runtime_get; "
         "i915_hwmon.c: hwm_read's energy, power and curr reads run under with_intel_runtime_pm"},
        {"xe GT throttle reasons", WakeRule::directory, "throttle", true,
         "xe_gt_throttle.c: the reason_* and status shows read the limit-reasons register "
         "under xe_pm_runtime_get"},
        {"xe GT clocks", WakeRule::directory, "freq0", true,
         "xe_gt_freq.c: act_freq_show, cur_freq_show, rpe_freq_show, rpa_freq_show, min/max_freq_show "
         "take xe_pm_runtime_get (guard(xe_pm_runtime) on drm-tip)"},
        {"xe GT idle residency", WakeRule::directory, "gtidle", true,
         "xe_gt_idle.c: name_show, idle_status_show and idle_residency_ms_show take xe_pm_runtime_get"},
        {"i915 GT files", WakeRule::directory, "gt", true,
         "intel_gt_sysfs_pm.c: rc6_residency_ms (get_residency: with_intel_runtime_pm) and "
         "throttle_reason_* (rps_read_mask_mmio) wake; act_freq_mhz reads only if in use"},
        {"i915 card clocks", WakeRule::name_prefix, "gt_", true,
         "intel_gt_sysfs_pm.c: the card-level gt_*_freq_mhz share the GT's shows; the actual clock "
         "of a sleeping GT reads 0 (with_intel_runtime_pm_if_in_use)"},
        {"xe link downgrade status", WakeRule::name, "auto_link_downgrade_status", true,
         "xe_device_sysfs.c: auto_link_downgrade_status_show reads pcode under xe_pm_runtime_get"},
        {"xe link downgrade capability", WakeRule::name, "auto_link_downgrade_capable", true,
         "xe_device_sysfs.c: auto_link_downgrade_capable_show reads BMG_PCIE_CAP under xe_pm_runtime_get"},
        {"PCI identity", WakeRule::name, "vendor", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"PCI identity", WakeRule::name, "device", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"PCI identity", WakeRule::name, "class", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"PCI identity", WakeRule::name, "revision", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"PCI identity", WakeRule::name, "subsystem_vendor", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"PCI identity", WakeRule::name, "subsystem_device", false, "drivers/pci/pci-sysfs.c: pci_dev fields kept at enumeration"},
        {"device events", WakeRule::name, "uevent", false, "drivers/base/core.c: uevent_show builds the driver core's variables"},
        {"VRAM BAR", WakeRule::name, "resource", false,
         "drivers/pci/pci-sysfs.c: resource_show prints the pci_dev's resource records"},
        {"VRAM BAR sizes", WakeRule::glob, "resource*_resize", true,
         "drivers/pci/pci-sysfs.c: __resource_resize_show reads the ReBAR capability under "
         "pci_config_pm_runtime_get"},
        {"SR-IOV counts", WakeRule::name_prefix, "sriov_", false, "drivers/pci/iov.c: sriov_*_show read the pci_sriov record"},
        {"DRM minor identity", WakeRule::name, "dev", false, "drivers/base/core.c: dev_show prints the device number"},
        {"xe client fdinfo", WakeRule::glob, "/proc/*/fdinfo/*", true,
         "xe_drm_client.c: xe_drm_client_fdinfo -> show_run_ticks takes xe_pm_runtime_get "
         "(scoped_guard(xe_pm_runtime) on drm-tip) and forcewake to read the engine timestamp "
         "for drm-total-cycles-*, since 188ced1e0ff8 (6.11); drm_file.c drm_show_fdinfo itself takes none"},
        {"render node", WakeRule::prefix, "/dev/dri/", true,
         "xe_device.c: xe_drm_ioctl takes xe_pm_runtime_get_ioctl for every ioctl, and closing the "
         "file runs xe_file_close under xe_pm_runtime_get"},
    };
    return RULES;
}

// For tile0/gt0/freq0/throttle/status the file is "status" and the directories are
// "/tile0/gt0/freq0/throttle/". Both the throttle and the freq0 rule fit, and throttle is taken
// because it stands earlier in the table.
const WakeRule *wake_rule(const std::string &relative)
{
    const size_t slash = relative.rfind('/');
    const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // The slashes at both ends let a directory rule compare whole components: "/gt/" is found in
    // "/gt/gt0/" but not in "/tile0/gt0/". A file directly in the device directory gives "//",
    // which no directory rule matches.
    const std::string directories = "/" + (slash == std::string::npos ? std::string() : relative.substr(0, slash)) + "/";
    for (const WakeRule &rule : wake_rules()) {
        const std::string pattern = rule.pattern;
        bool matches = false;
        switch (rule.match) {
        case WakeRule::prefix:
            matches = relative.rfind(pattern, 0) == 0;
            break;
        case WakeRule::directory:
            matches = directories.find("/" + pattern + "/") != std::string::npos;
            break;
        case WakeRule::name:
            matches = file == pattern;
            break;
        case WakeRule::name_prefix:
            matches = file.rfind(pattern, 0) == 0;
            break;
        case WakeRule::glob:
            // The glob has to cover the whole path and its * stops at a slash, so resource*_resize
            // fits resource2_resize in the device directory but no file further down.
            matches = fnmatch(rule.pattern, relative.c_str(), FNM_PATHNAME) == 0;
            break;
        }
        if (matches)
            return &rule;
    }
    return nullptr;
}

OpenWatch::OpenWatch(const Tree &tree, const Gpu &gpu)
{
    // Non-blocking, because collect() reads until the queue is empty and would otherwise hang
    // there.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + strerror(errno));
    pci_ = gpu.pci;
    watch_tree(tree.path(device_dir(gpu)), "");
    // Added without a check that it succeeded: if the directory cannot be watched, DRM nodes are
    // simply not counted. One watch reports the nodes of every GPU, which tally_wakes() narrows
    // down to its own.
    const int wd = inotify_add_watch(fd_, tree.path("/dev/dri").c_str(), IN_OPEN | IN_ACCESS);
    if (wd >= 0)
        directories_[wd] = "/dev/dri";
}

void OpenWatch::watch_clients(const Tree &tree, const std::vector<Client> &clients)
{
    for (const Client &client : clients) {
        if (client.pci != pci_ || client.driver != "xe")
            continue;
        for (const auto &[pid, fd] : client.holders) {
            const std::string directory = "/proc/" + std::to_string(pid) + "/fdinfo";
            // Must be spelled exactly as collect() joins directory and event name, for example
            // /proc/4242/fdinfo/7, or the read is not recognised.
            client_files_.insert(directory + "/" + std::to_string(fd));
            // A process holding several descriptors comes by here once for each. inotify returns
            // the same watch descriptor for the same directory, so the entry below is just written
            // again.
            const int wd = inotify_add_watch(fd_, tree.path(directory).c_str(), IN_OPEN | IN_ACCESS | IN_ONLYDIR);
            if (wd < 0)
                throw std::runtime_error("inotify_add_watch " + directory + ": " + strerror(errno));
            directories_[wd] = directory;
        }
    }
}

OpenWatch::~OpenWatch()
{
    if (fd_ >= 0)
        close(fd_);
}

// inotify does not descend by itself, so each directory gets its own watch, with relative growing
// from "" to "tile0" to "tile0/gt0". Directories created after the walk are not watched. Each call
// ends by clearing the counts, so it belongs before any counting starts.
void OpenWatch::watch_tree(const std::string &real_directory, const std::string &relative)
{
    const int wd = inotify_add_watch(fd_, real_directory.c_str(), IN_OPEN | IN_ACCESS | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0)
        throw std::runtime_error("inotify_add_watch " + real_directory + ": " + strerror(errno));
    directories_[wd] = relative;
    DIR *dir = opendir(real_directory.c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string path = real_directory + "/" + entry->d_name;
        struct stat info;
        // The device's links (driver, drm/cardN/device, subsystem) lead out
        // of it or back into it: only real directories are walked.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            watch_tree(path, relative.empty() ? entry->d_name : relative + "/" + entry->d_name);
    }
    closedir(dir);
    // The walk's own opendir calls are no program's.
    collect();
    clear();
}

void OpenWatch::collect()
{
    // Aligned because the bytes are read in place as inotify_event. One read can return many
    // events of different lengths.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        // An empty queue makes read fail with EAGAIN, which is the normal way out.
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // len covers the name with its padding. Stepping forward before the checks lets every
            // continue below move on to the next event.
            at += static_cast<ssize_t>(sizeof *event + event->len);
            // This event belongs to no watch, so it is handled before the lookup. The flag stays
            // set, even through clear().
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed_ = true;
                continue;
            }
            // A directory's own events, and its entries' that are directories,
            // are listings, which no driver sees.
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            auto directory = directories_.find(event->wd);
            if (directory == directories_.end())
                continue;
            const std::string &base = directory->second;
            const std::string path = base.empty() ? event->name : base + "/" + event->name;
            // Of a client's process only the descriptors holding the client,
            // and only their reads: the simulation writes them anew as the
            // clock moves.
            if (base.rfind("/proc/", 0) == 0) {
                if (!client_files_.count(path) || !(event->mask & IN_ACCESS))
                    continue;
                // Counted as an open because the tally adds up opens only. inotify merges
                // identical successive events that are still queued, so repeated reads through one
                // open may count once.
                ++files_[path].opens;
            }
            // A client's read is complete at this point; going on would enter it under reads as
            // well.
            if (base.rfind("/proc/", 0) == 0)
                continue;
            Count &count = files_[path];
            if (event->mask & IN_OPEN)
                ++count.opens;
            if (event->mask & IN_ACCESS)
                ++count.reads;
        }
    }
}

void OpenWatch::clear()
{
    // Watches and the overflow flag stay. Events still queued are not dropped and would be counted
    // by the next collect(), so call that first to discard them.
    files_.clear();
}

size_t WakeTally::wakes() const
{
    // Files without a rule are left out. With 3 resuming opens, 2 ioctls and 1 perf counter open
    // the sum is 6.
    size_t sum = ioctls + perf_opens;
    for (const auto &[reading, count] : waking_opens)
        sum += count;
    return sum;
}

size_t WakeTally::of(const char *reading) const
{
    auto found = opens.find(reading);
    return found == opens.end() ? 0 : found->second;
}

size_t WakeTally::waking(const char *reading) const
{
    // Returns 0 both for a reading that was never opened and for one whose rules do not resume.
    auto found = waking_opens.find(reading);
    return found == waking_opens.end() ? 0 : found->second;
}

void WakeTally::print(const char *title) const
{
    printf("%s\n", title);
    // A reading is marked as resuming when waking_opens has an entry for it. Files without a rule
    // are not printed; they remain in unknown and unknown_files.
    for (const auto &[reading, count] : opens)
        printf("  %-32s %6zu opens%s\n", reading.c_str(), count, waking_opens.count(reading) ? " (resume)" : "");
    printf("  %-32s %6zu\n", "DRM ioctls (resume)", ioctls);
    printf("  %-32s %6zu\n", "perf counter opens (resume)", perf_opens);
    printf("  %-32s %6zu\n", "reads that resume, in all", wakes());
}

WakeTally tally_wakes(const OpenWatch &watch, const Gpu &gpu, const Kernel &kernel)
{
    WakeTally tally;
    const std::string render = render_node(gpu);
    const std::string card = "/dev/dri/" + gpu.card;
    for (const auto &[path, counted] : watch.files()) {
        // The watch of /dev/dri sees every GPU's nodes.
        if (path.rfind("/dev/dri/", 0) == 0 && path != render && path != card)
            continue;
        const WakeRule *rule = wake_rule(path);
        if (!rule) {
            tally.unknown += counted.opens;
            tally.unknown_files += " " + path;
            continue;
        }
        // Files of one reading add up: two opens of vendor and one of device make three for "PCI
        // identity".
        tally.opens[rule->reading] += counted.opens;
        if (rule->resumes)
            tally.waking_opens[rule->reading] += counted.opens;
    }
    // These totals come from the simulated kernel, so clearing the watch does not reset them.
    tally.ioctls = kernel.device_ioctls(gpu.pci);
    tally.perf_opens = kernel.device_perf_opens(gpu.pci);
    return tally;
}

}  // namespace sim
