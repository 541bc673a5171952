#include "sim.h"

#include "orvik_sys.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string hex(unsigned value, int width)
{
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

// A relative link target from the directory of `from` to `to`, both
// absolute, as sysfs writes its links ("../../devices/...").
std::string relative(const std::string &from, const std::string &to)
{
    std::string dir = parent_of(from);
    size_t common = 0;
    for (size_t i = 0; i <= dir.size() && i < to.size(); ++i) {
        bool dir_end = i == dir.size() || dir[i] == '/';
        if (dir_end && to[i] == '/')
            common = i;
        if (i == dir.size() || dir[i] != to[i])
            break;
    }
    std::string up;
    for (size_t i = common; i < dir.size(); ++i)
        if (dir[i] == '/')
            up += "../";
    return up + to.substr(common + 1);
}

}  // namespace

Tree::Tree()
{
    char pattern[] = "/tmp/orvik-sim-XXXXXX";
    if (!mkdtemp(pattern))
        fail("mkdtemp");
    root_ = pattern;
}

Tree::~Tree()
{
    // Restore write permission where a test removed it, then remove all.
    nftw(root_.c_str(), [](const char *path, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR)
            ::chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
    }, 32, FTW_PHYS);
    nftw(root_.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

std::string Tree::path(std::string_view absolute) const
{
    return root_ + std::string(absolute);
}

void Tree::mkdir(std::string_view absolute) const
{
    std::string full = path(absolute);
    for (size_t slash = root_.size() + 1; slash != std::string::npos; slash = full.find('/', slash + 1)) {
        std::string prefix = full.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + prefix);
    }
    if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST)
        fail("mkdir " + full);
}

void Tree::write(std::string_view absolute, std::string_view content, mode_t mode) const
{
    std::string full = path(absolute);
    mkdir(parent_of(std::string(absolute)));
    ::unlink(full.c_str());  // files are often read-only, as in sysfs
    FILE *file = fopen(full.c_str(), "we");
    if (!file)
        fail("write " + full);
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    ::chmod(full.c_str(), mode);
}

void Tree::symlink(std::string_view target, std::string_view absolute) const
{
    std::string full = path(absolute);
    mkdir(parent_of(std::string(absolute)));
    ::unlink(full.c_str());
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0)
        fail("symlink " + full);
}

void Tree::remove(std::string_view absolute) const
{
    std::string full = path(absolute);
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        nftw(full.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
    else
        ::unlink(full.c_str());
}

void Tree::chmod(std::string_view absolute, mode_t mode) const
{
    if (::chmod(path(absolute).c_str(), mode) != 0)
        fail("chmod " + path(absolute));
}

void Tree::activate() const
{
    orvik_sys_set_root(root_.c_str());
}

Gpu arc_a380(std::string card, std::string pci, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = std::move(pci);
    gpu.pci_path = "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/" + gpu.pci;
    gpu.device = 0x56a5;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {"DP-1", "DP-2", "HDMI-A-1"};
    return gpu;
}

Gpu i915_igpu(std::string card, std::string pci, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = std::move(pci);
    gpu.pci_path = "pci0000:00/" + gpu.pci;
    gpu.render_minor = render_minor;
    return gpu;
}

std::string device_dir(const Gpu &gpu)
{
    return "/sys/devices/" + gpu.pci_path;
}

void add_gpu(const Tree &tree, const Gpu &gpu)
{
    const std::string dev = device_dir(gpu);
    tree.write(dev + "/vendor", hex(gpu.vendor, 4) + "\n", 0444);
    tree.write(dev + "/device", hex(gpu.device, 4) + "\n", 0444);
    tree.write(dev + "/class", hex(gpu.pci_class, 6) + "\n", 0444);
    tree.write(dev + "/uevent", (gpu.driver.empty() ? "" : "DRIVER=" + gpu.driver + "\n") +
                                     "PCI_SLOT_NAME=" + gpu.pci + "\n");
    tree.symlink(relative("/sys/bus/pci/devices/" + gpu.pci, dev), "/sys/bus/pci/devices/" + gpu.pci);
    if (!gpu.driver.empty()) {
        const std::string driver_dir = "/sys/bus/pci/drivers/" + gpu.driver;
        tree.mkdir(driver_dir);
        tree.symlink(relative(dev + "/driver", driver_dir), dev + "/driver");
        tree.symlink(relative(driver_dir + "/" + gpu.pci, dev), driver_dir + "/" + gpu.pci);
    }

    auto add_minor = [&](const std::string &name, int major, int minor) {
        const std::string node = dev + "/drm/" + name;
        tree.write(node + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n", 0444);
        tree.write(node + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) +
                                         "\nDEVNAME=dri/" + name + "\nDEVTYPE=drm_minor\n");
        tree.symlink(relative(node + "/device", dev), node + "/device");
        tree.symlink(relative("/sys/class/drm/" + name, node), "/sys/class/drm/" + name);
        // Device nodes are plain files in the tree; the hardware calls on
        // them go through the simulated kernel.
        tree.write("/dev/dri/" + name, "", 0666);
    };

    const int card_minor = atoi(gpu.card.c_str() + (gpu.card.rfind("card", 0) == 0 ? 4 : 0));
    add_minor(gpu.card, 226, card_minor);
    for (const std::string &connector : gpu.connectors) {
        const std::string name = gpu.card + "-" + connector;
        const std::string node = dev + "/drm/" + gpu.card + "/" + name;
        tree.write(node + "/status", "disconnected\n", 0444);
        tree.write(node + "/enabled", "disabled\n", 0444);
        tree.symlink(relative("/sys/class/drm/" + name, node), "/sys/class/drm/" + name);
    }
    if (gpu.render_minor >= 0)
        add_minor("renderD" + std::to_string(gpu.render_minor), 226, gpu.render_minor);
    tree.write("/sys/class/drm/version", "drm 1.1.0 20060810\n", 0444);
    add_control_attributes(tree, gpu);
}

}  // namespace sim
