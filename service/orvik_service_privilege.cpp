#include "orvik_service_privilege.h"

#include "orvik_util.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// ioctl numbers, written from their documented layouts: _IO(0xb7, 0x1)
// (linux/nsfs.h), _IO(0xFF, 9) (linux/pidfd.h, 6.11 and later) and 0x894C
// (linux/sockios.h, 4.9 and later).
constexpr unsigned long NS_GET_USERNS = 0xb701;
constexpr unsigned long PIDFD_GET_USER_NAMESPACE = 0xff09;
constexpr unsigned long SIOCGSKNS = 0x894c;

// The kernel's identity of a namespace descriptor it made itself.
bool is_initial(int namespace_fd)
{
    struct stat st;
    struct statfs fs;
    return namespace_fd >= 0 && fstat(namespace_fd, &st) == 0 && fstatfs(namespace_fd, &fs) == 0 &&
           orvik::service::initial_user_namespace(static_cast<unsigned long>(fs.f_type),
                                                  static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

namespace orvik::service {

bool initial_user_namespace(unsigned long fs_magic, unsigned long long inode)
{
    return fs_magic == NSFS_MAGIC && inode == PROC_USER_INIT_INO;
}

int own_user_namespace_from_pidfd(bool *initial)
{
#ifdef SYS_pidfd_open
    orvik::unique_fd process(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
    if (!process)
        return errno;
    orvik::unique_fd user(ioctl(process.get(), PIDFD_GET_USER_NAMESPACE));
    if (!user)
        return errno;
    *initial = is_initial(user.get());
    return 0;
#else
    (void)initial;
    return ENOSYS;
#endif
}

bool owner_is_initial_user_namespace(int namespace_fd)
{
    // NS_GET_USERNS hands out the owner only when it is the caller's own
    // user namespace or one below it (ns_get_owner, fs/nsfs.c): an owner
    // that is the first namespace is therefore the caller's own.
    orvik::unique_fd owner(ioctl(namespace_fd, NS_GET_USERNS));
    return owner && is_initial(owner.get());
}

bool in_initial_user_namespace_by_socket()
{
    // The socket is the service's own and its network namespace the one
    // the kernel gives it: no path, so nothing a caller mounted, is asked.
    // The kernel hands it out only with CAP_NET_ADMIN over the namespace's
    // owner (sock_ioctl, net/socket.c), which root of a later user
    // namespace lacks for the first one's network: that, too, is no root.
    orvik::unique_fd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd)
        return false;
    orvik::unique_fd network(ioctl(socket_fd.get(), SIOCGSKNS));
    return network && owner_is_initial_user_namespace(network.get());
}

bool in_initial_user_namespace()
{
    // By the kernel's word about this process, never by a path: a caller
    // with a user and mount namespace of its own can bind the first
    // namespace's file over /proc/PID/ns/user before it execs the service,
    // and /proc would then describe that file instead of the process.
    bool initial = false;
    const int error = own_user_namespace_from_pidfd(&initial);
    if (error == 0)
        return initial;
    // Kernels before 6.11 answer the ioctl with ENOTTY (no pidfd ioctls),
    // before 5.3 pidfd_open with ENOSYS.
    return in_initial_user_namespace_by_socket();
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
