#include "orvik_exporter_json.h"

#include <jansson.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct json_deleter {
    void operator()(json_t *value) const { json_decref(value); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

// A text of the kernel or of detection; null if it is not valid UTF-8.
json_t *text(const char *value, size_t size)
{
    json_t *string = json_stringn(value, strnlen(value, size));
    return string ? string : json_null();
}

template <size_t N>
json_t *text(const char (&value)[N])
{
    return text(value, N);
}

json_t *state(orvik_state value)
{
    return json_string(orvik_exporter_state_name(value));
}

json_t *reading(const orvik_reading &r)
{
    json_t *object = json_object();
    const bool valid = r.state == ORVIK_STATE_VALID && std::isfinite(r.value);
    json_object_set_new(object, "value", valid ? json_real(r.value) : json_null());
    json_object_set_new(object, "state", state(valid || r.state != ORVIK_STATE_VALID ? r.state : ORVIK_STATE_ERROR));
    return object;
}

json_t *reading(const orvik_size_reading &r)
{
    json_t *object = json_object();
    const bool valid = r.state == ORVIK_STATE_VALID;
    json_object_set_new(object, "value", valid ? json_integer(static_cast<json_int_t>(r.value)) : json_null());
    json_object_set_new(object, "state", state(r.state));
    return object;
}

json_t *engine_object(const orvik_engine &engine, bool xe)
{
    json_t *object = json_object();
    json_object_set_new(object, "name", text(engine.name));
    json_object_set_new(object, "busy_percent", reading(engine.busy));
    json_t *counters = json_object();
    const bool valid = engine.counter_state == ORVIK_STATE_VALID;
    json_object_set_new(counters, "state", state(engine.counter_state));
    if (xe) {
        json_object_set_new(counters, "active_ticks",
                            valid ? json_integer(static_cast<json_int_t>(engine.busy_count)) : json_null());
        json_object_set_new(counters, "total_ticks",
                            valid ? json_integer(static_cast<json_int_t>(engine.total_count)) : json_null());
    } else {
        json_object_set_new(counters, "busy_ns",
                            valid ? json_integer(static_cast<json_int_t>(engine.busy_count)) : json_null());
    }
    json_object_set_new(object, "counters", counters);
    return object;
}

json_t *throttle_reasons(const orvik_throttle_reasons &reasons)
{
    json_t *object = json_object();
    json_object_set_new(object, "state", state(reasons.state));
    // Every reason file that was read, by name: true while it holds the
    // clock down.
    json_t *active = json_object();
    for (orvik_throttle_reason r = 0; r < ORVIK_THROTTLE_KNOWN_REASONS; ++r)
        if (reasons.published & (1u << r))
            json_object_set_new(active, orvik_throttle_reason_key(r), json_boolean((reasons.active & (1u << r)) != 0));
    for (size_t i = 0; i < reasons.other_count && i < ORVIK_MAX_OTHER_THROTTLE_REASONS; ++i) {
        const orvik_throttle_other &other = reasons.others[i];
        char name[sizeof other.name + 1] = {};
        memcpy(name, other.name, sizeof other.name);
        // A name that is not UTF-8 is refused (and the value freed).
        json_object_set_new(active, name, json_boolean(other.active != 0));
    }
    json_object_set_new(object, "reasons", active);
    return object;
}

json_t *gt_object(const orvik_gt &gt)
{
    json_t *object = json_object();
    json_object_set_new(object, "name", text(gt.name));
    json_object_set_new(object, "tile", json_integer(gt.tile));
    json_object_set_new(object, "id", json_integer(gt.id));
    json_object_set_new(object, "role", json_string(orvik_gt_role_name(gt.role)));
    json_object_set_new(object, "actual_frequency_mhz", reading(gt.actual_frequency));
    json_object_set_new(object, "requested_frequency_mhz", reading(gt.requested_frequency));
    json_object_set_new(object, "idle_percent", reading(gt.idle));
    json_object_set_new(object, "idle_seconds", reading(gt.idle_residency));
    json_object_set_new(object, "c6", reading(gt.c6));
    json_object_set_new(object, "throttle_reasons", throttle_reasons(gt.throttle_reasons));
    return object;
}

// Every temperature channel, fan and power domain, and the card's link.
json_t *sensors_object(const orvik_sensors &s, const orvik_pci_link &link)
{
    json_t *object = json_object();
    json_t *temperatures = json_array();
    for (size_t i = 0; i < s.temperature_count && i < ORVIK_MAX_TEMPERATURES; ++i) {
        const orvik_temperature &t = s.temperatures[i];
        json_t *entry = json_object();
        json_object_set_new(entry, "sensor", text(t.label));
        json_object_set_new(entry, "celsius", reading(t.value));
        json_object_set_new(entry, "critical_celsius", reading(t.critical));
        json_object_set_new(entry, "emergency_celsius", reading(t.emergency));
        json_object_set_new(entry, "max_celsius", reading(t.max));
        json_array_append_new(temperatures, entry);
    }
    json_object_set_new(object, "temperatures", temperatures);
    json_t *fans = json_array();
    for (size_t i = 0; i < s.fan_count && i < ORVIK_MAX_FANS; ++i) {
        const orvik_fan &f = s.fans[i];
        json_t *entry = json_object();
        json_object_set_new(entry, "fan", json_integer(f.channel));
        json_object_set_new(entry, "rpm", reading(f.speed));
        json_object_set_new(entry, "max_rpm", reading(f.max));
        json_object_set_new(entry, "duty_percent", reading(f.duty));
        // The mode in words; a value the kernel does not define is an error.
        json_t *mode = reading(f.mode);
        json_object_set_new(mode, "name",
                            f.mode.state == ORVIK_STATE_VALID
                                ? json_string(orvik_fan_mode_name(static_cast<orvik_fan_mode>(f.mode.value)))
                                : json_null());
        json_object_set_new(entry, "mode", mode);
        json_t *curve = json_object();
        json_object_set_new(curve, "state", state(f.curve_state));
        json_t *points = json_array();
        for (uint32_t p = 0; p < f.curve_count && p < ORVIK_MAX_FAN_POINTS; ++p) {
            json_t *point = json_object();
            json_object_set_new(point, "celsius", json_real(f.curve[p].celsius));
            json_object_set_new(point, "duty_percent", json_real(f.curve[p].duty));
            json_array_append_new(points, point);
        }
        json_object_set_new(curve, "points", points);
        json_object_set_new(curve, "start_celsius", reading(f.start_celsius));
        json_object_set_new(entry, "curve", curve);
        json_array_append_new(fans, entry);
    }
    json_object_set_new(object, "fans", fans);
    json_t *domains = json_array();
    for (orvik_power_domain d = 0; d < ORVIK_POWER_DOMAINS; ++d) {
        const orvik_power_channel &c = s.power[d];
        if (c.channel == 0)
            continue;
        json_t *entry = json_object();
        json_object_set_new(entry, "domain", json_string(orvik_power_domain_name(d)));
        json_object_set_new(entry, "power_watts", reading(c.power));
        json_object_set_new(entry, "energy_joules", reading(c.energy));
        json_t *limits = json_object();
        for (orvik_power_limit_kind k = 0; k < ORVIK_LIMIT_KINDS; ++k) {
            json_t *limit = reading(c.limits[k]);
            json_object_set_new(limit, "disabled", json_boolean((c.disabled >> k) & 1u));
            json_object_set_new(limits, orvik_power_limit_kind_name(k), limit);
        }
        json_object_set_new(entry, "limits", limits);
        json_object_set_new(entry, "sustained_window_seconds", reading(c.sustained_window));
        json_object_set_new(entry, "burst_window_seconds", reading(c.burst_window));
        json_object_set_new(entry, "rated_watts", reading(c.rated));
        json_object_set_new(entry, "burst_max_watts", reading(c.burst_max));
        json_array_append_new(domains, entry);
    }
    json_object_set_new(object, "power", domains);
    json_t *pcie = json_object();
    json_object_set_new(pcie, "port", text(link.port));
    json_object_set_new(pcie, "speed_transfers_per_second", reading(link.current_speed));
    json_object_set_new(pcie, "width_lanes", reading(link.current_width));
    json_object_set_new(pcie, "max_speed_transfers_per_second", reading(link.max_speed));
    json_object_set_new(pcie, "max_width_lanes", reading(link.max_width));
    json_object_set_new(pcie, "downgraded", reading(link.downgraded));
    json_object_set_new(pcie, "downgrade_capable", reading(link.downgrade_capable));
    json_object_set_new(object, "pcie_link", pcie);
    return object;
}

// What the kernel says of the card's health and identity beyond the
// readings: the firmware by name, the VRAM BAR, survivability mode and
// the wedged uevents.
json_t *health_object(const orvik_exporter_gpu &gpu)
{
    json_t *object = json_object();
    json_t *firmware = json_array();
    for (size_t i = 0; i < gpu.firmware.firmware_count && i < ORVIK_MAX_FIRMWARE; ++i) {
        const orvik_firmware &entry = gpu.firmware.firmware[i];
        json_t *item = json_object();
        json_object_set_new(item, "name", json_string(orvik_firmware_key(entry.kind)));
        json_object_set_new(item, "version", entry.state == ORVIK_STATE_VALID ? text(entry.version) : json_null());
        json_object_set_new(item, "state", state(entry.state));
        json_array_append_new(firmware, item);
    }
    json_object_set_new(object, "firmware", firmware);
    json_t *bar = json_object();
    json_object_set_new(bar, "size_bytes", reading(gpu.bar.size));
    json_object_set_new(bar, "resizable_bar",
                        gpu.bar.resizable_on < 0 ? json_null() : json_boolean(gpu.bar.resizable_on == 1));
    json_object_set_new(object, "vram_bar", bar);
    const orvik_survivability &survivability = gpu.survivability;
    json_object_set_new(object, "survivability_mode",
                        survivability.mode == ORVIK_SURVIVABILITY_NONE ? json_null()
                        : json_string(survivability.mode == ORVIK_SURVIVABILITY_BOOT ? "boot" : "runtime"));
    json_object_set_new(object, "wedged_events", json_integer(static_cast<json_int_t>(gpu.wedged_events)));
    json_object_set_new(object, "wedged_recovery", gpu.wedged ? text(gpu.wedged_recovery) : json_null());
    return object;
}

// The GPU's SR-IOV side: its role, and for a physical function its VF
// counts and virtual functions; for a VF on the host its PF.
json_t *sriov_object(const orvik_sriov_info &sriov)
{
    json_t *object = json_object();
    json_object_set_new(object, "role", json_string(orvik_sriov_role_name(sriov.role)));
    if (sriov.role == ORVIK_SRIOV_VF)
        json_object_set_new(object, "pf", text(sriov.pf_address));
    if (sriov.role != ORVIK_SRIOV_PF)
        return object;
    json_object_set_new(object, "supported_vfs", reading(sriov.total_vfs));
    json_object_set_new(object, "enabled_vfs", reading(sriov.enabled_vfs));
    json_t *vfs = json_array();
    for (size_t i = 0; i < sriov.vf_count && i < ORVIK_MAX_FUNCTIONS - 1; ++i) {
        const orvik_sriov_vf &vf = sriov.vfs[i];
        json_t *entry = json_object();
        json_object_set_new(entry, "function", json_integer(vf.function));
        json_object_set_new(entry, "pci", text(vf.pci_address));
        json_object_set_new(entry, "driver", vf.driver[0] ? text(vf.driver) : json_null());
        json_object_set_new(entry, "in_use", json_boolean(vf.in_use != 0));
        // The VF's provisioned graphics memory (xe 7.0 on), where published;
        // a value that differs across the card's tiles says so.
        if (vf.profile.vram_quota.state != ORVIK_STATE_UNSUPPORTED) {
            json_t *quota = reading(vf.profile.vram_quota);
            if (vf.profile.differs & ORVIK_SRIOV_VRAM_QUOTA)
                json_object_set_new(quota, "differs_across_tiles", json_true());
            json_object_set_new(entry, "vram_quota_bytes", quota);
        }
        json_array_append_new(vfs, entry);
    }
    json_object_set_new(object, "vfs", vfs);
    return object;
}

// Each function's engine load per class, with the ticks behind it (xe).
json_t *functions_array(const orvik_exporter_gpu &gpu)
{
    json_t *list = json_array();
    const orvik_sample &s = gpu.sample;
    const size_t count = s.function_count < ORVIK_MAX_FUNCTIONS ? s.function_count : ORVIK_MAX_FUNCTIONS;
    for (size_t i = 0; i < count; ++i) {
        const orvik_function_busy &function = s.functions[i];
        const char *address = orvik_exporter_function_address(&gpu, function.function);
        json_t *entry = json_object();
        json_object_set_new(entry, "function", json_integer(function.function));
        json_object_set_new(entry, "pci", address ? text(address, 32) : json_null());
        json_object_set_new(entry, "state", state(function.counter_state));
        const bool counted = function.counter_state == ORVIK_STATE_VALID;
        json_t *classes = json_object();
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
            if (!(function.classes & (1u << c)))
                continue;
            json_t *load = json_object();
            json_object_set_new(load, "busy_percent", reading(function.busy[c]));
            json_object_set_new(load, "active_ticks",
                                counted ? json_integer(static_cast<json_int_t>(function.active_ticks[c])) : json_null());
            json_object_set_new(load, "total_ticks",
                                counted ? json_integer(static_cast<json_int_t>(function.total_ticks[c])) : json_null());
            json_object_set_new(classes, orvik_function_class_name(c), load);
        }
        json_object_set_new(entry, "classes", classes);
        json_array_append_new(list, entry);
    }
    return list;
}

}  // namespace

