// Text from the kernel made fit to show: a process name is up to 15 bytes
// of whatever the process chose, cut by the kernel without regard to
// characters, while GTK takes UTF-8 only.
#pragma once

#include <cstddef>

// Makes a NUL-terminated text valid UTF-8 in place, without allocating: a
// character that the end of the text cut short is dropped, and every other
// byte that does not belong to a well-formed character (overlong forms,
// surrogates and code points above U+10FFFF included) becomes '?'. Returns
// the new length.
size_t orvik_utf8_make_valid(char *text);
