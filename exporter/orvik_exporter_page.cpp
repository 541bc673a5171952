#include "orvik_exporter_page.h"

#include "orvik_config.h"
#include "orvik_exporter_revision.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct label {
    const char *name;
    const char *value;
};

// The unit a family's name ends with, for OpenMetrics' UNIT line (which
// must be the name's suffix); null for a name without one.
const char *unit_of(std::string_view family_name)
{
    static constexpr const char *UNITS[] = {"seconds", "joules", "watts", "volts", "hertz", "bytes", "celsius", "rpm"};
    for (const char *unit : UNITS) {
        const std::string_view u(unit);
        if (family_name.size() > u.size() && family_name.ends_with(u) &&
            family_name[family_name.size() - u.size() - 1] == '_')
            return unit;
    }
    return nullptr;
}

// The length of the well-formed UTF-8 character at text (at most left
// bytes), or 0 when the byte there starts none: overlong forms, surrogates
// and code points above U+10FFFF are not well-formed.
size_t utf8_character(const unsigned char *text, size_t left)
{
    const unsigned char c = text[0];
    if (c < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0)
            low = 0xa0;
        else if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0)
            low = 0x90;
        else if (c == 0xf4)
            high = 0x8f;
    } else
        return 0;
    if (left < length || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    return length;
}

// Appends text escaped for a label value or a HELP text: valid UTF-8 only
// (a byte that starts no well-formed character becomes U+FFFD, so that one
// odd file name cannot make the whole page unreadable), with backslash and
// newline escaped, and the double quote where the format demands it.
void append_escaped(std::string &out, std::string_view text, bool quote)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        // A run of ASCII that needs no escape goes in at once: nearly all
        // of a page's help texts and label values.
        size_t plain = i;
        while (plain < text.size() && bytes[plain] < 0x80 && bytes[plain] != '\\' && bytes[plain] != '\n' &&
               !(bytes[plain] == '"' && quote))
            ++plain;
        if (plain > i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        const size_t length = utf8_character(bytes + i, text.size() - i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out.append(text.data() + i, length);
        i += length;
    }
}

// One metric family: its TYPE, UNIT (OpenMetrics) and HELP lines come
// before its first sample, and a family without samples leaves nothing on
// the page.
class family {
public:
    family(std::string &out, orvik_exporter_format format, const char *name, const char *type, const char *help)
        : out_(out), format_(format), name_(name), type_(type), help_(help)
    {
    }

    void add(std::initializer_list<label> labels, double value)
    {
        if (!std::isfinite(value))
            return;
        start_sample(labels);
        char text[32];
        // Whole numbers as integers (900000000 rather than 9e+08), the
        // rest in the shortest form that reads back as the same double.
        auto result = std::fabs(value) < 0x1p53 && value == std::trunc(value)
                          ? std::to_chars(text, text + sizeof text, static_cast<int64_t>(value))
                          : std::to_chars(text, text + sizeof text, value);
        out_.append(text, result.ptr);
        out_ += '\n';
    }

    void add(std::initializer_list<label> labels, uint64_t value)
    {
        start_sample(labels);
        char text[24];
        auto result = std::to_chars(text, text + sizeof text, value);
        out_.append(text, result.ptr);
        out_ += '\n';
    }

private:
    bool counter() const { return strcmp(type_, "counter") == 0; }
    bool info() const { return strcmp(type_, "info") == 0; }

    void start_sample(std::initializer_list<label> labels)
    {
        if (!started_) {
            started_ = true;
            // OpenMetrics names the family without the suffix its samples
            // carry (_total, _info); the text format names the samples.
            std::string_view family_name = name_;
            const bool om = format_ == orvik_exporter_format::openmetrics;
            if (om && counter() && family_name.ends_with("_total"))
                family_name.remove_suffix(6);
            if (om && info() && family_name.ends_with("_info"))
                family_name.remove_suffix(5);
            out_ += "# TYPE ";
            out_ += family_name;
            out_ += ' ';
            out_ += om || !info() ? type_ : "gauge";
            out_ += '\n';
            if (const char *unit = om ? unit_of(family_name) : nullptr) {
                out_ += "# UNIT ";
                out_ += family_name;
                out_ += ' ';
                out_ += unit;
                out_ += '\n';
            }
            out_ += "# HELP ";
            out_ += family_name;
            out_ += ' ';
            // The text format escapes only backslash and newline in HELP;
            // OpenMetrics also the double quote.
            append_escaped(out_, help_, om);
            out_ += '\n';
        }
        out_ += name_;
        if (labels.size() == 0) {
            out_ += ' ';
            return;
        }
        char separator = '{';
        for (const label &l : labels) {
            out_ += separator;
            separator = ',';
            out_ += l.name;
            out_ += "=\"";
            append_escaped(out_, l.value ? l.value : "", true);
            out_ += '"';
        }
        out_ += "} ";
    }

    std::string &out_;
    orvik_exporter_format format_;
    const char *name_;
    const char *type_;
    const char *help_;
    bool started_ = false;
};

bool valid(const orvik_reading &reading)
{
    return reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value);
}

bool valid(const orvik_size_reading &reading)
{
    return reading.state == ORVIK_STATE_VALID;
}

// Every GPU of the last reading, in detection order.
template <typename F>
void each_gpu(const orvik_exporter_collector *collector, F f)
{
    for (size_t i = 0; i < collector->count; ++i)
        f(*orvik_exporter_collected(collector, i));
}

using reading_of = orvik_reading orvik_sample::*;
using size_of = orvik_size_reading orvik_sample::*;

// The role of GT 0 of a GPU, whose readings the sample keeps apart.
const char *first_gt_role(const orvik_sample &sample)
{
    for (size_t i = 0; i < sample.gt_count && i < ORVIK_MAX_GTS; ++i)
        if (sample.gts[i].tile == 0 && sample.gts[i].id == 0)
            return orvik_gt_role_name(sample.gts[i].role);
    return orvik_gt_role_name(ORVIK_GT_ROLE_UNKNOWN);
}

