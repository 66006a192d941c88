#!/usr/bin/env bash
# Benchmarks the HTTP client against a local nginx: a visit pass over 10,000
# URLs with logging off and on (each in a fresh platform root), curl fetching
# the same URLs in one run, and wrk on one connection; then the resident
# memory of a pass over 1 MiB bodies and the peak of one logged 30 MiB answer
# beside its size, and the micro-benchmarks; then the
# stores: the settings read for 100/1,000/10,000/100,000 sites, the service
# database listed and read for 1,000 and 10,000 services, and ReportEventA alone
# and beside a bare SQLite commit of the same row,
# the disk use of 8 writers and a follower, and vexnor-eventlog query's time
# and peak memory for 10,000 and 100,000 entries, and query -n 10 on a full
# 20 MiB log beside the whole query; the manager's start and
# vexnor-sc query with 1,000 and 10,000 services; last the idle service's
# private memory under the manager in a fresh root.
# Usage: bench/run.sh   (BUILD_DIR=build/xyz to use another build folder,
#                        COUNT=n for another number of URLs)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
count="${COUNT:-10000}"
big_count="${BIG_COUNT:-100}"

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset default -B "$build" >/dev/null; fi
cmake --build "$build" --target http_pass_bench http_micro_bench store_bench eventlog_test_writer vexnor-eventlog vexnorcron vexnor-scm vexnor-sc vexnor-reg -j4 >/dev/null
pass_bench="$build/bench/http_pass_bench"
micro_bench="$build/bench/http_micro_bench"

