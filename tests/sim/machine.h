// A whole simulated machine for the simulated builds of the programs, the
// process tests, screenshots and benchmarks: a Tree holding the named GPUs,
// made the process's kernel root, with the simulated kernel calls installed
// in the seam. Values move with time; tick() advances the files that the
// kernel would update (counters, temperatures).
#pragma once

#include "clients.h"
#include "kernel.h"
#include "sim.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine {
public:
    // gpus: comma-separated list of "a380" (xe Arc A380) and "i915" (an
    // integrated GPU on i915), or of the real machines' GPUs ("a380-i915",
    // "a380-xe", "b580", "b580-cap", "b580-sensors", "b580-impossible",
    // "cometlake", "cometlake-rc6", "tigerlake-xe", "meteorlake", "max1550",
    // see real.h)
    // which keep their PCI addresses, or of the SR-IOV fixtures ("sriov-xe",
    // "sriov-guest", "sriov-i915"), "amdgpu" (another maker's card, no
    // Intel GPU), or of the kernel matrix's releases ("xe-6.8", ...,
    // "i915-6.12", see matrix_releases in sim.h); an empty
    // list gives a machine without GPUs. Cards are numbered in list order
    // (card0, card1, ...). A machine with GPUs has a CPU package (power PMU
    // and coretemp): the real machine's, or an Alder Lake desktop's.
    explicit Machine(std::string_view gpus = "a380,i915");
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    const Tree &tree() const { return tree_; }
    const std::vector<Gpu> &gpus() const { return gpus_; }
    const Package &package() const { return package_; }
    Kernel &kernel() { return kernel_; }
    // Programs using the GPUs (processes 2001 and up for the first GPU,
    // 3001 and up for the second, ...).
    const std::vector<Client> &clients() const { return clients_; }

    // Rewrites the moving sysfs values (energy counters, temperatures, fan,
    // actual clocks) and the clients' usage counters for the kernel's
    // current monotonic time.
    void tick();
    // GT 0 of GPU `index` has its clock held down for the named reasons
    // (the kernel's keys: "pl1", "thermal", ...) and says so in its
    // throttle status; only the reason files that GPU has are written.
    void throttle(size_t index, const std::vector<std::string> &reasons);
    // How far the power draw swings around each GPU's watts (default 0.2;
    // 0 for a steady draw whose energy grows by watts every second).
    void set_power_swing(double swing);

private:
    Tree tree_;
    Kernel kernel_;
    std::vector<Gpu> gpus_;
    std::vector<Client> clients_;
    Package package_;
    uint64_t start_ns_ = 0;
};

}  // namespace sim
