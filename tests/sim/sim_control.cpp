// Attributes of a simulated GPU that only performance control reads.
#include "sim.h"

namespace sim {

void add_control_attributes(const Tree &tree, const Gpu &gpu)
{
    if (gpu.driver == "xe" && !gpu.power_profile.empty())
        tree.write(device_dir(gpu) + "/tile0/gt0/freq0/power_profile", gpu.power_profile + "\n", 0644);
}

}  // namespace sim
