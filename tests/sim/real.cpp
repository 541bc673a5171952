#include "real.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t GiB = 1ULL << 30;

// A discrete card's PCI device behind the root port and the card's own
// switch (upstream and downstream port), as Arc cards sit.
std::string behind_switch(const std::string &root_port, const std::string &upstream, const std::string &downstream,
                          const std::string &pci)
{
    return "pci0000:00/" + root_port + "/" + upstream + "/" + downstream + "/" + pci;
}

void add(std::vector<File> &files, const std::string &directory, std::initializer_list<File> entries)
{
    for (const File &entry : entries)
        files.push_back({directory + entry.path, entry.content, entry.mode});
}

void add(std::vector<File> &files, const std::vector<File> &entries)
{
    files.insert(files.end(), entries.begin(), entries.end());
}

// The ports above an Arc card's GPU: the board's root port, then the card's
// switch, whose upstream port carries the slot's link and whose downstream
// port feeds the GPU by an internal link that reads 2.5 GT/s x1 (as the GPU
// function's own link does).
std::vector<PciPort> arc_ports(const Gpu &gpu, PciPort root, uint16_t upstream_device, uint16_t downstream_device,
                               const std::vector<File> &slot_link)
{
    const size_t gpu_at = gpu.pci_path.rfind('/');
    const size_t downstream_at = gpu.pci_path.rfind('/', gpu_at - 1);
    const size_t upstream_at = gpu.pci_path.rfind('/', downstream_at - 1);
    PciPort upstream{gpu.pci_path.substr(upstream_at + 1, downstream_at - upstream_at - 1), 0x8086, upstream_device,
                     slot_link};
    PciPort downstream{gpu.pci_path.substr(downstream_at + 1, gpu_at - downstream_at - 1), 0x8086,
                       downstream_device, link_files("2.5 GT/s PCIe", 1, "2.5 GT/s PCIe", 1)};
    root.files = slot_link;
    return {root, upstream, downstream};
}

// The reasons both drivers publish beside the throttle status (all 0 in
// the captures: the machines were idle).
constexpr const char *REASONS[] = {"pl1", "pl2", "pl4", "prochot", "ratl", "thermal", "vr_tdc", "vr_thermalert"};

void add_i915_reasons(std::vector<File> &files, const std::string &gt)
{
    files.push_back({gt + "throttle_reason_status", "0\n"});
    for (const char *reason : REASONS)
        files.push_back({gt + "throttle_reason_" + reason, "0\n"});
}

void add_xe_reasons(std::vector<File> &files, const std::string &gt)
{
    files.push_back({gt + "freq0/throttle/status", "0\n"});
    for (const char *reason : REASONS)
        files.push_back({gt + "freq0/throttle/reason_" + std::string(reason), "0\n"});
}

void add_gtidle(std::vector<File> &files, const std::string &gt, const char *name, const char *status,
                const char *residency_ms)
{
    add(files, gt + "gtidle/", {
        {"name", std::string(name) + "\n"},
        {"idle_status", std::string(status) + "\n"},
        {"idle_residency_ms", std::string(residency_ms) + "\n"},
    });
}

// i915 PMU events: engine class << 12 | instance << 4 (busy sample 0).
std::vector<PmuEvent> i915_events(std::initializer_list<PmuEvent> busy)
{
    std::vector<PmuEvent> events = busy;
    events.push_back({"actual-frequency", 0x100000});
    events.push_back({"requested-frequency", 0x100001});
    return events;
}

}  // namespace