// A gauge of one reading per GPU, in the reading's unit times scale.
void reading_gauge(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
                   const char *name, const char *help, reading_of field, double scale, bool gt)
{
    family f(out, format, name, "gauge", help);
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        const orvik_reading &reading = g.sample.*field;
        if (!valid(reading))
            return;
        // These readings are those of the first GT, which is GT 0.
        if (gt)
            f.add({{"pci", g.gpu.pci_address}, {"gt", "0"}, {"role", first_gt_role(g.sample)}, {"tile", "0"}},
                  reading.value * scale);
        else
            f.add({{"pci", g.gpu.pci_address}}, reading.value * scale);
    });
}

// The GT label: xe numbers its GTs across the tiles, i915 has one tile.
struct gt_label {
    char text[12];
    explicit gt_label(uint32_t id) { *std::to_chars(text, text + sizeof text - 1, id).ptr = '\0'; }
};

// Every GT of every GPU.
template <typename F>
void each_gt(const orvik_exporter_collector *collector, F f)
{
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        for (size_t i = 0; i < g.sample.gt_count && i < ORVIK_MAX_GTS; ++i)
            f(g, g.sample.gts[i], gt_label(g.sample.gts[i].id).text);
    });
}

using gt_reading_of = orvik_reading orvik_gt::*;

// A series per GT of a reading of each GT, in the reading's unit times scale.
void gt_metric(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
               const char *name, const char *type, const char *help, gt_reading_of field, double scale)
{
    family f(out, format, name, type, help);
    each_gt(collector, [&](const orvik_exporter_gpu &g, const orvik_gt &gt, const char *id) {
        const orvik_reading &reading = gt.*field;
        if (valid(reading) && reading.value >= 0)
            f.add({{"pci", g.gpu.pci_address}, {"gt", id}, {"role", orvik_gt_role_name(gt.role)},
                   {"tile", gt_label(gt.tile).text}},
                  reading.value * scale);
    });
}

// A counter of joules, which never runs backwards from a valid reading's
// point of view: a negative count is no reading.
void energy_sample(family &f, std::initializer_list<label> labels, const orvik_reading &reading)
{
    if (valid(reading) && reading.value >= 0)
        f.add(labels, reading.value);
}

// The temperature channels beyond the sample's gpu and vram readings: the
// channel the GPU temperature is read from (xe's pkg, i915's unlabelled
// temp1) is the series sensor="gpu" alone, never also one of its own label.
template <typename F>
void each_further_temperature(const orvik_exporter_gpu &g, F f)
{
    const orvik_sensors &s = g.sample.sensors;
    for (size_t i = 0; i < s.temperature_count && i < ORVIK_MAX_TEMPERATURES; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        if (index != s.gpu_index && index != s.vram_index)
            f(s.temperatures[i]);
    }
}

// The sensor label of a channel as the temperature family names it.
const char *sensor_name(const orvik_sensors &s, size_t i)
{
    const int32_t index = static_cast<int32_t>(i);
    return index == s.gpu_index ? "gpu" : index == s.vram_index ? "vram" : s.temperatures[i].label;
}

void temperature_thresholds(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector)
{
    static constexpr struct {
        const char *name;
        const char *help;
        orvik_reading orvik_temperature::*field;
    } KINDS[] = {
        {"orvik_gpu_temperature_critical_celsius",
         "Critical temperature of a sensor (the kernel's tempN_crit); sensor as in orvik_gpu_temperature_celsius.",
         &orvik_temperature::critical},
        {"orvik_gpu_temperature_emergency_celsius",
         "Emergency temperature of a sensor (the kernel's tempN_emergency), at which the card shuts down.",
         &orvik_temperature::emergency},
        {"orvik_gpu_temperature_max_celsius",
         "Maximum temperature limit of a sensor (the kernel's tempN_max; xe's package limit temp2_max).",
         &orvik_temperature::max},
    };
    for (const auto &kind : KINDS) {
        family f(out, format, kind.name, "gauge", kind.help);
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            const orvik_sensors &s = g.sample.sensors;
            for (size_t i = 0; i < s.temperature_count && i < ORVIK_MAX_TEMPERATURES; ++i)
                if (valid(s.temperatures[i].*kind.field))
                    f.add({{"pci", g.gpu.pci_address}, {"sensor", sensor_name(s, i)}},
                          (s.temperatures[i].*kind.field).value);
        });
    }
}

struct fan_label {
    char text[16];
    explicit fan_label(uint32_t channel)
    {
        memcpy(text, "fan", 3);
        *std::to_chars(text + 3, text + sizeof text - 1, channel).ptr = '\0';
    }
};

