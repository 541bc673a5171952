// Control capability detection. Reads sysfs only, into fixed buffers owned
// by the call: the desktop application runs it on its main thread before
// every request, and the control service runs it as root, so it neither
// allocates nor keeps state.
#include "orvik_control.h"

#include "orvik_number.h"
#include "orvik_power_limit.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t TEXT_SIZE = 128;
constexpr size_t PROFILE_TEXT_SIZE = 256;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// First line of an attribute file, without trailing white space. Only a
// regular file is read, never blocking (see orvik_sys_open_attribute). A
// line that does not fit into the buffer fails rather than being cut, so a
// truncated number can never pass for a valid one; so does a line with a
// zero byte, which would end the text early ("300\0junk").
bool read_text(const char *path, char *buffer, size_t size)
{
    if (!path || !buffer || size < 2)
        return false;
    orvik::unique_fd fd(orvik_sys_open_attribute(AT_FDCWD, path));
    if (!fd)
        return false;

    const size_t room = size - 1;
    size_t used = 0;
    bool end_of_file = false;
    bool have_newline = false;
    while (used < room && !have_newline) {
        ssize_t count = orvik_sys.attribute_read(fd.get(), buffer + used, room - used);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0) {
            end_of_file = true;
            break;
        }
        have_newline = memchr(buffer + used, '\n', static_cast<size_t>(count)) != nullptr;
        used += static_cast<size_t>(count);
    }
    if (used == 0)
        return false;

    size_t length = used;
    if (const void *newline = memchr(buffer, '\n', used)) {
        length = static_cast<size_t>(static_cast<const char *>(newline) - buffer) + 1;
    } else if (!end_of_file) {
        // The buffer is full without a newline: the line only fits if the
        // file ends right here.
        char extra;
        for (;;) {
            ssize_t count = orvik_sys.attribute_read(fd.get(), &extra, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count != 0)
                return false;
            break;
        }
    }
    if (memchr(buffer, '\0', length))
        return false;
    buffer[length] = '\0';
    while (length > 0 && is_blank(buffer[length - 1]))
        buffer[--length] = '\0';
    return length > 0;
}

bool join_path(char *out, const char *directory, const char *name)
{
    const size_t directory_length = strlen(directory);
    if (directory_length > ORVIK_PATH_MAX - 2)
        return false;
    const size_t name_length = strlen(name);
    if (name_length > ORVIK_PATH_MAX - 2 - directory_length)
        return false;
    memcpy(out, directory, directory_length);
    out[directory_length] = '/';
    memcpy(out + directory_length + 1, name, name_length);
    out[directory_length + 1 + name_length] = '\0';
    return true;
}

