#include "machine.h"

#include "orvik_sys.h"
#include "real.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint64_t CAP_PERFMON = 1ULL << 38;
constexpr char INTEGRATED[] = "0000:00:02.0";

bool ends_with(const std::string &text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value a moving attribute has `seconds` after the machine started, or
// an empty text for an attribute that does not move.
std::string moved(const Gpu &gpu, const File &file, double seconds)
{
    const std::string name = base_name(file.path);
    const double start = strtod(file.content.c_str(), nullptr);
    const double wave = std::sin(seconds / 4.0);
    char text[32];
    // What reads 0 stays 0: a stopped fan, a GT asleep, an energy counter
    // the card does not fill (the B580's card channel).
    if (start == 0)
        return {};
    if (name.rfind("energy", 0) == 0 && ends_with(name, "_input"))
        // The draw is watts * (1 + swing sin(t / 4)); this is its integral.
        snprintf(text, sizeof text, "%.0f\n",
                 start + gpu.watts * 1e6 * (seconds + 4.0 * gpu.watts_swing * (1.0 - std::cos(seconds / 4.0))));
    else if (name.rfind("temp", 0) == 0 && ends_with(name, "_input"))
        snprintf(text, sizeof text, "%.0f\n", start + 3000.0 * wave);
    else if (name.rfind("fan", 0) == 0 && ends_with(name, "_input"))
        snprintf(text, sizeof text, "%.0f\n", start + 120.0 * wave);
    else if (name == "act_freq" || name == "rps_act_freq_mhz" || name == "gt_act_freq_mhz")
        snprintf(text, sizeof text, "%.0f\n", start + 50.0 * std::round(4.0 * (1.0 + wave)));
    else
        return {};
    return text;
}

}  // namespace

Machine::Machine(std::string_view list) : kernel_(tree_)
{
    int index = 0, arcs = 0, igpus = 0;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (name.empty())
            continue;
        std::string card = "card" + std::to_string(index);
        int render = 128 + index;
        char pci[32];
        if (name == "a380") {
            snprintf(pci, sizeof pci, "0000:%02x:00.0", 3 + arcs++);
            gpus_.push_back(arc_a380(card, pci, render));
        } else if (name == "i915") {
            snprintf(pci, sizeof pci, "0000:00:%02x.0", 2 + igpus++);
            gpus_.push_back(i915_igpu(card, pci, render));
        } else if (name == "sriov-xe") {
            gpus_.push_back(sriov_xe_pf(card, "0000:03:00.0", render));
        } else if (name == "sriov-guest") {
            gpus_.push_back(sriov_guest_vf(card, "0000:00:05.0", render));
        } else if (name == "sriov-i915") {
            gpus_.push_back(sriov_i915_pf(card, "0000:00:02.0", render));
        } else if (name == "amdgpu") {
            // Another maker's card, which Orvik names and leaves alone: the
            // PCI device, its driver link and the DRM card, nothing of
            // i915's or xe's.
            Gpu amd = i915_igpu(card, "0000:03:00.0", render);
            amd.pci_path = "pci0000:00/0000:03:00.0";
            amd.vendor = 0x1002;
            amd.device = 0x73ff;
            amd.driver = "amdgpu";
            amd.device_files.clear();
            amd.card_files.clear();
            amd.pmu_type = 0;
            amd.pmu_events.clear();
            amd.memory.clear();
            gpus_.push_back(std::move(amd));
        } else if (Gpu released; release_gpu(std::string(name), card,
                                             name.rfind("xe-", 0) == 0 ? "0000:03:00.0" : INTEGRATED, render,
                                             &released)) {
            gpus_.push_back(std::move(released));
        } else {
            Gpu real;
            if (!real_gpu(std::string(name), card, render, &real))
                throw std::invalid_argument("unknown simulated GPU: " + std::string(name));
            for (const Gpu &other : gpus_)
                if (other.pci == real.pci)
                    throw std::invalid_argument("two GPUs at " + real.pci);
            if (real.pci == INTEGRATED || package_.pmu_type == 0)
                package_ = real_package(std::string(name));
            gpus_.push_back(std::move(real));
        }
        ++index;
    }
    if (package_.pmu_type == 0 && !gpus_.empty()) {
        // The synthetic GPUs: an Alder Lake desktop, whose integrated GPU
        // counts on the package's GPU counter when the list has one.
        const bool integrated = std::any_of(gpus_.begin(), gpus_.end(), [](const Gpu &gpu) { return gpu.pci == INTEGRATED; });
        package_ = real_package(integrated ? "cometlake" : "");
        if (integrated) {
            package_.gpu_watts = 4;
            package_.package_watts = 25;
            package_.celsius = 45;
        }
    }
    if (package_.pmu_type != 0) {
        add_package(tree_, package_);
        kernel_.set_package(package_);
    }
    int pid_base = 2000;
    for (const Gpu &gpu : gpus_) {
        add_gpu(tree_, gpu);
        kernel_.add(gpu);
        // The GT idle counters count at the time they are read, as the
        // kernel's do: a reader that compares two readings gets the GT's
        // idle share whenever it reads.
        for (const File &file : gpu.device_files)
            if (base_name(file.path) == "idle_residency_ms")
                kernel_.live_counter(device_dir(gpu) + "/" + file.path, strtod(file.content.c_str(), nullptr),
                                     gpu.gt_idle * 1000.0);
        for (const File &file : gpu.card_files)
            if (base_name(file.path) == "rc6_residency_ms")
                kernel_.live_counter(card_dir(gpu) + "/" + file.path, strtod(file.content.c_str(), nullptr),
                                     gpu.gt_idle * 1000.0);
        Desktop desktop = desktop_clients(gpu, pid_base);
        pid_base += 1000;
        for (const Process &process : desktop.processes)
            write_process(tree_, process);
        for (Client &client : desktop.clients)
            clients_.push_back(std::move(client));
    }
    // The helper that reads graphics memory runs with CAP_PERFMON.
    write_status(tree_, CAP_PERFMON);
    tree_.activate();
    start_ns_ = kernel_.now();
    tick();
}

