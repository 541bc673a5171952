#!/usr/bin/env bash
# The installed helper's own polkit check, answered by real polkitd with
# the installed policy alone (no rule for the users involved):
#   - daemon in an active local login session: authorised, frames;
#   - daemon outside any session, and bin, who has none: refused, status 6;
#   - bin after an administrator authenticated for one of bin's processes
#     through pkttyagent (polkit keeps the answer: auth_admin_keep): the
#     helper that process starts is authorised, one started by another
#     process of bin is not (polkit_keep.py).
#
# polkitd (polkit 122, built with libsystemd) finds a process's session as
# logind publishes it: sd_pid_get_session reads "…/session-N.scope" from
# the process's cgroup in /proc/PID/cgroup, and sd_session_get_uid,
# sd_session_get_seat and sd_uid_get_state read /run/systemd/sessions/N and
# /run/systemd/users/UID. So the test runs in private namespaces: a cgroup
# namespace rooted at a cgroup of its own (below which it makes
# user.slice/user-1.slice/session-7.scope), a mount namespace with tmpfs
# over /run (its own system bus, the session files), /etc/polkit-1/rules.d
# (only a rule naming root as the administrator) and /etc/pam.d (PAM lets
# the administrator's password through, so the test needs none). Its bus
# and polkitd run in the test's cgroup, where every process left is ended
# at the end, and the cgroups are removed.
#
# Usage: polkit_gate.sh HELPER PCI   (as root, in the simulated machine's
# mount namespace; prints "ok:" and "FAIL:" lines, exits 1 on a failure)
set -uo pipefail

helper=$1 pci=$2
here=$(cd "$(dirname "$0")" && pwd)
readonly SESSION_UID=1 SESSION_USER=daemon OTHER_UID=2
readonly SCOPE=user.slice/user-$SESSION_UID.slice/session-7.scope

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- inside: new mount and cgroup namespaces -----------------------------------
if [ "${ORVIK_GATE_INSIDE:-}" = 1 ]; then
  for dir in /run /etc/polkit-1/rules.d /etc/pam.d; do
    mount -t tmpfs -o mode=0755,nosuid orvik-gate "$dir" || { echo "FAIL: cannot mount a tmpfs over $dir"; exit 1; }
  done
  mkdir -p /run/dbus /run/systemd/system /run/systemd/sessions /run/systemd/users
  cat >/run/systemd/sessions/7 <<EOF
UID=$SESSION_UID
USER=$SESSION_USER
ACTIVE=1
IS_DISPLAY=0
STATE=active
REMOTE=0
TYPE=tty
CLASS=user
SCOPE=session-7.scope
SEAT=seat0
TTY=tty7
VTNR=7
EOF
  cat >/run/systemd/users/$SESSION_UID <<EOF
NAME=$SESSION_USER
STATE=active
SESSIONS=7
ACTIVE_SESSIONS=7
ONLINE_SESSIONS=7
EOF
  cat >/etc/polkit-1/rules.d/00-orvik-gate-admin.rules <<'EOF'
