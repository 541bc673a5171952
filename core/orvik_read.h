// File and directory helpers shared by the readers: small, allocation-free
// and independent of the user's locale.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

namespace orvik {

// Buffer size of every kernel path: paths of up to 4095 characters.
constexpr size_t PATH_SIZE = 4096;
// Names of directory entries that the readers keep (at most 63 characters).
constexpr size_t NAME_SIZE = 64;

// The state of a file or device that could not be opened.
orvik_state open_state(int error);

// "%s/%s" into out; false when it needs more than size - 1 characters.
bool join_path(char *out, size_t size, const char *directory, const char *name);

// Whether "%s/%s" of directory and name fits in a kernel path.
bool path_fits(const char *directory, const char *name);

// Reads the start of an attribute file (at most size - 1 bytes) as a
// NUL-terminated text. Only a regular file is read (opened without blocking
// and without following a link in the last component). False with errno
// set: the open's own errno when the file cannot be opened (EINVAL when it
// is not a regular file), EIO whenever it opened but could not be read or
// holds a zero byte, so open_state(errno) makes an error of such a value.
bool read_text(const char *path, char *text, size_t size);
// A PCI id of the card's device ("vendor", "device"), as sysfs writes it
// ("0x%04x\n", drivers/pci/pci-sysfs.c); false unless it reads as one
// hexadecimal number of at most 0xFFFF.
bool read_pci_id(const char *card_path, const char *file, uint16_t *out);
// The same for a file below an open directory. The readers open a
// directory once and its files relative to it: a sysfs path through the
// /sys/class/drm links costs several lookups per file otherwise.
bool read_text_at(int directory, const char *name, char *text, size_t size);

// Opens a directory (or any file with O_PATH in flags) below an open one.
int open_at(int directory, const char *name, int flags);

// The first number of a text as "%lf" reads it, always with '.' as the
// decimal point: sysfs does not follow the user's locale.
bool scan_double(const char *text, double *value);

// A PMU's `type` file: the number the kernel gave the PMU when it
// registered it, written as "%d\n". Only decimal digits without sign,
// blanks or leading zeros, at most INT_MAX (the kernel never hands out
// more), then nothing or one line feed: anything else is not the kernel's
// text, and a wrapped or cut number would name another PMU.
bool scan_pmu_type(const char *text, uint32_t *type);

// The first word of a text, at most 63 characters (as "%63s").
bool scan_word(const char *text, char (&word)[NAME_SIZE]);

// Which entries of a directory a listing takes: names starting with prefix
// (then a digit when digit is set) and ending with suffix. Like a shell
// pattern, no name starting with '.' is taken.
struct name_pattern {
    const char *prefix;
    const char *suffix;
    bool digit;
};

// Lists the matching entries of a directory in byte order of their names,
// keeping the first capacity names of at most 63 characters; longer names
// are left out. A directory that cannot be read has no entries.
size_t list_directory(const char *directory, const name_pattern &pattern, char (*names)[NAME_SIZE],
                      size_t capacity);
// The same for a directory just opened (read from where its offset is).
size_t list_directory_fd(int directory, const name_pattern &pattern, char (*names)[NAME_SIZE], size_t capacity);

// Copies text into a fixed field, cut to fit, NUL-terminated.
void copy_bounded(char *field, size_t size, const char *text);

}  // namespace orvik
