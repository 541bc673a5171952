#!/bin/sh
# Scripted stand-in for /usr/bin/pkcheck in the test builds of orvik. orvik
# asks it, with interaction, about the helper's own process (--process
# PID,START,UID of the helper waiting at its pipe), as it asks pkcheck.
#   ORVIK_TEST_PKCHECK      grant (default), refuse, no-agent, dismiss,
#                           missing (the action is not registered), hang
#                           (until killed) or real (/usr/bin/pkcheck itself,
#                           on a system bus address where nothing listens,
#                           so that the host's polkit and the actions it has
#                           registered do not decide the answer)
#   ORVIK_TEST_PKCHECK_LOG  file that receives the arguments, one a line
# The statuses and texts are pkcheck's own.
if [ -n "${ORVIK_TEST_PKCHECK_LOG:-}" ]; then
  printf '%s\n' "$@" > "$ORVIK_TEST_PKCHECK_LOG"
fi
# It grants only for the helper's own process, as polkit's kept answer
# would: a subject that is orvik itself (the process that runs pkcheck), or
# that names no live process with that start time, is refused.
subject_is_helper() {
  subject= previous=
  for argument in "$@"; do
    [ "$previous" = --process ] && subject=$argument
    previous=$argument
  done
  pid=${subject%%,*} rest=${subject#*,}
  start=${rest%%,*}
  [ -n "$pid" ] && [ "$pid" != "$PPID" ] && [ -r "/proc/$pid/stat" ] || return 1
  stat=$(cat "/proc/$pid/stat") || return 1
  # The fields after the command name: the start time is the 20th.
  set -- ${stat##*) }
  [ "${20}" = "$start" ]
}
case ${ORVIK_TEST_PKCHECK:-grant} in
  grant)
    if subject_is_helper "$@"; then exit 0; fi
    echo "Not authorized." >&2; exit 1 ;;
  refuse) echo "Not authorized." >&2; exit 1 ;;
  no-agent) echo "Authorization requires authentication but no agent is available." >&2; exit 2 ;;
  dismiss) echo "Authentication request was dismissed." >&2; exit 3 ;;
  missing)
    echo "Error checking for authorization $2: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: Action $2 is not registered" >&2
    exit 127 ;;
  real)
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/orvik-test/system_bus_socket
    export DBUS_SYSTEM_BUS_ADDRESS
    exec /usr/bin/pkcheck "$@" ;;
  hang) exec sleep 600 ;;
  *) exit 2 ;;
esac
