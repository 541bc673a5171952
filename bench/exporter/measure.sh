#!/usr/bin/env bash
# orvik-exporter beside Debian's prometheus-node-exporter with only its hwmon
# collector, both over the same simulated machine of four Arc A380s and both
# scraped over HTTP in one run, in alternating rounds: time per scrape as the
# client sees it, CPU time of the server per scrape, and resident memory.
# orvik-exporter runs twice: with everything it reads (engine counters and
# graphics memory through the simulated kernel calls included), and like for
# like with the node exporter, without perf counters (the files only).
#   bench/exporter/measure.sh BUILD_DIR [SCRAPES]
# The orvik side is the simulated build (orvik-exporter-sim), which also
# holds the simulated machine; node_exporter reads the machine's tree
# through --path.sysfs. Prints one line per program.
set -euo pipefail
build=$1
scrapes=${2:-400}
sim=$build/tests/exporter/orvik-exporter-sim
node_exporter=$(command -v prometheus-node-exporter || true)
[ -n "$node_exporter" ] || { echo "prometheus-node-exporter is missing (scripts/deps bench)" >&2; exit 1; }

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
ORVIK_SIM_GPUS=a380,a380,a380,a380 ORVIK_SIM_FROZEN=1 ORVIK_SIM_NO_PERFMON=1 "$sim" --listen 127.0.0.1:0 >"$work/files.out" 2>"$work/files.err" &
files_pid=$!
for _ in $(seq 100); do grep -q serving "$work/orvik.out" && grep -q serving "$work/files.out" && break; sleep 0.1; done
orvik=$(sed -n 's|^orvik-exporter: serving http://\(.*\)/metrics$|\1|p' "$work/orvik.out")
files=$(sed -n 's|^orvik-exporter: serving http://\(.*\)/metrics$|\1|p' "$work/files.out")
root=$(sed -n 's|^simulated machine at ||p' "$work/orvik.err")
[ -n "$orvik" ] && [ -n "$files" ] && [ -n "$root" ] || { echo "orvik-exporter-sim did not start" >&2; cat "$work/orvik.err" >&2; exit 1; }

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
on_cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d\n", s }'; }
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

orvik_time=0 files_time=0 node_time=0
orvik_cpu=$(on_cpu $orvik_pid) files_cpu=$(on_cpu $files_pid) node_cpu=$(on_cpu $node_pid)
rounds=$((scrapes / 20))
for _ in $(seq "$rounds"); do
  orvik_time=$(awk -v a="$orvik_time" -v b="$(round "$orvik" 20)" 'BEGIN { print a + b }')
  files_time=$(awk -v a="$files_time" -v b="$(round "$files" 20)" 'BEGIN { print a + b }')
  node_time=$(awk -v a="$node_time" -v b="$(round "$node" 20)" 'BEGIN { print a + b }')
done
orvik_cpu=$(( $(on_cpu $orvik_pid) - orvik_cpu ))
files_cpu=$(( $(on_cpu $files_pid) - files_cpu ))
node_cpu=$(( $(on_cpu $node_pid) - node_cpu ))
count=$((rounds * 20))

rss() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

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
printf 'orvik-exporter, files only (like for like): %d scrapes, %.3f ms per scrape, %.1f us CPU per scrape, VmRSS: %d KiB, VmHWM: %d KiB, RssAnon: %d KiB, page %d bytes\n' \
  "$count" "$(awk -v t="$files_time" -v n="$count" 'BEGIN { print t * 1000 / n }')" \
  "$(awk -v c="$files_cpu" -v n="$count" 'BEGIN { print c / 1000 / n }')" \
  "$(rss $files_pid VmRSS)" "$(rss $files_pid VmHWM)" "$(rss $files_pid RssAnon)" "$files_bytes"
printf 'orvik-exporter: %d scrapes, %.3f ms per scrape, %.1f us CPU per scrape, VmRSS: %d KiB, VmHWM: %d KiB, RssAnon: %d KiB, page %d bytes\n' \
  "$count" "$(awk -v t="$orvik_time" -v n="$count" 'BEGIN { print t * 1000 / n }')" \
  "$(awk -v c="$orvik_cpu" -v n="$count" 'BEGIN { print c / 1000 / n }')" \
  "$(rss $orvik_pid VmRSS)" "$(rss $orvik_pid VmHWM)" "$(rss $orvik_pid RssAnon)" "$orvik_bytes"
printf 'node_exporter (hwmon): %d scrapes, %.3f ms per scrape, %.1f us CPU per scrape, VmRSS: %d KiB, VmHWM: %d KiB, RssAnon: %d KiB, page %d bytes\n' \
  "$count" "$(awk -v t="$node_time" -v n="$count" 'BEGIN { print t * 1000 / n }')" \
  "$(awk -v c="$node_cpu" -v n="$count" 'BEGIN { print c / 1000 / n }')" \
  "$(rss $node_pid VmRSS)" "$(rss $node_pid VmHWM)" "$(rss $node_pid RssAnon)" "$node_bytes"
[ -n "$shipped" ] && echo "$shipped"
