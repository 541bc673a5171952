#!/usr/bin/env bash
# The real Prometheus scrapes orvik-exporter over simulated GPUs, once a
# second, over HTTPS with basic authentication (a certificate and a bcrypt
# hash the test makes), with the shipped recording and alerting rules, and
# its query API must give back what the simulated machine does: every
# engine half busy (rate() of the busy seconds 0.5, of the active ticks
# over the elapsed ticks 0.5, at 19.2 million ticks a second), a steady
# 18.5 W on the Arc from its energy counter, 4 W of the integrated GPU's
# 25 W package from the CPU's energy counters, and every GT idle 75 % of
# the time; no reading fails. The Arc is an SR-IOV physical function with
# 2 of 7 VFs enabled: its own function's engines half busy, VF 1's 60 %,
# VF 2 idle. Every query of the shipped Grafana dashboard
# must return data. promtool checks the page first. Both programs listen on
# the loopback address only, Prometheus keeps its data in a temporary
# directory, and both are stopped at the end, also on failure.
#   prometheus_test.sh SIMULATED-EXPORTER DATA-DIR
# DATA-DIR holds the dashboard and the rules (data/exporter).
set -euo pipefail
sim=$1
data=$(realpath "$2")

/usr/bin/python3 -c 'import prometheus_client' 2>/dev/null ||
  { echo "FAIL: python3-prometheus-client is missing (scripts/deps test installs it)"; exit 1; }
for tool in prometheus promtool curl openssl /usr/bin/python3; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/deps test installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/orvik-prometheus-XXXXXX)
exporter_pid='' prometheus_pid=''
cleanup() {
  local status=$?
  for pid in $prometheus_pid $exporter_pid; do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ $status -ne 0 ]; then
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }; done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# A certificate for the loopback address and a user with a bcrypt hash.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" ||
  fail "openssl could not make a certificate"
