// GPUs as four real machines publish them: file names, values and layout
// taken from sysfs captures of those machines (an Arc A380 on i915 and on
// xe, an Arc B580 on a 6.16 kernel, an integrated Comet Lake GPU on i915),
// with only the files the readers and tests need. The PMU events, xe
// engines, memory regions and the CPU packages were not part of the
// captures; they follow what the drivers publish for such GPUs. Two more
// integrated GPUs follow the captures' layout where no capture exists: a
// Tiger Lake GPU on xe and a Meteor Lake GPU, with its media GT, on i915;
// and a data-centre GPU of two tiles on xe (no capture either) as the xe
// driver lays out a GPU with a GT on each tile.
#pragma once

#include "sim.h"

#include <string>

namespace sim {

// card1 at 0000:0b:00.0 (8086:56a5): hwmon1 with temp1, in0, fan1,
// power1_max and energy1 (no power1_input); gt/gt0 rps clocks, RC6 and the
// throttle reasons, and the legacy card-level clock files.
Gpu real_a380_i915(std::string card = "card1", int render_minor = 129);
// card0 at 0000:08:00.0 (8086:56a5): hwmon0 with temp2 (pkg), temp3 (vram),
// in1, fan1, fan2, power2_max (pkg) and energy2; clocks and throttle
// reasons in tile0/gt0/freq0, idle in tile0/gt0/gtidle.
Gpu real_a380_xe(std::string card = "card0", int render_minor = 128);
// card1 at 0000:0b:00.0 (8086:e20b), kernel 6.16: hwmon4 with temp2/temp3,
// three fans, energy1 (card, reads 0) and energy2 (pkg), only power1_crit;
// tile0/gt0 (graphics) and tile0/gt1 (media), each with freq0 and gtidle.
Gpu real_b580(std::string card = "card1", int render_minor = 129);
// The same B580 on a 6.1x kernel: power1_cap (card, 190 W) beside
// power1_crit (380 W).
Gpu real_b580_cap(std::string card = "card1", int render_minor = 129);
// The B580 on a kernel that publishes every sensor: sixteen temperature
// channels (pkg, vram, mctrl, pcie, vram_ch_0 to vram_ch_11) with crit and
// emergency thresholds, three fans with their maximum, the card channel
// (power1: max 0, that is disabled, cap 190 W, crit 380 W, energy1
// counting) and the package channel (power2: max 150 W, cap 0).
Gpu real_b580_sensors(std::string card = "card1", int render_minor = 129);
// The B580 on a kernel with fan control and every limit file its firmware
// enables: temp2_crit/_emergency/_max (95 degrees), power1_cap (190 W) with
// power1_cap_interval and power1_cap_max (225 W), no power1_max, and three
// fans on the firmware's ten-point curve (pwmN_enable 2), stopped up to
// 40 degrees.
Gpu real_b580_fan_control(std::string card = "card1", int render_minor = 129);
// The B580 with files no GPU can mean: fans at -500 and 99999 RPM, VRAM at
// 200 degrees, in1 at 1e20 V, power2_input 5 kW, cur_freq 4294967295 MHz,
// and a package limit of 0 (disabled).
Gpu real_b580_impossible(std::string card = "card1", int render_minor = 129);
// card0 at 0000:00:02.0 (8086:9b41): no hwmon, only the legacy card-level
// clock files (no RC6 counter among them), the PMU under the plain name
// "i915".
Gpu real_comet_lake(std::string card = "card0", int render_minor = 128);
// The same Comet Lake GPU with the card's power/rc6_residency_ms, where
// kernels without gt/ keep the GT's idle counter.
Gpu real_comet_lake_rc6(std::string card = "card0", int render_minor = 128);
// card0 at 0000:00:02.0 (8086:9a49) on xe: tile0/gt0 with freq0 and gtidle,
// no hwmon.
Gpu real_tiger_lake_xe(std::string card = "card0", int render_minor = 128);
// card0 at 0000:00:02.0 (8086:7d55) on i915: gt/gt0 (render) and gt/gt1
// (media), each with rps clocks, RC6 and throttle reasons; no hwmon.
Gpu real_meteor_lake(std::string card = "card0", int render_minor = 128);
// card1 at 0000:3a:00.0 (8086:0bd5), a data-centre GPU of two tiles on xe:
// tile0/gt0 and tile1/gt1, both render GTs with freq0 and gtidle, the
// package hwmon channel (limit and energy), no display and no media GT.
Gpu real_max1550(std::string card = "card1", int render_minor = 129);

// The GPU of a machine name of the list above ("a380-i915", "a380-xe",
// "b580", "b580-cap", "b580-sensors", "b580-impossible", "b580-fan-control", "cometlake",
// "cometlake-rc6", "tigerlake-xe", "meteorlake", "max1550"); false for another name.
bool real_gpu(const std::string &name, const std::string &card, int render_minor, Gpu *out);
// The CPU package of that machine: the power PMU with its GPU counter and
// coretemp (hwmon2) on every one; the integrated GPUs' counters count their
// draw, the discrete machines' count none.
Package real_package(const std::string &name);

}  // namespace sim
