#!/usr/bin/env bash
# The Debian package end to end, as root on a scratch machine (CI):
#   1. the packages, built by scripts/package (or taken from
#      ORVIK_PACKAGE_DIR), and the postinst's answer to a file system that
#      cannot keep the helper's capability;
#   2. `apt-get install ./orvik_….deb ./orvik-exporter_….deb`, and the
#      installed files: owners, modes, nothing outside /usr (but the
#      exporter's unit, not enabled), the helper's file capability, the
#      policies' exec.path, the desktop file and metadata validated, the
#      libexec directory built into orvik;
#   3. a system bus with polkit and the test's rule for nobody, then in a
#      private mount namespace with the simulated machine, as nobody: the
#      installed helper with real software-PMU counters, pkexec to the
#      installed service, and the installed orvik under Xvfb, in whose
#      window hardware monitoring is switched on (through the accessibility
#      tree) so that it starts the installed helper, and the installed
#      orvik-exporter;
#   4. an upgrade to a newer orvik-exporter package starts an enabled
#      exporter again and leaves a disabled one off;
#   5. `apt-get purge`, after which no file of the packages may remain.
# Whatever happens, the packages are purged and the rule, the bus and polkit
# daemon it started are removed again. Logs go to LOGDIR.
#
# Usage: package_test.sh SOURCE_DIR TREE_TOOL WORK_DIR LOGDIR
# WORK_DIR holds scripts/package's build and its packages.
# Runs only as root with ORVIK_SYSTEM_TEST=1; exits 77 (skipped) otherwise.
set -uo pipefail

