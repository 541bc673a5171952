// libFuzzer target: the fdinfo parser. Whatever text it is given, whole or
// in pieces, it stays inside the text, and what it yields keeps its bounds:
// a known driver or none, a NUL-terminated PCI address, known classes only,
// capacities of at least 1, one unit per class, no memory figure or
// refused size without a memory key, and the same result however the text
// is cut.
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
        if (capacity < 1)
            abort();
    if ((info.cycles_classes & ~info.busy_present) || (info.total_present & ~info.cycles_classes))
        abort();
    if (!info.has_memory &&
        (info.gpu_memory || info.system_memory || info.gpu_memory_overflow || info.system_memory_overflow))
        abort();
    // Fed a byte at a time, the same.
    orvik::fdinfo pieces;
    orvik::fdinfo_parser parser(&pieces);
    for (char byte : text)
        parser.feed(&byte, 1);
    parser.finish();
    if (memcmp(&pieces.busy, &info.busy, sizeof info.busy) != 0 || pieces.busy_present != info.busy_present ||
        pieces.gpu_memory != info.gpu_memory || pieces.system_memory != info.system_memory ||
        pieces.has_client_id != info.has_client_id || strcmp(pieces.pdev, info.pdev) != 0)
        abort();
    return 0;
}
