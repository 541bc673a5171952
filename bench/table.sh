#!/usr/bin/env bash
# Runs every benchmark of bench/ in one go and prints the performance table
# of the README (Markdown), so that all figures come from the same machine
# under the same load:
#   bench/table.sh [BUILD_DIR] [SECONDS]
# Without BUILD_DIR it sets up and builds build-bench (release) next to the
# sources. SECONDS (default 60) is the length of each whole-program
# measurement of bench/monitor/measure.sh. Run as root, so that the
# simulated helper can be installed for the monitoring measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=${1:-}
seconds=${2:-60}

if [ -z "$build" ]; then
  build=$source/build-bench
  [ -d "$build/meson-private" ] || meson setup "$build" "$source" -Dbuildtype=release >/dev/null
  ninja -C "$build" >/dev/null
fi
build=$(cd "$build" && pwd)

# csv BENCHMARK-EXECUTABLE: Google Benchmark's CSV lines without the header.
csv() { "$@" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null | tail -n +2; }
# field CSV NAME COLUMN: one column of the named benchmark's line.
field() { awk -F, -v n="\"$2\"" -v c="$3" '$1 == n { print $c; exit }' <<<"$1"; }

sample=$(csv "$build/bench/bench_sample")
frame=$(csv "$build/bench/helper/bench_helper_frame")
parser=$(csv "$build/bench/parser/bench_helper_parser")
process=$("$build/bench/helper/bench_helper_process" "$build/tests/helper/orvik-monitor-helper-sim")
clients=$(csv "$build/bench/clients/bench_clients")
exporter_scrape=$(csv "$build/bench/exporter/bench_exporter_scrape")
exporter=$(bash bench/exporter/measure.sh "$build" 2>&1)
monitor=$(bash bench/monitor/measure.sh "$build" "$seconds" 2>&1)

direct=$(field "$sample" direct_sample 4)
floor=$(field "$sample" floor_open_read_close 4)
helper_cpu=$(field "$frame" BM_HelperFrameArcA380 4)
helper_process=$(sed -n 's/.*CPU time per frame: *\([0-9.]*\) us.*/\1/p' <<<"$process")
helper_rss=$(sed -n 's/.*peak RSS: *\([0-9]*\) KiB.*/\1/p' <<<"$process")
split=$(field "$parser" BM_split_lines 7)
parse=$(field "$parser" BM_parse_stream 7)
assembly=$(field "$parser" BM_client_assembly 7)

# row NAME: CPU and resident memory from a measure.sh line.
row() {
  awk -v n="$1" 'index($0, n) == 1 {
      for (i = 1; i <= NF; i++) {
        if ($i == "CPU") cpu = $(i + 1)
        if ($i == "VmRSS:") rss = $(i + 1)
      }
      printf "%s %% of one core, %.0f MiB resident", cpu, rss / 1024; exit }' <<<"$monitor"
}

echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores ($(uname -m)), simulated Arc A380:"
echo
echo "| What | Orvik | Reference |"
echo "|---|---|---|"
awk -v d="$direct" -v f="$floor" 'BEGIN {
  printf "| Direct sample (sensors, clocks, memory) | %.1f µs | syscall floor %.1f µs (same files opened, read, closed): %.2f× |\n",
    d / 1000, f / 1000, d / f }'
awk -v c="$helper_cpu" -v p="$helper_process" -v r="$helper_rss" 'BEGIN {
  printf "| Helper, one frame (7 engines) | %.1f µs CPU in-process; %.1f µs CPU per frame as a process | peak RSS %d KiB |\n",
    c / 1000, p, r }'
awk -v s="$split" -v p="$parse" -v a="$assembly" 'BEGIN {
  printf "| Helper protocol parser | %.2f M lines/s (client byte path %.2f M lines/s) | floor (split into lines) %.1f M lines/s: %.0f× |\n",
    p / 1e6, a / 1e6, s / 1e6, s / p }'