// Whether the kernel offers the attribute for writing. Only the mode bits
// count: the desktop application asks this without the right to write.
bool writable_interface(const char *directory, const char *name)
{
    char path[ORVIK_PATH_MAX];
    if (!join_path(path, directory, name))
        return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

bool parse_decimal(const char *text, uint64_t *out)
{
    return orvik_parse_decimal(text, UINT64_MAX, out);
}

bool read_number(const char *directory, const char *name, uint64_t *out)
{
    char path[ORVIK_PATH_MAX];
    char text[TEXT_SIZE];
    if (!join_path(path, directory, name) || !read_text(path, text, sizeof text))
        return false;
    return parse_decimal(text, out);
}

bool copy_text(char *out, size_t size, const char *text)
{
    const size_t length = strlen(text);
    if (length >= size)
        return false;
    memcpy(out, text, length + 1);
    return true;
}

bool detect_frequency(orvik_control_info *info, const char *directory, const char *min_name,
                      const char *max_name, const char *rpn_name, const char *rp0_name)
{
    uint64_t lowest, highest, current_min, current_max;
    if (!read_number(directory, rpn_name, &lowest) || !read_number(directory, rp0_name, &highest) ||
        !read_number(directory, min_name, &current_min) || !read_number(directory, max_name, &current_max))
        return false;
    if (lowest == 0 || highest < lowest || highest > UINT32_MAX || current_min > UINT32_MAX ||
        current_max < current_min || current_max > UINT32_MAX)
        return false;
    // The record keeps the kernel's own path, whatever root the seam uses.
    const char *kernel_path = orvik_sys_strip(directory);
    if (strlen(kernel_path) >= sizeof info->frequency_dir)
        return false;

    info->current_min = static_cast<uint32_t>(current_min);
    info->current_max = static_cast<uint32_t>(current_max);
    info->frequency.supported = true;
    info->frequency.min_mhz = static_cast<uint32_t>(lowest);
    info->frequency.max_mhz = static_cast<uint32_t>(highest);
    info->frequency_writable = writable_interface(directory, min_name) && writable_interface(directory, max_name);
    copy_text(info->frequency_dir, sizeof info->frequency_dir, kernel_path);
    return true;
}

// Calls visit(name) for each entry of a directory in the order the file
// system yields them until visit returns true. Reads the entries into a
// buffer on the stack (getdents64) so that listing allocates nothing.
template <typename Visit>
void list_directory(const char *path, Visit visit)
{
    orvik::unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return;
    alignas(struct dirent64) char entries[4096];
    for (;;) {
        ssize_t count = getdents64(fd.get(), entries, sizeof entries);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + offset);
            offset += entry->d_reclen;
            if (visit(entry->d_name))
                return;
        }
    }
}

bool is_card_name(const char *name)
{
    if (strncmp(name, "card", 4) != 0 || name[4] == '\0')
        return false;
    for (const char *p = name + 4; *p; ++p)
        if (!(*p >= '0' && *p <= '9'))
            return false;
    return true;
}

void detect_profile(orvik_control_info *info, const char *clock_directory)
{
    char path[ORVIK_PATH_MAX];
    char text[PROFILE_TEXT_SIZE];
    if (!join_path(path, clock_directory, "power_profile") || !read_text(path, text, sizeof text))
        return;
    char *state = nullptr;
    for (char *token = strtok_r(text, " \t", &state); token; token = strtok_r(nullptr, " \t", &state)) {
        const size_t length = strlen(token);
        bool active = false;
        if (length > 1 && token[0] == '[' && token[length - 1] == ']') {
            token[length - 1] = '\0';
            ++token;
            active = true;
        }
        if (strcmp(token, "base") == 0)
            info->profiles.base = true;
        else if (strcmp(token, "power_saving") == 0)
            info->profiles.power_saving = true;
        else
            continue;
        if (active)
            copy_text(info->current_profile, sizeof info->current_profile, token);
    }
    info->profile_writable = info->current_profile[0] != '\0' && writable_interface(clock_directory, "power_profile");
}

bool text_is(const char *directory, const char *name, const char *expected)
{
    char path[ORVIK_PATH_MAX];
    char text[TEXT_SIZE];
    return join_path(path, directory, name) && read_text(path, text, sizeof text) && strcmp(text, expected) == 0;
}

