// orvik-exporter: the readings of the machine's Intel GPUs for Prometheus
// (/metrics over HTTP) and for scripts (--once, --json).
#pragma once

#include "orvik_exporter_http.h"

// Exit statuses.
inline constexpr int ORVIK_EXPORTER_EXIT_OK = 0;
inline constexpr int ORVIK_EXPORTER_EXIT_FAILURE = 1;
// Bad command line, or an address that cannot be listened on.
inline constexpr int ORVIK_EXPORTER_EXIT_USAGE = 2;

// The whole program; returns its exit status.
int orvik_exporter_run(int argc, char **argv);
// The same with hooks of the simulated builds (null for none).
int orvik_exporter_run_with(int argc, char **argv, const orvik_exporter_hooks *hooks);

// Whether the process may open engine counters (CAP_PERFMON or
// CAP_SYS_ADMIN in its effective set), as /proc/self/status says.
bool orvik_exporter_has_perfmon();
