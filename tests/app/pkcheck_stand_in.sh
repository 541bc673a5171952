#!/bin/sh
# Scripted stand-in for /usr/bin/pkcheck in the test builds of orvik.
#   ORVIK_TEST_PKCHECK      grant (default), refuse or hang (until killed)
#   ORVIK_TEST_PKCHECK_LOG  file that receives the arguments, one a line
if [ -n "${ORVIK_TEST_PKCHECK_LOG:-}" ]; then
  printf '%s\n' "$@" > "$ORVIK_TEST_PKCHECK_LOG"
fi
case ${ORVIK_TEST_PKCHECK:-grant} in
  grant) exit 0 ;;
  refuse) exit 1 ;;
  hang) exec sleep 600 ;;
  *) exit 2 ;;
esac