// The power limit by the rule the monitoring readings follow
// (orvik_power_limit.h): the first hwmon directory in name order whose name
// is the driver's, and in it the first limit file that exists. That file is
// the one a write of the limit would use, so it is kept even when its value
// cannot be read.
void detect_power_limit(orvik_control_info *info, const char *device)
{
    char hwmon[ORVIK_PATH_MAX];
    if (!join_path(hwmon, device, "hwmon"))
        return;
    const char *driver = info->driver == ORVIK_DRIVER_I915 ? "i915" : info->driver == ORVIK_DRIVER_XE ? "xe" : "";
    char chosen[TEXT_SIZE] = "";
    if (!driver[0])
        return;
    list_directory(hwmon, [&](const char *name) {
        char entry[ORVIK_PATH_MAX];
        char path[ORVIK_PATH_MAX];
        char text[TEXT_SIZE];
        if (strncmp(name, "hwmon", 5) != 0 || strlen(name) >= sizeof chosen ||
            (chosen[0] && strcmp(name, chosen) >= 0))
            return false;
        if (join_path(entry, hwmon, name) && join_path(path, entry, "name") && read_text(path, text, sizeof text) &&
            strcmp(text, driver) == 0)
            copy_text(chosen, sizeof chosen, name);
        return false;
    });
    char entry[ORVIK_PATH_MAX];
    if (!chosen[0] || !join_path(entry, hwmon, chosen))
        return;
    const orvik_power_limit_files limits = orvik_power_limit_candidates(info->driver);
    for (size_t i = 0; i < limits.count; ++i) {
        char path[ORVIK_PATH_MAX];
        struct stat st;
        if (!join_path(path, entry, limits.names[i]) || lstat(path, &st) != 0)
            continue;
        if (!copy_text(info->power_limit_file, sizeof info->power_limit_file, orvik_sys_strip(path)))
            return;
        uint64_t value;
        info->power_limit_present = read_number(entry, limits.names[i], &value);
        info->power_limit_uw = info->power_limit_present ? value : 0;
        info->power_limit_writable = writable_interface(entry, limits.names[i]);
        return;
    }
}

bool valid_address(const char *address)
{
    if (strlen(address) != 12)
        return false;
    for (size_t i = 0; i < 12; ++i) {
        const char c = address[i];
        const bool ok = i == 4 || i == 7 ? c == ':' : i == 10 ? c == '.' : i == 11 ? c >= '0' && c <= '7' : is_hex(c);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool orvik_control_detect(const char *pci_address, orvik_control_info *out)
{
    if (!out)
        return false;
    memset(out, 0, sizeof *out);
    if (!pci_address || !valid_address(pci_address))
        return false;

    char device[ORVIK_PATH_MAX];
    char path[ORVIK_PATH_MAX];
    char text[TEXT_SIZE];
    if (!orvik_sys_path(device, sizeof device, "/sys/bus/pci/devices/%s", pci_address))
        return false;
    if (!join_path(path, device, "vendor") || !read_text(path, text, sizeof text) || strcmp(text, "0x8086") != 0)
        return false;

    char target[ORVIK_PATH_MAX];
    if (!join_path(path, device, "driver"))
        return false;
    const ssize_t length = readlink(path, target, ORVIK_PATH_MAX - 1);
    if (length < 1 || length > static_cast<ssize_t>(ORVIK_PATH_MAX - 2))
        return false;
    target[length] = '\0';
    const char *driver = orvik::base_name(target);
    orvik_driver found;
    if (strcmp(driver, "xe") == 0)
        found = ORVIK_DRIVER_XE;
    else if (strcmp(driver, "i915") == 0)
        found = ORVIK_DRIVER_I915;
    else
        return false;
    out->driver = found;

    if (found == ORVIK_DRIVER_XE) {
        char clock[ORVIK_PATH_MAX];
        if (join_path(clock, device, "tile0/gt0/freq0")) {
            detect_frequency(out, clock, "min_freq", "max_freq", "rpn_freq", "rp0_freq");
            detect_profile(out, clock);
        }
        out->approved = text_is(device, "device", "0x56a5") && text_is(device, "class", "0x030000");
    } else {
        char clock[ORVIK_PATH_MAX];
        if (!join_path(clock, device, "gt/gt0") ||
            !detect_frequency(out, clock, "rps_min_freq_mhz", "rps_max_freq_mhz", "rps_RPn_freq_mhz",
                              "rps_RP0_freq_mhz")) {
            char drm[ORVIK_PATH_MAX];
            if (join_path(drm, device, "drm")) {
                list_directory(drm, [&](const char *name) {
                    return is_card_name(name) && join_path(clock, drm, name) &&
                           detect_frequency(out, clock, "gt_min_freq_mhz", "gt_max_freq_mhz", "gt_RPn_freq_mhz",
                                            "gt_RP0_freq_mhz");
                });
            }
        }
    }

    detect_power_limit(out, device);
    return true;
}
