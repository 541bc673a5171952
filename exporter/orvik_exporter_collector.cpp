#include "orvik_exporter_collector.h"

#include "orvik_gpu_names.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// The kernel seam's clock: the simulated kernel's in tests.
uint64_t seam_ns()
{
    timespec clock{};
    orvik_sys.clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<uint64_t>(clock.tv_sec) * 1000000000ULL + static_cast<uint64_t>(clock.tv_nsec);
}

// The card entries of /sys/class/drm in byte order; false when the
// directory cannot be listed or holds more than the collector keeps.
bool list_cards(char (*cards)[32], size_t *count)
{
    char directory[orvik::PATH_SIZE];
    if (!orvik_sys_path(directory, sizeof directory, "/sys/class/drm"))
        return false;
    char names[ORVIK_EXPORTER_MAX_CARDS * 4][orvik::NAME_SIZE];
    constexpr size_t CAPACITY = sizeof names / sizeof *names;
    const size_t listed = orvik::list_directory(directory, {"card", "", true}, names, CAPACITY);
    if (listed == CAPACITY)
        return false;
    *count = 0;
    for (size_t i = 0; i < listed; ++i) {
        if (!orvik::drm_card_name(names[i]))
            continue;
        if (*count == ORVIK_EXPORTER_MAX_CARDS || strlen(names[i]) >= sizeof *cards)
            return false;
        memcpy(cards[(*count)++], names[i], strlen(names[i]) + 1);
    }
    return true;
}

// Whether the link /sys/class/drm/CARD/LINK ends in name.
bool link_ends_in(const char *card, const char *link, const char *name)
{
    char path[orvik::PATH_SIZE];
    char target[orvik::PATH_SIZE];
    if (!orvik_sys_path(path, sizeof path, "/sys/class/drm/%s/%s", card, link))
        return false;
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char *slash = strrchr(target, '/');
    return strcmp(slash ? slash + 1 : target, name) == 0;
}

