// One JSON object per GPU and interval for scripts: every reading with its
// value (null unless valid) and its state, built with a JSON library.
#pragma once

#include "orvik_exporter_collector.h"

#include <cstdint>
#include <string>

// The object of one GPU of a reading, on one line without its newline.
// time is the Unix time of the reading in seconds; engines says whether
// the engine list was read.
std::string orvik_exporter_json_object(const orvik_exporter_gpu *gpu, uint64_t sequence, double time, bool engines);
