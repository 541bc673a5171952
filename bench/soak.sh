#!/usr/bin/env bash
# Long run of orvik over the simulated GPUs, under Xvfb, with the monitoring
# page visible and hardware monitoring on (the simulated helper; run as
# root so that it can be installed), plus a churn phase from the start:
# hardware monitoring switched off and on
# CHURN times and the GPU switched CHURN times (ORVIK_SIM_CHURN of
# orvik-sim; ORVIK_SOAK_CHURN, default 500, 30 in runs under 20 minutes).
# The first interval, which sees both GPUs once, is the baseline; the churn
# goes on past it (500 cycles take four to five minutes), so what each helper
# start or GPU switch might leak shows in the growth.
#   bench/soak.sh [DURATION] [BUILD_DIR]
# DURATION is seconds or a number with m or h (default 2m). Without
# BUILD_DIR it builds build-bench (release) next to the sources. Every
# INTERVAL (a minute in long runs, less in short ones) it records resident
# memory, open descriptors, threads and CPU of orvik and of its helper, and
# at the end it checks the goals:
#   - resident growth after the first interval at most 1 MiB per hour (the
#     slope of a least-squares line through the samples, churn included;
#     judged in runs of 30 minutes or more),
#   - no growth of descriptors or threads (at the end against the first
#     sample at rest after the churn; at most 8 more descriptors during it),
#   - the churn finished, every helper started has finished and nothing is
#     left unreaped,
#   - no GLib warning or critical in orvik's output.
# Exits 1 when a goal is missed; the table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

seconds_of() {
  case $1 in
    *h) echo $(( ${1%h} * 3600 )) ;;
    *m) echo $(( ${1%m} * 60 )) ;;
    *) echo "$1" ;;
  esac
}

