// Process names made valid UTF-8: a character cut by the end of the text is
// dropped, any other stray byte becomes '?', well-formed text stays.
#include "orvik_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, MakeValid)
{
    const struct {
        const char *text;
        const char *valid;
    } cases[] = {
        {"", ""},
        {"Xorg", "Xorg"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"\xe2\x82\xac \xf0\x9f\x8e\xae", "\xe2\x82\xac \xf0\x9f\x8e\xae"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
        // cut by the end of the text: two, three and four-byte characters
        {"Firefox \xc3", "Firefox "},
        {"euro \xe2\x82", "euro "},
        {"game \xf0\x9f\x8e", "game "},
        {"\xf0", ""},
        // stray bytes inside
        {"a\xff" "b", "a?b"},
        {"\x80" "abc", "?abc"},
        {"a\xc3" "b", "a?b"},
        {"\xe2\x82" "x", "??x"},
        // overlong forms, a surrogate, above U+10FFFF, bytes never used
        {"\xc0\xaf", "??"},
        {"\xe0\x80\xaf", "???"},
        {"\xed\xa0\x80", "???"},
        {"\xf4\x90\x80\x80", "????"},
        {"\xf5\x80\x80\x80", "????"},
        {"\xfe\xfe", "??"},
        // a cut that no well-formed character could have made
        {"x\xed\xa0", "x??"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        std::string text = c.text;
        text.copy(buffer, text.size());
        buffer[text.size()] = '\0';
        const size_t length = orvik_utf8_make_valid(buffer);
        EXPECT_STREQ(buffer, c.valid) << '"' << c.text << '"';
        EXPECT_EQ(length, std::string(c.valid).size()) << '"' << c.text << '"';
    }
}

}  // namespace