Gpu real_a380_i915(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:0b:00.0";
    gpu.pci_path = behind_switch("0000:00:03.1", "0000:09:00.0", "0000:0a:01.0", gpu.pci);
    gpu.device = 0x56a5;
    gpu.subsystem_vendor = 0x1849;
    gpu.subsystem_device = 0x6004;
    gpu.revision = 0x05;
    gpu.driver = "i915";
    gpu.render_minor = render_minor;
    gpu.connectors = {"DP-1", "DP-2", "DP-3", "HDMI-A-1"};
    // The capture has the GPU function's current link only; the card sits
    // in a PCIe 4.0 x8 link of an AMD root port.
    gpu.ports = arc_ports(gpu, {"0000:00:03.1", 0x1022, 0x1483, {}}, 0x4fa1, 0x4fa4,
                          link_files("16.0 GT/s PCIe", 8, "16.0 GT/s PCIe", 8));
    add(gpu.device_files, "", {{"current_link_speed", "2.5 GT/s PCIe\n"}, {"current_link_width", "1\n"}});
    add(gpu.device_files, "hwmon/hwmon1/", {
        {"name", "i915\n"},
        {"temp1_input", "55000\n"},
        {"in0_input", "603\n"},
        {"fan1_input", "0\n"},
        {"power1_max", "55000000\n", 0644},
        {"power1_max_interval", "28000\n", 0644},
        {"power1_rated_max", "0\n"},
        {"energy1_input", "25637161804\n"},
    });
    add(gpu.card_files, "gt/gt0/", {
        {"id", "0\n"},
        {"rps_act_freq_mhz", "600\n"},
        {"rps_cur_freq_mhz", "600\n"},
        {"rps_min_freq_mhz", "300\n", 0644},
        {"rps_max_freq_mhz", "2450\n", 0644},
        {"rps_boost_freq_mhz", "2450\n", 0644},
        {"rps_RP0_freq_mhz", "2450\n"},
        {"rps_RP1_freq_mhz", "600\n"},
        {"rps_RPn_freq_mhz", "300\n"},
        {"rc6_enable", "1\n"},
        {"rc6_residency_ms", "6534\n"},
    });
    add_i915_reasons(gpu.card_files, "gt/gt0/");
    add(gpu.card_files, "", {
        {"gt_act_freq_mhz", "600\n"},
        {"gt_cur_freq_mhz", "600\n"},
        {"gt_min_freq_mhz", "300\n", 0644},
        {"gt_max_freq_mhz", "2450\n", 0644},
        {"gt_boost_freq_mhz", "2450\n", 0644},
        {"gt_RP0_freq_mhz", "2450\n"},
        {"gt_RP1_freq_mhz", "600\n"},
        {"gt_RPn_freq_mhz", "300\n"},
    });
    gpu.watts = 16;
    gpu.memory = {{0, 0, 32 * GiB, 6 * GiB, 0}, {1, 0, 6 * GiB, 1 * GiB, 256ULL << 20}};
    gpu.pmu_type = 24;
    gpu.pmu_events = i915_events({{"rcs0-busy", 0x0, 0.20}, {"bcs0-busy", 0x1000, 0.01}, {"vcs0-busy", 0x2000, 0.05},
                                  {"vcs1-busy", 0x2010}, {"vecs0-busy", 0x3000, 0.02}, {"vecs1-busy", 0x3010},
                                  {"ccs0-busy", 0x4000}});
    return gpu;
}

Gpu real_a380_xe(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:08:00.0";
    gpu.pci_path = behind_switch("0000:00:01.1", "0000:06:00.0", "0000:07:01.0", gpu.pci);
    gpu.device = 0x56a5;
    gpu.subsystem_vendor = 0x1849;
    gpu.subsystem_device = 0x6004;
    gpu.revision = 0x05;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {"DP-1", "DP-2", "DP-3", "HDMI-A-1"};
    // In a PCIe 3.0 slot: the card's PCIe 4.0 x8 link runs at 8 GT/s.
    gpu.ports = arc_ports(gpu, {"0000:00:01.1", 0x1022, 0x1483, {}}, 0x4fa1, 0x4fa4,
                          link_files("8.0 GT/s PCIe", 8, "16.0 GT/s PCIe", 8));
    add(gpu.device_files, link_files("2.5 GT/s PCIe", 1, "2.5 GT/s PCIe", 1));
    add(gpu.device_files, "hwmon/hwmon0/", {
        {"name", "xe\n"},
        {"temp2_input", "56000\n"},
        {"temp2_label", "pkg\n"},
        {"temp3_input", "54000\n"},
        {"temp3_label", "vram\n"},
        {"in1_input", "605\n"},
        {"in1_label", "pkg\n"},
        {"fan1_input", "945\n"},
        {"fan2_input", "0\n"},
        {"power2_label", "pkg\n"},
        {"power2_max", "55000000\n", 0644},
        {"power2_max_interval", "28000\n", 0644},
        {"energy2_input", "59540970520\n"},
        {"energy2_label", "pkg\n"},
    });
    add(gpu.device_files, "tile0/gt0/freq0/", {
        {"act_freq", "0\n"},
        {"cur_freq", "300\n"},
        {"min_freq", "300\n", 0644},
        {"max_freq", "2450\n", 0644},
        {"rp0_freq", "2450\n"},
        {"rpa_freq", "627200\n"},
        {"rpe_freq", "600\n"},
        {"rpn_freq", "300\n"},
        // This kernel sums the active reasons up in one more file.
        {"throttle/reasons", "none\n"},
    });
    add_xe_reasons(gpu.device_files, "tile0/gt0/");
    add_gtidle(gpu.device_files, "tile0/gt0/", "gt0-rc", "gt-c0", "2547784");
    gpu.power_profile = "[base]    power_saving";
    gpu.watts = 17;
    gpu.memory = {{0, 0, 32 * GiB, 6 * GiB, 32 * GiB}, {1, 0, 6 * GiB, 1 * GiB, 256ULL << 20}};
    gpu.pmu_type = 25;
    gpu.engines = {{0, 0, 0, 0.20}, {1, 0, 0, 0.01}, {2, 0, 0, 0.05}, {2, 1, 0, 0.0}, {3, 0, 0, 0.02},
                   {4, 0, 0, 0.0}};
    return gpu;
}