work=$(mktemp -d)
nginx_pid=""
manager_pid=""
services_manager=""
cleanup() {
  if [ -n "$services_manager" ]; then kill "$services_manager" 2>/dev/null || true; wait "$services_manager" 2>/dev/null || true; fi
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$pass_bench" --free-port)
mkdir -p "$work/www" "$work/logs" "$work/temp"
printf 'Cron jobs run: 3 of 3 done.\n' > "$work/www/cron.php"
head -c 1048576 /dev/zero | tr '\0' 'x' > "$work/www/big.html"
head -c 31457280 /dev/zero | tr '\0' 'x' > "$work/www/huge.html"

cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  default_type text/html;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/cron.php" && break
  sleep 0.05
done
curl -sf -o /dev/null "http://127.0.0.1:$port/cron.php" || { echo "nginx did not come up"; cat "$work/logs/error.log"; exit 1; }

base="http://127.0.0.1:$port"
: > "$work/urls.txt"
: > "$work/curl.conf"
for i in $(seq "$count"); do
  echo "$base/cron.php?site=$i" >> "$work/urls.txt"
  printf 'url = "%s/cron.php?site=%d"\noutput = "/dev/null"\n' "$base" "$i" >> "$work/curl.conf"
done
for i in $(seq "$big_count"); do echo "$base/big.html?n=$i"; done > "$work/big.txt"

rate() { sed -n 's/.* = \([0-9.]*\) req\/s.*/\1/p'; }

echo "== visit pass, logging off"
off=$(VEXNOR_ROOT="$work/root-off" "$pass_bench" --urls "$work/urls.txt" --label "pass")
echo "$off"
echo "== visit pass, logging on"
on=$(VEXNOR_ROOT="$work/root-on" "$pass_bench" --urls "$work/urls.txt" --logging --label "pass")
echo "$on"

echo "== curl, one run over the same URLs"
start=$(date +%s.%N)
curl -s -K "$work/curl.conf"
end=$(date +%s.%N)
curl_rate=$(awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
echo "curl: $count requests = $curl_rate req/s"

echo "== wrk -t1 -c1 -d5s"
wrk_out=$(wrk -t1 -c1 -d5s "$base/cron.php")
wrk_rate=$(echo "$wrk_out" | sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p')
echo "wrk: $wrk_rate req/s"

off_rate=$(echo "$off" | rate)
on_rate=$(echo "$on" | rate)
echo "== ratios"
awk -v off="$off_rate" -v on="$on_rate" -v c="$curl_rate" -v w="$wrk_rate" 'BEGIN {
  printf "pass, logging off: %.0f req/s = %.2f x wrk, %.2f x curl\n", off, off / w, off / c
  printf "pass, logging on:  %.0f req/s = %.2f x wrk, %.2f x curl\n", on, on / w, on / c
  printf "curl:              %.0f req/s = %.2f x wrk\n", c, c / w
}'

echo "== memory: a pass over $big_count bodies of 1 MiB (logging off)"
VEXNOR_ROOT="$work/root-big" "$pass_bench" --urls "$work/big.txt" --label "1 MiB pass"

echo "== memory: one 30 MiB answer, logging on (its entry cut to a quarter of the log)"
echo "$base/huge.html" > "$work/huge.txt"
huge=$(VEXNOR_ROOT="$work/root-huge" "$pass_bench" --urls "$work/huge.txt" --logging --label "30 MiB answer")
echo "$huge"
echo "$huge" | sed -n 's/.*VmRSS idle \([0-9]*\) kB.*VmHWM \([0-9]*\) kB.*/\1 \2/p' | awk '{
  printf "peak %d kB = %.2f x the body of 30,720 kB (idle %d kB before it)\n", $2, $2 / 30720, $1 }'

echo "== micro-benchmarks"
"$micro_bench" --benchmark_min_time=0.2

echo "== stores: the service's settings read, the service database, ReportEventA beside a bare commit"
stores=$("$build/bench/store_bench" --benchmark_min_time=0.5)
echo "$stores"
# Each size against its reference (the real time of the run above).
echo "$stores" | awk '
  /^BM_SettingsRead\/10000 / { s10 = $2 } /^BM_SettingsRead\/100000 / { s100 = $2 }
  /^BM_SettingsReadFromClosedStore\/10000 / { c10 = $2 } /^BM_SettingsReadFromClosedStore\/100000 / { c100 = $2 }
  /^BM_ServicesListAndRead\/1000 / { v1 = $2 } /^BM_ServicesListAndRead\/10000 / { v10 = $2 }
  /^BM_ReportEventBesideBareCommit/ { for (i = 1; i <= NF; i++) if ($i ~ /^ratio=/) { split($i, r, "="); ratio = r[2] } }
  END {
    if (s10 > 0) printf "settings read, back to back: 100,000 sites = %.1f x 10,000\n", s100 / s10
    if (c10 > 0) printf "settings read from a closed store (as at the start): 100,000 sites = %.1f x 10,000\n", c100 / c10
    if (v1 > 0) printf "services listed and read: 10,000 = %.1f x 1,000\n", v10 / v1
    if (ratio != "") printf "ReportEventA = %.3f x a bare commit of its row\n", ratio
  }'

writer="$build/tests/platform/eventlog/eventlog_test_writer"
tool="$build/tools/vexnor-eventlog/vexnor-eventlog"
echo "== stores: 8 writer processes x 5,000 entries and a follower, log maximum 20 MiB"
root8="$work/root-8"
mkdir -m 700 "$root8"
VEXNOR_ROOT="$root8" "$tool" query --follow > /dev/null &
follow_pid=$!
peak=0
start=$(date +%s.%N)
writers=()
for i in 1 2 3 4 5 6 7 8; do VEXNOR_ROOT="$root8" "$writer" "W$i" 1 5000 & writers+=($!); done
running() { for pid in "${writers[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
while running; do
  # Either file may be missing for a moment: it counts as empty then.
  size=$({ stat -c %s "$root8/eventlog.db" "$root8/eventlog.db-wal" 2>/dev/null || true; } | awk '{ s += $1 } END { print s + 0 }')
  [ "$size" -gt "$peak" ] && peak=$size
  sleep 0.05
done
end=$(date +%s.%N)
kill "$follow_pid"; wait "$follow_pid" 2>/dev/null || true
awk -v p="$peak" -v s="$start" -v e="$end" 'BEGIN {
  printf "40,000 entries in %.1f s (%.0f entries/s); peak eventlog.db + -wal: %.1f MiB\n", e - s, 40000 / (e - s), p / 1048576 }'

for n in 10000 100000; do
  rootq="$work/root-q$n"
  mkdir -m 700 "$rootq"
  VEXNOR_ROOT="$rootq" "$writer" Q 4 $((n / 4))
  echo "== vexnor-eventlog query over $n entries"
  VEXNOR_ROOT="$rootq" /usr/bin/time -f "%e s, peak memory %M KiB" "$tool" query > /dev/null
done

# The last ten of a full log are read from the end: beside them, the whole
# query of the same log, and the tool's start and one read of the store
# (limit), which no query can go below. Median of 11 runs each.
echo "== vexnor-eventlog query -n 10 on a full log (20 MiB of 1 KB entries)"
rootf="$work/root-full"
mkdir -m 700 "$rootf"
VEXNOR_ROOT="$rootf" "$writer" "$(head -c 1000 /dev/zero | tr '\0' F)" 4 6000
median_ms() {
  for _ in $(seq 11); do
    s=$(date +%s%N); VEXNOR_ROOT="$rootf" "$@" > /dev/null; e=$(date +%s%N)
    echo $(((e - s) / 1000))
  done | sort -n | sed -n 6p | awk '{ printf "%.1f ms", $1 / 1000 }'
}
VEXNOR_ROOT="$rootf" "$tool" limit
echo "query -n 10: $(median_ms "$tool" query -n 10); query -n 10 --json: $(median_ms "$tool" query -n 10 --json)"
echo "reference: limit (start and one read): $(median_ms "$tool" limit); the whole query: $(median_ms "$tool" query)"
# --since a moment ago (no entry that new) through the index on the time, and
# on a copy of the log without it (as an older version left it).
since=$(date -u -d '-1 sec' +%Y-%m-%dT%H:%M:%SZ)
echo "query --since a second ago: $(median_ms "$tool" query --since "$since")"
cp "$rootf/eventlog.db" "$work/eventlog-v2.db"
sqlite3 "$work/eventlog-v2.db" "DROP INDEX entries_by_time; PRAGMA user_version=2;"
rootv2="$work/root-full-v2"
mkdir -m 700 "$rootv2"
mv "$work/eventlog-v2.db" "$rootv2/eventlog.db"
rootf_kept=$rootf
rootf=$rootv2
echo "the same on the log without the index: $(median_ms "$tool" query --since "$since")"
rootf=$rootf_kept

# The manager with `n` services registered (imported in one transaction):
# the time from its start to its readiness (it has read every service by
# then) and vexnor-sc's listing of them all; 1,000 services are the
# reference of 10,000.
reg_tool="$build/tools/vexnor-reg/vexnor-reg"
scm_tool="$build/tools/vexnor-scm/vexnor-scm"
sc_tool="$build/tools/vexnor-sc/vexnor-sc"
services_case() {
  local n=$1
  local roots="$work/root-services-$n"
  mkdir -m 700 "$roots"
  awk -v n="$n" 'BEGIN {
    print "REGEDIT4"
    for (i = 0; i < n; i++) {
      printf "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bench%d]\n", i
      printf "\"Type\"=dword:00000010\n\"Start\"=dword:00000003\n\"ErrorControl\"=dword:00000001\n"
      printf "\"ImagePath\"=\"/bin/true\"\n\"DisplayName\"=\"Bench service %d\"\n\"ObjectName\"=\"LocalSystem\"\n", i
    }
  }' > "$work/services-$n.reg"
  VEXNOR_ROOT="$roots" "$reg_tool" import "$work/services-$n.reg" > /dev/null
  mkfifo "$work/ready-$n"
  local start ready listed count
  start=$(date +%s.%N)
  VEXNOR_ROOT="$roots" "$scm_tool" --ready-fd 3 3>"$work/ready-$n" 2>"$work/scm-$n.err" &
  services_manager=$!
  read -r _ < "$work/ready-$n"
  ready=$(date +%s.%N)
  count=$(VEXNOR_ROOT="$roots" "$sc_tool" query state= all | grep -c '^SERVICE_NAME')
  listed=$(date +%s.%N)
  kill "$services_manager"; wait "$services_manager" 2>/dev/null || true
  services_manager=""
  awk -v n="$n" -v c="$count" -v s="$start" -v r="$ready" -v l="$listed" 'BEGIN {
    printf "%d services: manager ready in %.3f s, vexnor-sc query state= all (%d listed) in %.3f s\n", n, r - s, c, l - r }'
}
echo "== the manager with many services: its start and vexnor-sc query"
services_case 1000
services_case 10000

