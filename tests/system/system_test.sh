#!/usr/bin/env bash
# The installed system end to end, as root on a scratch machine (CI):
#   1. `meson install` into the real locations, and the installed layout:
#      owners, modes, the helper's file capability, the polkit actions as
#      polkit itself reports them, desktop file, metadata, icon, manuals;
#   2. a system bus with polkit started on demand, and a test-only polkit
#      rule that lets nobody use org.orvik.control and org.orvik.monitor
#      (refused before the rule is there);
#   3. in a private mount namespace with a simulated machine on tmpfs over
#      /sys/class, /sys/bus, /sys/devices and /dev/dri, as nobody: the
#      installed helper with real software-PMU counters and under valgrind,
#      pkexec to the installed service, the installed orvik under Xvfb, and
#      orvik-system-driver, which drives the real main window;
#   4. `ninja uninstall`, which must leave nothing behind.
# Whatever happens, the rule, the bus and polkit daemon it started and the
# installation are removed again. Screenshots and logs go to LOGDIR.
#
# Usage: system_test.sh BUILD_DIR TREE_TOOL DRIVER BINDIR LIBEXECDIR DATADIR MANDIR LOGDIR
# Runs only as root with ORVIK_SYSTEM_TEST=1; exits 77 (skipped) otherwise.
set -uo pipefail

if [ "${ORVIK_SYSTEM_TEST:-}" != 1 ]; then
  echo "SKIP: the system test installs into the real system; it runs only with ORVIK_SYSTEM_TEST=1 (scripts/test sets it)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the system test installs into the real system and needs root"
  exit 77