// Whether the GPUs of the last detection are still the GPUs: the same card
// entries and every GPU's card still the same PCI device on the same
// driver. A card that came, went, or was rebound fails it.
bool same_gpus(const orvik_exporter_collector *collector)
{
    char cards[ORVIK_EXPORTER_MAX_CARDS][32];
    size_t count = 0;
    if (!list_cards(cards, &count) || count != collector->card_count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (strcmp(cards[i], collector->cards[i]) != 0)
            return false;
    const orvik_gpu_list &list = collector->detected;
    for (size_t i = 0; i < list.count && i < ORVIK_MAX_GPUS; ++i) {
        const orvik_gpu &gpu = list.gpus[i];
        if (!link_ends_in(gpu.card, "device", gpu.pci_address) ||
            !link_ends_in(gpu.card, "device/driver", orvik_driver_name(gpu.driver)))
            return false;
    }
    return true;
}

// Detects the GPUs in full unless the last detection still holds.
void detect(orvik_exporter_collector *collector, uint64_t now)
{
    if (collector->detected_known && now - collector->detected_ns < ORVIK_EXPORTER_DEVICE_PERIOD_NS &&
        same_gpus(collector))
        return;
    // The cards are listed before the detection: a card that comes in
    // between is detected now and makes the next reading detect again,
    // never the other way round.
    collector->detected_known = list_cards(collector->cards, &collector->card_count);
    collector->detected_ns = now;
    ++collector->detections;
    orvik_gpu_detect(&collector->detected);
    // The names the window gives.
    orvik_gpu_names_apply(&collector->detected);
}

// The slot of a GPU read before: same address and same driver (a device
// bound to the other driver is another set of readings).
orvik_exporter_gpu *find_slot(orvik_exporter_collector *collector, const orvik_gpu &gpu)
{
    for (orvik_exporter_gpu &slot : collector->slots)
        if (slot.in_use && slot.gpu.driver == gpu.driver && strcmp(slot.gpu.pci_address, gpu.pci_address) == 0)
            return &slot;
    return nullptr;
}

orvik_exporter_gpu *free_slot(orvik_exporter_collector *collector)
{
    for (orvik_exporter_gpu &slot : collector->slots)
        if (!slot.in_use)
            return &slot;
    return nullptr;
}

void forget(orvik_exporter_gpu *slot)
{
    orvik_clients_free(slot->clients);
    slot->clients = nullptr;
    slot->engine_source = ORVIK_ENGINE_SOURCE_NONE;
    orvik_engine_counters_cleanup(&slot->counters);
    orvik_rapl_counters_cleanup(&slot->rapl);
    orvik_hwmon_layout_cleanup(&slot->hwmon);
    memset(&slot->clocks, 0, sizeof slot->clocks);
    slot->in_use = false;
}

orvik_exporter_gt_errors *gt_errors_for(orvik_exporter_gpu *slot, const orvik_gt &gt)
{
    for (size_t i = 0; i < slot->gt_error_count; ++i)
        if (slot->gt_errors[i].tile == gt.tile && slot->gt_errors[i].id == gt.id)
            return &slot->gt_errors[i];
    if (slot->gt_error_count == ORVIK_MAX_GTS)
        return nullptr;
    orvik_exporter_gt_errors &entry = slot->gt_errors[slot->gt_error_count++];
    memset(&entry, 0, sizeof entry);
    entry.tile = gt.tile;
    entry.id = gt.id;
    return &entry;
}

// Counts the failures only: a reading the GPU does not have is no error,
// and counting it at every scrape would make the counter rise on every
// healthy machine.
void count_errors(const orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    slot->failed = 0;
    for (int reading = 0; reading < ORVIK_EXPORTER_ENGINE; ++reading) {
        if (orvik_exporter_reads(collector, reading) &&
            orvik_exporter_reading_state(&slot->sample, reading) == ORVIK_STATE_ERROR) {
            ++slot->errors[reading];
            ++slot->failed;
        }
    }
    for (size_t g = 0; g < slot->sample.gt_count && g < ORVIK_MAX_GTS; ++g) {
        const orvik_gt &gt = slot->sample.gts[g];
        orvik_exporter_gt_errors *counts = gt_errors_for(slot, gt);
        for (int reading = 0; counts && reading < ORVIK_EXPORTER_GT_READINGS; ++reading) {
            if (orvik_exporter_gt_reading_state(&gt, reading) == ORVIK_STATE_ERROR) {
                ++counts->errors[reading];
                ++slot->failed;
            }
        }
    }
    if (!collector->engines)
        return;
    const size_t count = slot->sample.engine_count < ORVIK_MAX_ENGINES ? slot->sample.engine_count : ORVIK_MAX_ENGINES;
    for (size_t i = 0; i < count; ++i) {
        if (slot->sample.engines[i].counter_state == ORVIK_STATE_ERROR) {
            ++slot->errors[ORVIK_EXPORTER_ENGINE];
            ++slot->failed;
        }
    }
}

// The CPU's energy counters at most once per rapl_period_ns;
// in between the sample gets the last reading.
void read_rapl(const orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    // The kernel seam's clock, which the counters' rates are measured by.
    timespec clock{};
    orvik_sys.clock_gettime(CLOCK_MONOTONIC, &clock);
    const uint64_t now = static_cast<uint64_t>(clock.tv_sec) * 1000000000ULL + static_cast<uint64_t>(clock.tv_nsec);
    if (!slot->have_rapl || now - slot->rapl_ns >= collector->rapl_period_ns) {
        orvik_read_rapl(&slot->rapl, &slot->gpu, &slot->sample);
        slot->have_rapl = true;
        slot->rapl_ns = now;
        slot->rapl_gpu_power = slot->sample.rapl_gpu_power;
        slot->rapl_package_power = slot->sample.rapl_package_power;
        slot->rapl_gpu_energy = slot->sample.rapl_gpu_energy;
        slot->rapl_package_energy = slot->sample.rapl_package_energy;
    } else {
        slot->sample.rapl_gpu_power = slot->rapl_gpu_power;
        slot->sample.rapl_package_power = slot->rapl_package_power;
        slot->sample.rapl_gpu_energy = slot->rapl_gpu_energy;
        slot->sample.rapl_package_energy = slot->rapl_package_energy;
    }
    if (!collector->package_energy)
        slot->sample.rapl_package_power = slot->sample.rapl_package_energy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
}

// A GPU whose kernel lists no GT still has the clocks of its first GT, if
// any: they stand for GT 0, whose idle counter and reasons are unsupported.
void gt_from_clocks(orvik_sample *sample)
{
    orvik_gt &gt = sample->gts[0];
    memset(&gt, 0, sizeof gt);
    memcpy(gt.name, "gt0", 4);
    gt.actual_frequency = sample->actual_frequency;
    gt.requested_frequency = sample->requested_frequency;
    gt.idle = gt.idle_residency = gt.c6 = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    gt.throttle_reasons.state = ORVIK_STATE_UNSUPPORTED;
    sample->gt_count = 1;
}

// Without engine counters from the PMU (xe before 6.15), the engine load
// of the processes whose fdinfo the exporter may read, per class: their
// shares between this reading and the one before.
void read_class_load(orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    orvik_class_load_from_clients(nullptr, &slot->class_load);
    // The exporter takes the same order as the window: a PMU the kernel
    // publishes stays the source, also when its counters are refused.
    if (!orvik_engines_readable(&slot->sample) && !orvik_engine_pmu_published(&slot->gpu)) {
        if (!collector->client_list)
            collector->client_list = static_cast<orvik_client_list *>(calloc(1, sizeof(orvik_client_list)));
        if (!slot->clients)
            slot->clients = orvik_clients_new();
        if (collector->client_list && slot->clients) {
            orvik_clients_read(slot->clients, slot->gpu.pci_address, collector->client_list);
            orvik_class_load_from_clients(collector->client_list, &slot->class_load);
        }
    }
    slot->engine_source = orvik_engine_source_of(&slot->sample, &slot->class_load);
}

void read_gpu(orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    orvik_monitor_init(&slot->sample);
    const orvik_backend *backend = collector->lookup(slot->gpu.driver);
    if (backend) {
        // The core's own reader keeps the hwmon directory's layout.
        if (backend->read_sensors == orvik_read_sensors)
            orvik_read_sensors_kept(&slot->hwmon, ORVIK_EXPORTER_DEVICE_PERIOD_NS, &slot->gpu, &slot->sample);
        else if (backend->read_sensors)
            backend->read_sensors(&slot->gpu, &slot->sample);
        if (backend->read_frequencies == orvik_xe_read_frequencies)
            orvik_xe_read_frequencies_kept(&slot->clocks, ORVIK_EXPORTER_DEVICE_PERIOD_NS, &slot->gpu,
                                           &slot->sample);
        else if (backend->read_frequencies)
            backend->read_frequencies(&slot->gpu, &slot->sample);
        if (backend->read_gts)
            backend->read_gts(&slot->gt_history, &slot->gpu, &slot->sample);
        // Without a render node there is nothing to ask for graphics memory.
        if (backend->read_memory && slot->gpu.render_node[0] != '\0')
            backend->read_memory(&slot->gpu, &slot->sample);
        if (backend->read_engines && collector->engines)
            backend->read_engines(&slot->counters, &slot->gpu, &slot->sample);
    }
    if (collector->engines)
        read_class_load(collector, slot);
    if (collector->engines)
        read_rapl(collector, slot);
    // A GPU without SR-IOV stays without; a PF's VFs change at any time.
    // Where the link is read changes only with the device.
    const uint64_t now = seam_ns();
    const bool look = !slot->device_known || now - slot->device_ns >= ORVIK_EXPORTER_DEVICE_PERIOD_NS;
    if (look || slot->sriov.role == ORVIK_SRIOV_PF)
        orvik_sriov_detect(&slot->gpu, &slot->sriov);
    // The engine reader need not look for enabled VFs of a GPU that is no PF.
    slot->counters.functions.no_pf = slot->sriov.role != ORVIK_SRIOV_PF;
    if (slot->sample.gt_count == 0)
        gt_from_clocks(&slot->sample);
    if (look)
        orvik_read_pci_link(&slot->gpu, &slot->link);
    else
        orvik_reread_pci_link(&slot->gpu, &slot->link, &slot->link);
    if (look) {
        slot->device_known = true;
        slot->device_ns = now;
    }
    count_errors(collector, slot);
}

}  // namespace

