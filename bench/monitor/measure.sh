#!/usr/bin/env bash
# CPU and memory of orvik over the simulated GPUs (orvik-sim), under Xvfb:
#   1. the monitoring page shown with hardware monitoring on (graphs drawing,
#      the simulated helper active when run as root), with the renderer orvik
#      takes and with each of GTK's renderers forced,
#   2. another page shown (the about page): the timer fires but samples nothing,
#   3. gnome-system-monitor on its resources tab, when installed
#      (scripts/deps bench), under the same X server, with the default
#      renderer and with GSK_RENDERER=cairo,
#   4. an empty GTK 4 window of the main window's size (bench/app/
#      bare_window), with each renderer: the baseline of the memory figures,
#   5. the floor of the page (bench/app/floor_window): a window of the same
#      size whose values, bars and plots, as many as the page shows, all
#      change every 500 ms, built the plainest way; with each renderer.
# Each for SECONDS (default 60) after a settling time. CPU is in percent of
# one core from utime+stime of /proc/PID/stat; memory is VmRSS and VmHWM;
# orvik's frames are the paints of its window's frame clock per 500 ms (one
# monitoring tick) after the settling time.
#   bench/monitor/measure.sh BUILD_DIR [SECONDS]
# orvik-sim's simulated machine rewrites its sysfs files from a process of
# its own, so the figures are orvik's alone. Xvfb has no
# GPU: its OpenGL is Mesa's software rasteriser, on which orvik draws with
# GTK's cairo renderer (the way GTK 3 programs such as gnome-system-monitor
# draw) unless GSK_RENDERER says otherwise; the page is also measured with
# GSK_RENDERER=gl, GTK 4's GL renderer on that rasteriser, and with
# GSK_RENDERER=cairo set by hand. The floor and the bare window are plain
# GTK 4 programs: GL unless the line says cairo.
set -euo pipefail

if [ "${1:-}" = --inner ]; then
  build=$2 seconds=$3
  sim=$build/tests/app/orvik-sim
  settle=5
  ticks=$(getconf CLK_TCK)

  cpu_of() {  # utime + stime in clock ticks; the command name may hold blanks
    local stat rest
    stat=$(cat "/proc/$1/stat") || return 1
    rest=${stat##*) }
    set -- $rest
    echo $(( ${12} + ${13} ))
  }
  mem_of() { awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2}' "/proc/$1/status"; }

  # measure NAME PID: CPU over SECONDS after settling, then memory
  measure() {
    local name=$1 pid=$2 start end t0 t1
    sleep "$settle"
    start=$(cpu_of "$pid"); t0=$(date +%s.%N)
    sleep "$seconds"
    end=$(cpu_of "$pid"); t1=$(date +%s.%N)
    local mem; mem=$(mem_of "$pid")
    awk -v n="$name" -v a="$start" -v b="$end" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v m="$mem" \
      'BEGIN { printf "%-34s CPU %6.2f %% of one core   %s\n", n, (b - a) / hz / (t1 - t0) * 100, m }'
    if [ -n "${3:-}" ]; then
      local hp
      hp=$(pgrep -P "$pid" -f orvik-monitor-helper | head -n1 || true)
      [ -n "$hp" ] && echo "   (helper process $hp: $(mem_of "$hp"))"
    fi
  }

  # run_sim NAME PAGE AUTHORIZE
  run_sim() {
    local log; log=$(mktemp)
    ORVIK_SIM_PAGE=$2 ORVIK_SIM_AUTHORIZE=$3 ORVIK_SIM_SECONDS=$((settle + seconds + 2)) ORVIK_SIM_SETTLE=$settle \
      GTK_A11Y=none "$sim" >"$log" 2>&1 &
    local pid=$!
    local helper_note=
    [ "$3" = 1 ] && helper_note=1
    # The helper's CPU, measured beside orvik.
    ( sleep "$settle"; sleep 1
      hp=$(pgrep -P "$pid" -f orvik-monitor-helper | head -n1 || true)
      if [ -n "$hp" ]; then
        a=$(cpu_of "$hp"); t0=$(date +%s.%N); sleep $((seconds - 2)); b=$(cpu_of "$hp" || echo "$a"); t1=$(date +%s.%N)
        awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
          'BEGIN { printf "   simulated helper                 CPU %6.2f %% of one core\n", (b - a) / hz / (t1 - t0) * 100 }'
      fi ) &
    local watcher=$!
    measure "$1" "$pid" "$helper_note"
    wait "$watcher" || true
    wait "$pid" || true
    grep -E '^(Helper started|Samples:|Average duration|Maximum duration|Paints)' "$log" | sed 's/^/   /'
    rm -f "$log"
  }

  # run_bare NAME PROGRAM: the empty window or the floor, with the renderer
  # of the environment
  run_bare() {
    GTK_A11Y=none "$build/bench/app/$2" $((settle + seconds + 2)) >/dev/null 2>&1 &
    local pid=$!
    measure "$1" "$pid"
    wait "$pid" || true
  }

  echo "orvik-sim (simulated Arc A380 on xe and an i915 iGPU), ${seconds} s each, $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg):"
  run_sim "orvik: monitoring page, hardware on" monitoring 1
  GSK_RENDERER=gl run_sim "orvik: same, GSK_RENDERER=gl" monitoring 1
  GSK_RENDERER=cairo run_sim "orvik: same, GSK_RENDERER=cairo" monitoring 1
  run_sim "orvik: about page" about 0
  run_bare "floor window" floor_window
  GSK_RENDERER=cairo run_bare "floor window, cairo" floor_window
  run_bare "bare GTK 4 window" bare_window
  GSK_RENDERER=cairo run_bare "bare GTK 4 window, cairo" bare_window
  if command -v gnome-system-monitor >/dev/null; then
    # Its resources tab under each renderer, beside the page under each.
    for renderer in default cairo; do
      if [ "$renderer" = cairo ]; then
        GSK_RENDERER=cairo NO_AT_BRIDGE=1 gnome-system-monitor -r >/dev/null 2>&1 &
      else
        NO_AT_BRIDGE=1 gnome-system-monitor -r >/dev/null 2>&1 &
      fi
      gsm=$!
      measure "gnome-system-monitor -r, $renderer renderer" "$gsm"
      kill "$gsm" 2>/dev/null || true
      wait "$gsm" 2>/dev/null || true
    done
  else
    echo "gnome-system-monitor: not installed (scripts/deps bench)"
  fi
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

build=${1:?build directory}
seconds=${2:-60}
build=$(cd "$build" && pwd)
[ -x "$build/tests/app/orvik-sim" ] || { echo "missing $build/tests/app/orvik-sim: build with tests enabled" >&2; exit 1; }
[ "$(id -u)" = 0 ] || echo "note: not root, so the simulated helper cannot be installed; monitoring runs directly" >&2
self=$(readlink -f "$0")
exec xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- "$self" --inner "$build" "$seconds"
