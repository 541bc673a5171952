# Shell code of the tests that run the installed programs as root on a
# scratch machine: system_test.sh (after `meson install`) and package_test.sh
# (after installing the Debian package). Sourced by both; provides
#   - reports (fail, step) and checks of installed files (check_file,
#     check_run, check_libexec_chain);
#   - a system bus with polkit started on demand and a polkit rule, for the
#     test's run only, that lets nobody use org.orvik.monitor and
#     org.orvik.control (system_bus_start, polkit_check_actions,
#     polkit_rule_add, system_bus_stop);
#   - the simulated machine in a private mount namespace: the script runs
#     again under `unshare --mount` (sim_machine_run) and there mounts the
#     simulated sysfs and DRM nodes (sim_machine_mount) and runs the
#     installed programs as nobody (check_helper_frames, check_pkexec_service,
#     xvfb_start, check_orvik_starts).

readonly RULES=/etc/polkit-1/rules.d/00-orvik-system-test.rules
readonly BUS_SOCKET=/run/dbus/system_bus_socket
readonly I915_PCI=0000:00:02.0
readonly XE_PCI=0000:03:00.0
readonly NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
readonly PLAIN_ENV=(env -i LANG=C LC_ALL=C PATH=/usr/bin:/bin)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
step() { echo; echo "== $*"; }

# Exits 77 (skipped) unless the run may change the real system.
system_test_guard() {  # what the test installs
  if [ "${ORVIK_SYSTEM_TEST:-}" != 1 ]; then
    echo "SKIP: the test installs $1 into the real system; it runs only with ORVIK_SYSTEM_TEST=1 (scripts/test sets it)"
    exit 77
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the test installs $1 into the real system and needs root"
    exit 77
  fi
}

# The tools and accounts that every test of the installed system needs, and
# the caller's own tools.
system_preconditions() {  # tool...
  local tool program
  for tool in dbus-daemon dbus-send pkaction getcap setpriv unshare Xvfb dbus-run-session "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps test installs it)"; exit 1; }
  done
  for program in /usr/bin/pkcheck /usr/bin/pkexec /usr/lib/polkit-1/polkitd; do
    [ -x $program ] || { echo "FAIL: $program is missing (package polkitd / pkexec)"; exit 1; }
  done
  id polkitd >/dev/null 2>&1 || { echo "FAIL: the user polkitd, which polkitd runs as, does not exist"; exit 1; }
  id messagebus >/dev/null 2>&1 || { echo "FAIL: the user messagebus of the system bus does not exist"; exit 1; }
}

# file, wanted "owner:group mode type"
check_file() {
  local got
  got=$(stat -c '%U:%G %a %F' "$1" 2>/dev/null) || { fail "$1 is not installed"; return; }
  [ "$got" = "$2" ] && echo "  ok: $1 ($got)" || fail "$1 is '$got', wanted '$2'"
}

# orvik starts the helper only when every directory above it belongs to
# root and is not writable by others.
check_libexec_chain() {  # libexec directory
  local dir=$1
  while [ "$dir" != / ]; do
    check_file "$dir" "root:root 755 directory"
    dir=$(dirname "$dir")
  done
}

# program, wanted output, wanted exit status, command...
check_run() {
  local name=$1 wanted=$2 wanted_status=$3 got status
  shift 3
  got=$("$@" 2>&1)
  status=$?
  [ "$got" = "$wanted" ] && [ $status -eq "$wanted_status" ] && echo "  ok: $name: $got (exit $status)" \
    || fail "$name: '$got', exit $status; wanted '$wanted', exit $wanted_status"
}

# --- system bus and polkit ----------------------------------------------------
bus_pid= polkit_pid= made_run_dbus=0

bus_up() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}
polkit_owned() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}

# Uses the running system bus or starts one (stopped by system_bus_stop).
system_bus_start() {
  if [ -S $BUS_SOCKET ] && bus_up; then
    echo "  using the running system bus"
    return
  fi
  [ -d /run/dbus ] || made_run_dbus=1
  mkdir -p /run/dbus
  # Left behind by a bus that did not end cleanly.
  if [ -f /run/dbus/pid ] && ! kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then rm -f /run/dbus/pid; fi
  [ -S $BUS_SOCKET ] && rm -f $BUS_SOCKET
  bus_pid=$(dbus-daemon --system --fork --print-pid) || { echo "FAIL: cannot start the system bus"; exit 1; }
  echo "  started the system bus ($bus_pid)"
}