# bench_clients reports milliseconds.
steady=$(field "$clients" steady_refresh 4)
readlinks=$(field "$clients" floor_readlink 4)
awk -v s="$steady" -v f="$readlinks" 'BEGIN {
  printf "| GPU clients, one refresh (1,000 processes, 100,000 descriptors, 20 clients) | %.2f ms | floor (one readlink per descriptor) %.1f ms: %.3f× |\n",
    s, f, s / f }'
# orvik-exporter: one scrape in the process beside its floor; over HTTP
# beside node_exporter's hwmon collector on the same tree.
scrape=$(field "$exporter_scrape" scrape 4)
scrape_floor=$(field "$exporter_scrape" floor_open_read_close 4)
awk -v s="$scrape" -v f="$scrape_floor" 'BEGIN {
  printf "| orvik-exporter, one scrape of four simulated Arc A380s in the process (detection, every reading, the page) | %.1f µs | floor %.1f µs (detection and the same files opened, read, closed): %.2f× |\n",
    s / 1000, f / 1000, s / f }'
# exporter_value PROGRAM KEY: the number after KEY in measure.sh's line.
exporter_value() {
  awk -v p="$1" -v k="$2" 'index($0, p) == 1 { for (i = 1; i < NF; i++) if ($i == k) { v = $(i - 1); if (k ~ /:$/) v = $(i + 1); print v + 0; exit } }' <<<"$exporter"
}
# Like for like: the simulated build reading the files only (no perf
# counters), which also holds the simulated machine.
o_ms=$(exporter_value "orvik-exporter, files only" ms) n_ms=$(exporter_value node_exporter ms)
o_cpu=$(exporter_value "orvik-exporter, files only" us) n_cpu=$(exporter_value node_exporter us)
o_rss=$(exporter_value "orvik-exporter, files only" VmRSS:) n_rss=$(exporter_value node_exporter VmRSS:)
awk -v om="$o_ms" -v nm="$n_ms" -v oc="$o_cpu" -v nc="$n_cpu" -v or="$o_rss" -v nr="$n_rss" 'BEGIN {
  printf "| orvik-exporter over HTTP, four simulated Arc A380s, files only (the simulated build) | %.2f ms per scrape, %.0f µs CPU, %.1f MiB resident | prometheus-node-exporter, hwmon collector only, same tree: %.2f ms, %.0f µs CPU, %.1f MiB resident; scrape %.2f×, CPU %.2f×, resident %.2f× |\n",
    om, oc, or / 1024, nm, nc, nr / 1024, om / nm, oc / nc, or / nr }'
# The same at a real interval (one scrape every 11 s, a new connection
# each), the regime an exporter is run in; the full reading against the
# node exporter.
i_prefix="at 11 s, new connection: orvik-exporter:" i_node="at 11 s, new connection: node_exporter"
i_files="at 11 s, new connection: orvik-exporter, files only"
io_cpu=$(exporter_value "$i_prefix" us) if_cpu=$(exporter_value "$i_files" us) in_cpu=$(exporter_value "$i_node" us)
io_rss=$(exporter_value "$i_prefix" VmRSS:) in_rss=$(exporter_value "$i_node" VmRSS:)
awk -v oc="$io_cpu" -v fc="$if_cpu" -v nc="$in_cpu" -v or="$io_rss" -v nr="$in_rss" 'BEGIN {
  if (nc > 0 && nr > 0)
    printf "| orvik-exporter over HTTP at 11 s, a new connection per scrape, four simulated Arc A380s (the simulated build) | %.0f µs CPU per scrape (files only %.0f µs), %.1f MiB resident | prometheus-node-exporter, hwmon collector only, same tree and regime: %.0f µs CPU, %.1f MiB resident; CPU %.2f× (files only %.2f×), resident %.2f× |\n",
      oc, fc, or / 1024, nc, nr / 1024, oc / nc, fc / nc, or / nr }'