// Card and package power, energy and limits by kind; a disabled limit is
// left out and said so.
void power_domains(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector)
{
    auto each_domain = [&](auto f) {
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (orvik_power_domain d = 0; d < ORVIK_POWER_DOMAINS; ++d)
                if (g.sample.sensors.power[d].channel != 0)
                    f(g, g.sample.sensors.power[d], orvik_power_domain_name(d));
        });
    };
    {
        family f(out, format, "orvik_gpu_domain_power_watts", "gauge",
                 "Power draw by domain: the whole card (domain card) and the GPU package (domain pkg).");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            if (valid(c.power))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}}, c.power.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_energy_joules_total", "counter",
                 "Energy used by domain (card, pkg) as the card's hwmon counters count it.");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            energy_sample(f, {{"pci", g.gpu.pci_address}, {"domain", domain}}, c.energy);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_power_limit_watts", "gauge",
                 "Power limits by domain (card, pkg) and kind: sustained (powerN_max), burst (powerN_cap), "
                 "critical (powerN_crit). A disabled limit has no series.");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            for (orvik_power_limit_kind k = ORVIK_LIMIT_SUSTAINED; k <= ORVIK_LIMIT_CRITICAL; ++k)
                if (valid(c.limits[k]))
                    f.add({{"pci", g.gpu.pci_address}, {"domain", domain}, {"kind", orvik_power_limit_kind_name(k)}},
                          c.limits[k].value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_power_limit_window_seconds", "gauge",
                 "Time window a limit averages the power over, by domain and kind (sustained: powerN_max_interval, "
                 "burst: powerN_cap_interval).");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            if (valid(c.sustained_window))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}, {"kind", "sustained"}},
                      c.sustained_window.value);
            if (valid(c.burst_window))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}, {"kind", "burst"}}, c.burst_window.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_rated_power_watts", "gauge",
                 "Rated power of the board by domain (the kernel's powerN_rated_max, the default TDP).");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            if (valid(c.rated))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}}, c.rated.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_burst_limit_max_watts", "gauge",
                 "Highest burst limit the firmware allows by domain (the kernel's powerN_cap_max).");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            if (valid(c.burst_max))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}}, c.burst_max.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_current_limit_amperes", "gauge",
                 "Critical current limit by domain (the kernel's currN_crit).");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            if (valid(c.limits[ORVIK_LIMIT_CRITICAL_CURRENT]))
                f.add({{"pci", g.gpu.pci_address}, {"domain", domain}, {"kind", "critical"}},
                      c.limits[ORVIK_LIMIT_CRITICAL_CURRENT].value);
        });
    }
    {
        family f(out, format, "orvik_gpu_domain_power_limit_disabled", "gauge",
                 "1 for a limit the kernel has disabled (its file reads 0), by domain and kind.");
        each_domain([&](const orvik_exporter_gpu &g, const orvik_power_channel &c, const char *domain) {
            for (orvik_power_limit_kind k = 0; k < ORVIK_LIMIT_KINDS; ++k)
                if (c.disabled & (1u << k))
                    f.add({{"pci", g.gpu.pci_address}, {"domain", domain},
                           {"kind", orvik_power_limit_kind_name(k)}},
                          uint64_t{1});
        });
    }
}

// The card's PCIe link: through the card's switch where it has one.
void pci_link(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector)
{
    {
        family f(out, format, "orvik_gpu_pcie_link_speed_transfers_per_second", "gauge",
                 "Speed of the card's PCIe link (link current or max); on cards with a PCIe switch of their own "
                 "(Arc), the link of the switch's upstream port to the slot.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.link.current_speed))
                f.add({{"pci", g.gpu.pci_address}, {"port", g.link.port}, {"link", "current"}},
                      g.link.current_speed.value);
            if (valid(g.link.max_speed))
                f.add({{"pci", g.gpu.pci_address}, {"port", g.link.port}, {"link", "max"}}, g.link.max_speed.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_pcie_link_width_lanes", "gauge",
                 "Width of the card's PCIe link in lanes (link current or max).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.link.current_width))
                f.add({{"pci", g.gpu.pci_address}, {"port", g.link.port}, {"link", "current"}},
                      g.link.current_width.value);
            if (valid(g.link.max_width))
                f.add({{"pci", g.gpu.pci_address}, {"port", g.link.port}, {"link", "max"}}, g.link.max_width.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_pcie_link_downgraded", "gauge",
                 "1 when the card fell back to a lower PCIe generation (auto_link_downgrade_status; root only).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.link.downgraded))
                f.add({{"pci", g.gpu.pci_address}}, g.link.downgraded.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_pcie_link_downgrade_capable", "gauge",
                 "1 when the card can fall back to PCIe Gen4 on an unstable Gen5 link "
                 "(auto_link_downgrade_capable; root only, not read while the card sleeps).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.link.downgrade_capable))
                f.add({{"pci", g.gpu.pci_address}}, g.link.downgrade_capable.value);
        });
    }
}

// The firmware versions by name, and the VRAM BAR of discrete cards.
void firmware_and_bar(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector)
{
    {
        family f(out, format, "orvik_gpu_firmware_info", "info",
                 "A firmware version the kernel names (guc: xe's GuC submission interface version; huc; gsc: the "
                 "security controller's blocks; fan_control, voltage_regulator: late binding, root only).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (size_t i = 0; i < g.firmware.firmware_count && i < ORVIK_MAX_FIRMWARE; ++i) {
                const orvik_firmware &firmware = g.firmware.firmware[i];
                if (firmware.state == ORVIK_STATE_VALID)
                    f.add({{"pci", g.gpu.pci_address},
                           {"firmware", orvik_firmware_key(firmware.kind)},
                           {"version", firmware.version}},
                          uint64_t{1});
            }
        });
    }
    {
        family f(out, format, "orvik_gpu_vram_bar_bytes", "gauge",
                 "Size of the BAR through which the CPU sees a discrete card's graphics memory (BAR 2).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.bar.vram.state == ORVIK_STATE_VALID && g.bar.size.state == ORVIK_STATE_VALID)
                f.add({{"pci", g.gpu.pci_address}}, g.bar.size.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_survivability_mode", "gauge",
                 "1 for a device in xe's survivability mode (boot: bound without a DRM card so that its firmware "
                 "can be flashed; runtime: a firmware error stopped it); either needs a firmware flash.");
        const auto mode_name = [](const orvik_survivability &state) {
            return state.mode == ORVIK_SURVIVABILITY_BOOT ? "boot" : "runtime";
        };
        for (size_t i = 0; i < collector->cardless_count && i < ORVIK_EXPORTER_MAX_CARDLESS; ++i)
            if (collector->cardless_survivability[i].mode != ORVIK_SURVIVABILITY_NONE)
                f.add({{"pci", collector->cardless[i].pci_address},
                       {"mode", mode_name(collector->cardless_survivability[i])}},
                      uint64_t{1});
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.survivability.mode != ORVIK_SURVIVABILITY_NONE)
                f.add({{"pci", g.gpu.pci_address}, {"mode", mode_name(g.survivability)}}, uint64_t{1});
        });
    }
    {
        family f(out, format, "orvik_gpu_survivability_info", "info",
                 "The kernel's survivability details of a device in survivability mode (survivability_info: "
                 "root only), one series per file.");
        const auto details = [&](const char *pci, const orvik_survivability &state) {
            for (size_t i = 0; state.info_state == ORVIK_STATE_VALID && i < state.info_count; ++i)
                f.add({{"pci", pci}, {"name", state.info[i].name}, {"value", state.info[i].value}}, uint64_t{1});
        };
        for (size_t i = 0; i < collector->cardless_count && i < ORVIK_EXPORTER_MAX_CARDLESS; ++i)
            details(collector->cardless[i].pci_address, collector->cardless_survivability[i]);
        each_gpu(collector, [&](const orvik_exporter_gpu &g) { details(g.gpu.pci_address, g.survivability); });
    }
    {
        family f(out, format, "orvik_gpu_wedged_events_total", "counter",
                 "The kernel's wedged uevents (WEDGED=) of the card since the exporter first read it.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) { f.add({{"pci", g.gpu.pci_address}}, g.wedged_events); });
    }
    {
        family f(out, format, "orvik_gpu_wedged", "gauge",
                 "1 while the card is wedged: the last WEDGED= uevent asked for recovery (recovery: the "
                 "kernel's methods, \"rebind\", \"bus-reset\", \"vendor-specific\", \"unknown\"), until the card "
                 "comes anew.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.wedged)
                f.add({{"pci", g.gpu.pci_address}, {"recovery", g.wedged_recovery}}, uint64_t{1});
        });
    }
    {
        family f(out, format, "orvik_gpu_health", "gauge",
                 "1 while the kernel says nothing is wrong with the card, 0 when it is wedged (a WEDGED= uevent "
                 "that asks for recovery, until the card comes anew) or in survivability mode.");
        for (size_t i = 0; i < collector->cardless_count && i < ORVIK_EXPORTER_MAX_CARDLESS; ++i)
            if (collector->cardless_survivability[i].mode != ORVIK_SURVIVABILITY_NONE)
                f.add({{"pci", collector->cardless[i].pci_address}}, uint64_t{0});
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            const bool unwell = g.wedged || g.survivability.mode != ORVIK_SURVIVABILITY_NONE;
            f.add({{"pci", g.gpu.pci_address}}, uint64_t{unwell ? 0u : 1u});
        });
    }
    {
        family f(out, format, "orvik_gpu_resizable_bar_enabled", "gauge",
                 "1 when the VRAM BAR maps all the graphics memory (or is as large as the card allows), 0 when "
                 "the firmware left it small.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.bar.resizable_on >= 0)
                f.add({{"pci", g.gpu.pci_address}}, static_cast<uint64_t>(g.bar.resizable_on));
        });
    }
}

