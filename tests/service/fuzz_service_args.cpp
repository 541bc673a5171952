// libFuzzer target: the service's command-line checks. The input is split
// at zero bytes into arguments; whatever the checks accept must be a
// well-formed request that matches the arguments exactly.
#include "orvik_control_service.h"
#include "orvik_service_syntax.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reference for the decimal rule: digits only, value at most 2^32 - 1.
bool reference_uint32(const std::string &text, uint32_t *out)
{
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = {"orvik-control-service"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 8; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < 8 && (size > 0))
        args.push_back(current);

    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    orvik_service_request request;
    const orvik_service_command command = orvik_control_service_parse(argc, argv.data(), &request);
    if (command != request.command)
        abort();
    switch (command) {
    case ORVIK_SERVICE_VERSION:
    case ORVIK_SERVICE_HELP:
        if (argc != 2)
            abort();
        break;
    case ORVIK_SERVICE_SET_FREQUENCY: {
        uint32_t min = 0, max = 0;
        if (argc != 5 || args[1] != "--set-frequency" || !orvik_kernel_valid_pci(args[2].c_str()) ||
            args[2] != request.pci_address || !reference_uint32(args[3], &min) ||
            !reference_uint32(args[4], &max) || min != request.min_mhz || max != request.max_mhz || min == 0 ||
            max < min)
            abort();
        break;
    }
    case ORVIK_SERVICE_SET_PROFILE:
        if (argc != 4 || args[1] != "--set-profile" || args[2] != request.pci_address ||
            (args[3] != "base" && args[3] != "power_saving") || args[3] != request.profile)
            abort();
        break;
    case ORVIK_SERVICE_INVALID_FREQUENCY: {
        uint32_t min = 0, max = 0;
        if (argc != 5 || (reference_uint32(args[3], &min) && reference_uint32(args[4], &max) && min != 0 &&
                          max >= min))
            abort();
        break;
    }
    case ORVIK_SERVICE_INVALID_PCI:
        if (orvik_kernel_valid_pci(args[2].c_str()))
            abort();
        break;
    case ORVIK_SERVICE_INVALID_PROFILE:
    case ORVIK_SERVICE_INVALID_ARGUMENTS:
        break;
    default:
        abort();
    }
    if (command >= ORVIK_SERVICE_INVALID_ARGUMENTS && request.pci_address[0] != '\0')
        abort();
    return 0;
}
