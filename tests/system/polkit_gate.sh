#!/usr/bin/env bash
# The installed helper's own polkit check, answered by real polkitd with
# the installed policy alone (no rule for the users involved):
#   - daemon in an active local login session: authorised, frames;
#   - daemon outside any session, and bin, who has none: refused, status 6;
#   - bin after an administrator authenticated for one of bin's processes
#     through pkttyagent (polkit keeps the answer: auth_admin_keep): the
#     helper that process starts is refused, also once the process has
#     become the installed orvik (a parent that execs after its check); one
#     started by another process of bin is refused; a helper waiting at its
#     pipe, as orvik starts it, for whose own process the administrator
#     authenticated, is authorised, and neither one waiting beside it nor
#     the next one started after it ended is (polkit_keep.py);
#   - a granted process of daemon that became the parent of a helper it
#     never started (clone(CLONE_PARENT), a subreaper's adoption), or that
#     starts it from a user and mount namespace of its own in which the
#     installed orvik's path names the program it runs, lends nothing:
#     refused, 6 (polkit_borrow.py);
#   - twenty helpers of daemon in its session, started 25 ms apart: one of
#     them hands out the CPU's energy, over windows of a second with one
#     decimal; every other reports it unavailable, so the user gets it
#     about once a second in all;
#   - daemon's session turning inactive while the helper streams ends it
#     with 6 within the interval of its checks (a build that asks every
#     2 s; the installed helper asks every minute);
#   - a system bus that accepts and never answers ends the helper with 7
#     once pkcheck's deadline (2 s) has passed.
# It also measures what one pkcheck costs.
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
# Usage: polkit_gate.sh HELPER PCI RECHECK_HELPER DESKTOP DISPLAY
# (as root, in the simulated machine's mount namespace, with an X server
# at DISPLAY for DESKTOP, the installed orvik; prints "ok:" and "FAIL:"
# lines, exits 1 on a failure)
set -uo pipefail
# A helper whose standard input is a pipe waits at it for its release (as
# orvik starts it); every helper here starts on its own.
exec </dev/null

