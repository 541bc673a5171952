// The one reader of unsigned decimal numbers, for every component: kernel
// attribute files, the helper protocol, command lines and configuration.
// One overflow rule: a number above the caller's limit is no number.
#pragma once

#include <cstddef>
#include <cstdint>

// The digits at the start of text, leading zeros allowed. Returns how many
// digits it used and stores the number in *out; returns 0 and leaves *out
// alone when text does not begin with a digit or the number exceeds limit.
size_t orvik_read_decimal(const char *text, uint64_t limit, uint64_t *out);

// The whole of text is one decimal number not above limit.
bool orvik_parse_decimal(const char *text, uint64_t limit, uint64_t *out);

// The whole of a sysfs attribute's text is one decimal number not above
// limit, followed by at most the one line feed the kernel ends it with: no
// sign, no blank, no second line.
bool orvik_parse_attribute_decimal(const char *text, uint64_t limit, uint64_t *out);