Gpu real_b580(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:0b:00.0";
    gpu.pci_path = behind_switch("0000:00:03.1", "0000:09:00.0", "0000:0a:01.0", gpu.pci);
    gpu.device = 0xe20b;
    gpu.subsystem_device = 0x1100;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {"DP-1", "DP-2", "DP-3", "HDMI-A-1"};
    gpu.ports = arc_ports(gpu, {"0000:00:03.1", 0x1022, 0x1483, {}}, 0xe2ff, 0xe2f0,
                          link_files("16.0 GT/s PCIe", 8, "16.0 GT/s PCIe", 8));
    add(gpu.device_files, link_files("2.5 GT/s PCIe", 1, "2.5 GT/s PCIe", 1));
    // Whether the card fell back to a lower PCIe generation: the kernel
    // lets root alone read it (0400 root's); the tree's files belong to the
    // user who writes them, so no one but root may read this one.
    add(gpu.device_files, "", {{"auto_link_downgrade_capable", "0\n"}, {"auto_link_downgrade_status", "0\n", 0000}});
    add(gpu.device_files, "hwmon/hwmon4/", {
        {"name", "xe\n"},
        {"temp2_input", "46000\n"},
        {"temp2_label", "pkg\n"},
        {"temp3_input", "48000\n"},
        {"temp3_label", "vram\n"},
        {"fan1_input", "0\n"},
        {"fan2_input", "418\n"},
        {"fan3_input", "0\n"},
        {"power1_label", "card\n"},
        {"power1_crit", "380000000\n", 0644},
        {"energy1_input", "0\n"},
        {"energy1_label", "card\n"},
        {"energy2_input", "29523753173\n"},
        {"energy2_label", "pkg\n"},
    });
    add(gpu.device_files, "tile0/gt0/freq0/", {
        {"act_freq", "400\n"},
        {"cur_freq", "400\n"},
        {"min_freq", "400\n", 0644},
        {"max_freq", "2850\n", 0644},
        {"rp0_freq", "2850\n"},
        {"rpa_freq", "2667\n"},
        {"rpe_freq", "400\n"},
        {"rpn_freq", "400\n"},
    });
    add_xe_reasons(gpu.device_files, "tile0/gt0/");
    add_gtidle(gpu.device_files, "tile0/gt0/", "gt0-rc", "gt-c6", "848095");
    add(gpu.device_files, "tile0/gt1/freq0/", {
        {"act_freq", "0\n"},
        {"cur_freq", "1200\n"},
        {"min_freq", "1200\n", 0644},
        {"max_freq", "1500\n", 0644},
        {"rp0_freq", "1500\n"},
        {"rpa_freq", "1500\n"},
        {"rpe_freq", "400\n"},
        {"rpn_freq", "400\n"},
    });
    add_xe_reasons(gpu.device_files, "tile0/gt1/");
    add_gtidle(gpu.device_files, "tile0/gt1/", "gt1-mc", "gt-c6", "1277960");
    gpu.power_profile.clear();
    gpu.watts = 35;
    gpu.memory = {{0, 0, 32 * GiB, 6 * GiB, 32 * GiB}, {1, 0, 12 * GiB, 3 * GiB, 12 * GiB}};
    gpu.pmu_type = 26;
    // Graphics engines on gt0, media engines on gt1.
    gpu.engines = {{0, 0, 0, 0.40}, {1, 0, 0, 0.0}, {4, 0, 0, 0.0}, {2, 0, 1, 0.10}, {3, 0, 1, 0.0}};
    return gpu;
}