# polkit reads the actions from its own directory; pkaction asks polkitd,
# which the bus starts on demand (and system_bus_stop stops again).
polkit_check_actions() {  # installed control service
  local service=$1 polkit_before=0 exec_path
  polkit_owned && polkit_before=1
  if pkaction --action-id org.orvik.monitor >/dev/null 2>"$work/pkaction.err"; then
    echo "  ok: polkit knows org.orvik.monitor"
  else
    fail "polkit does not know org.orvik.monitor: $(cat "$work/pkaction.err")"
  fi
  exec_path=$(pkaction --action-id org.orvik.control --verbose 2>&1 | sed -n 's/.*org.freedesktop.policykit.exec.path -> //p')
  [ "$exec_path" = "$service" ] && echo "  ok: org.orvik.control runs exactly $exec_path" \
    || fail "org.orvik.control is not pinned to $service (exec.path: '${exec_path:-none}')"
  if [ $polkit_before -eq 0 ]; then
    polkit_pid=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.PolicyKit1 2>/dev/null |
      awk '/uint32/ { print $2 }')
    [ -n "$polkit_pid" ] && echo "  polkitd started on demand ($polkit_pid, user $(stat -c %U /proc/"$polkit_pid"))"
  fi
}

# monitor: pkcheck for a process of nobody; control: pkexec --disable-internal-agent
check_monitor() {
  "${NOBODY[@]}" env -i PATH=/usr/bin:/bin sh -c 'exec /usr/bin/pkcheck --action-id org.orvik.monitor --process $$' \
    >/dev/null 2>&1
}
check_control() {  # installed control service
  "${NOBODY[@]}" env -i PATH=/usr/bin:/bin /usr/bin/pkexec --disable-internal-agent "$1" --version >/dev/null 2>&1
}

# Refused before, granted after: the rule that lets nobody use both actions.
polkit_rule_add() {  # installed control service
  local service=$1 status granted=0
  check_monitor && fail "polkit grants org.orvik.monitor to nobody without the test's rule"
  check_control "$service"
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
  for _ in $(seq 100); do
    check_monitor && check_control "$service" && { granted=1; break; }
    sleep 0.1
  done
  if [ $granted -eq 1 ]; then
    echo "  ok: with the rule, polkit grants both actions to nobody"
  else
    check_monitor || fail "with the rule $RULES, pkcheck still refuses org.orvik.monitor to nobody"
    check_control "$service" || fail "with the rule $RULES, pkexec still refuses $service to nobody (exit $?): is an installed action pinned to it?"
    exit 1
  fi
}

# Removes the rule and stops what system_bus_start and polkit_check_actions
# started.
system_bus_stop() {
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
  return 0
}

# --- the simulated machine in a private mount namespace -----------------------
made_dri=0

# Runs `bash SCRIPT ARGS...` again in a private mount namespace with
# ORVIK_SYSTEM_INSIDE=1 and ORVIK_SYSTEM_WORK=$work; further settings go
# through the environment. nobody's home, runtime and screenshot
# directories are made in $work.
sim_machine_run() {  # script, arguments...
  if [ ! -d /dev/dri ]; then mkdir /dev/dri && made_dri=1; fi
  mkdir -p "$work/home" "$work/runtime" "$work/shots"
  chmod 0700 "$work/runtime"
  chown 65534:65534 "$work/home" "$work/runtime" "$work/shots"
  ORVIK_SYSTEM_INSIDE=1 ORVIK_SYSTEM_WORK=$work unshare --mount --propagation private bash "$@"
}
sim_machine_cleanup() {
  [ $made_dri -eq 1 ] && rmdir /dev/dri 2>/dev/null
  return 0
}

# Inside: tmpfs over /sys/class, /sys/bus, /sys/devices and /dev/dri, and the
# simulated machine (an Arc A380 on xe and an i915 GPU whose PMU is the
# kernel's software PMU) written there. The X server started by xvfb_start
# is stopped when the script ends.
xvfb_pid=
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; }
sim_machine_mount() {  # tree tool
  work=$ORVIK_SYSTEM_WORK
  trap stop_xvfb EXIT
  local dir
  for dir in /sys/class /sys/bus /sys/devices /dev/dri; do
    mount -t tmpfs -o mode=0755,nosuid orvik-sim "$dir" || { echo "FAIL: cannot mount a tmpfs over $dir"; exit 1; }
  done
  "$1" / || { echo "FAIL: cannot write the simulated machine"; exit 1; }
}

