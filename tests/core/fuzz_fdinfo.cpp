// libFuzzer target: the fdinfo parser. Whatever text it is given, it stays
// inside the text, and what it yields keeps its bounds: a known driver or
// none, a NUL-terminated PCI address, known classes only, capacities from
// 1 to 64, and no memory figure without a memory key.
#include "orvik_fdinfo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's size: reads past it are caught.
    std::vector<char> text(data, data + size);
    orvik::fdinfo info;
    orvik::parse_fdinfo(text.data(), text.size(), &info);
    if (info.driver != ORVIK_DRIVER_UNKNOWN && info.driver != ORVIK_DRIVER_I915 && info.driver != ORVIK_DRIVER_XE)
        abort();
    if (strnlen(info.pdev, sizeof info.pdev) == sizeof info.pdev)
        abort();
    const uint32_t classes = (1u << ORVIK_ENGINE_CLASSES) - 1;
    if ((info.busy_present & ~classes) || (info.total_present & ~classes))
        abort();
    for (uint32_t capacity : info.capacity)
        if (capacity < 1 || capacity > 64)
            abort();
    if (!info.has_memory && (info.gpu_memory || info.system_memory))
        abort();
    return 0;
}
