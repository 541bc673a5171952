#!/bin/sh
# Renders every manual page with groff's warnings on; any warning fails.
set -eu
status=0
for page in "$1"/*.[0-9]; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || status=1
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
done
exit $status
