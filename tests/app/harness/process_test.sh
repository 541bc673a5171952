#!/usr/bin/env bash
# Process tests of the orvik program: its command line and its single
# instance on the session bus.
#   process_test.sh ORVIK CASE     CASE: version | version-extra | unique
#   process_test.sh ORVIK_SIM renderer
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
renderer)
  [ -n "${DISPLAY:-}" ] || { echo "needs an X display (xvfb-run)"; exit 77; }
  # renderer GSK_RENDERER: the renderer type that drew orvik's window
  drawn_by() {
    GSK_RENDERER=$1 G_MESSAGES_DEBUG=orvik GTK_A11Y=none ORVIK_SIM_SECONDS=1 ORVIK_SIM_PAGE=about \
      "$orvik" >"$dir/out" 2>"$dir/err" || fail "GSK_RENDERER=$1: exit status $?: $(tail -n3 "$dir/err")"
    sed -n 's/^Renderer: //p' "$dir/out"
  }
  chosen=$(drawn_by gl)
  if [ "$chosen" != GskGLRenderer ]; then
    echo "this display has no OpenGL: GTK draws with $chosen"
    exit 77
  fi
  [ "$(drawn_by cairo)" = GskCairoRenderer ] || fail "GSK_RENDERER=cairo not kept"
  # Xvfb has no GPU: its OpenGL is Mesa's software rasteriser.
  [ "$(drawn_by '')" = GskCairoRenderer ] || fail "drew with the software rasteriser's OpenGL: $(cat "$dir/out")"
  grep -q "drawing with cairo: the display's OpenGL is the software rasteriser " "$dir/out" \
    || fail "no reason given: $(cat "$dir/out")"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "PASS: $case"