helper=$1 pci=$2 recheck_helper=$3 desktop=$4 display=$5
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

  now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
  # COMMAND as UID, in the session's cgroup when asked.
  as_user() {  # uid, in-session (1/0), command...
    local uid=$1 in_session=$2
    shift 2
    sh -c 'if [ "$1" = 1 ]; then echo $$ > "$2/cgroup.procs" || exit 99; [ -z "$3" ] || echo $$ > "$3/cgroup.procs" || exit 99; fi
           shift 3; exec "$@"' sh "$in_session" "$ORVIK_GATE_V2/$SCOPE" "${ORVIK_GATE_V1:+$ORVIK_GATE_V1/$SCOPE}" \
      setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C "$@"
  }

  # What one pkcheck costs the helper: the first answer starts polkitd
  # (bus activation), the others are answered by the running one.
  # shellcheck disable=SC2016
  cost=$(as_user $SESSION_UID 1 bash -c '
    t() { date +%s%N; }
    ask() { /usr/bin/pkcheck --action-id org.orvik.monitor --process $$ || exit 1; }
    a=$(t); ask; b=$(t)
    for _ in $(seq 20); do ask; done; c=$(t)
    usage=$(cat /proc/$$/stat | cut -d" " -f16,17)
    echo "$(( (b - a) / 1000000 )) $(( (c - b) / 20000000 )) $usage"')
  if [ $? -eq 0 ]; then
    read -r first each cutime cstime <<<"$cost"
    echo "  pkcheck: first answer (polkitd started on demand) ${first} ms; then ${each} ms each (mean of 20)," \
      "$(( (cutime + cstime) * 1000 / $(getconf CLK_TCK) / 21 )) ms of CPU each"
  else
    fail "pkcheck as $SESSION_USER in the session: '$cost'"
  fi

  run_helper session $SESSION_UID 1
  expect_helper session 0 "$SESSION_USER in an active local session" $?
  run_helper no-session $SESSION_UID 0
  expect_helper no-session 6 "$SESSION_USER outside any session" $?
  run_helper other $OTHER_UID 0
  expect_helper other 6 "bin, who has no session" $?

  mkdir -p "$ORVIK_GATE_WORK/keep" && chown $OTHER_UID:$OTHER_UID "$ORVIK_GATE_WORK/keep"
  # bin runs a copy: the checkout may lie below a directory only root enters.
  install -m 0644 "$here/polkit_keep.py" "$ORVIK_GATE_WORK/polkit_keep.py"
  # It ends as the installed orvik, on a session bus of its own.
  setpriv --reuid=$OTHER_UID --regid=$OTHER_UID --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C DISPLAY="$display" \
    timeout -k 5 120 dbus-run-session -- /usr/bin/python3 "$ORVIK_GATE_WORK/polkit_keep.py" "$helper" "$pci" \
    "$ORVIK_GATE_WORK/keep" "$desktop" &
  runner=$!
  keep=$ORVIK_GATE_WORK/keep
  for _ in $(seq 600); do
    { grep -qx 'DONE 2' "$keep/keep-desktop.out" || [ -s "$keep/keep-desktop.err" ]; } 2>/dev/null && break
    kill -0 $runner 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.2
  kill "$(cat "$keep/desktop.pid" 2>/dev/null)" 2>/dev/null
  wait $runner
  [ "$(cat "$keep/failures" 2>/dev/null)" = 0 ] || failures=$((failures + 1))
  if [ "$(cat "$keep/keep-desktop.err" 2>/dev/null)" = "Not authorized to read hardware counters" ] &&
     [ ! -s "$keep/keep-desktop.out" ]; then
    echo "  ok: the helper started by the process polkit let in, once that is the installed orvik (exec after" \
      "its check): refused, nothing on standard output"
  else
    fail "the helper started by the installed orvik that polkit let in: stderr '$(cat "$keep/keep-desktop.err" 2>/dev/null)'," \
      "$(grep -c . "$keep/keep-desktop.out" 2>/dev/null) lines (wanted the refusal); orvik:" \
      "$(head -c 400 "$keep/keep-desktop-orvik.out" 2>/dev/null)"
  fi

  # Borrowing from a granted parent that did not start the helper.
  mkdir -p "$ORVIK_GATE_WORK/borrow" && chown $SESSION_UID:$SESSION_UID "$ORVIK_GATE_WORK/borrow"
  install -m 0644 "$here/polkit_borrow.py" "$ORVIK_GATE_WORK/polkit_borrow.py"
  for mode in clone-parent subreaper namespaces; do
    # Started outside the session; only the process itself is moved in.
    setpriv --reuid=$SESSION_UID --regid=$SESSION_UID --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C \
      timeout -k 5 60 /usr/bin/python3 "$ORVIK_GATE_WORK/polkit_borrow.py" $mode "$helper" "$pci" \
      "$ORVIK_GATE_WORK/borrow" "$desktop" &
    runner=$!
    for _ in $(seq 100); do [ -s "$ORVIK_GATE_WORK/borrow/$mode.pid" ] && break; sleep 0.1; done
    lender=$(cat "$ORVIK_GATE_WORK/borrow/$mode.pid" 2>/dev/null)
    if [ -n "$lender" ]; then
      echo "$lender" >"$ORVIK_GATE_V2/$SCOPE/cgroup.procs"
      [ -z "$ORVIK_GATE_V1" ] || echo "$lender" >"$ORVIK_GATE_V1/$SCOPE/cgroup.procs"
    fi
    wait $runner || fail "$mode (see above)"
  done

  # Twenty helpers of one user, started 25 ms apart, each for 12 frames
  # (6 s): the CPU's energy reaches the user about once a second in all.
  for i in $(seq 20); do
    as_user $SESSION_UID 1 timeout -k 5 60 "$helper" --pci "$pci" --samples 12 \
      >"$ORVIK_GATE_WORK/energy-$i.out" 2>"$ORVIK_GATE_WORK/energy-$i.err" &
    sleep 0.025
  done
  started=$(now_ms)
  wait
  took=$(( $(now_ms) - started + 500 ))
  # Per helper: its valid readings (POWER lines of state 1), how many
  # differ from the one before (a new window), and readings finer than one
  # decimal.
  holders=0 readings=0 windows=0 fine=0 broken=0
  for i in $(seq 20); do
    grep -qx 'DONE 12' "$ORVIK_GATE_WORK/energy-$i.out" || broken=$((broken + 1))
    read -r valid changes finer < <(awk '$1 == "POWER" && $2 == "rapl_gpu_power" {
        if ($3 == 1) { valid++; if ($4 != last) changes++; last = $4; if ($4 !~ /^[0-9]+\.[0-9]00000$/) finer++ }
        else if ($3 != 0 || $4 != "0.000000") finer++ }
      END { print valid + 0, changes + 0, finer + 0 }' "$ORVIK_GATE_WORK/energy-$i.out")
    [ "$valid" -gt 0 ] && holders=$((holders + 1))
    readings=$((readings + valid)) windows=$((windows + changes)) fine=$((fine + finer))
  done
  # The simulated PMU's power is steady, so windows with the same watts do
  # not count as changes; the bound is the frames a window spans.
  if [ $broken -eq 0 ] && [ $holders -le 1 ] && [ $fine -eq 0 ] && [ $readings -le $(( took / 500 )) ] &&
     [ $(( readings / 2 )) -le $(( took / 1000 + 1 )) ]; then
    echo "  ok: twenty helpers of $SESSION_USER: $holders of them handed out the CPU's energy, $readings frames" \
      "with a power in $took ms (windows of two frames: $(( (readings + 1) / 2 )) readings, $windows changes)," \
      "none finer than one decimal"
  else
    fail "twenty helpers: $broken without DONE 12, $holders handing out the CPU's energy (wanted at most 1)," \
      "$readings frames with a power in $took ms, $fine values finer than one decimal or not 0 when unavailable"
  fi

  # The session turns inactive while the helper streams.
  install -m 0755 "$recheck_helper" "$ORVIK_GATE_WORK/orvik-monitor-helper-recheck"
  as_user $SESSION_UID 1 timeout -k 5 60 "$ORVIK_GATE_WORK/orvik-monitor-helper-recheck" --pci "$pci" --continuous \
    >"$ORVIK_GATE_WORK/withdrawn.out" 2>"$ORVIK_GATE_WORK/withdrawn.err" &
  runner=$!
  # Frame 6 comes after the first check (due after 2 s) said yes.
  for _ in $(seq 150); do grep -qx 'END 6' "$ORVIK_GATE_WORK/withdrawn.out" 2>/dev/null && break; sleep 0.1; done
  if grep -qx 'END 6' "$ORVIK_GATE_WORK/withdrawn.out" && kill -0 $runner 2>/dev/null; then
    sed -i 's/^ACTIVE=1$/ACTIVE=0/; s/^STATE=active$/STATE=online/' /run/systemd/sessions/7
    sed -i 's/^STATE=active$/STATE=online/; s/^ACTIVE_SESSIONS=7$/ACTIVE_SESSIONS=/' /run/systemd/users/$SESSION_UID
    withdrawn=$(now_ms)
    wait $runner
    status=$?
    took=$(( $(now_ms) - withdrawn ))
    frames=$(grep -c '^BEGIN ' "$ORVIK_GATE_WORK/withdrawn.out")
    if [ $status -eq 6 ] && [ "$(cat "$ORVIK_GATE_WORK/withdrawn.err")" = "Not authorized to read hardware counters" ] &&
       [ "$(tail -n 1 "$ORVIK_GATE_WORK/withdrawn.out" | cut -d' ' -f1)" = END ] && [ $took -lt 5500 ]; then
      echo "  ok: session inactive while streaming: exit 6 after $took ms (checks every 2000 ms), $frames whole frames, no DONE"
    else
      fail "session inactive while streaming: exit $status after $took ms, stderr '$(cat "$ORVIK_GATE_WORK/withdrawn.err")'," \
        "last line '$(tail -n 1 "$ORVIK_GATE_WORK/withdrawn.out")' (wanted exit 6 within 5500 ms)"
    fi
    sed -i 's/^ACTIVE=0$/ACTIVE=1/; s/^STATE=online$/STATE=active/' /run/systemd/sessions/7
    sed -i 's/^STATE=online$/STATE=active/; s/^ACTIVE_SESSIONS=$/ACTIVE_SESSIONS=7/' /run/systemd/users/$SESSION_UID
  else
    kill $runner 2>/dev/null
    wait $runner
    fail "the 2 s re-checking helper did not stream in the active session: $(head -c 300 "$ORVIK_GATE_WORK/withdrawn.err")"
  fi

  # A system bus that accepts connections and never answers, in a mount
  # namespace of its own.
  rm -f "$ORVIK_GATE_WORK/mute.ready" "$ORVIK_GATE_WORK/mute.start"
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=0755 orvik-gate-mute /run/dbus || exit 98
    python3 -c "
import os, socket, sys
bus = socket.socket(socket.AF_UNIX)
bus.bind(\"/run/dbus/system_bus_socket\")
os.chmod(\"/run/dbus/system_bus_socket\", 0o666)
bus.listen(16)
open(sys.argv[1], \"w\").close()
held = []
while True:
    held.append(bus.accept()[0])
" "$1/mute.ready" &
    echo $! >"$1/mute.pid"
    for _ in $(seq 100); do [ -e "$1/mute.ready" ] && break; sleep 0.05; done
    echo $(( $(date +%s%N) / 1000000 )) >"$1/mute.start"
    exec setpriv --reuid="$2" --regid="$2" --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C \
      timeout -k 5 60 "$3" --pci "$4" --samples 2' sh "$ORVIK_GATE_WORK" $SESSION_UID "$helper" "$pci" \
    >"$ORVIK_GATE_WORK/mute.out" 2>"$ORVIK_GATE_WORK/mute.err"
  status=$?
  took=$(( $(now_ms) - $(cat "$ORVIK_GATE_WORK/mute.start" 2>/dev/null || now_ms) ))
  kill "$(cat "$ORVIK_GATE_WORK/mute.pid" 2>/dev/null)" 2>/dev/null
  if [ $status -eq 7 ] && [ "$(cat "$ORVIK_GATE_WORK/mute.err")" = "Cannot ask polkit for authorization" ] &&
     [ ! -s "$ORVIK_GATE_WORK/mute.out" ] && [ $took -ge 2000 ] && [ $took -lt 5000 ]; then
    echo "  ok: a bus that never answers: exit 7 after $took ms (pkcheck's deadline 2000 ms), nothing on standard output"
  else
    fail "a bus that never answers: exit $status after $took ms, stderr '$(cat "$ORVIK_GATE_WORK/mute.err")'" \
      "(wanted exit 7 after 2000 to 5000 ms)"
  fi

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
  cp -f "$work"/*.out "$work"/*.err "$work"/keep/* "$work"/borrow/* "${ORVIK_GATE_LOGDIR:-$work}"/ 2>/dev/null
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
