#include "orvik_service_syntax.h"

#include "orvik_util.h"

bool orvik_kernel_valid_pci(const char *text)
{
    return orvik::pci_address_valid(text);
}

namespace orvik::service {

bool parse_uint32(const char *text, uint32_t *out)
{
    uint32_t value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint32_t digit = static_cast<uint32_t>(*p - '0');
        if (value > (UINT32_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

}  // namespace orvik::service