Gpu real_b580_cap(std::string card, int render_minor)
{
    Gpu gpu = real_b580(std::move(card), render_minor);
    gpu.device_files.push_back({"hwmon/hwmon4/power1_cap", "190000000\n", 0644});
    return gpu;
}

Gpu real_b580_sensors(std::string card, int render_minor)
{
    Gpu gpu = real_b580(std::move(card), render_minor);
    std::vector<File> &files = gpu.device_files;
    // Newer kernels: these channels replace the 6.16 capture's temperatures,
    // card channel and fans.
    files.erase(std::remove_if(files.begin(), files.end(), [](const File &file) {
                    return file.path.rfind("hwmon/hwmon4/", 0) == 0 && file.path != "hwmon/hwmon4/name" &&
                           file.path.find("energy2") == std::string::npos;
                }),
                files.end());
    const std::string hwmon = "hwmon/hwmon4/";
    auto temperature = [&](unsigned n, const std::string &label, int millidegrees, int crit, int emergency) {
        const std::string channel = hwmon + "temp" + std::to_string(n);
        files.push_back({channel + "_label", label + "\n"});
        files.push_back({channel + "_input", std::to_string(millidegrees) + "\n"});
        files.push_back({channel + "_crit", std::to_string(crit) + "\n"});
        files.push_back({channel + "_emergency", std::to_string(emergency) + "\n"});
    };
    temperature(2, "pkg", 46000, 105000, 110000);
    temperature(3, "vram", 48000, 85000, 90000);
    temperature(4, "mctrl", 44000, 105000, 110000);
    temperature(5, "pcie", 41000, 105000, 110000);
    for (unsigned ch = 0; ch < 12; ++ch)
        temperature(6 + ch, "vram_ch_" + std::to_string(ch), 44000 + 1000 * static_cast<int>(ch % 5), 85000, 90000);
    add(files, hwmon, {
        {"fan1_input", "0\n"},
        {"fan1_max", "3800\n"},
        {"fan2_input", "418\n"},
        {"fan2_max", "3800\n"},
        {"fan3_input", "0\n"},
        {"fan3_max", "3800\n"},
        {"power1_label", "card\n"},
        // The card's sustained limit is disabled; its burst limit holds.
        {"power1_max", "0\n", 0644},
        {"power1_cap", "190000000\n", 0644},
        {"power1_crit", "380000000\n", 0644},
        {"energy1_input", "41236009215\n"},
        {"energy1_label", "card\n"},
        {"power2_label", "pkg\n"},
        {"power2_max", "150000000\n", 0644},
        {"power2_cap", "0\n", 0644},
    });
    return gpu;
}