echo "== idle service: private memory (Private_Clean + Private_Dirty) under the manager, logging on, 10 sites"
rootm="$work/root-idle"
mkdir -m 700 "$rootm"
export VEXNOR_ROOT="$rootm"
sc="$build/tools/vexnor-sc/vexnor-sc"
reg="$build/tools/vexnor-reg/vexnor-reg"
"$build/tools/vexnor-scm/vexnor-scm" 2>"$work/scm.err" &
manager_pid=$!
for _ in $(seq 100); do [ -S "$rootm/scm.sock" ] && break; sleep 0.05; done
[ -S "$rootm/scm.sock" ] || { echo "the manager did not come up"; cat "$work/scm.err"; exit 1; }
"$reg" add 'HKLM\Software\VexnorCron' /v Logging /t REG_DWORD /d 1 /f >/dev/null
"$reg" add 'HKLM\Software\VexnorCron' /v Interval /t REG_DWORD /d 60 /f >/dev/null
for i in $(seq 0 9); do "$reg" add 'HKLM\Software\VexnorCron\Sites' /v "$i" /d "$base/cron.php?idle=$i" /f >/dev/null; done
"$sc" create Vexnor_Cron binPath= "\"$(realpath "$build/vexnorcron")\"" start= demand DisplayName= "Vexnor Cron" >/dev/null
"$sc" start Vexnor_Cron >/dev/null
service_pid=""
for _ in $(seq 100); do
  service_pid=$("$sc" queryex Vexnor_Cron | sed -n 's/^ *PID *: *\([0-9]*\).*/\1/p')
  [ -n "$service_pid" ] && [ "$service_pid" != 0 ] && "$sc" query Vexnor_Cron | grep -q RUNNING && break
  sleep 0.05
done
# The first pass (10 sites, logged) is over well within this; then it waits idle.
sleep 3
awk '/^Private_(Clean|Dirty):/ { kib += $2 } END { printf "idle vexnorcron: %d KiB private (%.2f MiB)\n", kib, kib / 1024 }' \
  "/proc/$service_pid/smaps_rollup"
grep -E '^(Rss|Pss|Private_Clean|Private_Dirty):' "/proc/$service_pid/smaps_rollup"
ctx() { awk '/ctxt_switches/ { s += $2 } END { print s }' "/proc/$service_pid/status"; }
before=$(ctx); sleep 5; after=$(ctx)
echo "wake-ups while idle for 5 s: $((after - before))"
"$sc" stop Vexnor_Cron >/dev/null || true
