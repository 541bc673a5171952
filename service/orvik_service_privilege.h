// Who may ask the service for a hardware write: root by all four ids, in
// the system's first user namespace, holding CAP_DAC_OVERRIDE in its
// effective set. The command line checks it before hardening, and the
// guarded write layer again before every read or write.
//
// Root in another user namespace (unshare -Ur) owns nothing outside it,
// and root whose capabilities were dropped (capsh --drop=all) is not the
// administrator pkexec stands for. CAP_DAC_OVERRIDE is the capability a
// write to a root-owned sysfs attribute rests on: the kernel decides such
// an open by the file's owner and mode bits, which root passes as owner
// or, where they do not allow it, by overriding them; CAP_SYS_ADMIN plays
// no part in it and would ask for far more than the write uses.
#pragma once

// The whole rule, for the calling process.
bool orvik_service_privileged();

namespace orvik::service {

// The text of /proc/self/uid_map describes the system's first user
// namespace: a single mapping of the whole id range onto itself.
bool initial_uid_map(const char *text);

// Reads /proc/self/uid_map through the kernel seam and applies the above.
bool in_initial_user_namespace();

// The capability (a number as in linux/capability.h) is in the calling
// process's effective set.
bool holds_effective(int capability);

}  // namespace orvik::service
