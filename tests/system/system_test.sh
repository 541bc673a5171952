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
#      orvik-system-driver, which drives the real main window; and, with a
#      system bus, polkitd and login sessions of its own (polkit_gate.sh),
#      the helper's own polkit check under the installed policy: authorised
#      in an active local session and after an administrator's answer kept
#      for the process that starts it, refused without;
#   4. `ninja uninstall`, which must leave nothing behind.
# Whatever happens, the rule, the bus and polkit daemon it started and the
# installation are removed again. Screenshots and logs go to LOGDIR.
#
# Usage: system_test.sh BUILD_DIR TREE_TOOL DRIVER BINDIR LIBEXECDIR DATADIR MANDIR LOGDIR RECHECK_HELPER ID_WRAPPER
# (RECHECK_HELPER: the installed helper's code asking polkit every 2 s;
# ID_WRAPPER: tests/service/real_id_wrapper)
# Runs only as root with ORVIK_SYSTEM_TEST=1; exits 77 (skipped) otherwise.
set -uo pipefail
# A helper whose standard input is a pipe waits at it for its release (as
# orvik starts it); every helper here starts on its own.
exec </dev/null

source "$(dirname "$0")/system_lib.sh"
system_test_guard "the build"
if [ $# -ne 10 ]; then
  echo "Usage: $0 BUILD_DIR TREE_TOOL DRIVER BINDIR LIBEXECDIR DATADIR MANDIR LOGDIR RECHECK_HELPER ID_WRAPPER" >&2
  exit 2
fi

build=$1 tree_tool=$2 driver=$3 bindir=$4 libexecdir=$5 datadir=$6 mandir=$7 logdir=$8
recheck_helper=$9 id_wrapper=${10}

readonly LIBEXEC=$libexecdir
readonly HELPER=$LIBEXEC/orvik-monitor-helper
readonly SERVICE=$LIBEXEC/orvik-control-service
readonly ACTIONS=/usr/share/polkit-1/actions

# --- inside the private mount namespace --------------------------------------
# The outer run starts this script again under `unshare --mount` with
# ORVIK_SYSTEM_INSIDE=1; its settings come through the environment.
if [ "${ORVIK_SYSTEM_INSIDE:-}" = 1 ]; then
  sim_machine_mount "$ORVIK_SYSTEM_TREE_TOOL"
  check_helper_frames "$HELPER"

  step "installed helper under valgrind memcheck (3 frames)"
  # valgrind refuses a program with file capabilities; a copy of the
  # installed helper has none, so its counters are refused and every other
  # path of a frame runs.
  cp "$HELPER" "$work/orvik-monitor-helper" && chmod 0755 "$work/orvik-monitor-helper"
  "${NOBODY[@]}" "${PLAIN_ENV[@]}" timeout -k 5 120 valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-fd=9 \
    "$work/orvik-monitor-helper" --pci $I915_PCI --samples 3 >"$work/valgrind.out" 2>&1 9>"$work/valgrind.log"
  status=$?
  if [ $status -ne 0 ] || ! grep -qx 'DONE 3' "$work/valgrind.out"; then
    fail "valgrind memcheck of the installed helper: exit $status"
    sed 's/^/  /' "$work/valgrind.log" "$work/valgrind.out" | head -n 60
  else
    echo "  ok: no memcheck error, DONE 3"
  fi

  check_pkexec_service "$SERVICE"
  xvfb_start
  check_orvik_starts "$ORVIK_SYSTEM_BINDIR/orvik"

  step "the installed helper's own polkit check, with the installed policy alone"
  ORVIK_GATE_LOGDIR=$work bash "$(dirname "$0")/polkit_gate.sh" "$HELPER" $I915_PCI "$ORVIK_SYSTEM_RECHECK_HELPER" \
    "$ORVIK_SYSTEM_BINDIR/orvik" ":$(cat "$work/display")" || fail "the helper's own polkit check (see above)"

  step "main window driven through the application library (orvik-system-driver)"
  # Under a German locale: the driver checks the German texts of the
  # installed catalogue.
  "${NOBODY[@]}" "${DESKTOP_ENV[@]}" LANGUAGE=de LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ORVIK_SYSTEM_SHOTS="$work/shots" \
    timeout -k 5 300 dbus-run-session -- "$work/orvik-system-driver" --gtest_color=no 2>&1 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "orvik-system-driver failed (see above)"

  [ $failures -eq 0 ]
  exit
fi

# --- outside: installation, system bus, polkit, clean-up ---------------------
work=$(mktemp -d /tmp/orvik-system.XXXXXX) || exit 1
chmod 0755 "$work"
installed=0

cleanup() {
  local status=$?
  trap - EXIT
  step "clean-up"
  system_bus_stop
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
  sim_machine_cleanup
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
system_preconditions meson ninja valgrind pkttyagent python3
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
check_libexec_chain "$LIBEXEC"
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

check_run "orvik --version" "Orvik 0.1.1" 0 "${NOBODY[@]}" "$bindir/orvik" --version
check_run "helper --version" "orvik-monitor-helper protocol 3" 0 "${NOBODY[@]}" $HELPER --version
check_run "helper started by root" "Root or changed identity refused" 2 $HELPER --pci $I915_PCI --samples 1
check_run "service --version" "orvik-control-service protocol=1 development" 0 "${NOBODY[@]}" $SERVICE --version
check_run "service run by nobody" "ERROR PRIVILEGE_REQUIRED" 3 "${NOBODY[@]}" $SERVICE --set-profile $XE_PCI base
# Maps real root wrote as the first namespace's ("0 0 4294967295") do not
# make root of a child namespace the system's root.
check_run "service as root of a child user namespace mapped 0 0 4294967295" "ERROR PRIVILEGE_REQUIRED" 3 \
  "$id_wrapper" userns $SERVICE --set-profile $XE_PCI base
# As daemon (uid 1): a descriptor kept on the first user namespace's file,
# then a user and mount namespace of its own (unshare -Urm) with that file
# bound over /proc/$$/ns/user (on a tmpfs over /proc/$$/ns; /proc stays
# procfs), and the service exec'd in place: the path names the first
# namespace, the process is not in it.
# shellcheck disable=SC2016
forge_outer='exec 3</proc/self/ns/user; inner=$1; shift; exec unshare --user --map-root-user --mount -- /bin/sh -c "$inner" sh "$@"'
# shellcheck disable=SC2016
forge_inner='mount -t tmpfs none /proc/$$/ns && : >/proc/$$/ns/user && mount --bind /proc/self/fd/3 /proc/$$/ns/user && exec "$@"'
forged=(setpriv --reuid=1 --regid=1 --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C /bin/sh -c "$forge_outer" sh "$forge_inner")
check_run "the forgery holds (the path names the first user namespace)" "4026531837" 0 \
  "${forged[@]}" stat -L -c %i /proc/self/ns/user
check_run "service under the forged namespace file" "ERROR PRIVILEGE_REQUIRED" 3 \
  "${forged[@]}" $SERVICE --set-profile $XE_PCI base
check_run "service under the forged namespace file, clock request" "ERROR PRIVILEGE_REQUIRED" 3 \
  "${forged[@]}" $SERVICE --set-frequency $XE_PCI 300 2450

step "system bus and polkit"
system_bus_start
polkit_check_actions "$SERVICE"
polkit_rule_add "$SERVICE"

step "private mount namespace with the simulated machine"
cp "$driver" "$work/orvik-system-driver" && chmod 0755 "$work/orvik-system-driver"
ORVIK_SYSTEM_TREE_TOOL=$tree_tool ORVIK_SYSTEM_BINDIR=$bindir ORVIK_SYSTEM_RECHECK_HELPER=$recheck_helper \
  sim_machine_run "$0" "$@"
status=$?
[ $status -eq 0 ] || fail "checks in the simulated machine failed"

[ $failures -eq 0 ]
