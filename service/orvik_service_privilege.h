// Who may ask the service for a hardware write: root by all four ids, in
// the system's first user namespace, holding CAP_DAC_OVERRIDE in its
// effective set. The command line checks it before hardening, and the
// guarded write layer again before every read or write.
//
// Root in another user namespace (unshare -Ur, or a namespace real root
// made with the whole id range mapped onto itself) is not the system's
// root, and root whose capabilities were dropped (capsh --drop=all) is not the
// administrator pkexec stands for. CAP_DAC_OVERRIDE is the capability a
// write to a root-owned sysfs attribute rests on: the kernel decides such
// an open by the file's owner and mode bits, which root passes as owner
// or, where they do not allow it, by overriding them; CAP_SYS_ADMIN plays
// no part in it and would ask for far more than the write uses.
#pragma once

// The whole rule, for the calling process.
bool orvik_service_privileged();

namespace orvik::service {

// The identity of a user namespace file (/proc/PID/ns/user) is the
// system's first user namespace: the file lies on the kernel's namespace
// file system, where every namespace has an inode number of its own and
// the first user namespace has one the kernel fixes
// (PROC_USER_INIT_INO). The file system is checked as well as the number
// because another file system (FUSE answers with any inode number it
// likes) could be mounted over /proc by root of a later namespace.
bool initial_user_namespace(unsigned long fs_magic, unsigned long long inode);

// Whether the calling process is in the first user namespace, by the
// kernel's word about the process itself: the namespace its process
// descriptor names (6.11 and later), else the owner of the network
// namespace of a socket it opens. Never a path: the caller's mount
// namespace decides what a path below /proc reaches. The maps' text is no
// proof either: real root can make a child namespace whose maps read
// "0 0 4294967295" as the first one's do.
bool in_initial_user_namespace();

// The pieces, reached by the tests. The user namespace of the calling
// process through PIDFD_GET_USER_NAMESPACE: 0 with *initial set, or the
// errno of a kernel that cannot say (ENOSYS, ENOTTY).
int own_user_namespace_from_pidfd(bool *initial);
// The namespace behind namespace_fd is owned by the first user namespace
// and that is the caller's own (NS_GET_USERNS answers only within the
// caller's own namespace and those below it).
bool owner_is_initial_user_namespace(int namespace_fd);
// The fallback for kernels without the first: through a socket's network
// namespace (SIOCGSKNS), which needs CAP_NET_ADMIN over its owner.
bool in_initial_user_namespace_by_socket();

// The capability (a number as in linux/capability.h) is in the calling
// process's effective set.
bool holds_effective(int capability);

}  // namespace orvik::service
