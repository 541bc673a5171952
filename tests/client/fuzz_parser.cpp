// libFuzzer target: arbitrary bytes cut at line feeds and fed to the helper
// protocol parser line by line.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_invariants.h"
#include "orvik_helper_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto parser = std::make_unique<orvik_helper_parser>();
    static auto out = std::make_unique<orvik_sample>();
    static auto canary = [] {
        auto sample = std::make_unique<orvik_sample>();
        memset(sample.get(), 0xA5, sizeof *sample);
        return sample;
    }();
    orvik_helper_parser_init(parser.get(), "0000:03:00.0", ORVIK_DRIVER_I915);

    bool refused = false;
    bool done = false;
    size_t start = 0;
    while (start < size) {
        const void *feed = memchr(data + start, '\n', size - start);
        size_t end = feed ? static_cast<size_t>(static_cast<const uint8_t *>(feed) - data) + 1 : size;
        // Lines keep their line feed half of the time, as the parser takes both.
        size_t keep = end - start;
        if (feed && (start & 1))
            --keep;
        std::string line(reinterpret_cast<const char *>(data + start), keep);
        start = end;

        *out = *canary;
        int result = orvik_helper_parser_feed(parser.get(), line.c_str(), out.get());
        fuzz::require(result >= -1 && result <= 2);
        if (refused || done)
            fuzz::require(result == -1);
        if (result != 1)
            fuzz::require(memcmp(out.get(), canary.get(), sizeof *out) == 0);
        else
            fuzz::check_sample(*out);
        fuzz::require((result == -1) == (parser->failed != 0));
        refused = refused || result == -1;
        done = done || result == 2;
    }
    return 0;
}
