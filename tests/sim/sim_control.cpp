// Attributes of a simulated GPU that only performance control reads, and a
// way back to a GPU without any of the attributes control detection reads.
#include "sim.h"

#include <filesystem>
#include <system_error>

namespace sim {

void add_control_attributes(const Tree &tree, const Gpu &gpu)
{
    if (gpu.driver == "xe" && !gpu.power_profile.empty())
        tree.write(device_dir(gpu) + "/tile0/gt0/freq0/power_profile", gpu.power_profile + "\n", 0644);
}

void remove_control_attributes(const Tree &tree, const Gpu &gpu)
{
    const std::string dev = device_dir(gpu);
    tree.remove(dev + "/hwmon");
    tree.remove(dev + "/tile0");
    tree.remove(dev + "/gt");
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(tree.path(dev + "/drm"), error)) {
        if (entry.path().filename().string().rfind("card", 0) != 0)
            continue;
        for (const auto &file : std::filesystem::directory_iterator(entry.path(), error))
            if (file.path().filename().string().rfind("gt", 0) == 0)
                std::filesystem::remove_all(file.path(), error);
    }
}

}  // namespace sim