Gpu real_b580_fan_control(std::string card, int render_minor)
{
    Gpu gpu = real_b580(std::move(card), render_minor);
    const std::string hwmon = "hwmon/hwmon4/";
    // The package's limits from the thermal mailbox (7.0:
    // xe_hwmon_temp_is_visible, hwmon_temp_max only for the package), the
    // card's burst limit with its window and its firmware maximum
    // (hwmon_power_cap_max shows pl2_on_boot; 6.15 added power1_cap and
    // power1_cap_interval), and no sustained limit: the B580's firmware
    // leaves PL1 off, so xe hides power1_max.
    add(gpu.device_files, hwmon, {
        {"temp2_crit", "105000\n"},
        {"temp2_emergency", "110000\n"},
        {"temp2_max", "95000\n"},
        {"power1_cap", "190000000\n", 0644},
        {"power1_cap_interval", "2\n", 0644},
        {"power1_cap_max", "225000000\n"},
    });
    // Fan control as the xe fan-control series lays it out (README-hwmon.md; pwm[1-3],
    // pwm[1-3]_enable, pwm[1-3]_auto_point[1-10]_temp/_pwm;
    // sysfs-driver-intel-xe-hwmon): every fan on the firmware's stock curve
    // (mode 2), which keeps the fans stopped up to 40 degrees. Temperatures
    // in whole degrees, duties from the firmware's percent as 0-255.
    static constexpr struct {
        int celsius;
        int percent;
    } CURVE[] = {{30, 0}, {35, 0}, {40, 0}, {45, 25}, {50, 35}, {55, 45}, {60, 55}, {65, 65}, {70, 80}, {80, 100}};
    for (unsigned fan = 1; fan <= 3; ++fan) {
        const std::string pwm = hwmon + "pwm" + std::to_string(fan);
        gpu.device_files.push_back({pwm, fan == 2 ? "64\n" : "0\n", 0644});
        gpu.device_files.push_back({pwm + "_enable", "2\n", 0644});
        for (unsigned point = 0; point < 10; ++point) {
            const std::string name = pwm + "_auto_point" + std::to_string(point + 1);
            // DIV_ROUND_CLOSEST(speed * 255, 100), as the kernel shows it.
            const int duty = (CURVE[point].percent * 255 + 50) / 100;
            gpu.device_files.push_back({name + "_temp", std::to_string(CURVE[point].celsius * 1000) + "\n", 0644});
            gpu.device_files.push_back({name + "_pwm", std::to_string(duty) + "\n", 0644});
        }
    }
    return gpu;
}

Gpu real_b580_impossible(std::string card, int render_minor)
{
    Gpu gpu = real_b580(std::move(card), render_minor);
    // What a confused firmware or an unset register reads.
    for (File &file : gpu.device_files) {
        if (file.path == "hwmon/hwmon4/fan2_input")
            file.content = "-500\n";
        else if (file.path == "hwmon/hwmon4/fan3_input")
            file.content = "99999\n";
        else if (file.path == "hwmon/hwmon4/temp3_input")
            file.content = "200000\n";
        else if (file.path == "tile0/gt0/freq0/cur_freq")
            file.content = "4294967295\n";
    }
    add(gpu.device_files, "hwmon/hwmon4/", {
        {"in1_input", "100000000000000000000000\n"},
        {"power2_input", "5000000000\n"},
        {"power2_max", "0\n", 0644},
    });
    return gpu;
}

Gpu real_comet_lake_rc6(std::string card, int render_minor)
{
    Gpu gpu = real_comet_lake(std::move(card), render_minor);
    // Kernels without gt/ keep the GT's idle counter in the card's power/.
    gpu.card_files.push_back({"power/rc6_residency_ms", "9127733\n"});
    return gpu;
}

Gpu real_comet_lake(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:00:02.0";
    gpu.pci_path = "pci0000:00/0000:00:02.0";
    gpu.device = 0x9b41;
    gpu.driver = "i915";
    gpu.render_minor = render_minor;
    gpu.connectors = {"eDP-1", "DP-1", "HDMI-A-1"};
    // Inside the CPU: no link of its own.
    add(gpu.device_files, "", {{"current_link_speed", "Unknown\n"}, {"current_link_width", "0\n"}});
    add(gpu.card_files, "", {
        {"gt_act_freq_mhz", "300\n"},
        {"gt_cur_freq_mhz", "300\n"},
        {"gt_min_freq_mhz", "300\n", 0644},
        {"gt_max_freq_mhz", "1150\n", 0644},
        {"gt_boost_freq_mhz", "1150\n", 0644},
        {"gt_RP0_freq_mhz", "1150\n"},
        {"gt_RP1_freq_mhz", "300\n"},
        {"gt_RPn_freq_mhz", "300\n"},
    });
    gpu.memory = {{0, 0, 16 * GiB, 5 * GiB, 0}};
    gpu.pmu_type = 23;
    gpu.pmu_events = i915_events({{"rcs0-busy", 0x0, 0.15}, {"bcs0-busy", 0x1000}, {"vcs0-busy", 0x2000, 0.05},
                                  {"vecs0-busy", 0x3000}});
    return gpu;
}

