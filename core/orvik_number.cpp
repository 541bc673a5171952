/*
 * Turns leading digits into a bounded number in one loop; the two whole-text parsers call it and
 * then check only what follows the digits.
 */
#include "orvik_number.h"

size_t orvik_read_decimal(const char *text, uint64_t limit, uint64_t *out)
{
    uint64_t value = 0;
    size_t used = 0;
    while (text[used] >= '0' && text[used] <= '9') {
        const auto digit = static_cast<uint64_t>(text[used] - '0');
        // Tested before the multiplication, so value never passes limit and cannot wrap: with
        // limit 255 and value 25, digit 5 passes and 6 is refused.
        if (value > limit / 10 || digit > limit - value * 10)
            return 0;
        value = value * 10 + digit;
        ++used;
    }
    if (used > 0)
        *out = value;
    return used;
}

bool orvik_parse_decimal(const char *text, uint64_t limit, uint64_t *out)
{
    uint64_t value = 0;
    const size_t used = orvik_read_decimal(text, limit, &value);
    if (used == 0 || text[used] != '\0')
        return false;
    *out = value;
    return true;
}

bool orvik_parse_attribute_decimal(const char *text, uint64_t limit, uint64_t *out)
{
    uint64_t value = 0;
    size_t used = orvik_read_decimal(text, limit, &value);
    if (used == 0)
        return false;
    if (text[used] == '\n')
        ++used;
    if (text[used] != '\0')
        return false;
    *out = value;
    return true;
}
