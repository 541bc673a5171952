#include "machine.h"

#include "orvik_sys.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

Machine::Machine(std::string_view list)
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
        } else {
            throw std::invalid_argument("unknown simulated GPU: " + std::string(name));
        }
        ++index;
    }
    for (const Gpu &gpu : gpus_)
        add_gpu(tree_, gpu);
    tree_.activate();
    tick();
}

Machine::~Machine()
{
    orvik_sys = orvik_sys_default;
    orvik_drm = orvik_drm_default;
    orvik_sys_set_root("");
}

void Machine::tick()
{
}

}  // namespace sim
