// Log lines on standard error in the Prometheus exporters' way: logfmt
// (ts=... level=info msg="..." key=value) or one JSON object a line, from
// --log.level up. journald keeps standard error of the service.
#pragma once

enum class orvik_exporter_log_level { debug, info, warn, error };
enum class orvik_exporter_log_format { logfmt, json };

// The level from which lines are written and their format (info, logfmt
// until called). Not thread-safe: called once before the threads start.
void orvik_exporter_log_setup(orvik_exporter_log_level level, orvik_exporter_log_format format);

bool orvik_exporter_log_enabled(orvik_exporter_log_level level);

// One line: the message, then key and value pairs up to a null key. The
// line is written whole with one call, so that lines of several threads
// never mix; control characters in values are escaped.
void orvik_exporter_log(orvik_exporter_log_level level, const char *message, ...) __attribute__((sentinel));

// "debug", "info", "warn", "error" / "logfmt", "json"; false for anything
// else.
bool orvik_exporter_log_level_from(const char *text, orvik_exporter_log_level *out);
bool orvik_exporter_log_format_from(const char *text, orvik_exporter_log_format *out);
