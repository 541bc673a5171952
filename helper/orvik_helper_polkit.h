// The helper's own authorization. The capability sits on the installed
// program, which anyone may run, so the helper itself asks polkit whether
// the user who runs it may use hardware monitoring before it reads any
// counter: through pkcheck, without interaction, for its own process and,
// when that is refused, for the process that started it.
//
// Why the process that started it: polkit keeps an administrator's answer
// (auth_admin_keep) for the process that asked, so a user whom orvik's own
// check let in only after a password finds that answer on orvik's process,
// not on the helper it starts a moment later. pkexec asks for its parent
// process in the same way. The parent is never an outsider: it is the
// caller, or the ancestor that adopted the helper after the caller ended,
// and polkit only answers for a process of the same user.
#pragma once

#include <cstdint>

// Outcome of the check.
typedef int32_t orvik_helper_authorization;
enum : orvik_helper_authorization {
    ORVIK_HELPER_AUTHORIZED = 0,
    ORVIK_HELPER_NOT_AUTHORIZED = 1,
    // polkit could not be asked: pkcheck missing, failing or killed, no
    // subject to ask about
    ORVIK_HELPER_AUTHORIZATION_UNAVAILABLE = 2,
};

// The check of the installed program.
typedef orvik_helper_authorization (*orvik_helper_authorize)(void);

// Runs the check with the pkcheck program at pkcheck_path (an absolute
// path; the installed helper passes /usr/bin/pkcheck).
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
// user cannot trace it and change its answer.
orvik_helper_authorization ask_pkcheck(const char *pkcheck_path, const char *subject);

}  // namespace orvik::helper
