// The helper's own authorization. The capability sits on the installed
// program, which anyone may run, so the helper itself asks polkit whether
// the user who runs it may use hardware monitoring before it reads any
// counter, and again while it streams: through pkcheck, without
// interaction, for its own process only.
//
// polkit keeps an administrator's answer (auth_admin_keep) for the process
// that was authorised. So orvik starts the helper waiting at a pipe (its
// standard input), asks polkit with interaction about the helper's own
// process, and only then lets it go on to this check, which then finds
// that answer on its own process. No other process lends its answer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Outcome of the check.
typedef int32_t orvik_helper_authorization;
enum : orvik_helper_authorization {
    ORVIK_HELPER_AUTHORIZED = 0,
    ORVIK_HELPER_NOT_AUTHORIZED = 1,
    // polkit could not be asked: pkcheck missing, failing, killed or not
    // answering in time, no subject to ask about
    ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE = 2,
};

// The check for the helper process `helper` whose parent is `parent`. The
// helper runs it in its own process at start and in a child of its own
// while it streams, so both are passed rather than taken from the caller.
typedef orvik_helper_authorization (*orvik_helper_authorize)(pid_t helper, pid_t parent);

// How long one pkcheck run may take before the helper ends it and counts
// polkit as unreachable. pkcheck answers in some tens of milliseconds
// while polkitd runs; 2 s leave it a wide margin on a loaded machine, and
// a refusal still reaches the window before its helper client gives up on
// a helper that has written nothing for 3 s, so the window names the real
// reason instead of a timeout.
inline constexpr int ORVIK_PKCHECK_DEADLINE_MS = 2000;

// The installed check: pkcheck at pkcheck_path (an absolute path; the
// installed helper passes /usr/bin/pkcheck) about the helper process
// `helper`, the caller or (in the checker while streaming) its parent.
orvik_helper_authorization orvik_helper_polkit_check_for(const char *pkcheck_path, pid_t helper);
// The same for the calling process.
orvik_helper_authorization orvik_helper_polkit_check(const char *pkcheck_path);

namespace orvik::helper {

// What one pkcheck run answered, from its wait status: only a normal exit
// with status 0 authorises; 1 (not authorised), 2 (authentication would be
// needed) and 3 (dismissed) refuse; anything else means polkit could not
// be asked.
orvik_helper_authorization pkcheck_outcome(int wait_status);

// One pkcheck run about subject ("PID,START,UID"), without interaction,
// with a fixed environment, standard streams on /dev/null and no other
// descriptor. It keeps CAP_PERFMON when the helper holds it, so that the
// user cannot trace it and change its answer. A run still going after
// deadline_ms is killed: unavailable.
orvik_helper_authorization ask_pkcheck(const char *pkcheck_path, const char *subject,
                                       int deadline_ms = ORVIK_PKCHECK_DEADLINE_MS);

}  // namespace orvik::helper
