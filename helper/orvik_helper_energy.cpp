#include "orvik_helper_energy.h"

#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Counter and time are read at slightly different instants: up to 101 %
// is read skew (as the function reader allows).
constexpr double MAX_OVERSHOOT = 101.0;

bool needs_lock(const orvik_gpu *gpu, const orvik_sample *sample)
{
    return strcmp(gpu->pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) == 0 || sample->function_count > 0;
}

// Tries once for the machine's lock; a helper that does not get it tries
// again with the next frame, so that it takes over when the holder ends.
bool take_lock(orvik_helper_energy *energy)
{
    if (energy->held)
        return true;
    if (energy->lock_fd < 0) {
        char path[orvik::PATH_SIZE];
        if (!orvik_sys_path(path, sizeof path, "/proc/self/exe"))
            return false;
        energy->lock_fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (energy->lock_fd < 0)
            return false;
    }
    int locked;
    do
        locked = flock(energy->lock_fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    energy->held = locked == 0;
    return energy->held;
}

void withhold_functions(orvik_sample *sample)
{
    for (size_t f = 0; f < sample->function_count && f < ORVIK_MAX_FUNCTIONS; ++f)
        for (orvik_reading &busy : sample->functions[f].busy)
            if (busy.state == ORVIK_STATE_VALID)
                busy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
}

orvik_reading rounded(orvik_reading reading)
{
    if (reading.state == ORVIK_STATE_VALID)
        reading.value = orvik_helper_one_decimal(reading.value);
    return reading;
}

// One class's share over the window from the ticks at its start (then)
// and now; unavailable without a comparable start.
orvik_reading window_share(const orvik_function_busy &then, const orvik_function_busy &now, uint32_t c)
{
    if (now.counter_state != ORVIK_STATE_VALID)
        return orvik_unavailable(now.counter_state);
    if (now.busy[c].state != ORVIK_STATE_VALID && now.busy[c].state != ORVIK_STATE_UNAVAILABLE)
        return orvik_unavailable(now.busy[c].state);
    if (then.counter_state != ORVIK_STATE_VALID || then.function != now.function ||
        now.total_ticks[c] <= then.total_ticks[c] || now.active_ticks[c] < then.active_ticks[c])
        return orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    const double share = 100.0 * static_cast<double>(now.active_ticks[c] - then.active_ticks[c]) /
                         static_cast<double>(now.total_ticks[c] - then.total_ticks[c]);
    if (!std::isfinite(share) || share > MAX_OVERSHOOT)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(orvik_helper_one_decimal(share > 100.0 ? 100.0 : share));
}

void take_window(orvik_helper_energy *energy, orvik_rapl_counters *rapl, const orvik_gpu *gpu, uint64_t now_ns,
                 orvik_sample *sample)
{
    if (rapl) {
        orvik_read_rapl(rapl, gpu, sample);
    } else {
        sample->rapl_gpu_power = sample->rapl_package_power = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    }
    energy->gpu_power = sample->rapl_gpu_power = rounded(sample->rapl_gpu_power);
    energy->package_power = sample->rapl_package_power = rounded(sample->rapl_package_power);
    // The helper hands out power only; the energy since it started stays
    // with it.
    sample->rapl_gpu_energy = sample->rapl_package_energy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);

    const size_t count = sample->function_count < ORVIK_MAX_FUNCTIONS ? sample->function_count : ORVIK_MAX_FUNCTIONS;
    const bool comparable = energy->have_ticks && energy->function_count == count;
    for (size_t f = 0; f < count; ++f) {
        orvik_function_busy &now = sample->functions[f];
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c)
            now.busy[c] = comparable ? window_share(energy->functions[f], now, c)
                          : now.counter_state == ORVIK_STATE_VALID ? orvik_unavailable(ORVIK_STATE_UNAVAILABLE)
                                                                   : orvik_unavailable(now.counter_state);
        energy->functions[f] = now;
    }
    energy->function_count = count;
    energy->have_ticks = 1;
    energy->window_ns = now_ns;
    energy->have_window = 1;
}

void repeat_window(const orvik_helper_energy *energy, orvik_sample *sample)
{
    sample->rapl_gpu_power = energy->gpu_power;
    sample->rapl_package_power = energy->package_power;
    // The helper hands out only power; the energy since it started stays
    // with it.
    sample->rapl_gpu_energy = sample->rapl_package_energy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (sample->function_count != energy->function_count) {
        withhold_functions(sample);
        return;
    }
    for (size_t f = 0; f < energy->function_count; ++f)
        memcpy(sample->functions[f].busy, energy->functions[f].busy, sizeof sample->functions[f].busy);
}

}  // namespace

double orvik_helper_one_decimal(double value)
{
    return std::round(value * 10.0) / 10.0;
}

void orvik_helper_energy_init(orvik_helper_energy *energy)
{
    if (!energy)
        return;
    memset(energy, 0, sizeof *energy);
    energy->lock_fd = -1;
}

void orvik_helper_energy_cleanup(orvik_helper_energy *energy)
{
    if (!energy)
        return;
    if (energy->lock_fd >= 0)
        close(energy->lock_fd);
    orvik_helper_energy_init(energy);
}

void orvik_helper_energy_read(orvik_helper_energy *energy, orvik_rapl_counters *rapl, const orvik_gpu *gpu,
                              uint64_t now_ns, orvik_sample *sample)
{
    if (!energy || !gpu || !sample)
        return;
    if (!needs_lock(gpu, sample)) {
        // A discrete card without functions: nothing of the CPU's energy,
        // and the lock stays free for the helper that needs it.
        orvik_rapl_without_counters(gpu, sample);
        return;
    }
    if (!take_lock(energy)) {
        // Another helper on the machine hands these readings out now.
        orvik_rapl_without_counters(gpu, sample);
        for (orvik_reading *power : {&sample->rapl_gpu_power, &sample->rapl_package_power})
            if (power->state == ORVIK_STATE_PERMISSION_DENIED || power->state == ORVIK_STATE_VALID)
                *power = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
        sample->rapl_gpu_energy = sample->rapl_package_energy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
        withhold_functions(sample);
        return;
    }
    if (!energy->have_window || now_ns - energy->window_ns >= ORVIK_HELPER_ENERGY_WINDOW_NS)
        take_window(energy, rapl, gpu, now_ns, sample);
    else
        repeat_window(energy, sample);
}