# rss NAME: resident KiB of a measure.sh line; paints NAME: its run's frames
# per 500 ms, the tick.
rss() { awk -v n="$1" 'index($0, n) == 1 { for (i = 1; i <= NF; i++) if ($i == "VmRSS:") print $(i + 1); exit }' <<<"$monitor"; }
paints() {
  awk -v n="$1" 'index($0, n) == 1 { found = 1; next }
      found && /^[^ ]/ { exit }
      found && /Paints per 500 ms/ { printf "%s paints per tick (500 ms)", $NF; exit }' <<<"$monitor"
}
# ratio A B: A / B of two resident sizes.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f×", a / b; else printf "?" }'; }
bare_gl=$(rss "bare GTK 4 window ")
bare_cairo=$(rss "bare GTK 4 window, cairo")
echo "| GUI, monitoring page visible (helper on, graphs drawing; the renderer orvik takes: cairo on this software rasteriser) | $(row "orvik: monitoring page"), $(paints "orvik: monitoring page") | gnome-system-monitor -r: $(row "gnome-system-monitor -r, default"); resident $(ratio "$(rss "orvik: monitoring page")" "$bare_cairo") a bare GTK 4 window with cairo ($(row "bare GTK 4 window, cairo")) |"
echo "| GUI, same with GSK_RENDERER=gl (GTK's GL renderer on the software rasteriser) | $(row "orvik: same, GSK_RENDERER=gl"), $(paints "orvik: same, GSK_RENDERER=gl") | resident $(ratio "$(rss "orvik: same, GSK_RENDERER=gl")" "$bare_gl") a bare GTK 4 window ($(row "bare GTK 4 window ")) |"
echo "| GUI, same with GSK_RENDERER=cairo | $(row "orvik: same, GSK_RENDERER=cairo"), $(paints "orvik: same, GSK_RENDERER=cairo") | resident $(ratio "$(rss "orvik: same, GSK_RENDERER=cairo")" "$bare_cairo") a bare GTK 4 window with cairo |"
echo "| GUI, another page visible | $(row "orvik: about page"), $(paints "orvik: about page") | |"
# cpu NAME: CPU percent of a measure.sh line; share A B: A / B of two.
cpu() { awk -v n="$1" 'index($0, n) == 1 { for (i = 1; i <= NF; i++) if ($i == "CPU") print $(i + 1); exit }' <<<"$monitor"; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else printf "?" }'; }
page=$(cpu "orvik: monitoring page"); page_gl=$(cpu "orvik: same, GSK_RENDERER=gl"); page_cairo=$(cpu "orvik: same, GSK_RENDERER=cairo")
floor_gl=$(cpu "floor window "); floor_cairo=$(cpu "floor window, cairo")
gsm_gl=$(cpu "gnome-system-monitor -r, default"); gsm=$(cpu "gnome-system-monitor -r, cairo")
echo "| GUI, monitoring page against gnome-system-monitor -r (default renderer of each) | $page % of one core | gnome-system-monitor -r $gsm_gl %: $(share "$page" "$gsm_gl") (goal at most 1×) |"
echo "| GUI, monitoring page against gnome-system-monitor -r (cairo) | $page_cairo % of one core | gnome-system-monitor -r $gsm %: $(share "$page_cairo" "$gsm") (goal at most 0.8×) |"
echo "| GUI, monitoring page against its floor (GL) | $page_gl % of one core | floor window $floor_gl %: $(share "$page_gl" "$floor_gl") (goal at most 1.5×) |"
echo "| GUI, monitoring page against its floor (cairo) | $page_cairo % of one core | floor window $floor_cairo %: $(share "$page_cairo" "$floor_cairo") (goal at most 1.2×) |"
echo
echo "Whole-program output of bench/monitor/measure.sh:"
echo
grep -v "^dbus-daemon" <<<"$monitor" | sed "s/^/    /"
echo
echo "Output of bench/exporter/measure.sh:"
echo
sed "s/^/    /" <<<"$exporter"
