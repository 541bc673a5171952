#!/bin/sh
# The systemd unit of orvik-exporter, as built for installation: systemd's
# own offline analysis must rate its exposure 2.0 or lower, and the unit
# must keep the identity and the one capability the exporter needs.
#   unit_security.sh UNIT-FILE BINDIR
set -eu
unit=$1 bindir=$2
status=0

for line in "ExecStart=$bindir/orvik-exporter" DynamicUser=yes SupplementaryGroups=render \
    AmbientCapabilities=CAP_PERFMON CapabilityBoundingSet=CAP_PERFMON NoNewPrivileges=yes \
    ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  if ! grep -qx "$line" "$unit"; then
    echo "FAIL: the unit lacks $line"; status=1
  fi
done
if grep -q '^\[Install\]' "$unit" && ! grep -qx 'WantedBy=multi-user.target' "$unit"; then
  echo "FAIL: the unit's [Install] section names no target"; status=1
fi

# --threshold counts in tenths: exposure above 2.0 fails.
analysis=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) || {
  echo "FAIL: systemd-analyze rates the exposure above 2.0"; status=1
}
# The figure and what is left open, for the log.
printf '%s\n' "$analysis" | grep -E '✗|Overall exposure' || { printf '%s\n' "$analysis"; status=1; }
exit $status