// Orvik's system test: root is the administrator who authenticates.
polkit.addAdminRule(function(action, subject) {
    return ["unix-user:0"];
});
EOF
  for service in polkit-1 other; do
    printf 'auth required pam_permit.so\naccount required pam_permit.so\npassword required pam_permit.so\nsession required pam_permit.so\n' \
      >/etc/pam.d/$service
  done
  chmod 0644 /run/systemd/sessions/7 /run/systemd/users/$SESSION_UID /etc/polkit-1/rules.d/*.rules /etc/pam.d/*

  dbus-daemon --system --fork --print-pid >/dev/null || { echo "FAIL: cannot start the test's system bus"; exit 1; }

  # HELPER as UID, in the session's cgroup when asked; its output into $1.out.
  run_helper() {  # name, uid, in-session (1/0)
    local name=$1 uid=$2 in_session=$3
    sh -c 'if [ "$1" = 1 ]; then echo $$ > "$2/cgroup.procs" || exit 99; [ -z "$3" ] || echo $$ > "$3/cgroup.procs" || exit 99; fi
           shift 3; exec "$@"' sh "$in_session" "$ORVIK_GATE_V2/$SCOPE" "${ORVIK_GATE_V1:+$ORVIK_GATE_V1/$SCOPE}" \
      setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C \
      timeout -k 5 60 "$helper" --pci "$pci" --samples 2 >"$ORVIK_GATE_WORK/$name.out" 2>"$ORVIK_GATE_WORK/$name.err"
  }
  expect_helper() {  # name, wanted status, what
    local name=$1 wanted=$2 what=$3 status=$4
    local out=$ORVIK_GATE_WORK/$name.out err=$ORVIK_GATE_WORK/$name.err
    if [ "$wanted" = 0 ]; then
      if [ "$status" -eq 0 ] && grep -qx 'DONE 2' "$out" && grep -q '^ENGINE rcs0-busy 1 ' "$out"; then
        echo "  ok: $what: authorised, 2 frames with engine counters"
      else
        fail "$what: exit $status, stderr '$(cat "$err")', $(grep -c . "$out") lines (wanted frames and DONE 2)"
      fi
    else
      if [ "$status" -eq 6 ] && [ "$(cat "$err")" = "Not authorized to read hardware counters" ] && [ ! -s "$out" ]; then
        echo "  ok: $what: refused, exit 6, \"$(cat "$err")\", nothing on standard output"
      else
        fail "$what: exit $status, stderr '$(cat "$err")', stdout $(grep -c . "$out") lines (wanted exit 6 and its line)"
      fi
    fi
  }

  run_helper session $SESSION_UID 1
  expect_helper session 0 "$SESSION_USER in an active local session" $?
  run_helper no-session $SESSION_UID 0
  expect_helper no-session 6 "$SESSION_USER outside any session" $?
  run_helper other $OTHER_UID 0
  expect_helper other 6 "bin, who has no session" $?

  mkdir -p "$ORVIK_GATE_WORK/keep" && chown $OTHER_UID:$OTHER_UID "$ORVIK_GATE_WORK/keep"
  # bin runs a copy: the checkout may lie below a directory only root enters.
  install -m 0644 "$here/polkit_keep.py" "$ORVIK_GATE_WORK/polkit_keep.py"
  setpriv --reuid=$OTHER_UID --regid=$OTHER_UID --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C \
    timeout -k 5 120 /usr/bin/python3 "$ORVIK_GATE_WORK/polkit_keep.py" "$helper" "$pci" "$ORVIK_GATE_WORK/keep"
  [ $? -eq 0 ] || failures=$((failures + 1))

  [ $failures -eq 0 ]
  exit
fi

# --- outside: a cgroup of the test's own in every hierarchy libsystemd reads ---
# The hierarchy of systemd's own tracking: cgroup2 at /sys/fs/cgroup, or in
# the hybrid layout at /sys/fs/cgroup/unified; the legacy name=systemd
# hierarchy too where it is mounted (older layouts read it).
v2= v1=
if [ "$(stat -fc %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ]; then
  v2=/sys/fs/cgroup
elif [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ]; then
  v2=/sys/fs/cgroup/unified
fi
if [ "$(stat -fc %T /sys/fs/cgroup/systemd 2>/dev/null)" = cgroupfs ]; then
  v1=/sys/fs/cgroup/systemd
fi
[ -n "$v2" ] || { echo "FAIL: no cgroup2 hierarchy at /sys/fs/cgroup or /sys/fs/cgroup/unified"; exit 1; }

work=$(mktemp -d /tmp/orvik-gate.XXXXXX) || exit 1
chmod 0755 "$work"
own_v2=$(sed -n 's/^0:://p' /proc/self/cgroup)
own_v1=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
test_v2=$v2${own_v2%/}/orvik-gate.$$
test_v1=${v1:+$v1${own_v1%/}/orvik-gate.$$}

cleanup() {
  local status=$? pids dir
  trap - EXIT
  # Every process of the test (its bus, polkitd, an agent) ends with it.
  test_pids() { find "$test_v2" -name cgroup.procs -exec cat {} + 2>/dev/null | grep -vx "$$"; }
  for signal in TERM KILL; do
    pids=$(test_pids)
    [ -n "$pids" ] && kill -$signal $pids 2>/dev/null
    for _ in $(seq 50); do
      [ -z "$(test_pids)" ] && break
      sleep 0.1
    done
  done
  echo $$ >"$v2$own_v2/cgroup.procs"
  [ -n "$test_v1" ] && echo $$ >"$v1$own_v1/cgroup.procs"
  for dir in "$test_v2" "$test_v1"; do
    [ -n "$dir" ] && [ -d "$dir" ] || continue
    rmdir "$dir/$SCOPE" "$dir/${SCOPE%/*}" "$dir/${SCOPE%%/*}" "$dir" 2>/dev/null
    [ -d "$dir" ] && { echo "FAIL: cannot remove the test's cgroup $dir"; status=1; }
  done
  cp -f "$work"/*.out "$work"/*.err "$work"/keep/* "${ORVIK_GATE_LOGDIR:-$work}"/ 2>/dev/null
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

for dir in "$test_v2" "$test_v1"; do
  [ -n "$dir" ] || continue
  mkdir -p "$dir/$SCOPE" || { echo "FAIL: cannot make the test's cgroups below $dir"; exit 1; }
  echo $$ >"$dir/cgroup.procs" || { echo "FAIL: cannot enter the test's cgroup $dir"; exit 1; }
done

ORVIK_GATE_INSIDE=1 ORVIK_GATE_WORK=$work ORVIK_GATE_V2=$test_v2 ORVIK_GATE_V1=$test_v1 \
  unshare --mount --cgroup --propagation private bash "$0" "$@"
