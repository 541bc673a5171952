#!/usr/bin/env bash
# Process tests of the orvik program: its command line and its single
# instance on the session bus.
#   process_test.sh ORVIK CASE     CASE: version | version-extra | unique
set -u
orvik=$1
case=$2
dir=$(mktemp -d)
first=
cleanup() {
  [ -n "$first" ] && kill -TERM "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

case $case in
version)
  # Answered without a display: no toolkit is initialised for it.
  env -u DISPLAY -u WAYLAND_DISPLAY "$orvik" --version >"$dir/out" 2>"$dir/err" || fail "exit status $?"
  printf 'Orvik 0.1.1\n' | cmp -s - "$dir/out" || fail "printed: $(cat "$dir/out")"
  [ ! -s "$dir/err" ] || fail "wrote to stderr: $(cat "$dir/err")"
  ;;
version-extra)
  # Any other command line belongs to the application, which fails here.
  env -u DISPLAY -u WAYLAND_DISPLAY "$orvik" --version x >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -ne 0 ] || fail "exit status 0"
  ! grep -q 'Orvik 0.1.1' "$dir/out" || fail "printed the version line"
  ;;
unique)
  if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "needs an X display and a session bus (xvfb-run dbus-run-session)"
    exit 77
  fi
: >"$dir/first"
  "$orvik" >"$dir/first" 2>"$dir/first.err" &
  first=$!
  for _ in $(seq 200); do
    grep -q '^Orvik gestartet$' "$dir/first" && break
    kill -0 "$first" 2>/dev/null || fail "first instance ended: $(cat "$dir/first.err")"
    sleep 0.1
  done
  grep -q '^Orvik gestartet$' "$dir/first" || fail "first instance never started"
  cp "$dir/first" "$dir/before"

  timeout 20 "$orvik" >"$dir/second" 2>"$dir/second.err"
  status=$?
  [ "$status" -eq 0 ] || fail "second instance: exit status $status: $(cat "$dir/second.err")"
  [ ! -s "$dir/second" ] || fail "second instance printed: $(cat "$dir/second")"
  sleep 0.5
  kill -0 "$first" 2>/dev/null || fail "first instance ended"
  cmp -s "$dir/before" "$dir/first" || fail "first instance printed more: $(cat "$dir/first")"
  if command -v xwininfo >/dev/null; then
    windows=$(xwininfo -root -tree | grep -c '^ *0x[0-9a-f]* "Orvik": ')
    [ "$windows" -eq 1 ] || fail "$windows main windows"
  fi
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "PASS: $case"