void orvik_exporter_collector_init(orvik_exporter_collector *collector, bool engines,
                                   orvik_exporter_backend_lookup lookup)
{
    if (!collector)
        return;
    // The slots are not touched: they are zero (free, no counters) in the
    // memory the caller provides, and stay untouched until GPUs come.
    collector->engines = engines;
    collector->package_energy = true;
    collector->rapl_period_ns = ORVIK_EXPORTER_RAPL_PERIOD_NS;
    collector->lookup = lookup ? lookup : orvik_backend_get;
    collector->count = 0;
    collector->truncated = false;
    collector->reading_ns = 0;
    collector->detected_known = false;
}

void orvik_exporter_collector_cleanup(orvik_exporter_collector *collector)
{
    if (!collector)
        return;
    for (orvik_exporter_gpu &slot : collector->slots)
        if (slot.in_use)
            forget(&slot);
    free(collector->client_list);
    collector->client_list = nullptr;
    collector->count = 0;
    collector->detected_known = false;
}

void orvik_exporter_collect(orvik_exporter_collector *collector)
{
    if (!collector)
        return;
    const uint64_t start = monotonic_ns();
    detect(collector, seam_ns());
    const orvik_gpu_list &list = collector->detected;
    collector->truncated = list.truncated != 0;

    // GPUs that are gone: their counters are closed before new ones open.
    bool seen[ORVIK_MAX_GPUS] = {};
    size_t matched[ORVIK_MAX_GPUS];
    for (size_t i = 0; i < list.count; ++i) {
        orvik_exporter_gpu *slot = find_slot(collector, list.gpus[i]);
        matched[i] = slot ? static_cast<size_t>(slot - collector->slots) : ORVIK_MAX_GPUS;
        if (slot)
            seen[matched[i]] = true;
    }
    for (size_t s = 0; s < ORVIK_MAX_GPUS; ++s)
        if (collector->slots[s].in_use && !seen[s])
            forget(&collector->slots[s]);

    // The process's capabilities once for every GPU's memory reading.
    orvik_memory_permission_hold();
    collector->count = 0;
    for (size_t i = 0; i < list.count; ++i) {
        orvik_exporter_gpu *slot = nullptr;
        if (matched[i] < ORVIK_MAX_GPUS) {
            slot = &collector->slots[matched[i]];
        } else {
            slot = free_slot(collector);
            if (!slot)
                continue;
            slot->in_use = true;
            orvik_engine_counters_init(&slot->counters);
            orvik_rapl_counters_init(&slot->rapl);
            orvik_gt_history_init(&slot->gt_history);
            memset(slot->errors, 0, sizeof slot->errors);
            slot->gt_error_count = 0;
            slot->have_rapl = false;
            slot->device_known = false;
        }
        // The record may have changed (card number, render node).
        slot->gpu = list.gpus[i];
        read_gpu(collector, slot);
        collector->order[collector->count++] = static_cast<size_t>(slot - collector->slots);
    }
    orvik_memory_permission_release();
    collector->reading_ns = monotonic_ns() - start;
}

