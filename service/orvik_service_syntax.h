// The service's strict text rules for its command line and its clients:
// the PCI address and the decimal number. They sit below every layer of
// the service and depend on nothing but libc.
#pragma once

#include <cstdint>

// Strict PCI address of the service and its clients: DDDD:BB:SS.F in
// lower-case hexadecimal, device 00 to 1f, function 0 to 7.
bool orvik_kernel_valid_pci(const char *text);

namespace orvik::service {

// Unsigned 32-bit decimal: digits only, leading zeros allowed, no sign or
// blank; the caller guarantees a non-empty text.
bool parse_uint32(const char *text, uint32_t *out);

}  // namespace orvik::service