if [ "${1:-}" = --inner ]; then
  build=$2 duration=$3
  churn=500
  [ "$duration" -lt 1200 ] && churn=30
  churn=${ORVIK_SOAK_CHURN:-$churn}
  interval=60
  [ "$duration" -lt 720 ] && interval=$(( duration / 12 > 5 ? duration / 12 : 5 ))
  log=$(mktemp /tmp/orvik-soak.XXXXXX)
  hz=$(getconf CLK_TCK)

  begin=$(date +%s)
  ORVIK_SIM_PAGE=monitoring ORVIK_SIM_AUTHORIZE=1 ORVIK_SIM_SECONDS=$((duration + 3)) \
    ORVIK_SIM_CHURN=$churn ORVIK_SIM_CHURN_START=2 GTK_A11Y=none "$build/tests/app/orvik-sim" >"$log" 2>&1 &
  pid=$!

  cpu_of() { local s r; s=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }; r=${s##*) }; set -- $r; echo $(( ${12} + ${13} )); }
  rss_of() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
  threads_of() { awk '/^Threads/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
  fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
  helper_of() { pgrep -P "$pid" -f orvik-monitor-helper | head -n1 || true; }
  zombies_of() { ps --ppid "$pid" -o stat= 2>/dev/null | grep -c '^Z' || true; }

  printf '%-7s %10s %5s %7s %8s | %10s %5s %7s %8s | %7s\n' \
    time orvik_KiB fds threads cpu_% helper_KiB fds threads cpu_% zombies
  samples=()
  last_cpu=$(cpu_of "$pid") last_t=$(date +%s.%N)
  last_helper= last_helper_cpu=0
  # Seconds since the start by the clock: a sample takes time of its own.
  elapsed=0 settled=0
  while [ $((elapsed + interval)) -le "$duration" ] && kill -0 "$pid" 2>/dev/null; do
    sleep "$interval"
    elapsed=$(( $(date +%s) - begin ))
    kill -0 "$pid" 2>/dev/null || break
    now=$(date +%s.%N) cpu=$(cpu_of "$pid")
    h=$(helper_of)
    if [ -n "$h" ]; then
      hcpu=$(cpu_of "$h")
      [ "$h" = "$last_helper" ] || last_helper_cpu=$hcpu
      hrow=$(awk -v r="$(rss_of "$h")" -v f="$(fds_of "$h")" -v t="$(threads_of "$h")" \
        -v a="$last_helper_cpu" -v b="$hcpu" -v t0="$last_t" -v t1="$now" -v hz="$hz" \
        'BEGIN { printf "%10d %5d %7d %8.2f", r, f, t, (b - a) / hz / (t1 - t0) * 100 }')
      last_helper=$h last_helper_cpu=$hcpu
    else
      hrow=$(printf '%10s %5s %7s %8s' - - - -)
    fi
    rss=$(rss_of "$pid") fds=$(fds_of "$pid") threads=$(threads_of "$pid") zombies=$(zombies_of)
    awk -v e="$elapsed" -v r="$rss" -v f="$fds" -v t="$threads" -v a="$last_cpu" -v b="$cpu" \
      -v t0="$last_t" -v t1="$now" -v hz="$hz" -v h="$hrow" -v z="$zombies" \
      'BEGIN { printf "%6ds %10d %5d %7d %8.2f | %s | %7d\n", e, r, f, t, (b - a) / hz / (t1 - t0) * 100, h, z }'
    samples+=("$elapsed $rss $fds $threads $zombies $settled")
    last_cpu=$cpu last_t=$now
    # Samples after the one that first saw the churn done are at rest.
    grep -q '^Churn done' "$log" && settled=1
  done
  wait "$pid" || true

  started=$(grep -c '^Helper started:' "$log" || true)
  finished=$(grep -c '^Helper finished:' "$log" || true)
  warnings=$(grep -cE 'WARNING|CRITICAL|Gtk-WARNING|GLib-WARNING' "$log" || true)
  churned=$(sed -n 's/^Churn done: //p' "$log" | tail -n1)
  echo
  echo "helpers started: $started, finished: $finished; churn: ${churned:-not reported}; GLib warnings: $warnings"

  status=0
  if [ "${#samples[@]}" -ge 3 ]; then
    # From the first interval on: resident memory's slope per hour. The
    # descriptors and threads at the end against the first sample at rest
    # after the churn; during the churn, pkcheck's and the helpers' pipes
    # come and go, but one left behind per cycle would pile up.
    read -r t1 r1 f1 th1 _ <<<"${samples[0]}"
    read -r tn rn fn thn zn _ <<<"${samples[${#samples[@]}-1]}"
    fr=0 thr=0 fmax=0
    for sample in "${samples[@]}"; do
      read -r _ _ f th _ at_rest <<<"$sample"
      [ "$f" -gt "$fmax" ] && fmax=$f
      [ "$at_rest" = 1 ] && [ "$fr" = 0 ] && fr=$f thr=$th
    done
    growth=$(printf '%s\n' "${samples[@]}" | awk '{ n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
      END { printf "%.2f", (n * sxy - sx * sy) / (n * sxx - sx * sx) * 3600 / 1024 }')
    echo "resident after the first interval: $r1 KiB, at the end: $rn KiB ($((rn - r1)) KiB over $((tn - t1)) s); slope $growth MiB per hour"
    echo "at rest after the churn: descriptors $fr -> $fn (at most $fmax during the run); threads $thr -> $thn (first interval $th1); zombies at the end: $zn"
    # 1 MiB per hour is 30 KiB in two minutes, below what the allocator and
    # GTK's caches move by: the bound is judged in runs of 30 minutes or more.
    if [ $((tn - t1)) -ge 1800 ]; then
      awk -v g="$growth" 'BEGIN { exit !(g > 1.0) }' && { echo "GOAL MISSED: resident growth above 1 MiB per hour"; status=1; }
    else
      echo "(resident growth is judged in runs of 30 minutes or more)"
    fi
    if [ "$fr" = 0 ]; then
      echo "GOAL MISSED: no sample at rest after the churn"; status=1
    else
      [ "$fn" -le "$fr" ] && [ "$fmax" -le $((fr + 8)) ] || { echo "GOAL MISSED: descriptors grew"; status=1; }
      [ "$thn" -le "$thr" ] && [ "$thn" -le "$th1" ] || { echo "GOAL MISSED: threads grew"; status=1; }
    fi
    [ "$zn" -eq 0 ] || { echo "GOAL MISSED: unreaped children"; status=1; }
  else
    echo "run too short for growth figures"
  fi
  [ -n "$churned" ] || { echo "GOAL MISSED: the churn did not finish"; status=1; }
  [ "$started" -eq "$finished" ] || { echo "GOAL MISSED: $started helpers started, $finished finished"; status=1; }
  [ "$warnings" -eq 0 ] || { echo "GOAL MISSED: GLib warnings:"; grep -E 'WARNING|CRITICAL' "$log" | head -n 5; status=1; }
  if [ "$status" -eq 0 ]; then rm -f "$log"; else echo "orvik's output: $log"; fi
  exit $status
fi

duration=$(seconds_of "${1:-2m}")
build=${2:-}
if [ -z "$build" ]; then
  build=$source/build-bench
  [ -d "$build/meson-private" ] || meson setup "$build" "$source" -Dbuildtype=release >/dev/null
  ninja -C "$build" -j2 tests/app/orvik-sim tests/helper/orvik-monitor-helper-sim >/dev/null
fi
build=$(cd "$build" && pwd)
[ "$(id -u)" = 0 ] || echo "note: not root, so the simulated helper cannot be installed; monitoring runs directly" >&2
self=$(readlink -f "$0")
exec xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- "$self" --inner "$build" "$duration"
