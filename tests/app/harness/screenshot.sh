#!/usr/bin/env bash
# Saves a PNG of orvik over simulated GPUs, drawn by GTK itself on Xvfb.
#   tests/app/harness/screenshot.sh BUILD_DIR OUTPUT.png [PAGE|help] [GPUS]
#   tests/app/harness/screenshot.sh BUILD_DIR --docs DIR
# PAGE is a page name (overview, monitoring, processes, performance, hardware,
# settings, about) or "help"; GPUS a list for ORVIK_SIM_GPUS such as "a380,i915".
# Environment: ORVIK_SIM_AUTHORIZE=1 switches hardware monitoring on (the
# simulated helper needs root), ORVIK_SIM_SIZE=WIDTHxHEIGHT sizes the window,
# SHOT_LOCALE is the locale of the window (default de_DE.UTF-8 when that
# locale exists, else C.UTF-8, which gives the English window),
# ORVIK_SIM_THROTTLE names throttle reasons that hold the first GPU's clock
# down ("pl1,thermal").
# --docs writes the README's pictures to DIR: overview.png,
# overview-no-intel.png (a machine with an AMD card alone), settings.png
# (the setup check), monitoring.png
# (at the default size, hardware monitoring on, engines measured by the
# simulated helper), monitoring-en.png (the same in English),
# monitoring-narrow.png (500 px wide), monitoring-igpu.png (the integrated
# GPU of a Meteor Lake laptop with its CPU package), monitoring-b580.png
# (an Arc B580 with its render and media GT, throttled by power limit 1, in
# a window 1,000 px high), monitoring-sriov.png (an SR-IOV host with two
# virtual functions, scrolled to its virtual functions section),
# performance.png, hardware.png and processes.png (default size), over the
# simulated Arc A380 unless said otherwise.
set -euo pipefail
build=${1:?build directory}
if [ "${2:-}" = --docs ]; then
  dir=${3:?output directory}
  self=$(readlink -f "$0")
  "$self" "$build" "$dir/overview.png" overview a380,i915
  "$self" "$build" "$dir/overview-no-intel.png" overview amdgpu
  "$self" "$build" "$dir/settings.png" settings a380,i915
  ORVIK_SIM_AUTHORIZE=1 "$self" "$build" "$dir/monitoring.png" monitoring a380,i915
  SHOT_LOCALE=C.UTF-8 ORVIK_SIM_AUTHORIZE=1 "$self" "$build" "$dir/monitoring-en.png" monitoring a380,i915
  ORVIK_SIM_AUTHORIZE=1 ORVIK_SIM_SIZE=500x900 "$self" "$build" "$dir/monitoring-narrow.png" monitoring a380,i915
  ORVIK_SIM_AUTHORIZE=1 "$self" "$build" "$dir/monitoring-igpu.png" monitoring meteorlake
  ORVIK_SIM_AUTHORIZE=1 ORVIK_SIM_SIZE=1100x1000 ORVIK_SIM_THROTTLE=pl1 \
    "$self" "$build" "$dir/monitoring-b580.png" monitoring b580
  ORVIK_SIM_AUTHORIZE=1 ORVIK_SIM_SIZE=1100x900 ORVIK_SIM_SCROLL=functions \
    "$self" "$build" "$dir/monitoring-sriov.png" monitoring sriov-xe
  "$self" "$build" "$dir/performance.png" performance a380,i915
  "$self" "$build" "$dir/hardware.png" hardware a380,i915
  # The processes page needs a few one-second readings for its shares.
  ORVIK_SIM_AUTHORIZE=1 "$self" "$build" "$dir/processes.png" processes a380,i915
  exit 0
fi
output=${2:?output PNG}
page=${3:-overview}
gpus=${4:-a380,i915}
sim=$build/tests/app/orvik-sim
[ -x "$sim" ] || { echo "missing $sim: build with tests enabled" >&2; exit 1; }
case $output in /*) ;; *) output=$PWD/$output ;; esac
rm -f "$output"
locale=C.UTF-8
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && locale=de_DE.UTF-8
locale=${SHOT_LOCALE:-$locale}
LC_ALL=$locale LANG=$locale LANGUAGE= ORVIK_SIM_GPUS=$gpus ORVIK_SIM_PAGE=$page ORVIK_SIM_SCREENSHOT=$output GTK_A11Y=none \
  timeout 180 xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- "$sim" >/dev/null
[ -s "$output" ] || { echo "no screenshot written" >&2; exit 1; }
echo "$output"
