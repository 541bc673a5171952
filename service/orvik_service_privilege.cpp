#include "orvik_service_privilege.h"

#include "orvik_control.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The namespace file system's magic and the first user namespace's inode
// number (linux/magic.h, linux/proc_ns.h).
constexpr unsigned long NSFS_MAGIC = 0x6e736673;
constexpr unsigned long long PROC_USER_INIT_INO = 0xEFFFFFFDULL;

}  // namespace

namespace orvik::service {

bool initial_user_namespace(unsigned long fs_magic, unsigned long long inode)
{
    return fs_magic == NSFS_MAGIC && inode == PROC_USER_INIT_INO;
}

bool in_initial_user_namespace()
{
    char path[ORVIK_PATH_MAX];
    if (!orvik_sys_path(path, sizeof path, "/proc/self/ns/user"))
        return false;
    // The open follows the namespace link to the namespace's own file; the
    // checks below are made on that one object.
    orvik::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return false;
    struct stat st;
    struct statfs fs;
    if (fstat(fd.get(), &st) != 0 || fstatfs(fd.get(), &fs) != 0)
        return false;
    return initial_user_namespace(static_cast<unsigned long>(fs.f_type), static_cast<unsigned long long>(st.st_ino));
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