hash=$(/usr/bin/python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' s3cret)
cat >"$work/web.yml" <<EOF
tls_server_config:
  cert_file: cert.pem
  key_file: key.pem
basic_auth_users:
  prometheus: '$hash'
EOF

# The exporter on any free port; it says which. GT 0 of the Arc is held
# down by its power limit, so that the throttle panel has data, and has a
# reason file whose name is not valid UTF-8.
ORVIK_SIM_GPUS=sriov-xe,i915 ORVIK_SIM_BUSY=0.5 ORVIK_SIM_STEADY=1 ORVIK_SIM_THROTTLE=pl1 ORVIK_SIM_REASON_FILE=$'reason_odd\xff' \
  "$sim" --web.listen-address 127.0.0.1:0 --web.config.file "$work/web.yml" >"$work/exporter.log" 2>&1 &
exporter_pid=$!
address=''
for _ in $(seq 200); do
  address=$(sed -n 's|^orvik-exporter: serving https://\(.*\)/metrics$|\1|p' "$work/exporter.log")
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || fail "the exporter did not start"
echo "exporter at https://$address"
scrape() { curl --silent --fail --max-time 10 --cacert "$work/cert.pem" -u prometheus:s3cret "$@"; }
status=$(curl --silent --max-time 10 --cacert "$work/cert.pem" -o /dev/null -w '%{http_code}' "https://$address/metrics")
[ "$status" = 401 ] || fail "a scrape without the password got $status, wanted 401"

# The page as a scraper that asks for the text format gets it, twice (the
# second with engine counters that have run), through promtool's checks.
for _ in 1 2; do
  scrape "https://$address/metrics" >"$work/page.txt"
  sleep 0.2
done
promtool check metrics <"$work/page.txt" || fail "promtool check metrics found problems"
# Both formats through the Prometheus client library's own parsers, with a
# reason file whose name is not UTF-8 on the page.
scrape -H 'Accept: application/openmetrics-text; version=1.0.0' "https://$address/metrics" >"$work/page.om"
/usr/bin/python3 - "$work/page.txt" "$work/page.om" <<'PY' || fail "the client library's parsers refused a page"
import sys
from prometheus_client.parser import text_string_to_metric_families
from prometheus_client.openmetrics.parser import text_string_to_metric_families as openmetrics_families
for path, parse in ((sys.argv[1], text_string_to_metric_families), (sys.argv[2], openmetrics_families)):
    text = open(path, encoding="utf-8").read()
    families = list(parse(text))
    samples = sum(len(f.samples) for f in families)
    odd = [s for f in families for s in f.samples if s.labels.get("reason", "").startswith("reason_odd")]
    assert odd and "\ufffd" in odd[0].labels["reason"], "the odd reason file is not on the page"
    print(f"client library parser: ok ({path.rsplit('.', 1)[1]}: {len(families)} families, {samples} samples)")
PY
for counter in orvik_gpu_engine_busy_seconds_total orvik_gpu_energy_joules_total orvik_gpu_gt_idle_seconds_total \
    orvik_gpu_function_active_ticks_total orvik_gpu_sriov_enabled_vfs; do
  grep -q "^$counter{" "$work/page.txt" || fail "no $counter on the page"
done
echo "promtool check metrics: ok ($(grep -vc '^#' "$work/page.txt") samples)"

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $data/orvik-recording-rules.yml
  - $data/orvik-alerting-rules.yml
scrape_configs:
  - job_name: orvik
    scheme: https
    tls_config:
      ca_file: $work/cert.pem
    basic_auth:
      username: prometheus
      password: s3cret
    static_configs:
      - targets: ['$address']
EOF
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool check config"

# Prometheus on a free port: another program may hold the one tried.
port=''
for try in $(seq 10); do
  candidate=$((20000 + (RANDOM % 20000)))
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$candidate" --log.level=warn >"$work/prometheus.log" 2>&1 &
  prometheus_pid=$!
  for _ in $(seq 300); do
    if curl --silent --fail --max-time 2 "http://127.0.0.1:$candidate/-/ready" >/dev/null 2>&1; then
      port=$candidate; break 2
    fi
    kill -0 $prometheus_pid 2>/dev/null || break
    sleep 0.1
  done
  kill $prometheus_pid 2>/dev/null || true
  wait $prometheus_pid 2>/dev/null || true
  prometheus_pid=''
done
[ -n "$port" ] || fail "Prometheus did not start"
echo "prometheus at 127.0.0.1:$port"

# query PROMQL: the values of the result vector, one a line.
query() {
  { curl --silent --fail --max-time 10 --data-urlencode "query=$1" "http://127.0.0.1:$port/api/v1/query" |
      grep -o '"value":\[[^]]*\]' | sed 's/.*,"\(.*\)"\]$/\1/'; } || true
}

# Enough scrapes for rate() over 16 s windows (at most 90 s on a loaded
# machine).
scrapes=0
for _ in $(seq 180); do
  scrapes=$(query 'count_over_time(orvik_gpu_engine_busy_seconds_total{engine="rcs0"}[1m])' | head -n 1)
  [ "${scrapes:-0}" -ge 18 ] 2>/dev/null && break
  sleep 0.5
done
[ "${scrapes:-0}" -ge 18 ] 2>/dev/null || fail "Prometheus has ${scrapes:-no} scrapes after 90 s"
[ "$(query 'up{job="orvik"}')" = 1 ] || fail "the target is not up"

# check NAME PROMQL WANTED TOLERANCE: every value of the result within
# the tolerance (a fraction of the wanted value).
check() {
  local values
  values=$(query "$2")
  [ -n "$values" ] || fail "$1: no result for $2"
  while read -r value; do
    if awk -v v="$value" -v w="$3" -v t="$4" 'BEGIN { d = v - w; if (d < 0) d = -d; exit !(d <= t * w) }'; then
      echo "ok: $1 = $value (wanted $3)"
    else
      fail "$1 = $value, wanted $3 within $(awk -v t="$4" 'BEGIN { print t * 100 }') %"
    fi
  done <<<"$values"
}

# The engine and functions' counters are held for a second as the CPU's
# energy counters are (below): a rate of one over 16 s is within 7 %; a
# ratio of two rates read together is whole.
check "i915 engine busy share, rate of busy seconds" \
  'rate(orvik_gpu_engine_busy_seconds_total[16s])' 0.5 0.15
check "xe engine busy share, rate of active ticks over elapsed ticks" \
  'rate(orvik_gpu_engine_active_ticks_total[8s]) / rate(orvik_gpu_engine_elapsed_ticks_total[8s])' 0.5 0.01
# The Arc is an SR-IOV PF with VFs enabled: its engine counters are
# function 0's, the PF's own time slice (half of the time in the fixture),
# not the whole GPU's.
check "xe ticks per second of the PF's slice" 'rate(orvik_gpu_engine_elapsed_ticks_total{engine="rcs0"}[16s])' 9600000 0.15
check "the PF's engine counters say so" 'orvik_gpu_load_source{pci="0000:03:00.0",source="pmu",scope="physical_function"}' 1 0
check "Arc power draw" 'avg_over_time(orvik_gpu_power_watts{pci="0000:03:00.0"}[8s])' 18.5 0.05
check "Arc power, rate of its energy counter" \
  'rate(orvik_gpu_energy_joules_total{pci="0000:03:00.0",source="hwmon"}[8s])' 18.5 0.05
# The CPU's energy counters are read at most once a second: a scrape a
# little under a second after the last reading gets that reading again, so
# each end of a window may lag its scrape's time by up to a second. Over
# 16 s (15 s between the first and the last scrape) that is at most 7 %;
# over 8 s it was up to 14 %, beyond the tolerance now and then.
check "integrated GPU power, rate of the CPU's GPU energy counter" \
  'rate(orvik_gpu_energy_joules_total{pci="0000:00:02.0",source="rapl"}[16s])' 4 0.15
check "package power, rate of the CPU's package energy counter" \
  'rate(orvik_cpu_package_energy_joules_total[16s])' 25 0.15
check "GT idle share, rate of the idle seconds (both GPUs)" 'rate(orvik_gpu_gt_idle_seconds_total[8s])' 0.75 0.05
check "GPUs" 'count(orvik_gpu_info)' 2 0
check "engines counted (7 on the Arc, 5 on the i915 GPU)" \
  'count(orvik_gpu_engine_busy_seconds_total) + count(orvik_gpu_engine_active_ticks_total)' 12 0
check "PF's own busy share, rate of its function's ticks" \
  'rate(orvik_gpu_function_active_ticks_total{function="0"}[8s]) / rate(orvik_gpu_function_elapsed_ticks_total{function="0"}[8s])' 0.5 0.01
check "VF 1 busy share" \
  'rate(orvik_gpu_function_active_ticks_total{function="1",function_pci="0000:03:00.1"}[8s]) / rate(orvik_gpu_function_elapsed_ticks_total{function="1"}[8s])' 0.6 0.01
check "VF 2 idle" \
  '1 + rate(orvik_gpu_function_active_ticks_total{function="2",function_pci="0000:03:00.2"}[8s])' 1 0
check "function ticks per second of a class with one engine: VF 1's quarter of the time" \
  'rate(orvik_gpu_function_elapsed_ticks_total{function="1",engine_class="rcs"}[16s])' 4800000 0.15
check "functions counted (PF and two VFs, five classes each)" 'count(orvik_gpu_function_active_ticks_total)' 15 0
check "enabled VFs" 'orvik_gpu_sriov_enabled_vfs{pci="0000:03:00.0"}' 2 0
check "supported VFs" 'orvik_gpu_sriov_supported_vfs{pci="0000:03:00.0"}' 7 0
check "SR-IOV counts only for a PF" 'count(orvik_gpu_sriov_supported_vfs)' 1 0
# The xe GPU has no second fan: left out, and shown as missing, not failed.
[ -z "$(query 'orvik_gpu_fan_rpm{sensor="fan2"}')" ] || fail "a fan2 series for a card without one"
check "fan2 missing as unsupported" 'orvik_reading_missing{pci="0000:03:00.0",reading="fan2",state="unsupported"}' 1 0
# A healthy machine counts no failure, and every count is there at 0 for
# increase() to rise from.
[ -z "$(query 'orvik_read_errors_total > 0')" ] || fail "failures counted on a healthy machine: $(query 'orvik_read_errors_total > 0')"
[ -n "$(query 'orvik_read_errors_total == 0')" ] || fail "no error count at 0 on a healthy machine"
check "both GPUs up" 'orvik_gpu_up' 1 0
check "GPUs found" 'orvik_gpus' 2 0
# The recording rules rate() over 5 minutes, more than this test scrapes:
# only the xe share, a ratio of two rates, is whole already (the unit
# tests of the rules check the arithmetic of the others).
check "recorded xe engine busy share" 'orvik:gpu_engine_busy:ratio_rate5m{pci="0000:03:00.0"}' 0.5 0.01
# The power limit holds the Arc's GT 0 down all the time: recorded for the
# dashboard, and no alert, not even pending; nothing else is either.
check "recorded power-limit share" 'orvik:gpu_power_limited:ratio_avg5m{pci="0000:03:00.0",gt="0"}' 1 0
others=$(query 'count(ALERTS)')
[ -z "$others" ] || fail "$others alerts on a healthy machine"

# Every query of the dashboard, with its variables set to every machine and
# GPU and its range to a minute, returns data; the panels listed here have
# none on this machine, for the reason given.
declare -A no_data=()
queries=$(/usr/bin/python3 - "$data/orvik-exporter-dashboard.json" <<'PY'
import json, re, sys
dashboard = json.load(open(sys.argv[1]))
for variable in dashboard["templating"]["list"]:
    query = variable.get("query")
    if isinstance(query, dict):
        match = re.fullmatch(r"label_values\((.*), *\w+\)", query["query"])
        print(match.group(1) if match else query["query"])
def panels(items):
    for panel in items:
        yield panel
        yield from panels(panel.get("panels", []))
for panel in panels(dashboard["panels"]):
    for target in panel.get("targets", []):
        print(target["expr"])
PY
)
count=0
while read -r expr; do
  promql=${expr//\$instance/.*}
  promql=${promql//\$gpu/.*}
  promql=${promql//\$__range/1m}
  promql=${promql//\$__rate_interval/8s}
  result=$(query "$promql")
  if [ -n "${no_data[$promql]:-}" ]; then
    [ -z "$result" ] || fail "dashboard query $promql has data, but is listed as having none"
    echo "ok: dashboard query $promql: no data (${no_data[$promql]})"
  elif [ -n "$result" ]; then
    echo "ok: dashboard query $promql: $(wc -l <<<"$result") series"
  else
    fail "dashboard query $promql returns no data"
  fi
  count=$((count + 1))
done <<<"$queries"
[ "$count" -ge 20 ] || fail "only $count queries read from the dashboard"
echo "Prometheus scraped $scrapes times"
