#include "orvik_service_privilege.h"

#include "orvik_control.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The capget(2) interface, version 3 (two 32-bit words per set).
constexpr uint32_t CAPABILITY_VERSION_3 = 0x20080522;
constexpr int CAPABILITY_DAC_OVERRIDE = 1;

struct capability_header {
    uint32_t version;
    int32_t pid;
};

struct capability_data {
    uint32_t effective;
    uint32_t permitted;
    uint32_t inheritable;
};

// One unsigned decimal field of a uid_map line; moves text past it.
bool next_number(const char **text, unsigned long long *value)
{
    const char *p = *text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    *value = strtoull(p, &end, 10);
    if (errno != 0)
        return false;
    *text = end;
    return true;
}

}  // namespace

namespace orvik::service {

bool initial_uid_map(const char *text)
{
    unsigned long long inside = 1, outside = 1, count = 0;
    const char *p = text;
    if (!next_number(&p, &inside) || !next_number(&p, &outside) || !next_number(&p, &count))
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\n')
        ++p;
    return *p == '\0' && inside == 0 && outside == 0 && count == 4294967295ULL;
}

bool in_initial_user_namespace()
{
    char path[ORVIK_PATH_MAX];
    if (!orvik_sys_path(path, sizeof path, "/proc/self/uid_map"))
        return false;
    orvik::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return false;
    // The first namespace has one line; 256 bytes hold it with room to
    // spare, and a longer text is not it.
    char text[257];
    size_t length = 0;
    for (;;) {
        const ssize_t count = read(fd.get(), text + length, sizeof text - 1 - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        length += static_cast<size_t>(count);
        if (length == sizeof text - 1)
            return false;
    }
    text[length] = '\0';
    return memchr(text, '\0', length) == nullptr && initial_uid_map(text);
}

bool holds_effective(int capability)
{
    if (capability < 0 || capability >= 64)
        return false;
    capability_header header = {CAPABILITY_VERSION_3, 0};
    capability_data data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective >> (capability % 32)) & 1U;
}

}  // namespace orvik::service

bool orvik_service_privileged()
{
    return getuid() == 0 && geteuid() == 0 && getgid() == 0 && getegid() == 0 &&
           orvik::service::in_initial_user_namespace() && orvik::service::holds_effective(CAPABILITY_DAC_OVERRIDE);
}