fi
if [ $# -ne 8 ]; then
  echo "Usage: $0 BUILD_DIR TREE_TOOL DRIVER BINDIR LIBEXECDIR DATADIR MANDIR LOGDIR" >&2
  exit 2
fi

build=$1 tree_tool=$2 driver=$3 bindir=$4 libexecdir=$5 datadir=$6 mandir=$7 logdir=$8

readonly LIBEXEC=$libexecdir
readonly HELPER=$LIBEXEC/orvik-monitor-helper
readonly SERVICE=$LIBEXEC/orvik-control-service
readonly ACTIONS=/usr/share/polkit-1/actions
readonly RULES=/etc/polkit-1/rules.d/00-orvik-system-test.rules
readonly BUS_SOCKET=/run/dbus/system_bus_socket
readonly I915_PCI=0000:00:02.0
readonly XE_PCI=0000:03:00.0
readonly NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
step() { echo; echo "== $*"; }

# --- inside the private mount namespace --------------------------------------
# The outer run starts this script again under `unshare --mount` with
# ORVIK_SYSTEM_INSIDE=1; its settings come through the environment.
if [ "${ORVIK_SYSTEM_INSIDE:-}" = 1 ]; then
  work=$ORVIK_SYSTEM_WORK
  xvfb_pid=
  stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; }
  trap stop_xvfb EXIT

  for dir in /sys/class /sys/bus /sys/devices /dev/dri; do
    mount -t tmpfs -o mode=0755,nosuid orvik-sim "$dir" || { echo "FAIL: cannot mount a tmpfs over $dir"; exit 1; }
  done
  "$ORVIK_SYSTEM_TREE_TOOL" / || { echo "FAIL: cannot write the simulated machine"; exit 1; }

  plain_env=(env -i LANG=C LC_ALL=C PATH=/usr/bin:/bin)

  step "installed helper over the simulated i915 GPU (software-PMU counters)"
  "${NOBODY[@]}" "${plain_env[@]}" timeout -k 5 30 "$HELPER" --pci $I915_PCI --samples 3 >"$work/helper.out" 2>"$work/helper.err"
  status=$?
  sed 's/^/  /' "$work/helper.out" | grep -E 'ORVIK_HELPER|BEGIN|ENGINE|DONE'
  [ -s "$work/helper.err" ] && sed 's/^/  stderr: /' "$work/helper.err"
  if [ $status -ne 0 ]; then
    fail "the installed helper exited with $status (stderr: $(cat "$work/helper.err"))"
  else
    # Frame 1 has no earlier reading; frames 2 and 3 carry real shares.
    verdict=$(awk -v pci=$I915_PCI '
      $1 == "BEGIN" { frame = $2; if ($3 != pci || $4 != "i915") bad = bad "frame " frame " is not of " pci " i915; " }
      $1 == "ENGINE" && frame >= 2 {
        seen[$2]++
        if ($2 == "rcs0-busy") {
          if (!(($3 == 1 && $4 >= 99) || ($3 == 4 && $4 == 0))) bad = bad "rcs0-busy " $3 " " $4 " in frame " frame "; "
        } else if ($3 == 2) {
          denied = 1
        } else if ($3 != 1) {
          bad = bad $2 " has state " $3 " in frame " frame "; "
        }
      }
      $1 == "DONE" { done = $2 }
      END {
        if (denied) { print "engine counters refused (state 2, permission denied): the installed helper does not hold cap_perfmon"; exit }
        if (seen["rcs0-busy"] != 2 || seen["bcs0-busy"] != 2 || seen["vcs0-busy"] != 2) bad = bad "frames 2 and 3 do not list rcs0-busy, bcs0-busy and vcs0-busy; "
        if (done != 3) bad = bad "no DONE 3 line; "
        print bad
      }' "$work/helper.out")
    head -n1 "$work/helper.out" | grep -qx 'ORVIK_HELPER 1' || verdict="no header line; $verdict"
    [ -z "$verdict" ] && echo "  ok: 3 frames, engine counters read through perf_event_open with cap_perfmon" \
      || fail "installed helper: $verdict"
  fi

  step "installed helper under valgrind memcheck (3 frames)"
  # valgrind refuses a program with file capabilities; a copy of the
  # installed helper has none, so its counters are refused and every other
  # path of a frame runs.
  cp "$HELPER" "$work/orvik-monitor-helper" && chmod 0755 "$work/orvik-monitor-helper"
  "${NOBODY[@]}" "${plain_env[@]}" timeout -k 5 120 valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-fd=9 \
    "$work/orvik-monitor-helper" --pci $I915_PCI --samples 3 >"$work/valgrind.out" 2>&1 9>"$work/valgrind.log"
  status=$?
  if [ $status -ne 0 ] || ! grep -qx 'DONE 3' "$work/valgrind.out"; then
    fail "valgrind memcheck of the installed helper: exit $status"
    sed 's/^/  /' "$work/valgrind.log" "$work/valgrind.out" | head -n 60
  else
    echo "  ok: no memcheck error, DONE 3"
  fi

  step "pkexec runs the installed service for nobody"
  "${NOBODY[@]}" "${plain_env[@]}" timeout -k 5 60 /usr/bin/pkexec --disable-internal-agent "$SERVICE" --set-profile $XE_PCI base \
    >"$work/pkexec.out" 2>"$work/pkexec.err"
  status=$?
  if [ $status -eq 5 ] && [ "$(cat "$work/pkexec.err")" = "ERROR WRITE_DISABLED" ] && [ ! -s "$work/pkexec.out" ]; then
    echo "  ok: exit 5, ERROR WRITE_DISABLED"
  else
    fail "pkexec $SERVICE --set-profile: exit $status, stdout '$(cat "$work/pkexec.out")', stderr '$(cat "$work/pkexec.err")' (wanted exit 5 and ERROR WRITE_DISABLED)"
  fi

  step "X server for the desktop programs"
  mkdir -p -m 1777 /tmp/.X11-unix
  "${NOBODY[@]}" Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=$(cat "$work/display")
  if [ -z "$display" ]; then
    fail "Xvfb did not start"; sed 's/^/  /' "$work/xvfb.log"; exit 1
  fi
  echo "  display :$display"

  desktop_env=(env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$display"
               PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 GTK_A11Y=none NO_AT_BRIDGE=1 GSK_RENDERER=cairo
               G_DEBUG=fatal-criticals)

  step "installed orvik detects the simulated GPUs"
  "${NOBODY[@]}" "${desktop_env[@]}" timeout -k 5 60 dbus-run-session -- sh -c 'echo $$ > "$1"; exec "$2"' sh "$work/home/orvik.pid" "$ORVIK_SYSTEM_BINDIR/orvik" \
    >"$work/orvik.out" 2>"$work/orvik.err" &
  session=$!
  for _ in $(seq 200); do grep -q '^Erkannte GPUs:' "$work/orvik.out" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  if [ -s "$work/home/orvik.pid" ]; then
    kill "$(cat "$work/home/orvik.pid")" 2>/dev/null
  else
    kill $session 2>/dev/null
  fi
  wait $session 2>/dev/null
  sed 's/^/  /' "$work/orvik.out"
  [ -s "$work/orvik.err" ] && sed 's/^/  stderr: /' "$work/orvik.err"
  if grep -qx 'Orvik gestartet' "$work/orvik.out" && grep -qx 'Erkannte GPUs: 2' "$work/orvik.out"; then
    echo "  ok"
  else
    fail "the installed orvik did not report 'Orvik gestartet' and 'Erkannte GPUs: 2'"
  fi

  step "main window driven through the application library (orvik-system-driver)"
  # Under a German locale: the driver checks the German texts of the
  # installed catalogue.
  "${NOBODY[@]}" "${desktop_env[@]}" LANGUAGE=de LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ORVIK_SYSTEM_SHOTS="$work/shots" \
    timeout -k 5 300 dbus-run-session -- "$work/orvik-system-driver" --gtest_color=no 2>&1 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "orvik-system-driver failed (see above)"

  [ $failures -eq 0 ]
  exit
fi

# --- outside: installation, system bus, polkit, clean-up ---------------------
work=$(mktemp -d /tmp/orvik-system.XXXXXX) || exit 1
chmod 0755 "$work"
installed=0 bus_pid= polkit_pid= made_dri=0 made_run_dbus=0

cleanup() {
  local status=$?
  trap - EXIT
  step "clean-up"
  rm -f "$RULES"
  if [ -n "$polkit_pid" ]; then
    kill "$polkit_pid" 2>/dev/null && echo "  stopped polkitd ($polkit_pid)"
  fi
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null && echo "  stopped the system bus ($bus_pid)"
    for _ in $(seq 50); do kill -0 "$bus_pid" 2>/dev/null || break; sleep 0.1; done
    # dbus-daemon leaves both behind when it is stopped by a signal.
    rm -f /run/dbus/pid $BUS_SOCKET
    [ $made_run_dbus -eq 1 ] && rmdir /run/dbus 2>/dev/null
  fi
  if [ $installed -eq 1 ]; then
    if ninja -C "$build" uninstall >"$work/uninstall.log" 2>&1; then
      local left=()
      while IFS= read -r path; do
        case $path in '#'*|'') continue ;; esac
        { [ -e "$path" ] || [ -L "$path" ]; } && left+=("$path")
      done <"$build/meson-logs/install-log.txt"
      if [ ${#left[@]} -eq 0 ]; then
        echo "  ok: ninja uninstall removed every installed file and the directories it made"
      else
        echo "FAIL: ninja uninstall left: ${left[*]}"; status=1
      fi
    else
      echo "FAIL: ninja uninstall failed"; sed 's/^/  /' "$work/uninstall.log"; status=1
    fi
  fi
  [ $made_dri -eq 1 ] && rmdir /dev/dri 2>/dev/null
  mkdir -p "$logdir"
  cp -f "$work"/*.log "$work"/*.out "$work"/*.err "$logdir"/ 2>/dev/null
  if compgen -G "$work/shots/*.png" >/dev/null; then
    cp -f "$work"/shots/*.png "$logdir"/ && echo "  screenshots: $logdir"
  fi
  rm -rf "$work"
  [ $status -eq 0 ] && echo "PASS" || echo "FAILED (status $status)"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "preconditions"
for tool in meson ninja dbus-daemon dbus-send pkaction getcap setpriv unshare Xvfb valgrind dbus-run-session; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/deps test installs it)"; exit 1; }
done
for program in /usr/bin/pkcheck /usr/bin/pkexec /usr/lib/polkit-1/polkitd; do
  [ -x $program ] || { echo "FAIL: $program is missing (package polkitd / pkexec)"; exit 1; }
done
id polkitd >/dev/null 2>&1 || { echo "FAIL: the user polkitd, which polkitd runs as, does not exist"; exit 1; }
id messagebus >/dev/null 2>&1 || { echo "FAIL: the user messagebus of the system bus does not exist"; exit 1; }
[ -x "$tree_tool" ] && [ -x "$driver" ] || { echo "FAIL: test tools missing: $tree_tool $driver"; exit 1; }
echo "  ok"

step "install rule owners (staged install by an ordinary user)"
# As root every installed file belongs to root whatever the install rule
# says. Staged by nobody (allowed to change owners), a file belongs to root
# only when its rule pins the owner: pkexec runs the service as root, so it
# must never belong to whoever ran the installation. Staged first: the real
# installation below rewrites the install log that uninstalling reads.
stage=$work/stage
mkdir -p "$stage"
if "${NOBODY[@]}" --inh-caps=+chown,+dac_override,+fowner --ambient-caps=+chown,+dac_override,+fowner \
    meson install -C "$build" --no-rebuild --destdir "$stage" >"$work/stage.log" 2>&1; then
  for program in $SERVICE $HELPER; do
    got=$(stat -c '%U:%G' "$stage$program" 2>/dev/null)
    [ "$got" = root:root ] && echo "  ok: $program pinned to root:root" \
      || fail "$program staged by nobody belongs to '${got:-nothing}': its install rule does not pin root:root"
  done
  got=$(stat -c '%U' "$stage$bindir/orvik" 2>/dev/null)
  [ "$got" = nobody ] || fail "staged orvik belongs to '${got:-nothing}', wanted nobody (the check above proves nothing)"
else
  sed 's/^/  /' "$work/stage.log"
  fail "staged meson install by nobody failed"
fi
rm -rf "$stage"

step "meson install"
installed=1
if ! meson install -C "$build" --no-rebuild >"$work/install.log" 2>&1; then
  sed 's/^/  /' "$work/install.log"
  echo "FAIL: meson install failed"; exit 1
fi
grep -E '^(Installing|Running custom|Set cap)' "$work/install.log" | sed 's/^/  /'

step "installed layout"
# file, wanted "owner:group mode type"
check_file() {
  local got
  got=$(stat -c '%U:%G %a %F' "$1" 2>/dev/null) || { fail "$1 is not installed"; return; }
  [ "$got" = "$2" ] && echo "  ok: $1 ($got)" || fail "$1 is '$got', wanted '$2'"
}
# orvik starts the helper only when every directory above it belongs to root.
dir=$LIBEXEC
while [ "$dir" != / ]; do
  check_file "$dir" "root:root 755 directory"
  dir=$(dirname "$dir")
done
check_file $HELPER "root:root 755 regular file"
check_file $SERVICE "root:root 755 regular file"
check_file "$bindir/orvik" "root:root 755 regular file"
check_file "$datadir/applications/org.orvik.Orvik.desktop" "root:root 644 regular file"
check_file "$datadir/metainfo/org.orvik.Orvik.metainfo.xml" "root:root 644 regular file"
check_file "$datadir/icons/hicolor/scalable/apps/org.orvik.Orvik.svg" "root:root 644 regular file"
check_file $ACTIONS/org.orvik.monitor.policy "root:root 644 regular file"
check_file $ACTIONS/org.orvik.control.policy "root:root 644 regular file"
check_file "$mandir/man1/orvik.1" "root:root 644 regular file"
check_file "$mandir/man8/orvik-monitor-helper.8" "root:root 644 regular file"
check_file "$mandir/man8/orvik-control-service.8" "root:root 644 regular file"
caps=$(getcap $HELPER 2>/dev/null)
[ "$caps" = "$HELPER cap_perfmon=ep" ] && echo "  ok: $caps" \
  || fail "the helper's file capability is '${caps:-none}', wanted exactly cap_perfmon=ep"
caps=$(getcap $SERVICE 2>/dev/null)
[ -z "$caps" ] && echo "  ok: $SERVICE carries no file capability" || fail "$SERVICE carries file capabilities: $caps"
grep -q "^Exec=orvik\b" "$datadir/applications/org.orvik.Orvik.desktop" \
  || fail "the desktop file does not start orvik"

# program, wanted output, wanted exit status, command...
check_run() {
  local name=$1 wanted=$2 wanted_status=$3 got status
  shift 3
  got=$("$@" 2>&1)
  status=$?
  [ "$got" = "$wanted" ] && [ $status -eq "$wanted_status" ] && echo "  ok: $name: $got (exit $status)" \
    || fail "$name: '$got', exit $status; wanted '$wanted', exit $wanted_status"
}
check_run "orvik --version" "Orvik 0.1.1" 0 "${NOBODY[@]}" "$bindir/orvik" --version
check_run "helper --version" "orvik-monitor-helper protocol 1" 0 "${NOBODY[@]}" $HELPER --version
check_run "helper started by root" "Root or changed identity refused" 2 $HELPER --pci $I915_PCI --samples 1
check_run "service --version" "orvik-control-service protocol=1 development" 0 "${NOBODY[@]}" $SERVICE --version
check_run "service run by nobody" "ERROR PRIVILEGE_REQUIRED" 3 "${NOBODY[@]}" $SERVICE --set-profile $XE_PCI base

step "system bus and polkit"
bus_up() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}
if [ -S $BUS_SOCKET ] && bus_up; then
  echo "  using the running system bus"
else
  [ -d /run/dbus ] || made_run_dbus=1
  mkdir -p /run/dbus
  # Left behind by a bus that did not end cleanly.
  if [ -f /run/dbus/pid ] && ! kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then rm -f /run/dbus/pid; fi
  [ -S $BUS_SOCKET ] && rm -f $BUS_SOCKET
  bus_pid=$(dbus-daemon --system --fork --print-pid) || { echo "FAIL: cannot start the system bus"; exit 1; }
  echo "  started the system bus ($bus_pid)"
fi
polkit_owned() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}
polkit_before=0
polkit_owned && polkit_before=1

# polkit reads the actions from its own directory; pkaction asks polkitd,
# which the bus starts on demand.
if pkaction --action-id org.orvik.monitor >/dev/null 2>"$work/pkaction.err"; then
  echo "  ok: polkit knows org.orvik.monitor"
else
  fail "polkit does not know org.orvik.monitor: $(cat "$work/pkaction.err")"
fi
exec_path=$(pkaction --action-id org.orvik.control --verbose 2>&1 | sed -n 's/.*org.freedesktop.policykit.exec.path -> //p')
[ "$exec_path" = "$SERVICE" ] && echo "  ok: org.orvik.control runs exactly $exec_path" \
  || fail "org.orvik.control is not pinned to $SERVICE (exec.path: '${exec_path:-none}')"
if [ $polkit_before -eq 0 ]; then
  polkit_pid=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.PolicyKit1 2>/dev/null |
    awk '/uint32/ { print $2 }')
  [ -n "$polkit_pid" ] && echo "  polkitd started on demand ($polkit_pid, user $(stat -c %U /proc/"$polkit_pid"))"
fi

# monitor: pkcheck for a process of nobody; control: pkexec --disable-internal-agent
check_monitor() {
  "${NOBODY[@]}" env -i PATH=/usr/bin:/bin sh -c 'exec /usr/bin/pkcheck --action-id org.orvik.monitor --process $$' \
    >/dev/null 2>&1
}
check_control() {
  "${NOBODY[@]}" env -i PATH=/usr/bin:/bin /usr/bin/pkexec --disable-internal-agent "$SERVICE" --version >/dev/null 2>&1
}
check_monitor && fail "polkit grants org.orvik.monitor to nobody without the test's rule"
check_control
status=$?
[ $status -eq 127 ] && echo "  ok: without the rule pkcheck and pkexec are refused (pkexec exit 127)" \
  || fail "without the rule, pkexec ended with $status instead of 127 (not authorised)"

cat >"$RULES" <<'EOF'
// Installed by Orvik's system test for its run only, then removed.
polkit.addRule(function(action, subject) {
    if ((action.id == "org.orvik.monitor" || action.id == "org.orvik.control") && subject.user == "nobody")
        return polkit.Result.YES;
});
EOF
chmod 0644 "$RULES"
granted=0
for _ in $(seq 100); do
  check_monitor && check_control && { granted=1; break; }
  sleep 0.1
done
if [ $granted -eq 1 ]; then
  echo "  ok: with the rule, polkit grants both actions to nobody"
else
  check_monitor || fail "with the rule $RULES, pkcheck still refuses org.orvik.monitor to nobody"
  check_control || fail "with the rule $RULES, pkexec still refuses $SERVICE to nobody (exit $?): is an installed action pinned to it?"
  exit 1
fi

step "private mount namespace with the simulated machine"
if [ ! -d /dev/dri ]; then mkdir /dev/dri && made_dri=1; fi
mkdir -p "$work/home" "$work/runtime" "$work/shots"
chmod 0700 "$work/runtime"
chown 65534:65534 "$work/home" "$work/runtime" "$work/shots"
cp "$driver" "$work/orvik-system-driver" && chmod 0755 "$work/orvik-system-driver"
ORVIK_SYSTEM_INSIDE=1 ORVIK_SYSTEM_WORK=$work ORVIK_SYSTEM_TREE_TOOL=$tree_tool ORVIK_SYSTEM_BINDIR=$bindir \
  unshare --mount --propagation private bash "$0" "$@"
status=$?
[ $status -eq 0 ] || fail "checks in the simulated machine failed"

[ $failures -eq 0 ]
