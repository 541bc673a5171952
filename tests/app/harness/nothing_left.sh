#!/bin/sh
# Runs after every other test of the build: the simulated helpers the GUI
# tests install below /run must all be gone again.
prefix=$1
left=$(ls -d "$prefix"* 2>/dev/null)
if [ -n "$left" ]; then
  echo "left behind under /run:" >&2
  printf '%s\n' "$left" >&2
  exit 1
fi
exit 0
