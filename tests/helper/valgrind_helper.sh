#!/bin/sh
# Three frames of the helper over the simulated machine under valgrind
# memcheck: no invalid access, no uninitialised value, no definite leak.
# The helper refuses root, so a root run hands it to nobody.
#   valgrind_helper.sh VALGRIND SIM_HELPER
set -u
valgrind=$1
helper=$2
as_user=
if [ "$(id -u)" -eq 0 ]; then
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$helper"; then
    echo "SKIP: nobody cannot reach $helper (build below a private directory)"
    exit 77
  fi
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
chmod 0666 "$out"
for gpus in i915 a380; do
  pci=0000:00:02.0
  [ $gpus = a380 ] && pci=0000:03:00.0
  # shellcheck disable=SC2086
  ORVIK_SIM_GPUS=$gpus $as_user "$valgrind" -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect "$helper" --pci $pci --samples 3 </dev/null >"$out"
  status=$?
  if [ $status -ne 0 ] || ! grep -qx 'DONE 3' "$out"; then
    echo "FAIL: $gpus: exit $status"
    cat "$out"
    exit 1
  fi
  echo "ok - $gpus: 3 frames, $(grep -c '^ENGINE' "$out") engine lines, no memcheck error"
done
