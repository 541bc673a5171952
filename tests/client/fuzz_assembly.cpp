// libFuzzer target: the helper client's line assembly over arbitrary output
// bytes, feeding the parser as the client does. The first byte chooses the
// expected sample count and whether the client is stopping.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_invariants.h"
#include "orvik_helper_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static auto client = std::make_unique<orvik_helper_client>();
    static auto sample = std::make_unique<orvik_sample>();
    memset(client.get(), 0, sizeof *client);
    client->expected_samples = data[0] & 3;
    client->stopping = (data[0] >> 2) & 1;
    orvik_helper_parser_init(&client->parser, "0000:03:00.0", ORVIK_DRIVER_I915);

    uint64_t handed_out = 0;
    bool refused = false;
    for (size_t i = 1; i < size; ++i) {
        const char *text = nullptr;
        memset(sample.get(), 0, sizeof *sample);
        auto result = orvik::helper::assemble_byte(client.get(), data[i], sample.get(), &text);
        fuzz::require(client->line_length <= ORVIK_HELPER_LINE_MAX);
        if (result == orvik::helper::assembly::reject) {
            fuzz::require(text != nullptr);
            if (strcmp(text, "Invalid helper protocol") != 0)
                break;  // the client stops feeding at the first rejected byte
            // A protocol refusal is final: keep feeding to prove it.
            refused = true;
            continue;
        }
        fuzz::require(text == nullptr);
        if (result == orvik::helper::assembly::sample) {
            fuzz::require(!refused);
            ++handed_out;
            fuzz::require(client->expected_samples == 0 || handed_out <= client->expected_samples);
            fuzz::check_sample(*sample);
        }
    }
    fuzz::require(handed_out <= client->received_samples);
    return 0;
}