std::string orvik_exporter_json_object(const orvik_exporter_gpu *gpu, uint64_t sequence, double time, bool engines)
{
    if (!gpu)
        return {};
    const orvik_sample &s = gpu->sample;
    json_ptr root(json_object());
    json_t *o = root.get();
    json_object_set_new(o, "sequence", json_integer(static_cast<json_int_t>(sequence)));
    json_object_set_new(o, "time", json_real(time));
    json_object_set_new(o, "pci", text(gpu->gpu.pci_address));
    json_object_set_new(o, "driver", json_string(orvik_driver_name(gpu->gpu.driver)));
    json_object_set_new(o, "name", text(gpu->gpu.name));
    json_object_set_new(o, "card", text(gpu->gpu.card));
    // While the card sleeps its readings below are null: reading them would
    // wake it ("unread" says so).
    json_t *pm = json_object();
    const orvik_runtime_pm &runtime = gpu->runtime_pm;
    json_object_set_new(pm, "status", runtime.state == ORVIK_STATE_VALID
                                          ? json_string(orvik_runtime_status_name(runtime.status))
                                          : json_null());
    json_object_set_new(pm, "unread", json_boolean(gpu->asleep));
    json_object_set_new(pm, "active_seconds", reading(runtime.active_time));
    json_object_set_new(pm, "suspended_seconds", reading(runtime.suspended_time));
    json_object_set_new(o, "runtime_pm", pm);

    json_t *r = json_object();
    json_object_set_new(r, "gpu_temperature_celsius", reading(s.gpu_temperature));
    json_object_set_new(r, "vram_temperature_celsius", reading(s.vram_temperature));
    json_object_set_new(r, "fan1_rpm", reading(s.fan1));
    json_object_set_new(r, "fan2_rpm", reading(s.fan2));
    json_object_set_new(r, "gpu_voltage_volts", reading(s.gpu_voltage));
    json_object_set_new(r, "power_watts", reading(s.power));
    json_object_set_new(r, "power_limit_watts", reading(s.power_limit));
    json_object_set_new(r, "actual_frequency_mhz", reading(s.actual_frequency));
    json_object_set_new(r, "requested_frequency_mhz", reading(s.requested_frequency));
    json_object_set_new(r, "min_frequency_mhz", reading(s.min_frequency));
    json_object_set_new(r, "max_frequency_mhz", reading(s.max_frequency));
    json_object_set_new(r, "boost_frequency_mhz", reading(s.boost_frequency));
    json_object_set_new(r, "throttle_status", reading(s.throttle));
    json_object_set_new(r, "memory_total_bytes", reading(s.vram_total));
    json_object_set_new(r, "memory_used_bytes", reading(s.vram_used));
    json_object_set_new(r, "memory_free_bytes", reading(s.vram_free));
    json_object_set_new(r, "memory_cpu_visible_bytes", reading(s.vram_visible));
    json_object_set_new(r, "memory_used_percent", reading(s.vram_percent));
    json_object_set_new(r, "energy_joules", reading(s.energy));
    json_object_set_new(r, "package_temperature_celsius", reading(s.package_temperature));
    // The CPU's energy counters are read with the engine counters.
    if (engines) {
        json_object_set_new(r, "rapl_gpu_power_watts", reading(s.rapl_gpu_power));
        json_object_set_new(r, "rapl_package_power_watts", reading(s.rapl_package_power));
        json_object_set_new(r, "rapl_gpu_energy_joules", reading(s.rapl_gpu_energy));
        json_object_set_new(r, "rapl_package_energy_joules", reading(s.rapl_package_energy));
    }
    json_object_set_new(o, "readings", r);
    json_object_set_new(o, "sensors", sensors_object(s.sensors, gpu->link));

    json_t *gts = json_array();
    for (size_t i = 0; i < s.gt_count && i < ORVIK_MAX_GTS; ++i)
        json_array_append_new(gts, gt_object(s.gts[i]));
    json_object_set_new(o, "gts", gts);

    if (engines) {
        json_t *list = json_array();
        const size_t count = s.engine_count < ORVIK_MAX_ENGINES ? s.engine_count : ORVIK_MAX_ENGINES;
        for (size_t i = 0; i < count; ++i)
            json_array_append_new(list, engine_object(s.engines[i], gpu->gpu.driver == ORVIK_DRIVER_XE));
        json_object_set_new(o, "engines", list);
        // Where the engine load comes from, as orvik_gpu_load_source says;
        // from fdinfo, the busy share per class of the readable processes.
        json_object_set_new(o, "engine_source", json_string(orvik_engine_source_name(gpu->engine_source)));
        json_object_set_new(o, "engine_scope",
                            json_string(gpu->engine_source == ORVIK_ENGINE_SOURCE_PMU && s.function_count > 0
                                            ? "physical_function"
                                            : "device"));
        if (gpu->engine_source == ORVIK_ENGINE_SOURCE_CLIENTS) {
            json_t *classes = json_object();
            for (orvik_engine_class c = 0; c < static_cast<orvik_engine_class>(ORVIK_ENGINE_CLASSES); ++c)
                if (gpu->class_load.classes >> c & 1u)
                    json_object_set_new(classes, orvik_engine_class_name(c), reading(gpu->class_load.busy[c]));
            json_object_set_new(o, "class_busy_percent", classes);
        }
        // Engine load per SR-IOV function, read with the engine counters.
        json_object_set_new(o, "functions", functions_array(*gpu));
    }
    json_object_set_new(o, "sriov", sriov_object(gpu->sriov));
    json_object_set_new(o, "health", health_object(*gpu));

    char *dumped = json_dumps(o, JSON_COMPACT | JSON_REAL_PRECISION(15));
    if (!dumped)
        return {};
    std::string line(dumped);
    free(dumped);
    return line;
}
