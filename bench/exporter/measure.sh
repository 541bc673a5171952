#!/usr/bin/env bash
# orvik-exporter beside Debian's prometheus-node-exporter with only its hwmon
# collector, both over the same simulated machine of four Arc A380s and both
# scraped over HTTP in one run, side by side, in two regimes:
#   back to back: rounds of 20 scrapes on one kept connection, the programs
#     in turn (the most a scraper can ask);
#   at a real interval: each program scraped once every INTERVAL seconds
#     (11 by default, as Prometheus at a 10 to 15 s interval), each scrape
#     on a new connection, all of a program's CPU time counted, between
#     scrapes too (a runtime's timers and collector are part of its cost).
# For each: time per scrape as the client sees it, CPU time of the server
# per scrape, resident memory and the proportional set size, each the
# median of RUNS runs; then the machine's load.
# orvik-exporter runs twice: with everything it reads (engine counters and
# graphics memory through the simulated kernel calls included), and like for
# like with the node exporter, without perf counters (the files only).
#   bench/exporter/measure.sh BUILD_DIR [SCRAPES] [RUNS] [INTERVAL_SCRAPES] [INTERVAL]
# SCRAPES back-to-back scrapes per run (400), RUNS runs of each regime (5),
# INTERVAL_SCRAPES scrapes per program per run at the interval (6); the
# whole takes about RUNS * INTERVAL_SCRAPES * INTERVAL seconds (5.5 minutes).
# The orvik side is the simulated build (orvik-exporter-sim), which also
# holds the simulated machine (with this machine's pci.ids in its tree, as
# the shipped program reads it); node_exporter reads the machine's tree
# through --path.sysfs. Prints one line per program and regime.
set -euo pipefail
build=$1
scrapes=${2:-400}
runs=${3:-5}
interval_scrapes=${4:-6}
interval=${5:-11}
sim=$build/tests/exporter/orvik-exporter-sim
node_exporter=$(command -v prometheus-node-exporter || true)
[ -n "$node_exporter" ] || { echo "prometheus-node-exporter is missing (scripts/deps bench)" >&2; exit 1; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d /tmp/orvik-bench-exporter-XXXXXX)
orvik_pid='' files_pid='' node_pid=''
cleanup() {
  for pid in $orvik_pid $files_pid $node_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ORVIK_SIM_GPUS=a380,a380,a380,a380 ORVIK_SIM_SHOW_ROOT=1 ORVIK_SIM_FROZEN=1 "$sim" --listen 127.0.0.1:0 >"$work/orvik.out" 2>"$work/orvik.err" &
orvik_pid=$!
ORVIK_SIM_GPUS=a380,a380,a380,a380 ORVIK_SIM_SHOW_ROOT=1 ORVIK_SIM_FROZEN=1 ORVIK_SIM_NO_PERFMON=1 "$sim" --listen 127.0.0.1:0 >"$work/files.out" 2>"$work/files.err" &
files_pid=$!
for _ in $(seq 100); do grep -q serving "$work/orvik.out" && grep -q serving "$work/files.out" && break; sleep 0.1; done
orvik=$(sed -n 's|^orvik-exporter: serving http://\(.*\)/metrics$|\1|p' "$work/orvik.out")
files=$(sed -n 's|^orvik-exporter: serving http://\(.*\)/metrics$|\1|p' "$work/files.out")
root=$(sed -n 's|^simulated machine at ||p' "$work/orvik.err")
[ -n "$orvik" ] && [ -n "$files" ] && [ -n "$root" ] || { echo "orvik-exporter-sim did not start" >&2; cat "$work/orvik.err" >&2; exit 1; }
files_root=$(sed -n 's|^simulated machine at ||p' "$work/files.err")
# libpci's database where the exporter looks for it below the root.
for tree in "$root" "$files_root"; do
  [ -n "$tree" ] && [ -r /usr/share/misc/pci.ids ] || continue
  mkdir -p "$tree/usr/share/misc" && cp /usr/share/misc/pci.ids "$tree/usr/share/misc/pci.ids"
done

# The kernel lists every hwmon device in /sys/class/hwmon; the simulated
# tree has them only below the devices.
mkdir -p "$root/sys/class/hwmon"
for dir in "$root"/sys/devices/*/*/*/*/*/hwmon/hwmon*; do
  ln -s "../../devices/${dir#"$root"/sys/devices/}" "$root/sys/class/hwmon/$(basename "$dir")"
done

port=''
for _ in $(seq 10); do
  candidate=$((20000 + (RANDOM % 20000)))
  "$node_exporter" --collector.disable-defaults --collector.hwmon --path.sysfs="$root/sys" \
    --web.listen-address="127.0.0.1:$candidate" >"$work/node.log" 2>&1 &
  node_pid=$!
  for _ in $(seq 50); do
    curl --silent --fail --max-time 2 -o /dev/null "http://127.0.0.1:$candidate/metrics" 2>/dev/null && { port=$candidate; break 2; }
    sleep 0.1
  done
  kill $node_pid 2>/dev/null || true
  node_pid=''
done
[ -n "$port" ] || { echo "prometheus-node-exporter did not start" >&2; exit 1; }
node=127.0.0.1:$port
grep -q '^node_hwmon_temp_celsius{chip="0000:03:00_0_hwmon2"' <(curl -s "http://$node/metrics") ||
  grep -q '^node_hwmon_temp_celsius' <(curl -s "http://$node/metrics") ||
  { echo "node_exporter sees no hwmon sensor in the tree" >&2; exit 1; }

# on_cpu PID: nanoseconds the process has run, all its threads (the node
# exporter's work runs on the Go runtime's threads, not on its first).
on_cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
# round URL COUNT: COUNT scrapes through one connection; the total time.
# Every page goes to /dev/null (curl's -o applies to one URL only), so that
# only the times reach awk.
round() {
  local args=()
  for _ in $(seq "$2"); do args+=(-o /dev/null "http://$1/metrics"); done
  curl --silent --max-time 60 -w '%{time_total}\n' "${args[@]}" | awk '{ s += $1 } END { print s }'
}

# Warm-up: both have opened what they keep and grown their buffers.
round "$orvik" 10 >/dev/null
round "$files" 10 >/dev/null
round "$node" 10 >/dev/null

rss() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# pss PID: the proportional set size, each shared page divided among the
# processes that map it. VmRSS counts every page of the shared libraries
# a process touched (and those the kernel mapped around them) in full,
# although libc, libstdc++ and GnuTLS are resident once for the whole
# machine; a statically linked program such as node_exporter has next to
# nothing shared, so both figures are printed.
pss() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# record FILE VALUES...: one line of a run's figures.
record() { local file=$1; shift; echo "$*" >>"$work/$file"; }
# column FILE N: the median of column N over the runs.
column() { awk -v n="$2" '{ print $n }' "$work/$1" | median; }

# Back to back.
rounds=$((scrapes / 20))
count=$((rounds * 20))
for _ in $(seq "$runs"); do
  orvik_time=0 files_time=0 node_time=0
  orvik_cpu=$(on_cpu $orvik_pid) files_cpu=$(on_cpu $files_pid) node_cpu=$(on_cpu $node_pid)
  for _ in $(seq "$rounds"); do
    orvik_time=$(awk -v a="$orvik_time" -v b="$(round "$orvik" 20)" 'BEGIN { print a + b }')
    files_time=$(awk -v a="$files_time" -v b="$(round "$files" 20)" 'BEGIN { print a + b }')
    node_time=$(awk -v a="$node_time" -v b="$(round "$node" 20)" 'BEGIN { print a + b }')
  done
  orvik_cpu=$(( $(on_cpu $orvik_pid) - orvik_cpu ))
  files_cpu=$(( $(on_cpu $files_pid) - files_cpu ))
  node_cpu=$(( $(on_cpu $node_pid) - node_cpu ))
  for name in orvik files node; do
    time_var=${name}_time cpu_var=${name}_cpu pid_var=${name}_pid
    record "b2b.$name" "$(awk -v t="${!time_var}" -v n="$count" 'BEGIN { print t * 1000 / n }')" \
      "$(awk -v c="${!cpu_var}" -v n="$count" 'BEGIN { print c / 1000 / n }')" \
      "$(rss "${!pid_var}" VmRSS)" "$(rss "${!pid_var}" VmHWM)" "$(rss "${!pid_var}" RssAnon)" "$(pss "${!pid_var}")"
  done
done

# At a real interval: one scrape of each program per INTERVAL seconds, each
# on a new connection, the programs a third of the interval apart so that
# none runs beside another's scrape.
one() { curl --silent --max-time 30 -o /dev/null -w '%{time_total}\n' "http://$1/metrics"; }
third=$(awk -v i="$interval" 'BEGIN { print i / 3 }')
for _ in $(seq "$runs"); do
  orvik_time=0 files_time=0 node_time=0
  orvik_cpu=$(on_cpu $orvik_pid) files_cpu=$(on_cpu $files_pid) node_cpu=$(on_cpu $node_pid)
  for _ in $(seq "$interval_scrapes"); do
    orvik_time=$(awk -v a="$orvik_time" -v b="$(one "$orvik")" 'BEGIN { print a + b }')
    sleep "$third"
    files_time=$(awk -v a="$files_time" -v b="$(one "$files")" 'BEGIN { print a + b }')
    sleep "$third"
    node_time=$(awk -v a="$node_time" -v b="$(one "$node")" 'BEGIN { print a + b }')
    sleep "$third"
  done
  orvik_cpu=$(( $(on_cpu $orvik_pid) - orvik_cpu ))
  files_cpu=$(( $(on_cpu $files_pid) - files_cpu ))
  node_cpu=$(( $(on_cpu $node_pid) - node_cpu ))
  for name in orvik files node; do
    time_var=${name}_time cpu_var=${name}_cpu pid_var=${name}_pid
    record "interval.$name" "$(awk -v t="${!time_var}" -v n="$interval_scrapes" 'BEGIN { print t * 1000 / n }')" \
      "$(awk -v c="${!cpu_var}" -v n="$interval_scrapes" 'BEGIN { print c / 1000 / n }')" \
      "$(rss "${!pid_var}" VmRSS)" "$(rss "${!pid_var}" VmHWM)" "$(rss "${!pid_var}" RssAnon)" "$(pss "${!pid_var}")"
  done
done

# The shipped program, which cannot read the simulated tree: its resident
# size after the same warm-up on this machine (no Intel GPU here), the
# libraries and buffers without the simulated machine. Not a comparison with
# the node exporter, which reads four GPUs' files: the like-for-like line is
# the simulated build's above, which also holds the simulated machine.
shipped=''
if [ -x "$build/exporter/orvik-exporter" ]; then
  "$build/exporter/orvik-exporter" --listen 127.0.0.1:0 >"$work/shipped.out" 2>&1 &
  shipped_pid=$!
  for _ in $(seq 50); do grep -q serving "$work/shipped.out" && break; sleep 0.1; done
  shipped_address=$(sed -n 's|^orvik-exporter: serving http://\(.*\)/metrics$|\1|p' "$work/shipped.out")
  if [ -n "$shipped_address" ]; then
    round "$shipped_address" 30 >/dev/null
    shipped=$(printf 'orvik-exporter (shipped build, no GPU, not like for like): VmRSS: %d KiB, RssAnon: %d KiB' \
      "$(rss $shipped_pid VmRSS)" "$(rss $shipped_pid RssAnon)")
  fi
  kill $shipped_pid 2>/dev/null || true
fi
orvik_bytes=$(curl -s "http://$orvik/metrics" | wc -c)
files_bytes=$(curl -s "http://$files/metrics" | wc -c)
node_bytes=$(curl -s "http://$node/metrics" | wc -c)
# line REGIME NAME LABEL BYTES SCRAPES: the medians of a program's runs.
line() {
  printf '%s%s: %d scrapes x %d runs, %.3f ms per scrape, %.1f us CPU per scrape, VmRSS: %d KiB, VmHWM: %d KiB, RssAnon: %d KiB, Pss: %d KiB, page %d bytes (medians)\n' \
    "$3" "$6" "$5" "$runs" "$(column "$1.$2" 1)" "$(column "$1.$2" 2)" "$(column "$1.$2" 3)" \
    "$(column "$1.$2" 4)" "$(column "$1.$2" 5)" "$(column "$1.$2" 6)" "$4"
}
line b2b files "orvik-exporter, files only (like for like)" "$files_bytes" "$count" ''
line b2b orvik "orvik-exporter" "$orvik_bytes" "$count" ''
line b2b node "node_exporter (hwmon)" "$node_bytes" "$count" ''
line interval files "at ${interval} s, new connection: orvik-exporter, files only (like for like)" "$files_bytes" "$interval_scrapes" ''
line interval orvik "at ${interval} s, new connection: orvik-exporter" "$orvik_bytes" "$interval_scrapes" ''
line interval node "at ${interval} s, new connection: node_exporter (hwmon)" "$node_bytes" "$interval_scrapes" ''
# ratio REGIME NAME: CPU per scrape and resident size against node_exporter.
ratio() {
  awk -v oc="$(column "$1.$2" 2)" -v nc="$(column "$1.node" 2)" -v or="$(column "$1.$2" 3)" -v nr="$(column "$1.node" 3)" \
    -v op="$(column "$1.$2" 6)" -v np="$(column "$1.node" 6)" \
    'BEGIN { printf "CPU %.2fx, resident %.2fx (Pss %.2fx)", oc / nc, or / nr, op / np }'
}
echo "load average (1, 5, 15 min) at the start: $load_before, at the end: $(cut -d' ' -f1-3 /proc/loadavg), on $(nproc) cores"
echo "ratios to node_exporter: back to back: full $(ratio b2b orvik), files only $(ratio b2b files); at ${interval} s, new connection: full $(ratio interval orvik), files only $(ratio interval files)"
[ -n "$shipped" ] && echo "$shipped"
