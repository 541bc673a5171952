// The metrics page of a collector's last reading, in Prometheus's text
// exposition format 0.0.4 or in OpenMetrics 1.0. Valid readings only: a
// reading that is not valid is left out; a failed one is counted in
// orvik_read_errors_total, a missing one shown in orvik_reading_missing.
// Every label value is valid UTF-8, whatever bytes the kernel's file names
// hold.
#pragma once

#include "orvik_exporter_collector.h"
#include "orvik_exporter_process.h"

#include <string>

enum class orvik_exporter_format { text, openmetrics };

// The format a scraper's Accept header asks for; null or anything else
// gives the text format.
orvik_exporter_format orvik_exporter_format_for(const char *accept);

// The Content-Type of a page in the format.
const char *orvik_exporter_content_type(orvik_exporter_format format);

// Replaces the content of out with the page; process (may be null) adds
// the standard process_* metrics.
void orvik_exporter_write_page(const orvik_exporter_collector *collector, const orvik_exporter_process *process,
                               orvik_exporter_format format, std::string *out);

// Splits an engine name of the core into the GT and the engine of the
// labels: "rcs0-busy" gives no GT and "rcs0"; "gt1-vcs0-busy" gives "1" and
// "vcs0". False when nothing is left for the engine.
bool orvik_exporter_engine_labels(const char *name, char (&gt)[8], char (&engine)[64]);