const orvik_exporter_gpu *orvik_exporter_collected(const orvik_exporter_collector *collector, size_t index)
{
    if (!collector || index >= collector->count)
        return nullptr;
    return &collector->slots[collector->order[index]];
}

const char *orvik_exporter_function_address(const orvik_exporter_gpu *gpu, uint32_t function)
{
    if (!gpu)
        return nullptr;
    if (function == 0)
        return gpu->gpu.pci_address;
    for (size_t v = 0; v < gpu->sriov.vf_count && v + 1 < ORVIK_MAX_FUNCTIONS; ++v)
        if (gpu->sriov.vfs[v].function == function)
            return gpu->sriov.vfs[v].pci_address;
    return nullptr;
}

const char *orvik_exporter_reading_name(int reading)
{
    static constexpr const char *NAMES[ORVIK_EXPORTER_READINGS] = {
        "gpu_temperature",  "vram_temperature", "fan1",       "fan2",
        "gpu_voltage",      "power",            "power_limit", "energy",
        "package_temperature", "min_frequency", "max_frequency", "boost_frequency",
        "throttle",         "vram_total",       "vram_used",  "vram_free",
        "vram_visible",     "rapl_gpu_energy",  "rapl_package_energy", "engine",
    };
    return reading >= 0 && reading < ORVIK_EXPORTER_READINGS ? NAMES[reading] : "unknown";
}

const char *orvik_exporter_gt_reading_name(int reading)
{
    static constexpr const char *NAMES[ORVIK_EXPORTER_GT_READINGS] = {
        "actual_frequency", "requested_frequency", "gt_idle", "throttle_reasons"};
    return reading >= 0 && reading < ORVIK_EXPORTER_GT_READINGS ? NAMES[reading] : "unknown";
}

// The core's names of the states, but as label values: one word each.
const char *orvik_exporter_state_name(orvik_state state)
{
    return state == ORVIK_STATE_PERMISSION_DENIED ? "permission_denied" : orvik_state_name(state);
}