Gpu real_tiger_lake_xe(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:00:02.0";
    gpu.pci_path = "pci0000:00/0000:00:02.0";
    gpu.device = 0x9a49;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {"eDP-1", "DP-1", "DP-2", "HDMI-A-1"};
    add(gpu.device_files, "tile0/gt0/freq0/", {
        {"act_freq", "350\n"},
        {"cur_freq", "350\n"},
        {"min_freq", "100\n", 0644},
        {"max_freq", "1350\n", 0644},
        {"rp0_freq", "1350\n"},
        {"rpa_freq", "350\n"},
        {"rpe_freq", "350\n"},
        {"rpn_freq", "100\n"},
    });
    add_xe_reasons(gpu.device_files, "tile0/gt0/");
    add_gtidle(gpu.device_files, "tile0/gt0/", "gt0-rc", "gt-c6", "912473");
    gpu.power_profile.clear();
    gpu.gt_idle = 0.85;
    gpu.memory = {{0, 0, 16 * GiB, 5 * GiB, 16 * GiB}};
    gpu.pmu_type = 29;
    gpu.engines = {{0, 0, 0, 0.12}, {1, 0, 0, 0.0}, {2, 0, 0, 0.05}, {2, 1, 0, 0.0}, {3, 0, 0, 0.0}};
    return gpu;
}

Gpu real_meteor_lake(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:00:02.0";
    gpu.pci_path = "pci0000:00/0000:00:02.0";
    gpu.device = 0x7d55;
    gpu.driver = "i915";
    gpu.render_minor = render_minor;
    gpu.connectors = {"eDP-1", "DP-1", "DP-2", "HDMI-A-1"};
    add(gpu.card_files, "gt/gt0/", {
        {"id", "0\n"},
        {"rps_act_freq_mhz", "700\n"},
        {"rps_cur_freq_mhz", "700\n"},
        {"rps_min_freq_mhz", "100\n", 0644},
        {"rps_max_freq_mhz", "2250\n", 0644},
        {"rps_boost_freq_mhz", "2250\n", 0644},
        {"rps_RP0_freq_mhz", "2250\n"},
        {"rps_RP1_freq_mhz", "800\n"},
        {"rps_RPn_freq_mhz", "100\n"},
        {"rc6_enable", "1\n"},
        {"rc6_residency_ms", "4188214\n"},
    });
    add_i915_reasons(gpu.card_files, "gt/gt0/");
    // The standalone media GT has clocks, RC6 and reasons of its own.
    add(gpu.card_files, "gt/gt1/", {
        {"id", "1\n"},
        {"rps_act_freq_mhz", "0\n"},
        {"rps_cur_freq_mhz", "500\n"},
        {"rps_min_freq_mhz", "100\n", 0644},
        {"rps_max_freq_mhz", "1300\n", 0644},
        {"rps_boost_freq_mhz", "1300\n", 0644},
        {"rps_RP0_freq_mhz", "1300\n"},
        {"rps_RP1_freq_mhz", "500\n"},
        {"rps_RPn_freq_mhz", "100\n"},
        {"rc6_enable", "1\n"},
        {"rc6_residency_ms", "5870302\n"},
    });
    add_i915_reasons(gpu.card_files, "gt/gt1/");
    add(gpu.card_files, "", {
        {"gt_act_freq_mhz", "700\n"},
        {"gt_cur_freq_mhz", "700\n"},
        {"gt_min_freq_mhz", "100\n", 0644},
        {"gt_max_freq_mhz", "2250\n", 0644},
        {"gt_boost_freq_mhz", "2250\n", 0644},
        {"gt_RP0_freq_mhz", "2250\n"},
        {"gt_RP1_freq_mhz", "800\n"},
        {"gt_RPn_freq_mhz", "100\n"},
    });
    gpu.gt_idle = 0.9;
    gpu.memory = {{0, 0, 32 * GiB, 9 * GiB, 0}};
    gpu.pmu_type = 30;
    // The media GT's engines carry its number in the config's top bits.
    gpu.pmu_events = i915_events({{"rcs0-busy", 0x0, 0.10}, {"bcs0-busy", 0x1000}, {"ccs0-busy", 0x4000},
                                  {"vcs0-busy", 1ULL << 60 | 0x2000, 0.25}, {"vcs1-busy", 1ULL << 60 | 0x2010},
                                  {"vecs0-busy", 1ULL << 60 | 0x3000, 0.05}});
    return gpu;
}

