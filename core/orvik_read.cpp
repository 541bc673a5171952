#include "orvik_read.h"

#include "orvik_number.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvik_sys.h"
#include "orvik_util.h"

namespace orvik {

orvik_state open_state(int error)
{
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    if (error == ENOENT)
        return ORVIK_STATE_UNSUPPORTED;
    return ORVIK_STATE_ERROR;
}

bool join_path(char *out, size_t size, const char *directory, const char *name)
{
    int length = snprintf(out, size, "%s/%s", directory, name);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool path_fits(const char *directory, const char *name)
{
    return strlen(directory) + 1 + strlen(name) < PATH_SIZE;
}

namespace {

// Reads an attribute just opened. Whatever goes wrong after a successful
// open is an error of the value, not a missing file or a refused access
// (sysfs answers EIO, EACCES or EPERM from a read while the device sleeps
// or its firmware refuses), so it is reported as EIO; so is a text with a
// zero byte, which no attribute of ours holds. EUCLEAN alone keeps its
// meaning: xe's SR-IOV profile files answer it where a value "is not
// consistent across all tiles/GTs" (sysfs-driver-intel-xe-sriov), a
// reading with no one value rather than a failed one.
bool read_open(int fd, char *text, size_t size)
{
    text[0] = '\0';
    if (fd < 0)
        return false;
    unique_fd owner(fd);
    size_t used = 0;
    while (used + 1 < size) {
        size_t wanted = size - 1 - used;
        ssize_t got = orvik_sys.attribute_read(fd, text + used, wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            text[used] = '\0';
            errno = errno == EUCLEAN ? EUCLEAN : EIO;
            return false;
        }
        used += static_cast<size_t>(got);
        // Kernel attributes come in one piece: a short read is the end.
        if (static_cast<size_t>(got) < wanted)
            break;
    }
    text[used] = '\0';
    if (memchr(text, '\0', used)) {
        text[0] = '\0';
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool read_text(const char *path, char *text, size_t size)
{
    return read_open(orvik_sys_open_attribute(AT_FDCWD, path), text, size);
}

bool read_pci_id(const char *card_path, const char *file, uint16_t *out)
{
    char path[PATH_SIZE];
    if (snprintf(path, sizeof path, "%s/device/%s", card_path, file) >= static_cast<int>(sizeof path))
        return false;
    char text[64];
    unsigned int value = 0;
    if (!read_text(path, text, sizeof text) || sscanf(text, "%x", &value) != 1 || value > 0xFFFF)
        return false;
    *out = static_cast<uint16_t>(value);
    return true;
}

bool read_text_at(int directory, const char *name, char *text, size_t size)
{
    return read_open(orvik_sys_open_attribute(directory, name), text, size);
}

int open_at(int directory, const char *name, int flags)
{
    return openat(directory, name, flags | O_CLOEXEC);
}

bool scan_double(const char *text, double *value)
{
    // The "C" locale object is static in the C library: no allocation.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!c_locale)
        return sscanf(text, "%lf", value) == 1;
    char *end = nullptr;
    double number = strtod_l(text, &end, c_locale);
    if (end == text)
        return false;
    *value = number;
    return true;
}

bool scan_pmu_type(const char *text, uint32_t *type)
{
    // The kernel writes the type with "%d": no leading zero, no sign.
    uint64_t value = 0;
    if (!text || !type || (text[0] == '0' && text[1] >= '0' && text[1] <= '9') ||
        !orvik_parse_attribute_decimal(text, INT32_MAX, &value))
        return false;
    *type = static_cast<uint32_t>(value);
    return true;
}

bool scan_word(const char *text, char (&word)[NAME_SIZE])
{
    return sscanf(text, "%63s", word) == 1;
}

namespace {

bool matches(const char *name, const name_pattern &pattern)
{
    if (name[0] == '.')
        return false;
    size_t length = strlen(name);
    size_t prefix = strlen(pattern.prefix);
    size_t suffix = strlen(pattern.suffix);
    size_t digit = pattern.digit ? 1 : 0;
    if (length < prefix + digit + suffix)
        return false;
    if (memcmp(name, pattern.prefix, prefix) != 0 || memcmp(name + length - suffix, pattern.suffix, suffix) != 0)
        return false;
    return !pattern.digit || (name[prefix] >= '0' && name[prefix] <= '9');
}

// Inserts into the sorted list, dropping the largest name when it is full.
void insert_sorted(const char *name, size_t length, char (*names)[NAME_SIZE], size_t capacity, size_t *count)
{
    size_t position = *count;
    while (position > 0 && strcmp(names[position - 1], name) > 0)
        --position;
    if (position >= capacity)
        return;
    size_t last = *count < capacity ? *count : capacity - 1;
    for (size_t i = last; i > position; --i)
        memcpy(names[i], names[i - 1], NAME_SIZE);
    memcpy(names[position], name, length + 1);
    if (*count < capacity)
        ++*count;
}

}  // namespace

size_t list_directory(const char *directory, const name_pattern &pattern, char (*names)[NAME_SIZE],
                      size_t capacity)
{
    unique_fd fd(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? list_directory_fd(fd.get(), pattern, names, capacity) : 0;
}

size_t list_directory_fd(int directory, const name_pattern &pattern, char (*names)[NAME_SIZE], size_t capacity)
{
    size_t count = 0;
    if (capacity == 0)
        return 0;
    alignas(8) char buffer[4096];
    for (;;) {
        ssize_t got = getdents64(directory, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + offset);
            offset += entry->d_reclen;
            size_t length = strlen(entry->d_name);
            if (length < NAME_SIZE && matches(entry->d_name, pattern))
                insert_sorted(entry->d_name, length, names, capacity, &count);
        }
    }
    return count;
}

void copy_bounded(char *field, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t length = strnlen(text, size - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace orvik