orvik_state orvik_exporter_reading_state(const orvik_sample *sample, int reading)
{
    if (!sample)
        return ORVIK_STATE_UNAVAILABLE;
    switch (reading) {
    case ORVIK_EXPORTER_GPU_TEMPERATURE:
        return sample->gpu_temperature.state;
    case ORVIK_EXPORTER_VRAM_TEMPERATURE:
        return sample->vram_temperature.state;
    case ORVIK_EXPORTER_FAN1:
        return sample->fan1.state;
    case ORVIK_EXPORTER_FAN2:
        return sample->fan2.state;
    case ORVIK_EXPORTER_GPU_VOLTAGE:
        return sample->gpu_voltage.state;
    case ORVIK_EXPORTER_POWER:
        return sample->power.state;
    case ORVIK_EXPORTER_POWER_LIMIT:
        return sample->power_limit.state;
    case ORVIK_EXPORTER_ENERGY:
        return sample->energy.state;
    case ORVIK_EXPORTER_PACKAGE_TEMPERATURE:
        return sample->package_temperature.state;
    case ORVIK_EXPORTER_MIN_FREQUENCY:
        return sample->min_frequency.state;
    case ORVIK_EXPORTER_MAX_FREQUENCY:
        return sample->max_frequency.state;
    case ORVIK_EXPORTER_BOOST_FREQUENCY:
        return sample->boost_frequency.state;
    case ORVIK_EXPORTER_THROTTLE:
        return sample->throttle.state;
    case ORVIK_EXPORTER_VRAM_TOTAL:
        return sample->vram_total.state;
    case ORVIK_EXPORTER_VRAM_USED:
        return sample->vram_used.state;
    case ORVIK_EXPORTER_VRAM_FREE:
        return sample->vram_free.state;
    case ORVIK_EXPORTER_VRAM_VISIBLE:
        return sample->vram_visible.state;
    case ORVIK_EXPORTER_RAPL_GPU_ENERGY:
        return sample->rapl_gpu_energy.state;
    case ORVIK_EXPORTER_RAPL_PACKAGE_ENERGY:
        return sample->rapl_package_energy.state;
    case ORVIK_EXPORTER_ENGINE: {
        if (sample->engine_count == 0)
            return ORVIK_STATE_UNSUPPORTED;
        orvik_state state = ORVIK_STATE_VALID;
        for (size_t i = 0; i < sample->engine_count && i < ORVIK_MAX_ENGINES; ++i) {
            const orvik_state counter = sample->engines[i].counter_state;
            if (counter == ORVIK_STATE_ERROR)
                return ORVIK_STATE_ERROR;
            if (counter != ORVIK_STATE_VALID)
                state = counter;
        }
        return state;
    }
    default:
        return ORVIK_STATE_UNAVAILABLE;
    }
}

bool orvik_exporter_reads(const orvik_exporter_collector *collector, int reading)
{
    if (!collector || reading < 0 || reading >= ORVIK_EXPORTER_READINGS)
        return false;
    if (reading >= ORVIK_EXPORTER_RAPL_GPU_ENERGY && !collector->engines)
        return false;
    return reading != ORVIK_EXPORTER_RAPL_PACKAGE_ENERGY || collector->package_energy;
}

orvik_state orvik_exporter_gt_reading_state(const orvik_gt *gt, int reading)
{
    if (!gt)
        return ORVIK_STATE_UNAVAILABLE;
    switch (reading) {
    case ORVIK_EXPORTER_GT_ACTUAL_FREQUENCY:
        return gt->actual_frequency.state;
    case ORVIK_EXPORTER_GT_REQUESTED_FREQUENCY:
        return gt->requested_frequency.state;
    case ORVIK_EXPORTER_GT_IDLE:
        // The counter, not the share: the page has the counter only.
        return gt->idle_residency.state;
    case ORVIK_EXPORTER_GT_THROTTLE_REASONS:
        return gt->throttle_reasons.state;
    default:
        return ORVIK_STATE_UNAVAILABLE;
    }
}

const orvik_exporter_gt_errors *orvik_exporter_gt_errors_of(const orvik_exporter_gpu *gpu, const orvik_gt *gt)
{
    if (!gpu || !gt)
        return nullptr;
    for (size_t i = 0; i < gpu->gt_error_count && i < ORVIK_MAX_GTS; ++i)
        if (gpu->gt_errors[i].tile == gt->tile && gpu->gt_errors[i].id == gt->id)
            return &gpu->gt_errors[i];
    return nullptr;
}