Gpu real_max1550(std::string card, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = "0000:3a:00.0";
    gpu.pci_path = "pci0000:3a/0000:3a:00.0";
    gpu.device = 0x0bd5;
    gpu.revision = 0x2f;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {};
    add(gpu.device_files, link_files("16.0 GT/s PCIe", 16, "16.0 GT/s PCIe", 16));
    // xe keeps this GPU's limit and energy in the package channel.
    add(gpu.device_files, "hwmon/hwmon3/", {
        {"name", "xe\n"},
        {"power2_label", "pkg\n"},
        {"power2_max", "600000000\n", 0644},
        {"energy2_input", "812345678901\n"},
        {"energy2_label", "pkg\n"},
    });
    // One GT on each tile, numbered across the device as xe numbers them.
    const char *const residency[] = {"5123456", "5234567"};
    for (unsigned tile = 0; tile < 2; ++tile) {
        const std::string gt = "tile" + std::to_string(tile) + "/gt" + std::to_string(tile) + "/";
        add(gpu.device_files, gt + "freq0/", {
            {"act_freq", tile == 0 ? "1600\n" : "900\n"},
            {"cur_freq", "1600\n"},
            {"min_freq", "900\n", 0644},
            {"max_freq", "1600\n", 0644},
            {"rp0_freq", "1600\n"},
            {"rpa_freq", "1300\n"},
            {"rpe_freq", "900\n"},
            {"rpn_freq", "300\n"},
        });
        add_xe_reasons(gpu.device_files, gt);
        const std::string name = "gt" + std::to_string(tile) + "-rc";
        add_gtidle(gpu.device_files, gt, name.c_str(), "gt-c0", residency[tile]);
    }
    gpu.power_profile.clear();
    gpu.watts = 300;
    gpu.gt_idle = 0.3;
    // Each tile's memory is a region of its own.
    gpu.memory = {{0, 0, 512 * GiB, 40 * GiB, 512 * GiB},
                  {1, 0, 64 * GiB, 20 * GiB, 64 * GiB},
                  {1, 1, 64 * GiB, 8 * GiB, 64 * GiB}};
    gpu.pmu_type = 31;
    // No render engines: compute, copy and video on each tile's GT.
    gpu.engines = {{4, 0, 0, 0.70}, {4, 1, 0, 0.50}, {1, 0, 0, 0.05}, {2, 0, 0, 0.0},
                   {4, 0, 1, 0.20}, {4, 1, 1, 0.10}, {1, 0, 1, 0.0}, {2, 0, 1, 0.0}};
    return gpu;
}

bool real_gpu(const std::string &name, const std::string &card, int render_minor, Gpu *out)
{
    if (name == "a380-i915")
        *out = real_a380_i915(card, render_minor);
    else if (name == "a380-xe")
        *out = real_a380_xe(card, render_minor);
    else if (name == "b580")
        *out = real_b580(card, render_minor);
    else if (name == "b580-cap")
        *out = real_b580_cap(card, render_minor);
    else if (name == "b580-sensors")
        *out = real_b580_sensors(card, render_minor);
    else if (name == "b580-impossible")
        *out = real_b580_impossible(card, render_minor);
    else if (name == "b580-fan-control")
        *out = real_b580_fan_control(card, render_minor);
    else if (name == "cometlake")
        *out = real_comet_lake(card, render_minor);
    else if (name == "cometlake-rc6")
        *out = real_comet_lake_rc6(card, render_minor);
    else if (name == "tigerlake-xe")
        *out = real_tiger_lake_xe(card, render_minor);
    else if (name == "meteorlake")
        *out = real_meteor_lake(card, render_minor);
    else if (name == "max1550")
        *out = real_max1550(card, render_minor);
    else
        return false;
    return true;
}

Package real_package(const std::string &name)
{
    Package package;
    package.pmu_type = 14;
    package.coretemp = 2;
    if (name == "cometlake" || name == "cometlake-rc6") {
        package.gpu_watts = 1.5;
        package.package_watts = 6.5;
        package.celsius = 48;
    } else if (name == "tigerlake-xe") {
        package.gpu_watts = 2.5;
        package.package_watts = 9;
        package.celsius = 52;
    } else if (name == "meteorlake") {
        package.gpu_watts = 3.2;
        package.package_watts = 14;
        package.celsius = 55;
    } else {
        // The desktop CPU beside a discrete card: its GPU counter counts
        // no integrated GPU at work.
        package.gpu_watts = 0;
        package.package_watts = 35;
        package.celsius = 41;
    }
    return package;
}

}  // namespace sim