Machine::~Machine()
{
    orvik_sys_set_root("");
}

void Machine::throttle(size_t index, const std::vector<std::string> &reasons)
{
    if (index >= gpus_.size())
        return;
    const Gpu &gpu = gpus_[index];
    std::vector<std::string> wanted = {"gt/gt0/throttle_reason_status", "tile0/gt0/freq0/throttle/status"};
    for (const std::string &reason : reasons) {
        wanted.push_back("gt/gt0/throttle_reason_" + reason);
        wanted.push_back("tile0/gt0/freq0/throttle/reason_" + reason);
    }
    const struct {
        const std::vector<File> &files;
        std::string dir;
    } places[] = {{gpu.card_files, card_dir(gpu)}, {gpu.device_files, device_dir(gpu)}};
    for (const auto &place : places)
        for (const File &file : place.files)
            if (std::find(wanted.begin(), wanted.end(), file.path) != wanted.end())
                tree_.write(place.dir + "/" + file.path, "1\n", file.mode);
}

void Machine::set_power_swing(double swing)
{
    for (Gpu &gpu : gpus_)
        gpu.watts_swing = swing;
}

void Machine::tick()
{
    const double seconds = static_cast<double>(kernel_.now() - start_ns_) / 1e9;
    for (const Gpu &gpu : gpus_) {
        for (const File &file : gpu.device_files) {
            std::string value = moved(gpu, file, seconds);
            if (!value.empty())
                tree_.write(device_dir(gpu) + "/" + file.path, value, file.mode);
        }
        for (const File &file : gpu.card_files) {
            std::string value = moved(gpu, file, seconds);
            if (!value.empty())
                tree_.write(card_dir(gpu) + "/" + file.path, value, file.mode);
        }
    }
    if (package_.coretemp >= 0) {
        char celsius[32];
        snprintf(celsius, sizeof celsius, "%.0f\n", package_.celsius * 1000.0 + 2000.0 * std::sin(seconds / 3.0));
        const std::string dir = "/sys/devices/platform/coretemp.0/hwmon/hwmon" + std::to_string(package_.coretemp);
        tree_.write(dir + "/temp1_input", celsius);
    }
    for (const Client &client : clients_)
        write_client(tree_, client, kernel_.now());
}

}  // namespace sim
