#!/bin/sh
# The service runs as root through pkexec and links libc only: the dynamic
# section of the program must name libc.so.6 and nothing else.
# Usage: needed_libc_only.sh PROGRAM [SANITIZERS]
# SANITIZERS is the build's b_sanitize option; a sanitized build also links
# the sanitizers' runtimes, so the check is skipped there (exit 77).
set -u
program=$1
sanitizers=${2:-none}
if [ "$sanitizers" != none ]; then
  echo "SKIP: built with -fsanitize=$sanitizers, whose runtimes the program links"
  exit 77
fi
command -v readelf >/dev/null || { echo "readelf is missing (package binutils)"; exit 1; }
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 1
if [ "$needed" = libc.so.6 ]; then
  echo "ok: $program needs only libc.so.6"
  exit 0
fi
echo "FAIL: $program needs: $(echo $needed)"
exit 1
