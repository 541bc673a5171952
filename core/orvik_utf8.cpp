#include "orvik_utf8.h"

#include <cstdint>

namespace {

// Length of the well-formed character at text (at most `left` bytes), or 0
// when the bytes there are no character. *cut is set when they are the
// start of one that the end of the text cut short.
size_t character(const unsigned char *text, size_t left, bool *cut)
{
    *cut = false;
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong form
        else if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // no overlong form
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i == left) {
            *cut = true;
            return 0;
        }
        const unsigned char byte = text[i];
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF))
            return 0;
    }
    return length;
}

}  // namespace

size_t orvik_utf8_make_valid(char *text)
{
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    size_t length = 0;
    while (bytes[length])
        ++length;
    size_t read = 0, written = 0;
    while (read < length) {
        bool cut = false;
        const size_t size = character(bytes + read, length - read, &cut);
        if (cut)
            break;
        if (size == 0) {
            bytes[written++] = '?';
            ++read;
            continue;
        }
        for (size_t i = 0; i < size; ++i)
            bytes[written++] = bytes[read++];
    }
    bytes[written] = '\0';
    return written;
}
