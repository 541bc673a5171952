#!/bin/sh
# Gives the installed orvik-monitor-helper its only capability, CAP_PERFMON,
# as a file capability. Ownership and mode are fixed first: changing the
# owner of a file drops its file capabilities.
set -u
target=$1

if [ -n "${DESTDIR:-}" ]; then
  message="orvik-monitor-helper installed into DESTDIR=$DESTDIR: the packager must make $target owned by root, mode 0755, and set the file capability cap_perfmon+ep on it (setcap cap_perfmon+ep $target)."
  echo "$message"
  # Meson shows an install script's output only when it fails.
  { [ -t 1 ] || echo "$message" >/dev/tty; } 2>/dev/null
  exit 0
fi

fail() {
  echo "ERROR: $*" >&2
  echo "ERROR: $target is installed WITHOUT cap_perfmon; orvik cannot read engine utilisation through it." >&2
  exit 1
}

setcap=$(command -v setcap 2>/dev/null || true)
for candidate in /usr/sbin/setcap /sbin/setcap; do
  [ -n "$setcap" ] && break
  [ -x "$candidate" ] && setcap=$candidate
done
[ -n "$setcap" ] || fail "setcap not found; install libcap2-bin and run: setcap cap_perfmon+ep $target"
getcap=$(dirname "$setcap")/getcap

[ -f "$target" ] || fail "$target does not exist"
chown root:root "$target" || fail "cannot make $target owned by root (run the installation as root)"
chmod 0755 "$target" || fail "cannot set mode 0755 on $target"

if ! "$setcap" cap_perfmon+ep "$target"; then
  fail "setcap cap_perfmon+ep $target failed: the file system may not support file capabilities (security extended attributes), or the installation does not run as root"
fi
# Some file systems accept the call and drop the attribute; read it back.
if [ -x "$getcap" ]; then
  caps=$("$getcap" "$target" 2>/dev/null)
  case "$caps" in
    *cap_perfmon=ep*) ;;
    *) fail "the file system did not keep the capability on $target (getcap shows: ${caps:-nothing})" ;;
  esac
fi
echo "Set cap_perfmon+ep on $target"