void memory_gauge(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
                  const char *name, const char *help, size_of field)
{
    family f(out, format, name, "gauge", help);
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        const orvik_size_reading &reading = g.sample.*field;
        if (valid(reading))
            f.add({{"pci", g.gpu.pci_address}}, reading.value);
    });
}

// Which engine counters a GPU's driver has.
enum class engine_kind { busy_ns, active_ticks, total_ticks };

void engine_counter(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
                    const char *name, const char *help, engine_kind kind)
{
    family f(out, format, name, "counter", help);
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        const bool xe = g.gpu.driver == ORVIK_DRIVER_XE;
        if (xe != (kind != engine_kind::busy_ns))
            return;
        const size_t count = g.sample.engine_count < ORVIK_MAX_ENGINES ? g.sample.engine_count : ORVIK_MAX_ENGINES;
        for (size_t i = 0; i < count; ++i) {
            const orvik_engine &engine = g.sample.engines[i];
            char gt[8], label[64];
            if (engine.counter_state != ORVIK_STATE_VALID || !orvik_exporter_engine_labels(engine.name, gt, label))
                continue;
            if (kind == engine_kind::busy_ns)
                f.add({{"pci", g.gpu.pci_address}, {"engine", label}}, static_cast<double>(engine.busy_count) / 1e9);
            else
                f.add({{"pci", g.gpu.pci_address}, {"gt", gt[0] ? gt : "0"}, {"engine", label}},
                      kind == engine_kind::active_ticks ? engine.busy_count : engine.total_count);
        }
    });
}

// The ticks of every SR-IOV function of an xe PF, per engine class, with
// the function's number and PCI address (the PF's own for function 0).
void function_counter(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
                      const char *name, const char *help, bool active)
{
    family f(out, format, name, "counter", help);
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        const size_t count = g.sample.function_count < ORVIK_MAX_FUNCTIONS ? g.sample.function_count : ORVIK_MAX_FUNCTIONS;
        for (size_t i = 0; i < count; ++i) {
            const orvik_function_busy &function = g.sample.functions[i];
            if (function.counter_state != ORVIK_STATE_VALID)
                continue;
            const char *address = orvik_exporter_function_address(&g, function.function);
            if (!address)
                continue;  // a VF gone since the counters were read
            char number[8];
            snprintf(number, sizeof number, "%u", function.function);
            for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
                if (function.classes & (1u << c))
                    f.add({{"pci", g.gpu.pci_address}, {"function", number}, {"function_pci", address},
                           {"engine_class", orvik_function_class_name(c)}},
                          active ? function.active_ticks[c] : function.total_ticks[c]);
        }
    });
}

// A PF's VF count as the PCI core gives it.
void sriov_gauge(std::string &out, orvik_exporter_format format, const orvik_exporter_collector *collector,
                 const char *name, const char *help, orvik_reading orvik_sriov_info::*field)
{
    family f(out, format, name, "gauge", help);
    each_gpu(collector, [&](const orvik_exporter_gpu &g) {
        if (g.sriov.role == ORVIK_SRIOV_PF && valid(g.sriov.*field))
            f.add({{"pci", g.gpu.pci_address}}, (g.sriov.*field).value);
    });
}

// Whether the Accept header's media range text (before its parameters)
// equals type, ignoring case and surrounding blanks.
bool media_type_is(std::string_view range, std::string_view type)
{
    while (!range.empty() && (range.front() == ' ' || range.front() == '\t'))
        range.remove_prefix(1);
    while (!range.empty() && (range.back() == ' ' || range.back() == '\t'))
        range.remove_suffix(1);
    if (range.size() != type.size())
        return false;
    for (size_t i = 0; i < type.size(); ++i) {
        char c = range[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != type[i])
            return false;
    }
    return true;
}

}  // namespace

