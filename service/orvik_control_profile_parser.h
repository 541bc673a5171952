// Strict parser of the kernel's power_profile text, shared by the service's
// read-only layer and its guarded write layer.
#pragma once

#include <cstddef>

// Exactly "base" and "power_saving", each once, exactly one of them in
// brackets. Copies the bracketed name into out; out is empty whenever the
// parse refuses.
bool orvik_control_parse_profile(const char *text, char *out, size_t out_size);
