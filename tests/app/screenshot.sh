#!/usr/bin/env bash
# Saves a PNG of orvik over simulated GPUs, drawn by GTK itself on Xvfb.
#   tests/app/screenshot.sh BUILD_DIR OUTPUT.png [PAGE|help] [GPUS]
# PAGE is a page name (overview, monitoring, performance, hardware, settings,
# about) or "help"; GPUS a list for ORVIK_SIM_GPUS such as "a380,i915".
set -euo pipefail
build=${1:?build directory}
output=${2:?output PNG}
page=${3:-overview}
gpus=${4:-a380,i915}
sim=$build/tests/app/orvik-sim
[ -x "$sim" ] || { echo "missing $sim: build with tests enabled" >&2; exit 1; }
case $output in /*) ;; *) output=$PWD/$output ;; esac
rm -f "$output"
ORVIK_SIM_GPUS=$gpus ORVIK_SIM_PAGE=$page ORVIK_SIM_SCREENSHOT=$output GTK_A11Y=none \
  timeout 60 xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- "$sim" >/dev/null
[ -s "$output" ] || { echo "no screenshot written" >&2; exit 1; }
echo "$output"