bool orvik_exporter_engine_labels(const char *name, char (&gt)[8], char (&engine)[64])
{
    gt[0] = engine[0] = '\0';
    if (!name)
        return false;
    std::string_view text(name, strnlen(name, 63));
    // xe names its engines "gt<N>-<engine>-busy".
    if (text.size() > 3 && text.starts_with("gt") && text[2] >= '0' && text[2] <= '9') {
        const size_t dash = text.find('-');
        const std::string_view number = text.substr(2, dash == std::string_view::npos ? 0 : dash - 2);
        bool digits = !number.empty() && number.size() < sizeof gt;
        for (char c : number)
            digits = digits && c >= '0' && c <= '9';
        if (digits) {
            memcpy(gt, number.data(), number.size());
            gt[number.size()] = '\0';
            text.remove_prefix(dash + 1);
        }
    }
    if (text.ends_with("-busy"))
        text.remove_suffix(5);
    if (text.empty())
        return false;
    memcpy(engine, text.data(), text.size());
    engine[text.size()] = '\0';
    return true;
}

orvik_exporter_format orvik_exporter_format_for(const char *accept)
{
    if (!accept)
        return orvik_exporter_format::text;
    // The best quality offered for OpenMetrics 1.0 against the text format.
    double openmetrics = 0, text = 0;
    std::string_view rest(accept);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view range = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t semicolon = range.find(';');
        const std::string_view type = range.substr(0, semicolon);
        double quality = 1.0;
        bool version_ok = true;
        std::string_view parameters = semicolon == std::string_view::npos ? std::string_view() : range.substr(semicolon);
        while (!parameters.empty()) {
            parameters.remove_prefix(1);
            const size_t next = parameters.find(';');
            std::string_view parameter = parameters.substr(0, next);
            parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next);
            while (!parameter.empty() && parameter.front() == ' ')
                parameter.remove_prefix(1);
            if (parameter.starts_with("q=")) {
                char number[16] = {};
                memcpy(number, parameter.data() + 2, std::min<size_t>(parameter.size() - 2, sizeof number - 1));
                // Quality values have at most three decimals; read them by hand
                // so that the user's locale plays no part.
                double q = 0, unit = 1;
                bool point = false, ok = number[0] != '\0';
                for (const char *p = number; *p && ok; ++p) {
                    if (*p == '.' && !point)
                        point = true;
                    else if (*p >= '0' && *p <= '9') {
                        if (point)
                            q += (unit /= 10) * (*p - '0');
                        else
                            q = q * 10 + (*p - '0');
                    } else
                        ok = false;
                }
                quality = ok && q <= 1.0 ? q : 0.0;
            } else if (parameter.starts_with("version=")) {
                const std::string_view version = parameter.substr(8);
                version_ok = version == "1.0.0" || version == "0.0.1";
            }
        }
        if (media_type_is(type, "application/openmetrics-text") && version_ok)
            openmetrics = std::max(openmetrics, quality);
        else if (media_type_is(type, "text/plain") || media_type_is(type, "text/*") || media_type_is(type, "*/*"))
            text = std::max(text, quality);
    }
    return openmetrics > 0 && openmetrics >= text ? orvik_exporter_format::openmetrics : orvik_exporter_format::text;
}

const char *orvik_exporter_content_type(orvik_exporter_format format)
{
    return format == orvik_exporter_format::openmetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                        : "text/plain; version=0.0.4; charset=utf-8";
}

