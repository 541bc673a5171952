// Strict parser of the kernel's power_profile text. The service acts on
// what it parses, so it accepts only the one form the xe driver writes
// ("[base] power_saving" or "base [power_saving]") and refuses the rest.
#include "orvik_control_profile_parser.h"

#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool token_is(const char *token, size_t length, const char *word)
{
    return strlen(word) == length && memcmp(token, word, length) == 0;
}

}  // namespace

bool orvik_control_parse_profile(const char *text, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return false;
    out[0] = '\0';
    if (!text)
        return false;

    int base_seen = 0;
    int power_saving_seen = 0;
    int bracketed = 0;
    const char *active = nullptr;
    for (const char *p = text; *p;) {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        const char *token = p;
        while (*p && !is_separator(*p))
            ++p;
        const size_t length = static_cast<size_t>(p - token);

        bool is_base;
        bool in_brackets;
        if (token_is(token, length, "base") || token_is(token, length, "[base]")) {
            is_base = true;
            in_brackets = token[0] == '[';
        } else if (token_is(token, length, "power_saving") || token_is(token, length, "[power_saving]")) {
            is_base = false;
            in_brackets = token[0] == '[';
        } else {
            return false;
        }
        if (++(is_base ? base_seen : power_saving_seen) > 1)
            return false;
        if (in_brackets) {
            if (++bracketed > 1)
                return false;
            active = is_base ? "base" : "power_saving";
        }
    }
    if (base_seen != 1 || power_saving_seen != 1 || bracketed != 1)
        return false;
    const size_t length = strlen(active);
    if (length + 1 > out_size)
        return false;
    memcpy(out, active, length + 1);
    return true;
}
