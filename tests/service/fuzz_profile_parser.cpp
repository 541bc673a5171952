// libFuzzer target: the strict power_profile parser. Whatever it is given,
// it either yields exactly one of the two profile names or leaves the
// output empty, and never reads or writes outside its buffers.
#include "orvik_control_profile_parser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the output size; the rest is the text.
    const size_t out_size = data[0] % 20;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    char *out = static_cast<char *>(malloc(out_size ? out_size : 1));
    if (out_size)
        out[0] = 'x';
    const bool accepted = orvik_control_parse_profile(text.c_str(), out_size ? out : nullptr, out_size);
    if (accepted) {
        if (strcmp(out, "base") != 0 && strcmp(out, "power_saving") != 0)
            abort();
        // both names occur in the text, one of them in brackets
        if (text.find("base") == std::string::npos || text.find("power_saving") == std::string::npos ||
            text.find('[') == std::string::npos)
            abort();
    } else if (out_size && out[0] != '\0') {
        abort();
    }
    free(out);
    return 0;
}