source "$(dirname "$0")/system_lib.sh"
system_test_guard "the Debian package"
if [ $# -ne 4 ]; then
  echo "Usage: $0 SOURCE_DIR TREE_TOOL WORK_DIR LOGDIR" >&2
  exit 2
fi

source_dir=$1 tree_tool=$2 package_work=$3 logdir=$4

readonly LIBEXEC=/usr/libexec/orvik
readonly HELPER=$LIBEXEC/orvik-monitor-helper
readonly SERVICE=$LIBEXEC/orvik-control-service
readonly ORVIK=/usr/bin/orvik
readonly EXPORTER=/usr/bin/orvik-exporter
readonly UNIT=/lib/systemd/system/orvik-exporter.service
readonly PACKAGES=(orvik orvik-exporter)
readonly ACTIONS=/usr/share/polkit-1/actions
# The programs; every other file of the packages is data.
readonly PROGRAMS=("$ORVIK" "$HELPER" "$SERVICE" "$EXPORTER")

# --- inside the private mount namespace --------------------------------------
# The installed orvik as its users run it: hardware monitoring switched on
# in its window (orvik_a11y.py, through the accessibility tree) makes orvik
# ask polkit, check the package's libexec directory and start the installed
# helper, whose frames it reads; closing the window stops the helper.
check_orvik_runs_helper() {
  local status
  step "installed orvik starts the installed helper (hardware monitoring switched on in its window)"
  "${NOBODY[@]}" "${DESKTOP_ENV[@]}" GTK_A11Y=atspi timeout -k 5 120 dbus-run-session -- sh -c '
    "$1" >"$2" 2>"$2.err" &
    orvik=$!
    status=0
    /usr/bin/python3 "$3" enable-monitoring || status=1
    i=0
    until grep -qE "^(Helper: Sample=1 |Helper unavailable|Helper finished)" "$2" 2>/dev/null ||
        ! kill -0 $orvik 2>/dev/null || [ $i -ge 300 ]; do
      sleep 0.1; i=$((i + 1))
    done
    /usr/bin/python3 "$3" close || status=1
    i=0
    while kill -0 $orvik 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill $orvik 2>/dev/null
    wait $orvik
    exit $status' sh "$ORVIK" "$work/home/monitoring.out" "$work/orvik_a11y.py" >"$work/a11y.out" 2>&1
  status=$?
  # nobody wrote them into its home; the logs go from $work.
  cp -f "$work/home/monitoring.out" "$work/home/monitoring.out.err" "$work/" 2>/dev/null
  sed 's/^/  /' "$work/a11y.out" | grep -v dbus-daemon
  grep -E '^(Helper|Hardware monitoring|Monitoring cleanup)' "$work/monitoring.out" | sed 's/^/  /'
  if [ $status -ne 0 ]; then
    fail "could not work orvik's window through its accessibility tree (exit $status)"
  elif grep -q '^Helper unavailable' "$work/monitoring.out" || ! grep -q "^Helper started: PCI=" "$work/monitoring.out"; then
    fail "the installed orvik did not start the installed helper"
  elif ! grep -q '^Helper: Sample=1 ' "$work/monitoring.out"; then
    fail "the installed orvik started the helper but read no frame of it"
  elif ! grep -qx 'Monitoring cleanup: PASS' "$work/monitoring.out"; then
    fail "the installed orvik did not stop the helper and close when its window was closed"
  else
    echo "  ok: helper started from $LIBEXEC, frames read, stopped on close"
  fi
}

# The installed exporter as nobody, once, for the textfile collector: both
# simulated GPUs on the page.
check_exporter_once() {
  local status
  step "installed orvik-exporter --once"
  "${NOBODY[@]}" "${PLAIN_ENV[@]}" timeout -k 5 60 "$EXPORTER" --once >"$work/exporter.out" 2>"$work/exporter.err"
  status=$?
  grep '^orvik_gpu_info' "$work/exporter.out" | sed 's/^/  /'
  [ -s "$work/exporter.err" ] && sed 's/^/  stderr: /' "$work/exporter.err"
  if [ $status -eq 0 ] && grep -q "^orvik_gpu_info{pci=\"$I915_PCI\",driver=\"i915\"" "$work/exporter.out" &&
      grep -q "^orvik_gpu_info{pci=\"$XE_PCI\",driver=\"xe\"" "$work/exporter.out"; then
    echo "  ok: $(grep -c '^orvik_' "$work/exporter.out") samples, both GPUs"
  else
    fail "orvik-exporter --once: exit $status, not both simulated GPUs on its page"
  fi
}

if [ "${ORVIK_SYSTEM_INSIDE:-}" = 1 ]; then
  sim_machine_mount "$ORVIK_SYSTEM_TREE_TOOL"
  check_helper_frames "$HELPER"
  check_pkexec_service "$SERVICE"
  xvfb_start
  check_orvik_starts "$ORVIK"
  check_orvik_runs_helper
  check_exporter_once
  [ $failures -eq 0 ]
  exit
fi

# --- outside: packages, installation, system bus, polkit, purge --------------
work=$(mktemp -d /tmp/orvik-package.XXXXXX) || exit 1
chmod 0755 "$work"
installed=0

# Files named after the packages where packages and their scripts write
# (deb-systemd-helper keeps its state in /var/lib/systemd): the same before
# installing and after purging.
orvik_names() { find /etc /usr /opt /var/lib -name '*orvik*' 2>/dev/null | sort; }

purge() {
  if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q "${PACKAGES[@]}" \
      >"$work/purge.log" 2>&1; then
    sed 's/^/  /' "$work/purge.log"
    echo "FAIL: apt-get purge ${PACKAGES[*]} failed"
    return 1
  fi
  installed=0
}

cleanup() {
  local status=$?
  trap - EXIT
  step "clean-up"
  system_bus_stop
  if [ $installed -eq 1 ]; then
    purge && echo "  purged ${PACKAGES[*]}" || status=1
  fi
  sim_machine_cleanup
  mkdir -p "$logdir"
  cp -f "$work"/*.log "$work"/*.out "$work"/*.err "$logdir"/ 2>/dev/null
  rm -rf "$work"
  [ $status -eq 0 ] && echo "PASS" || echo "FAILED (status $status)"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "preconditions"
system_preconditions apt-get dpkg-deb desktop-file-validate appstreamcli
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "FAIL: python3-pyatspi is missing (scripts/deps test installs it)"; exit 1; }
[ -x "$tree_tool" ] || { echo "FAIL: test tool missing: $tree_tool"; exit 1; }
for package in "${PACKAGES[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
    echo "FAIL: the package $package is already on this machine; the test installs and purges it: remove it first (apt-get purge $package)"
    exit 1
  fi
done
before=$(orvik_names)
echo "  ok"

step "packages"
if [ -n "${ORVIK_PACKAGE_DIR:-}" ]; then
  packages=$ORVIK_PACKAGE_DIR
  echo "  from $packages"
else
  packages=$package_work/packages
  started=$SECONDS
  if ! ORVIK_PACKAGE_BUILD_DIR=$package_work/build "$source_dir/scripts/package" "$packages" >"$work/package.log" 2>&1; then
    tail -n 60 "$work/package.log" | sed 's/^/  /'
    echo "FAIL: scripts/package failed (log: $logdir/package.log)"; exit 1
  fi
  echo "  scripts/package built them in $((SECONDS - started)) s:"
  sed -n '/^lintian /,/^Packages in /p' "$work/package.log" | sed 's/^/  /'
fi
debs=()
for package in "${PACKAGES[@]}"; do
  file=$(compgen -G "$packages/${package}_*.deb" | head -n 1)
  [ -n "$file" ] || { echo "FAIL: no ${package}_*.deb in $packages"; exit 1; }
  debs+=("$(realpath "$file")")
  echo "  $file"
done
deb=${debs[0]}

step "postinst on a file system that keeps no capabilities"
# The package stays installed and says what is missing; setcap fails here
# through a stand-in, never touching a real file.
mkdir -p "$work/control" "$work/stand-in"
dpkg-deb -e "$deb" "$work/control"
printf '#!/bin/sh\necho "Failed to set capabilities on file '\''$2'\'' (Operation not supported)" >&2\nexit 1\n' \
  >"$work/stand-in/setcap"
chmod 0755 "$work/stand-in/setcap"
PATH=$work/stand-in:$PATH sh "$work/control/postinst" configure >"$work/postinst.out" 2>"$work/postinst.err"
status=$?
sed 's/^/  /' "$work/postinst.err"
if [ $status -eq 0 ] && grep -q "WARNING: could not give $HELPER the file capability" "$work/postinst.err" &&
    grep -q "setcap cap_perfmon+ep $HELPER" "$work/postinst.err"; then
  echo "  ok: exit 0, with a warning that names the command to run"
else
  fail "postinst with a failing setcap: exit $status, stderr above (wanted exit 0 and the warning)"
fi

step "apt-get install$(printf ' ./%s' "${debs[@]##*/}")"
installed=1
if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${debs[@]}" \
    >"$work/install.log" 2>&1; then
  sed 's/^/  /' "$work/install.log"
  echo "FAIL: apt-get install failed"; exit 1
fi
grep -E '^(Setting up|Unpacking) orvik' "$work/install.log" | sed 's/^/  /'
dpkg-query -L "${PACKAGES[@]}" | grep -v "^$" | sort -u >"$work/files.out"

step "installed files"
# /lib is /usr/lib on Debian 12; its units stay below /lib there.
outside=$(grep -vE '^/(usr(/|$)|\.$|lib$|lib/systemd$|lib/systemd/system$)' "$work/files.out" | grep -vx "$UNIT")
[ -z "$outside" ] || fail "files outside /usr: $outside"
grep -qE '^/(opt|usr/local)(/|$)' "$work/files.out" && fail "files under /opt or /usr/local"
for program in "${PROGRAMS[@]}"; do
  grep -qx "$program" "$work/files.out" || fail "$program is not in the package"
done
# Programs 0755, data 0644, directories 0755, everything root's.
checked=0
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  # /lib -> usr/lib on a merged /usr.
  [ -L "$path" ] && [ -d "$path" ] && continue
  if [ -d "$path" ]; then
    wanted="root:root 755 directory"
  elif printf '%s\n' "${PROGRAMS[@]}" | grep -qx -- "$path"; then
    wanted="root:root 755 regular file"
  else
    wanted="root:root 644 regular file"
  fi
  got=$(stat -c '%U:%G %a %F' "$path" 2>/dev/null)
  [ "$got" = "$wanted" ] || fail "$path is '${got:-missing}', wanted '$wanted'"
  checked=$((checked + 1))
done <"$work/files.out"
echo "  ok: owners and modes of $checked paths"
check_libexec_chain "$LIBEXEC"

caps=$(getcap "$HELPER" 2>/dev/null)
[ "$caps" = "$HELPER cap_perfmon=ep" ] && echo "  ok: $caps" \
  || fail "the helper's file capability is '${caps:-none}', wanted exactly cap_perfmon=ep"
for program in "$ORVIK" "$SERVICE" "$EXPORTER"; do
  caps=$(getcap "$program" 2>/dev/null)
  [ -z "$caps" ] || fail "$program carries file capabilities: $caps"
done

# The exporter's unit runs the installed program and stays disabled.
grep -qx "ExecStart=$EXPORTER" "$UNIT" || fail "$UNIT does not run $EXPORTER"
enabled=$(find /etc/systemd/system -name orvik-exporter.service 2>/dev/null)
[ -z "$enabled" ] && echo "  ok: $UNIT installed, not enabled" || fail "the package enabled orvik-exporter: $enabled"

exec_path=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' \
  $ACTIONS/org.orvik.control.policy)
[ "$exec_path" = "$SERVICE" ] && echo "  ok: org.orvik.control.policy pins $exec_path" \
  || fail "org.orvik.control.policy names exec.path '${exec_path:-none}', wanted $SERVICE"
# The paths orvik starts and checks are compiled in.
if grep -q "$HELPER" "$ORVIK" && grep -q "$SERVICE" "$ORVIK" && ! grep -q /opt/orvik "$ORVIK"; then
  echo "  ok: orvik starts the programs in $LIBEXEC"
else
  fail "orvik does not name $HELPER and $SERVICE, or still names /opt/orvik"
fi
zgrep -q "$SERVICE" /usr/share/man/man8/orvik-control-service.8.gz \
  && ! zgrep -q /opt/orvik /usr/share/man/man*/orvik*.gz \
  || fail "the manual pages do not name the installed paths"

if desktop-file-validate /usr/share/applications/org.orvik.Orvik.desktop >"$work/desktop.out" 2>&1; then
  echo "  ok: desktop-file-validate"
else
  fail "desktop-file-validate: $(cat "$work/desktop.out")"
fi
if appstreamcli validate --no-net /usr/share/metainfo/org.orvik.Orvik.metainfo.xml >"$work/appstream.out" 2>&1; then
  echo "  ok: appstreamcli validate"
else
  fail "appstreamcli validate: $(cat "$work/appstream.out")"
fi

# The exporter's dashboard and rules, where the README says.
for file in orvik-exporter-dashboard.json orvik-recording-rules.yml orvik-alerting-rules.yml runbook.md; do
  [ -f "/usr/share/orvik-exporter/$file" ] || fail "/usr/share/orvik-exporter/$file is not installed"
done
if command -v promtool >/dev/null; then
  promtool check rules /usr/share/orvik-exporter/orvik-*-rules.yml >"$work/promtool.out" 2>&1 &&
    echo "  ok: promtool check rules of the installed rules" || fail "promtool check rules: $(cat "$work/promtool.out")"
fi

check_run "orvik --version" "Orvik 0.1.1" 0 "${NOBODY[@]}" "$ORVIK" --version
check_run "orvik-exporter --version" "orvik-exporter 0.1.1" 0 "${NOBODY[@]}" "$EXPORTER" --version
check_run "helper started by root" "Root or changed identity refused" 2 "$HELPER" --pci $I915_PCI --samples 1
check_run "service run by nobody" "ERROR PRIVILEGE_REQUIRED" 3 "${NOBODY[@]}" "$SERVICE" --set-profile $XE_PCI base

step "upgrade keeps the exporter as it was"
# The newer package is this one with a higher version. No systemd runs here:
# in a private mount namespace /run/systemd/system says it does, and
# stand-ins of systemctl and deb-systemd-invoke note what the maintainer
# scripts ask of it; systemctl (the real one, which works on the unit files
# without a running systemd) enables and disables the unit beforehand.
exporter_deb=${debs[1]}
rm -rf "$work/newer" "$work/systemd"
mkdir -p "$work/systemd"
dpkg-deb -R "$exporter_deb" "$work/newer"
sed -i 's/^Version: \(.*\)$/Version: \1+upgrade1/' "$work/newer/DEBIAN/control"
dpkg-deb -b "$work/newer" "$work/newer.deb" >/dev/null
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$work/systemd.log" >"$work/systemd/$tool"
  chmod 0755 "$work/systemd/$tool"
done
for state in enabled disabled; do
  if [ $state = enabled ]; then
    systemctl enable orvik-exporter.service >>"$work/upgrade-$state.log" 2>&1
  else
    systemctl disable orvik-exporter.service >>"$work/upgrade-$state.log" 2>&1
  fi
  : >"$work/systemd.log"
  if ! unshare --mount --propagation private sh -c \
      'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && PATH="$1:$PATH" dpkg -i "$2"' \
      sh "$work/systemd" "$work/newer.deb" >>"$work/upgrade-$state.log" 2>&1; then
    sed 's/^/  /' "$work/upgrade-$state.log"
    fail "dpkg -i of the newer orvik-exporter failed ($state)"
    continue
  fi
  # What the scripts did to the unit, in order; the last word counts.
  last=$(grep -E '^deb-systemd-invoke (start|restart|try-restart|stop) .*orvik-exporter' "$work/systemd.log" |
    tail -n 1 | cut -d' ' -f2)
  sed 's/^/  /' "$work/systemd.log"
  if [ $state = enabled ] && [ "$last" != restart ] && [ "$last" != start ]; then
    fail "after the upgrade an enabled exporter is not started again (last: ${last:-nothing})"
  elif [ $state = disabled ] && [ -n "$last" ] && [ "$last" != stop ]; then
    fail "after the upgrade a disabled exporter was started ($last)"
  else
    echo "  ok: $state, ${last:-nothing done} after the upgrade"
  fi
done
enabled=$(find /etc/systemd/system -name orvik-exporter.service 2>/dev/null)
[ -z "$enabled" ] || fail "orvik-exporter is still enabled: $enabled"

step "system bus and polkit"
system_bus_start
polkit_check_actions "$SERVICE"
polkit_rule_add "$SERVICE"

step "private mount namespace with the simulated machine"
# nobody may not reach the source tree.
cp "$(dirname "$0")/orvik_a11y.py" "$work/orvik_a11y.py" && chmod 0755 "$work/orvik_a11y.py"
ORVIK_SYSTEM_TREE_TOOL=$tree_tool sim_machine_run "$0" "$@"
status=$?
[ $status -eq 0 ] || fail "checks in the simulated machine failed"

step "apt-get purge ${PACKAGES[*]}"
# polkit and the bus go first: nothing of the package may be in use.
system_bus_stop
bus_pid= polkit_pid=
if purge; then
  for package in "${PACKAGES[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = not-installed ] || fail "after purge dpkg still knows $package as '$state'"
  done
  left=()
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    { [ -e "$path" ] || [ -L "$path" ]; } || continue
    # Directories shared with other packages stay, and /lib, which is
    # /usr/lib.
    if [ -d "$path" ]; then
      [ -L "$path" ] && continue
      dpkg-query -S "$path" >/dev/null 2>&1 && continue
    fi
    left+=("$path")
  done <"$work/files.out"
  [ ${#left[@]} -eq 0 ] || fail "purge left: ${left[*]}"
  after=$(orvik_names)
  if [ "$after" = "$before" ]; then
    echo "  ok: no file of the packages remains"
  else
    fail "purge left files named after orvik: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
  fi
else
  fail "apt-get purge orvik failed"
fi

[ $failures -eq 0 ]