void orvik_exporter_write_page(const orvik_exporter_collector *collector, const orvik_exporter_process *process,
                               orvik_exporter_format format, std::string *page)
{
    if (!page)
        return;
    page->clear();
    if (!collector)
        return;
    std::string &out = *page;

    {
        family f(out, format, "orvik_gpu_info", "info", "A detected Intel GPU: PCI address, kernel driver and name.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            f.add({{"pci", g.gpu.pci_address},
                   {"driver", orvik_driver_name(g.gpu.driver)},
                   {"name", g.gpu.name},
                   {"card", g.gpu.card}},
                  uint64_t{1});
        });
    }
    {
        family f(out, format, "orvik_gpu_runtime_suspended", "gauge",
                 "1 while the GPU's PCI device is runtime suspended (or suspending), 0 while it is awake "
                 "(power/runtime_status). A sleeping GPU's readings are left out: reading them would wake it "
                 "(see --collector.wake-suspended).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.runtime_pm.state == ORVIK_STATE_VALID)
                f.add({{"pci", g.gpu.pci_address}}, uint64_t{orvik_runtime_pm_asleep(&g.runtime_pm) != 0});
        });
    }
    {
        family f(out, format, "orvik_gpu_runtime_active_seconds_total", "counter",
                 "Time the GPU's PCI device has been runtime active (power/runtime_active_time).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.runtime_pm.active_time))
                f.add({{"pci", g.gpu.pci_address}}, g.runtime_pm.active_time.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_runtime_suspended_seconds_total", "counter",
                 "Time the GPU's PCI device has been runtime suspended (power/runtime_suspended_time).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.runtime_pm.suspended_time))
                f.add({{"pci", g.gpu.pci_address}}, g.runtime_pm.suspended_time.value);
        });
    }
    {
        family f(out, format, "orvik_gpu_temperature_celsius", "gauge",
                 "Temperature of the GPU (sensor gpu, the kernel's pkg sensor), of its graphics memory (sensor "
                 "vram) and of every further channel by the kernel's label (mctrl, pcie, vram_ch_0, ...).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.sample.gpu_temperature))
                f.add({{"pci", g.gpu.pci_address}, {"sensor", "gpu"}}, g.sample.gpu_temperature.value);
            if (valid(g.sample.vram_temperature))
                f.add({{"pci", g.gpu.pci_address}, {"sensor", "vram"}}, g.sample.vram_temperature.value);
            each_further_temperature(g, [&](const orvik_temperature &t) {
                if (valid(t.value))
                    f.add({{"pci", g.gpu.pci_address}, {"sensor", t.label}}, t.value.value);
            });
        });
    }
    temperature_thresholds(out, format, collector);
    {
        family f(out, format, "orvik_gpu_fan_rpm", "gauge",
                 "Speed of a fan of the card in revolutions per minute, one series per fan (fan1, fan2, ...).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (size_t i = 0; i < g.sample.sensors.fan_count && i < ORVIK_MAX_FANS; ++i) {
                const orvik_fan &fan = g.sample.sensors.fans[i];
                const fan_label name(fan.channel);
                if (valid(fan.speed))
                    f.add({{"pci", g.gpu.pci_address}, {"sensor", name.text}}, fan.speed.value);
            }
        });
    }
    {
        family f(out, format, "orvik_gpu_fan_max_rpm", "gauge", "Highest speed of a fan where the kernel gives it.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (size_t i = 0; i < g.sample.sensors.fan_count && i < ORVIK_MAX_FANS; ++i) {
                const orvik_fan &fan = g.sample.sensors.fans[i];
                const fan_label name(fan.channel);
                if (valid(fan.max))
                    f.add({{"pci", g.gpu.pci_address}, {"sensor", name.text}}, fan.max.value);
            }
        });
    }
    {
        family f(out, format, "orvik_gpu_fan_duty_ratio", "gauge",
                 "Duty a fan is driven at (the kernel's pwmN, 0 to 255, as a share from 0 to 1).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (size_t i = 0; i < g.sample.sensors.fan_count && i < ORVIK_MAX_FANS; ++i) {
                const orvik_fan &fan = g.sample.sensors.fans[i];
                const fan_label name(fan.channel);
                if (valid(fan.duty))
                    f.add({{"pci", g.gpu.pci_address}, {"sensor", name.text}}, fan.duty.value / 100.0);
            }
        });
    }
    {
        family f(out, format, "orvik_gpu_fan_mode", "gauge",
                 "1 for the way the firmware drives a fan (the kernel's pwmN_enable): mode full_speed, manual "
                 "(a table or duty the user set) or firmware_curve.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            for (size_t i = 0; i < g.sample.sensors.fan_count && i < ORVIK_MAX_FANS; ++i) {
                const orvik_fan &fan = g.sample.sensors.fans[i];
                const fan_label name(fan.channel);
                if (valid(fan.mode))
                    f.add({{"pci", g.gpu.pci_address},
                           {"sensor", name.text},
                           {"mode", orvik_fan_mode_name(static_cast<orvik_fan_mode>(fan.mode.value))}},
                          uint64_t{1});
            }
        });
    }
    reading_gauge(out, format, collector, "orvik_gpu_voltage_volts", "Core voltage of the GPU.",
                  &orvik_sample::gpu_voltage, 1.0, false);
    reading_gauge(out, format, collector, "orvik_gpu_power_watts",
                  "Power draw of the GPU (xe: the package, i915: the card); from the energy counter, the average "
                  "since the previous reading.",
                  &orvik_sample::power, 1.0, false);
    reading_gauge(out, format, collector, "orvik_gpu_power_limit_watts",
                  "Sustained power limit (PL1, powerN_max) of the GPU: xe the package's, else the card's. "
                  "Absent where the card has no sustained limit (a burst limit is no sustained limit) and while "
                  "the kernel has it disabled.",
                  &orvik_sample::power_limit, 1.0, false);
    {
        family f(out, format, "orvik_gpu_energy_joules_total", "counter",
                 "Energy the GPU used: the card's own energy counter as the kernel counts it (source hwmon) or, "
                 "for an integrated GPU, the CPU's energy counter (RAPL) of its graphics part, counted from the "
                 "exporter's start and read at most once a second (source rapl).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            energy_sample(f, {{"pci", g.gpu.pci_address}, {"source", "hwmon"}}, g.sample.energy);
            energy_sample(f, {{"pci", g.gpu.pci_address}, {"source", "rapl"}}, g.sample.rapl_gpu_energy);
        });
    }
    {
        family f(out, format, "orvik_cpu_package_energy_joules_total", "counter",
                 "Energy the whole CPU package holding the integrated GPU used (the CPU's energy counter, RAPL), "
                 "counted from the exporter's start; read at most once a second.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            energy_sample(f, {{"pci", g.gpu.pci_address}}, g.sample.rapl_package_energy);
        });
    }
    {
        family f(out, format, "orvik_cpu_package_temperature_celsius", "gauge",
                 "Temperature of the CPU package that holds the integrated GPU (coretemp's \"Package id 0\"): "
                 "a sensor of the processor, not of a graphics card.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (valid(g.sample.package_temperature))
                f.add({{"pci", g.gpu.pci_address}}, g.sample.package_temperature.value);
        });
    }
    power_domains(out, format, collector);
    pci_link(out, format, collector);
    firmware_and_bar(out, format, collector);
    gt_metric(out, format, collector, "orvik_gpu_actual_frequency_hertz", "gauge", "Clock the GT runs at.",
              &orvik_gt::actual_frequency, 1e6);
    gt_metric(out, format, collector, "orvik_gpu_requested_frequency_hertz", "gauge",
              "Clock the driver asks of the GT.", &orvik_gt::requested_frequency, 1e6);
    gt_metric(out, format, collector, "orvik_gpu_gt_idle_seconds_total", "counter",
              "Time the GT spent idle (RC6 on i915, C6 on xe) as the kernel counts it; rate() is its idle share "
              "from 0 to 1.",
              &orvik_gt::idle_residency, 1.0);
    reading_gauge(out, format, collector, "orvik_gpu_min_frequency_hertz", "Lower clock limit of the GT.",
                  &orvik_sample::min_frequency, 1e6, true);
    reading_gauge(out, format, collector, "orvik_gpu_max_frequency_hertz", "Upper clock limit of the GT.",
                  &orvik_sample::max_frequency, 1e6, true);
    reading_gauge(out, format, collector, "orvik_gpu_boost_frequency_hertz", "Boost clock of the GT.",
                  &orvik_sample::boost_frequency, 1e6, true);
    reading_gauge(out, format, collector, "orvik_gpu_throttle_status",
                  "Throttle status of the GT as the kernel gives it; 0 when not throttled.", &orvik_sample::throttle,
                  1.0, true);
    {
        family f(out, format, "orvik_gpu_throttle_reason_active", "gauge",
                 "1 while the reason holds the GT's clock down, else 0; one series per reason file the kernel "
                 "publishes: the known reasons by name (pl1, pl2, pl4, thermal, prochot, ratl, vr_thermalert, "
                 "vr_tdc), others by their file name.");
        each_gt(collector, [&](const orvik_exporter_gpu &g, const orvik_gt &gt, const char *id) {
            // The reasons that were read, also when another file of the GT
            // could not be (that is counted).
            const orvik_throttle_reasons &reasons = gt.throttle_reasons;
            const char *role = orvik_gt_role_name(gt.role);
            const gt_label tile(gt.tile);
            for (orvik_throttle_reason r = 0; r < ORVIK_THROTTLE_KNOWN_REASONS; ++r)
                if (reasons.published & (1u << r))
                    f.add({{"pci", g.gpu.pci_address}, {"gt", id}, {"role", role}, {"tile", tile.text},
                           {"reason", orvik_throttle_reason_key(r)}},
                          uint64_t{(reasons.active & (1u << r)) != 0});
            for (size_t i = 0; i < reasons.other_count && i < ORVIK_MAX_OTHER_THROTTLE_REASONS; ++i) {
                const orvik_throttle_other &other = reasons.others[i];
                char name[sizeof other.name + 1] = {};
                memcpy(name, other.name, sizeof other.name);
                f.add({{"pci", g.gpu.pci_address}, {"gt", id}, {"role", role}, {"tile", tile.text}, {"reason", name}},
                      uint64_t{other.active != 0});
            }
        });
    }
    memory_gauge(out, format, collector, "orvik_gpu_memory_total_bytes", "Size of the card's own graphics memory.",
                 &orvik_sample::vram_total);
    memory_gauge(out, format, collector, "orvik_gpu_memory_used_bytes", "Graphics memory in use.",
                 &orvik_sample::vram_used);
    memory_gauge(out, format, collector, "orvik_gpu_memory_free_bytes", "Graphics memory not in use.",
                 &orvik_sample::vram_free);
    memory_gauge(out, format, collector, "orvik_gpu_memory_cpu_visible_bytes",
                 "Part of the graphics memory the processor can reach directly.", &orvik_sample::vram_visible);
    if (collector->engines) {
        engine_counter(out, format, collector, "orvik_gpu_engine_busy_seconds_total",
                       "Time an engine was busy (i915), counted from the exporter's start.", engine_kind::busy_ns);
        engine_counter(out, format, collector, "orvik_gpu_engine_active_ticks_total",
                       "GPU ticks in which an engine was active (xe); rate() over that of the elapsed ticks is its "
                       "busy share.",
                       engine_kind::active_ticks);
        engine_counter(out, format, collector, "orvik_gpu_engine_elapsed_ticks_total",
                       "GPU ticks that passed while the engine's activity was counted (xe).",
                       engine_kind::total_ticks);
        {
            family f(out, format, "orvik_gpu_load_source", "gauge",
                     "Where the GPU's engine load comes from, in the order the kernel gives it: source=\"pmu\" the "
                     "driver's engine counters (the engine tick and busy-time counters; scope=\"physical_function\" while "
                     "SR-IOV virtual functions are enabled, when they count the physical function alone), "
                     "source=\"fdinfo\" the load of the processes the exporter may read "
                     "(orvik_gpu_class_busy_percent; xe 6.11 to 6.14), source=\"none\" no engine counters on "
                     "this kernel (xe before 6.11).");
            each_gpu(collector, [&](const orvik_exporter_gpu &g) {
                // A sleeping card's engines were not looked at.
                if (g.asleep)
                    return;
                const char *scope = g.engine_source == ORVIK_ENGINE_SOURCE_PMU && g.sample.function_count > 0
                                        ? "physical_function"
                                        : "device";
                f.add({{"pci", g.gpu.pci_address},
                       {"source", orvik_engine_source_name(g.engine_source)},
                       {"scope", scope}},
                      uint64_t{1});
            });
        }
        {
            family f(out, format, "orvik_gpu_class_busy_percent", "gauge",
                     "Busy share of an engine class between the last two readings, added up over the processes "
                     "whose fdinfo the exporter may read (other users' processes are not counted); only where "
                     "the kernel has no engine counters (orvik_gpu_load_source{source=\"fdinfo\"}).");
            each_gpu(collector, [&](const orvik_exporter_gpu &g) {
                if (g.engine_source != ORVIK_ENGINE_SOURCE_CLIENTS)
                    return;
                for (orvik_engine_class c = 0; c < static_cast<orvik_engine_class>(ORVIK_ENGINE_CLASSES); ++c)
                    if ((g.class_load.classes >> c & 1u) && valid(g.class_load.busy[c]))
                        f.add({{"pci", g.gpu.pci_address},
                               {"engine_class", orvik_engine_class_name(c)},
                               {"source", "fdinfo"}},
                              g.class_load.busy[c].value);
            });
        }
        function_counter(out, format, collector, "orvik_gpu_function_active_ticks_total",
                         "GPU ticks in which the engines of a class were active for one SR-IOV function (xe; "
                         "function 0 the physical function, N virtual function N), added up over the class's "
                         "engines; rate() over that of the elapsed ticks is the function's busy share of its own time slice "
                         "(the kernel scales a function's elapsed ticks by its scheduling quanta), not of the engine.",
                         true);
        function_counter(out, format, collector, "orvik_gpu_function_elapsed_ticks_total",
                         "GPU ticks that passed while a function's activity was counted, added up over the "
                         "class's engines (xe).",
                         false);
    }
    sriov_gauge(out, format, collector, "orvik_gpu_sriov_supported_vfs",
                "Virtual functions the physical function supports (the PCI core's sriov_totalvfs).",
                &orvik_sriov_info::total_vfs);
    {
        family f(out, format, "orvik_gpu_sriov_vf_vram_quota_bytes", "gauge",
                 "Graphics memory provisioned for an SR-IOV virtual function (xe's sriov_admin/vfN/profile/"
                 "vram_quota, from 7.0 on, discrete cards; 0 unprovisioned); missing where the kernel has none or "
                 "the value differs across the card's tiles.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            if (g.sriov.role != ORVIK_SRIOV_PF)
                return;
            for (size_t i = 0; i < g.sriov.vf_count && i < ORVIK_MAX_FUNCTIONS - 1; ++i) {
                const orvik_sriov_vf &vf = g.sriov.vfs[i];
                if (!valid(vf.profile.vram_quota))
                    continue;
                char number[16];
                snprintf(number, sizeof number, "%u", vf.function);
                f.add({{"pci", g.gpu.pci_address}, {"function", number}, {"function_pci", vf.pci_address}},
                      vf.profile.vram_quota.value);
            }
        });
    }
    sriov_gauge(out, format, collector, "orvik_gpu_sriov_enabled_vfs",
                "Virtual functions enabled on the physical function (the PCI core's sriov_numvfs).",
                &orvik_sriov_info::enabled_vfs);
    {
        family f(out, format, "orvik_read_errors_total", "counter",
                 "Readings the GPU publishes that could not be read (left out of the page), or were read before "
                 "and are refused now, by reading; 0 from the first scrape for every reading the GPU publishes. A "
                 "reading the GPU does not have is no error (see orvik_reading_missing).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            // Every published reading from the first scrape on, also at 0:
            // a rate over a series that appears at 1 never sees the failure.
            for (int reading = 0; reading < ORVIK_EXPORTER_READINGS; ++reading)
                if ((g.published & (1u << reading)) != 0 || g.errors[reading] > 0)
                    f.add({{"pci", g.gpu.pci_address}, {"reading", orvik_exporter_reading_name(reading)}},
                          g.errors[reading]);
            // A GT's readings by the GT, also of a GT no longer listed: a
            // counter does not go away.
            for (size_t i = 0; i < g.gt_error_count && i < ORVIK_MAX_GTS; ++i) {
                const orvik_exporter_gt_errors &counts = g.gt_errors[i];
                const gt_label id(counts.id);
                for (int reading = 0; reading < ORVIK_EXPORTER_GT_READINGS; ++reading)
                    if ((counts.published & (1u << reading)) != 0 || counts.errors[reading] > 0)
                        f.add({{"pci", g.gpu.pci_address},
                               {"gt", id.text},
                               {"reading", orvik_exporter_gt_reading_name(reading)}},
                              counts.errors[reading]);
            }
        });
    }
    {
        family f(out, format, "orvik_reading_missing", "gauge",
                 "1 for each reading the GPU does not give at this scrape, by reason: unsupported (the GPU, driver "
                 "or kernel has no such reading), permission_denied (the exporter may not read it), unavailable "
                 "(nothing to give yet, such as a power before its second energy reading).");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            // A sleeping GPU gives none, and orvik_gpu_runtime_suspended says why.
            if (g.asleep)
                return;
            for (int reading = 0; reading < ORVIK_EXPORTER_READINGS; ++reading) {
                if (!orvik_exporter_reads(collector, reading))
                    continue;
                const orvik_state state = orvik_exporter_reading_state(&g.sample, reading);
                if (state != ORVIK_STATE_VALID && state != ORVIK_STATE_ERROR)
                    f.add({{"pci", g.gpu.pci_address},
                           {"reading", orvik_exporter_reading_name(reading)},
                           {"state", orvik_exporter_state_name(state)}},
                          uint64_t{1});
            }
            for (size_t i = 0; i < g.sample.gt_count && i < ORVIK_MAX_GTS; ++i) {
                const orvik_gt &gt = g.sample.gts[i];
                const gt_label id(gt.id);
                for (int reading = 0; reading < ORVIK_EXPORTER_GT_READINGS; ++reading) {
                    const orvik_state state = orvik_exporter_gt_reading_state(&gt, reading);
                    if (state != ORVIK_STATE_VALID && state != ORVIK_STATE_ERROR)
                        f.add({{"pci", g.gpu.pci_address},
                               {"gt", id.text},
                               {"reading", orvik_exporter_gt_reading_name(reading)},
                               {"state", orvik_exporter_state_name(state)}},
                              uint64_t{1});
                }
            }
        });
    }
    {
        family f(out, format, "orvik_gpu_up", "gauge",
                 "1 when every reading the GPU publishes could be read at this scrape, 0 when one failed.");
        each_gpu(collector, [&](const orvik_exporter_gpu &g) {
            f.add({{"pci", g.gpu.pci_address}}, uint64_t{g.failed == 0});
        });
    }
    {
        family f(out, format, "orvik_gpus", "gauge",
                 "Intel GPUs found on the machine at this scrape; 0 when no GPU is bound to i915 or xe.");
        f.add({}, static_cast<uint64_t>(collector->count));
    }
    {
        family f(out, format, "orvik_exporter_reading_seconds", "gauge",
                 "Time this page's reading of the GPUs took.");
        f.add({}, static_cast<double>(collector->reading_ns) / 1e9);
    }
    {
        family f(out, format, "orvik_exporter_build_info", "info",
                 "The exporter's version and the revision it was built from.");
        f.add({{"version", ORVIK_VERSION}, {"revision", ORVIK_EXPORTER_REVISION}}, uint64_t{1});
    }
    if (process) {
        if (process->have_cpu) {
            family f(out, format, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
            f.add({}, process->cpu_seconds);
        }
        if (process->have_fds) {
            family f(out, format, "process_open_fds", "gauge", "Number of open file descriptors.");
            f.add({}, process->open_fds);
        }
        if (process->have_max_fds) {
            family f(out, format, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
            f.add({}, process->max_fds);
        }
        if (process->have_memory) {
            family r(out, format, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
            r.add({}, process->resident_bytes);
            family v(out, format, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
            v.add({}, process->virtual_bytes);
        }
        if (process->start_time > 0) {
            family f(out, format, "process_start_time_seconds", "gauge",
                     "Start time of the process since unix epoch in seconds.");
            f.add({}, process->start_time);
        }
    }
    if (format == orvik_exporter_format::openmetrics)
        out += "# EOF\n";
}