# The installed helper as nobody over the simulated i915 GPU: three frames
# whose engine counters it reads through perf_event_open with cap_perfmon,
# and the CPU package's power from the simulated power PMU, whose energy
# events are the software cpu-clock: about 1e9 counts a second, so each
# counter's power is 1e9 times its scale (orvik-system-tree writes 2.5 W
# for the GPU and 12 W for the package).
check_helper_frames() {  # installed helper
  local helper=$1 status verdict
  step "installed helper over the simulated i915 GPU (software-PMU counters)"
  "${NOBODY[@]}" "${PLAIN_ENV[@]}" timeout -k 5 30 "$helper" --pci $I915_PCI --samples 3 </dev/null >"$work/helper.out" 2>"$work/helper.err"
  status=$?
  sed 's/^/  /' "$work/helper.out" | grep -E 'ORVIK_HELPER|BEGIN|POWER|ENGINE|DONE'
  [ -s "$work/helper.err" ] && sed 's/^/  stderr: /' "$work/helper.err"
  if [ $status -ne 0 ]; then
    fail "the installed helper exited with $status (stderr: $(cat "$work/helper.err"))"
    return
  fi
  # Frame 1 has no earlier reading; frames 2 and 3 carry real shares. The
  # CPU's energy comes over windows of a second: frame 2 is still in the
  # first (unavailable, 0), frame 3 has the powers, with one decimal.
  verdict=$(awk -v pci=$I915_PCI -v gpu_watts=2.5 -v package_watts=12 '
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
    $1 == "POWER" && frame == 2 {
      if ($3 == 2) denied = 1
      else if ($3 != 0 || $4 != "0.000000") bad = bad $2 " " $3 " " $4 " in frame 2 (wanted 0 0.000000: the first window); "
    }
    $1 == "POWER" && frame == 3 {
      powers[$2]++
      wanted = $2 == "rapl_gpu_power" ? gpu_watts : package_watts
      if ($3 == 2) denied = 1
      else if ($3 != 1 || $4 < wanted * 0.98 || $4 > wanted * 1.02 || $4 !~ /^[0-9]+\.[0-9]00000$/)
        bad = bad $2 " " $3 " " $4 " in frame " frame " (wanted " wanted " W, one decimal); "
    }
    $1 == "DONE" { done = $2 }
    END {
      if (denied) { print "counters refused (state 2, permission denied): the installed helper does not hold cap_perfmon"; exit }
      if (seen["rcs0-busy"] != 2 || seen["bcs0-busy"] != 2 || seen["vcs0-busy"] != 2) bad = bad "frames 2 and 3 do not list rcs0-busy, bcs0-busy and vcs0-busy; "
      if (powers["rapl_gpu_power"] != 1 || powers["rapl_package_power"] != 1) bad = bad "frame 3 does not carry both POWER lines; "
      if (done != 3) bad = bad "no DONE 3 line; "
      print bad
    }' "$work/helper.out")
  head -n1 "$work/helper.out" | grep -qx 'ORVIK_HELPER 3' || verdict="no header line; $verdict"
  [ -z "$verdict" ] && echo "  ok: 3 frames, engine and energy counters read through perf_event_open with cap_perfmon" \
    || fail "installed helper: $verdict"
}

# pkexec runs the installed service for nobody, which refuses the request.
check_pkexec_service() {  # installed control service
  local service=$1 status
  step "pkexec runs the installed service for nobody"
  "${NOBODY[@]}" "${PLAIN_ENV[@]}" timeout -k 5 60 /usr/bin/pkexec --disable-internal-agent "$service" --set-profile $XE_PCI base \
    >"$work/pkexec.out" 2>"$work/pkexec.err"
  status=$?
  if [ $status -eq 5 ] && [ "$(cat "$work/pkexec.err")" = "ERROR WRITE_DISABLED" ] && [ ! -s "$work/pkexec.out" ]; then
    echo "  ok: exit 5, ERROR WRITE_DISABLED"
  else
    fail "pkexec $service --set-profile: exit $status, stdout '$(cat "$work/pkexec.out")', stderr '$(cat "$work/pkexec.err")' (wanted exit 5 and ERROR WRITE_DISABLED)"
  fi
}

# An X server run by nobody; sets DESKTOP_ENV, the environment of the
# desktop programs on it.
xvfb_start() {
  local display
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
  DESKTOP_ENV=(env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$display"
               PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 GTK_A11Y=none NO_AT_BRIDGE=1 GSK_RENDERER=cairo
               G_DEBUG=fatal-criticals)
}

# The installed orvik as nobody on the X server: its start-up lines.
check_orvik_starts() {  # installed orvik
  local orvik=$1 session
  step "installed orvik detects the simulated GPUs"
  "${NOBODY[@]}" "${DESKTOP_ENV[@]}" timeout -k 5 60 dbus-run-session -- sh -c 'echo $$ > "$1"; exec "$2"' sh "$work/home/orvik.pid" "$orvik" \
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
}
