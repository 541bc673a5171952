#include "orvik_exporter_collector.h"

#include "orvik_gpu_names.h"
#include "orvik_read.h"
#include "orvik_sample_read.h"
#include "orvik_sys.h"
#include "orvik_uevent.h"
#include "orvik_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

bool same_identity(const orvik_exporter_card_identity &a, const orvik_exporter_card_identity &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The identity of the entry /sys/class/drm/CARD itself (the link, not the
// directory it leads to): sysfs gives every node it makes an inode number
// of its own (fs/kernfs/dir.c, __kernfs_new_node: idr_alloc_cyclic, the
// high bits counting the wraps), so a card that is removed and added again,
// or unbound and bound again, has another one even under the same name.
bool card_identity(const char *card, orvik_exporter_card_identity *identity)
{
    char path[orvik::PATH_SIZE];
    struct stat info;
    if (!orvik_sys_path(path, sizeof path, "/sys/class/drm/%s", card) || lstat(path, &info) != 0)
        return false;
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    return true;
}

// The card entries of /sys/class/drm in byte order with their identities;
// false when the directory cannot be listed or holds more than the
// collector keeps.
bool list_cards(char (*cards)[32], orvik_exporter_card_identity *identities, size_t *count)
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
        if (*count == ORVIK_EXPORTER_MAX_CARDS || strlen(names[i]) >= sizeof *cards ||
            !card_identity(names[i], &identities[*count]))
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
// entries (names and identities) and every GPU's card still the same PCI
// device on the same driver. A card that came, went, or was rebound fails
// it.
bool same_gpus(const orvik_exporter_collector *collector)
{
    char cards[ORVIK_EXPORTER_MAX_CARDS][32];
    orvik_exporter_card_identity identities[ORVIK_EXPORTER_MAX_CARDS];
    size_t count = 0;
    if (!list_cards(cards, identities, &count) || count != collector->card_count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (strcmp(cards[i], collector->cards[i]) != 0 || !same_identity(identities[i], collector->identities[i]))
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

// The slot of a GPU read before: same address and same driver (a device
// bound to the other driver is another set of readings).
orvik_exporter_gpu *find_slot(orvik_exporter_collector *collector, const orvik_gpu &gpu)
{
    for (orvik_exporter_gpu &slot : collector->slots)
        if (slot.in_use && slot.gpu.driver == gpu.driver && strcmp(slot.gpu.pci_address, gpu.pci_address) == 0)
            return &slot;
    return nullptr;
}

// The identity of a card of the last detection; false for a card it did
// not list.
bool identity_of(const orvik_exporter_collector *collector, const char *card, orvik_exporter_card_identity *identity)
{
    for (size_t i = 0; i < collector->card_count; ++i)
        if (strcmp(collector->cards[i], card) == 0) {
            *identity = collector->identities[i];
            return true;
        }
    return false;
}

// The names the window gives, looked up in libpci's database once per
// device: a GPU read before under the same card entry and device ID keeps
// its name, and GPUs of the same model found together share one lookup.
// Reading the database costs more than the rest of a scrape.
void apply_names(orvik_exporter_collector *collector)
{
    orvik_gpu_list &list = collector->detected;
    const size_t count = list.count < ORVIK_MAX_GPUS ? list.count : ORVIK_MAX_GPUS;
    for (size_t i = 0; i < count; ++i) {
        orvik_gpu &gpu = list.gpus[i];
        orvik_exporter_card_identity identity{};
        const orvik_exporter_gpu *slot = find_slot(collector, gpu);
        if (slot && identity_of(collector, gpu.card, &identity) && same_identity(slot->identity, identity) &&
            slot->gpu.device_id == gpu.device_id && slot->gpu.vendor_id == gpu.vendor_id) {
            memcpy(gpu.name, slot->gpu.name, sizeof gpu.name);
            continue;
        }
        bool shared = false;
        for (size_t j = 0; j < i && !shared; ++j)
            if (list.gpus[j].vendor_id == gpu.vendor_id && list.gpus[j].device_id == gpu.device_id) {
                memcpy(gpu.name, list.gpus[j].name, sizeof gpu.name);
                shared = true;
            }
        if (shared || gpu.vendor_id != 0x8086)
            continue;
        char name[sizeof gpu.name];
        ++collector->name_lookups;
        if (orvik_gpu_name(gpu.device_id, name, sizeof name))
            memcpy(gpu.name, name, sizeof name);
    }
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
    collector->detected_known = list_cards(collector->cards, collector->identities, &collector->card_count);
    if (!collector->detected_known)
        collector->card_count = 0;
    collector->detected_ns = now;
    ++collector->detections;
    orvik_gpu_detect(&collector->detected);
    // A card in boot survivability mode has no DRM card, so the cards'
    // entries say nothing of it: it is looked for at every full detection.
    collector->cardless_count = orvik_list_cardless_devices(collector->cardless, ORVIK_EXPORTER_MAX_CARDLESS);
    for (size_t i = 0; i < collector->cardless_count; ++i)
        orvik_read_survivability(collector->cardless[i].pci_address, false, &collector->cardless_survivability[i]);
    apply_names(collector);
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

// Whether a reading in state counts as a failure, and marks what the
// reading tells about the file: published (it is there, its count is
// shown) and readable (it was read once). A reading the GPU does not have
// is no error, and counting it at every scrape would make the counter rise
// on every healthy machine; one that was read and is refused now (a file
// turned unreadable) is, though a refused reading from the start is not:
// that is the exporter's permission, which the page shows as missing.
bool failure(orvik_state state, uint32_t bit, uint32_t *published, uint32_t *readable)
{
    if (state == ORVIK_STATE_VALID)
        *readable |= bit;
    if (state == ORVIK_STATE_VALID || state == ORVIK_STATE_ERROR)
        *published |= bit;
    return state == ORVIK_STATE_ERROR || (state == ORVIK_STATE_PERMISSION_DENIED && (*readable & bit) != 0);
}

void count_errors(const orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    static_assert(ORVIK_EXPORTER_READINGS <= 64 && ORVIK_EXPORTER_GT_READINGS <= 32, "one bit per reading");
    slot->failed = 0;
    const uint64_t was = slot->failing;
    slot->failing = 0;
    for (int reading = 0; reading < ORVIK_EXPORTER_READINGS; ++reading) {
        if (!orvik_exporter_reads(collector, reading))
            continue;
        // The engine counters are counted one by one below.
        const orvik_state state = orvik_exporter_reading_state(&slot->sample, reading);
        if (failure(state, 1u << reading, &slot->published, &slot->readable) &&
            reading != ORVIK_EXPORTER_ENGINE) {
            ++slot->errors[reading];
            ++slot->failed;
            slot->failing |= 1ULL << reading;
        }
    }
    // The power from the energy counter has nothing to compare with at the
    // first reading, but the GPU publishes it with its counter.
    if ((slot->published & (1u << ORVIK_EXPORTER_ENERGY)) != 0)
        slot->published |= 1u << ORVIK_EXPORTER_POWER;
    for (size_t g = 0; g < slot->sample.gt_count && g < ORVIK_MAX_GTS; ++g) {
        const orvik_gt &gt = slot->sample.gts[g];
        orvik_exporter_gt_errors *counts = gt_errors_for(slot, gt);
        if (!counts)
            continue;
        const uint32_t gt_was = counts->failing;
        counts->failing = 0;
        for (int reading = 0; reading < ORVIK_EXPORTER_GT_READINGS; ++reading) {
            if (failure(orvik_exporter_gt_reading_state(&gt, reading), 1u << reading, &counts->published,
                        &counts->readable)) {
                ++counts->errors[reading];
                ++slot->failed;
                counts->failing |= 1U << reading;
            }
        }
        for (int reading = 0; collector->on_failure && reading < ORVIK_EXPORTER_GT_READINGS; ++reading)
            if (((gt_was ^ counts->failing) >> reading) & 1U)
                collector->on_failure(collector->on_failure_data, slot, &gt, orvik_exporter_gt_reading_name(reading),
                                      (counts->failing >> reading) & 1U);
    }
    if (collector->engines) {
        const size_t count =
            slot->sample.engine_count < ORVIK_MAX_ENGINES ? slot->sample.engine_count : ORVIK_MAX_ENGINES;
        for (size_t i = 0; i < count; ++i) {
            if (slot->sample.engines[i].counter_state == ORVIK_STATE_ERROR) {
                ++slot->errors[ORVIK_EXPORTER_ENGINE];
                ++slot->failed;
                slot->failing |= 1ULL << ORVIK_EXPORTER_ENGINE;
            }
        }
    }
    for (int reading = 0; collector->on_failure && reading < ORVIK_EXPORTER_READINGS; ++reading)
        if (((was ^ slot->failing) >> reading) & 1U)
            collector->on_failure(collector->on_failure_data, slot, nullptr, orvik_exporter_reading_name(reading),
                                  (slot->failing >> reading) & 1U);
}

// Whether a privileged reading is due: at the first reading and once per
// period after; in between the sample gets the last one.
bool due(bool have, uint64_t then, uint64_t now, uint64_t period)
{
    return !have || now - then >= period;
}

// The graphics memory figures at most once per privileged_period_ns.
void read_memory(const orvik_exporter_collector *collector, const orvik_backend *backend, orvik_exporter_gpu *slot,
                 uint64_t now)
{
    orvik_sample &sample = slot->sample;
    if (due(slot->have_memory, slot->memory_ns, now, collector->privileged_period_ns)) {
        backend->read_memory(&slot->gpu, &sample);
        slot->have_memory = true;
        slot->memory_ns = now;
        slot->vram_total = sample.vram_total;
        slot->vram_used = sample.vram_used;
        slot->vram_free = sample.vram_free;
        slot->vram_visible = sample.vram_visible;
        slot->vram_percent = sample.vram_percent;
        return;
    }
    sample.vram_total = slot->vram_total;
    sample.vram_used = slot->vram_used;
    sample.vram_free = slot->vram_free;
    sample.vram_visible = slot->vram_visible;
    sample.vram_percent = slot->vram_percent;
}

// The engine and SR-IOV functions' counters at most once per
// privileged_period_ns. The counters stay open in between; the busy shares
// the core computes compare with the reading before, however long ago.
void read_engines(const orvik_exporter_collector *collector, const orvik_backend *backend, orvik_exporter_gpu *slot,
                  uint64_t now)
{
    orvik_sample &sample = slot->sample;
    if (due(slot->have_engines, slot->engines_ns, now, collector->privileged_period_ns)) {
        backend->read_engines(&slot->counters, &slot->gpu, &sample);
        slot->have_engines = true;
        slot->engines_ns = now;
        slot->engine_count = sample.engine_count < ORVIK_MAX_ENGINES ? sample.engine_count : ORVIK_MAX_ENGINES;
        memcpy(slot->engines, sample.engines, slot->engine_count * sizeof *slot->engines);
        slot->function_count =
            sample.function_count < ORVIK_MAX_FUNCTIONS ? sample.function_count : ORVIK_MAX_FUNCTIONS;
        memcpy(slot->functions, sample.functions, slot->function_count * sizeof *slot->functions);
        return;
    }
    sample.engine_count = slot->engine_count;
    memcpy(sample.engines, slot->engines, slot->engine_count * sizeof *slot->engines);
    sample.function_count = slot->function_count;
    memcpy(sample.functions, slot->functions, slot->function_count * sizeof *slot->functions);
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
        // No finer than the window shows: one decimal of watts and joules,
        // as the helper hands them out (--json, read at every interval by
        // a reader who holds the privilege, keeps the kernel's figures).
        if (collector->rapl_period_ns > 0)
            for (orvik_reading *r : {&slot->sample.rapl_gpu_power, &slot->sample.rapl_package_power,
                                     &slot->sample.rapl_gpu_energy, &slot->sample.rapl_package_energy})
                if (r->state == ORVIK_STATE_VALID)
                    r->value = std::round(r->value * 10.0) / 10.0;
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

// An open xe perf counter holds a runtime-PM reference on the device, and
// an engine counter GT forcewake as well, until it is closed
// (xe_pmu_event_init, xe_pmu_event_destroy): counters kept from scrape to
// scrape would keep an idle card from ever sleeping. So an xe card that
// the kernel may suspend (power/control "auto") and whose engines were all
// idle since the last scrape has them closed; the next scrape opens them
// again if the card is awake (its engines' load then shows from the scrape
// after), and reads nothing of it if it went to sleep. A card that did not
// sleep after all in between (a display or another program holds it
// awake) keeps its counters from then on, until it is seen asleep: its
// load would otherwise show at every other scrape only.
bool may_sleep_idle(const orvik_exporter_gpu *slot)
{
    if (slot->idle_keeps_awake || slot->gpu.driver != ORVIK_DRIVER_XE || slot->runtime_pm.state != ORVIK_STATE_VALID ||
        slot->runtime_pm.status != ORVIK_RUNTIME_ACTIVE || slot->runtime_pm.may_suspend != 1 ||
        slot->sample.engine_count == 0)
        return false;
    for (size_t i = 0; i < slot->sample.engine_count && i < ORVIK_MAX_ENGINES; ++i) {
        const orvik_reading &busy = slot->sample.engines[i].busy;
        if (busy.state != ORVIK_STATE_VALID || busy.value > 0.0)
            return false;
    }
    return true;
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

// The GPU being read, for the hooks of the collector's plan.
struct scrape {
    orvik_exporter_collector *collector;
    orvik_exporter_gpu *slot;
};

void held_memory(void *data, const orvik_backend *backend, const orvik_gpu *, orvik_sample *)
{
    const auto *now = static_cast<const scrape *>(data);
    read_memory(now->collector, backend, now->slot, seam_ns());
}

void held_engines(void *data, const orvik_backend *backend, const orvik_gpu *, orvik_sample *)
{
    const auto *now = static_cast<const scrape *>(data);
    read_engines(now->collector, backend, now->slot, seam_ns());
}

void held_rapl(void *data, const orvik_backend *, const orvik_gpu *, orvik_sample *)
{
    const auto *now = static_cast<const scrape *>(data);
    read_rapl(now->collector, now->slot);
}

// The core's sample with what the exporter keeps: the hwmon layout and the
// clock place until the device changes, the privileged counters held for
// their period. The power state is read first (orvik_read_sample): hwmon,
// the GT files, the DRM query, the xe perf counters and the xe link status
// each resume a suspended card (docs/runtime-pm.md), which a scrape every
// 15 s would keep awake.
bool read_sample(orvik_exporter_collector *collector, orvik_exporter_gpu *slot, const orvik_backend *backend)
{
    const uint32_t privileged = collector->engines ? ORVIK_READ_ENGINES | ORVIK_READ_RAPL : 0u;
    const orvik_sample_plan plan = {ORVIK_READ_SENSORS | ORVIK_READ_FREQUENCIES | ORVIK_READ_GTS |
                                        ORVIK_READ_MEMORY | privileged,
                                    ORVIK_EXPORTER_DEVICE_PERIOD_NS, held_memory, held_engines, held_rapl, nullptr};
    scrape now = {collector, slot};
    orvik_sample_state state = {&slot->runtime_pm, &slot->gt_history, &slot->counters, &slot->rapl, &slot->hwmon,
                                &slot->clocks, collector->wake_suspended ? 1 : 0, &now};
    return orvik_read_sample(&plan, &state, &slot->gpu, backend, &slot->sample) == ORVIK_SAMPLE_ASLEEP;
}

// Whether the card slept since the scrape that closed its idle counters,
// and closes them again when it may sleep now (may_sleep_idle).
void release_idle_counters(const orvik_exporter_collector *collector, orvik_exporter_gpu *slot,
                           const orvik_backend *backend)
{
    if (orvik_runtime_pm_asleep(&slot->runtime_pm)) {
        slot->idle_keeps_awake = false;
    } else if (slot->released) {
        const orvik_reading &slept = slot->runtime_pm.suspended_time;
        slot->idle_keeps_awake = slept.state == ORVIK_STATE_VALID && slept.value <= slot->released_suspended_s;
    }
    slot->released = false;
    if (slot->asleep || !backend || !backend->read_engines || !collector->engines ||
        collector->keep_idle_counters || !may_sleep_idle(slot))
        return;
    orvik_engine_counters_cleanup(&slot->counters);
    slot->released = true;
    slot->released_suspended_s = slot->runtime_pm.suspended_time.value;
}

void read_gpu(orvik_exporter_collector *collector, orvik_exporter_gpu *slot)
{
    const orvik_backend *backend = collector->lookup(slot->gpu.driver);
    slot->asleep = read_sample(collector, slot, backend);
    release_idle_counters(collector, slot, backend);
    if (slot->asleep) {
        // The SR-IOV side stays as last read: its detection reads xe's
        // sriov_admin/ profiles, driver files like the others (a PF with
        // VFs enabled does not sleep anyway: xe_pci_sriov.c's
        // pf_enable_vfs holds it awake while they live). The link is read
        // with the xe downgrade status, which wakes the card.
        memset(&slot->link, 0, sizeof slot->link);
        // What the PCI core keeps without asking the device: the VRAM BAR,
        // judged by the memory size the card gave awake; and the mode the
        // driver recorded.
        orvik_read_vram_bar(&slot->gpu, slot->vram_total, &slot->bar);
        orvik_read_survivability(slot->gpu.pci_address, true, &slot->survivability);
        slot->failed = 0;
        return;
    }
    // Without engine counters from the PMU, the load of the processes.
    if (collector->engines)
        read_class_load(collector, slot);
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
        // A sleeping card is not asked; what it said awake still holds,
        // as firmware changes only with the device.
        orvik_card_info fresh;
        orvik_card_firmware_read(&slot->gpu, &fresh);
        if (!fresh.asleep || !slot->device_known) {
            memcpy(slot->firmware.firmware, fresh.firmware, sizeof fresh.firmware);
            slot->firmware.firmware_count = fresh.firmware_count;
        }
        slot->firmware.asleep = fresh.asleep;
        // A sleeping card's memory is not read: its BAR is judged by the
        // size it gave awake.
        const bool memory_read = slot->sample.vram_total.state == ORVIK_STATE_VALID;
        orvik_read_vram_bar(&slot->gpu, memory_read ? slot->sample.vram_total : slot->vram_total, &slot->bar);
    } else if (slot->bar.vram.state != ORVIK_STATE_VALID && slot->sample.vram_total.state == ORVIK_STATE_VALID) {
        // The memory came later (the card woke): judge the BAR by it now.
        slot->bar.vram = slot->sample.vram_total;
        slot->bar.resizable_on = orvik_vram_bar_judge(&slot->bar);
    }
    if (look) {
        slot->device_known = true;
        slot->device_ns = now;
    }
    orvik_read_survivability(slot->gpu.pci_address, true, &slot->survivability);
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
    collector->wake_suspended = false;
    collector->keep_idle_counters = false;
    collector->rapl_period_ns = ORVIK_EXPORTER_RAPL_PERIOD_NS;
    collector->privileged_period_ns = ORVIK_EXPORTER_PRIVILEGED_PERIOD_NS;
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
    orvik_uevent_monitor_free(collector->uevents);
    collector->uevents = nullptr;
    collector->uevents_tried = false;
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
    // The events since the last reading: the kernel keeps them in the
    // monitor's socket in between. A card that came or went is detected now.
    if (!collector->uevents_tried) {
        collector->uevents = orvik_uevent_monitor_open();
        collector->uevents_tried = true;
    }
    orvik_uevent event;
    char wedged[ORVIK_MAX_GPUS][32];
    char recovery[ORVIK_MAX_GPUS][64];
    size_t wedged_count = 0;
    while (orvik_uevent_monitor_receive(collector->uevents, &event)) {
        if (orvik_uevent_card_hotplug(&event)) {
            collector->detected_known = false;
            // The card came anew: its wedged episode is over.
            if (strcmp(event.action, "add") == 0)
                for (orvik_exporter_gpu &slot : collector->slots)
                    if (slot.in_use && strcmp(slot.gpu.pci_address, event.pci_address) == 0)
                        slot.wedged = false;
        } else if (event.wedged[0] && event.pci_address[0] && wedged_count < ORVIK_MAX_GPUS) {
            orvik::copy_bounded(wedged[wedged_count], sizeof wedged[wedged_count], event.pci_address);
            orvik::copy_bounded(recovery[wedged_count], sizeof recovery[wedged_count], event.wedged);
            ++wedged_count;
        }
    }
    detect(collector, seam_ns());
    const orvik_gpu_list &list = collector->detected;
    collector->truncated = list.truncated != 0;

    // GPUs that are gone: their counters are closed before new ones open.
    bool seen[ORVIK_MAX_GPUS] = {};
    size_t matched[ORVIK_MAX_GPUS];
    orvik_exporter_card_identity identities[ORVIK_MAX_GPUS] = {};
    for (size_t i = 0; i < list.count; ++i) {
        orvik_exporter_gpu *slot = find_slot(collector, list.gpus[i]);
        // Another card entry at the same address and driver: another device
        // (or the same one bound again), whose counters start afresh. Where
        // the entries could not be listed (too many cards, one gone while
        // listed), nothing tells, and the GPU stays what it was.
        const bool known = identity_of(collector, list.gpus[i].card, &identities[i]);
        if (slot && known && !same_identity(slot->identity, identities[i]))
            slot = nullptr;
        if (slot && !known)
            identities[i] = slot->identity;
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
            slot->published = slot->readable = 0;
            slot->gt_error_count = 0;
            slot->have_rapl = false;
            slot->have_engines = slot->have_memory = false;
            slot->device_known = false;
            slot->wedged_events = 0;
            slot->wedged_recovery[0] = '\0';
            slot->wedged = false;
            slot->identity = identities[i];
            slot->released = slot->idle_keeps_awake = false;
        }
        // The record may have changed (card number, render node).
        slot->gpu = list.gpus[i];
        for (size_t w = 0; w < wedged_count; ++w) {
            if (strcmp(wedged[w], slot->gpu.pci_address) != 0)
                continue;
            ++slot->wedged_events;
            orvik::copy_bounded(slot->wedged_recovery, sizeof slot->wedged_recovery, recovery[w]);
            // WEDGED=none: the driver reset the card itself, it works.
            slot->wedged = strcmp(recovery[w], "none") != 0;
        }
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
