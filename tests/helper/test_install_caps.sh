#!/bin/sh
# The install step that gives the helper CAP_PERFMON: staged installs leave
# it to the packager, a real install fixes owner, mode and capability, and a
# file system that cannot hold capabilities fails loudly.
#   test_install_caps.sh INSTALL-CAPS-SCRIPT HELPER-BINARY
set -u
script=$1
helper=$2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # description, condition...
  description=$1; shift
  if "$@"; then echo "ok - $description"; else echo "not ok - $description"; failures=$((failures + 1)); fi
}

DESTDIR=$work/stage sh "$script" /opt/orvik/libexec/orvik-monitor-helper >"$work/out" 2>"$work/err"
check "DESTDIR install succeeds" test $? -eq 0
check "DESTDIR install tells the packager to set the capability" grep -q "packager must.*cap_perfmon+ep" "$work/out"

env -u DESTDIR sh "$script" "$work/missing" >"$work/out" 2>"$work/err"
check "missing target fails" test $? -ne 0
check "missing target says so" grep -q "does not exist" "$work/err"
check "missing target warns that the capability is missing" grep -q "WITHOUT cap_perfmon" "$work/err"

if [ "$(id -u)" -ne 0 ]; then
  echo "ok - # SKIP owner, mode and capability need root"
  exit $failures
fi

cp "$helper" "$work/orvik-monitor-helper"
chown 65534:65534 "$work/orvik-monitor-helper"
chmod 0700 "$work/orvik-monitor-helper"
env -u DESTDIR sh "$script" "$work/orvik-monitor-helper" >"$work/out" 2>"$work/err"
check "real install succeeds" test $? -eq 0
check "owner root:root, mode 0755" test "$(stat -c '%U:%G %a' "$work/orvik-monitor-helper")" = "root:root 755"
check "file capability cap_perfmon+ep" sh -c "/usr/sbin/getcap '$work/orvik-monitor-helper' | grep -q 'cap_perfmon=ep\$'"

# ramfs keeps no extended attributes, so no file capabilities.
mkdir "$work/ramfs"
if unshare -m sh -c "mount -t ramfs none '$work/ramfs' && cp '$helper' '$work/ramfs/h' &&
    { env -u DESTDIR sh '$script' '$work/ramfs/h' >'$work/out' 2>'$work/err'; echo \$? >'$work/rc'; }" 2>/dev/null; then
  check "file system without capabilities fails" test "$(cat "$work/rc")" -ne 0
  check "and names the file system as the likely cause" grep -q "file system may not support file capabilities" "$work/err"
else
  echo "ok - # SKIP cannot mount a ramfs here"
fi
exit $failures
