#!/usr/bin/env bash
# HTTP throughput of srv-quorvel against nginx (sendfile on) serving the same bytes, measured in
# one run.
#
#   bench-http.sh [BINARY] [CONFIG]
#
# BINARY defaults to build/srv-quorvel. CONFIG is an optional complete configuration in which
# "{{user_port}}" and "{{admin_port}}" are replaced by free ports; by default a SQLite one is written.
# Targets: console files of 0.5 KB, ~130 KB and ~2 MB (above the service's 1 MiB cache limit), and
# an API route refused by the token filter (no token; API_PATH, default the customer account's
# service contact route). wrk: 4 threads, 64 connections, DURATION seconds (default 5) per run;
# each figure is the median of ROUNDS (default 3, at least 3) rounds alternating the two servers.
# Printed: req/s, CPU time per request of each server (the service's process; nginx's workers),
# the ratios read "higher is better" (service/nginx for req/s, nginx/service for CPU), the
# service's peak RSS per target, and the machine load.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(realpath "${1:-$ROOT/build/srv-quorvel}")
CONFIG=${2:-}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
[ "$ROUNDS" -ge 3 ] || ROUNDS=3
API_PATH=${API_PATH:-/api/v1/user/customer}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { [ -x "/usr/sbin/$tool" ] || { echo "missing tool: $tool" >&2; exit 1; }; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$BIN" ] || { echo "no binary: $BIN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/qv-bench-http.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
SVC_PID=""
NGX_PID=""
cleanup() {
  if [ -n "$SVC_PID" ] && kill -0 "$SVC_PID" 2>/dev/null; then
    kill -TERM "$SVC_PID" 2>/dev/null || true
    wait "$SVC_PID" 2>/dev/null || true
  fi
  if [ -n "$NGX_PID" ] && kill -0 "$NGX_PID" 2>/dev/null; then
    kill -QUIT "$NGX_PID" 2>/dev/null || true
    wait "$NGX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
USER_PORT=$(free_port)
ADMIN_PORT=$(free_port)
NGX_PORT=$(free_port)
while [ "$ADMIN_PORT" = "$USER_PORT" ]; do ADMIN_PORT=$(free_port); done

# The service's I/O thread count (the CPUs it may use; nproc follows the affinity mask); nginx gets
# as many workers.
THREADS=$(nproc)

# Console fixture: the same bytes for both servers.
mkdir -p "$WORK/svc/dist/user/assets" "$WORK/svc/dist/admin" "$WORK/svc/configs" "$WORK/svc/data" "$WORK/nginx/assets"
echo '<!doctype html><html><body>console</body></html>' > "$WORK/svc/dist/user/index.html"
head -c 512 /dev/zero | tr '\0' 'x' | sed 's/^/var bench="/; s/$/";/' > "$WORK/svc/dist/user/assets/bench.js"
head -c $((130 * 1024)) /dev/urandom > "$WORK/svc/dist/user/assets/medium.bin"
head -c $((2 * 1024 * 1024 + 100 * 1024)) /dev/urandom > "$WORK/svc/dist/user/assets/large.bin"
cp "$WORK/svc/dist/user/index.html" "$WORK/svc/dist/admin/index.html"
cp "$WORK/svc/dist/user/assets/"* "$WORK/nginx/assets/"

if [ -n "$CONFIG" ]; then
  sed -e "s/{{user_port}}/$USER_PORT/g" -e "s/{{admin_port}}/$ADMIN_PORT/g" "$CONFIG" > "$WORK/svc/configs/config.yaml"
else
  cat > "$WORK/svc/configs/config.yaml" <<EOF
server:
  admin_http: {network: tcp, addr: "127.0.0.1:$ADMIN_PORT", timeout: 1s}
  user_http: {network: tcp, addr: "127.0.0.1:$USER_PORT", timeout: 1s}
dbConfig:
  host: ""
  user: ""
  password: ""
  port: 0
  db_name: ./data/quorvel.db
  max_idle_conns: 4
  max_open_conns: 8
  conn_max_lifetime: 300
  ssl_mode: disable
  db_type: sqlite
  log_level: error
resource:
  ip_parse_lib: $ROOT/configs/qqwry.dat
  ua_parse_lib: /usr/share/uap-core/regexes.yaml
  version_save_path: ./share/version
ats: {node_http_port: 9090, node_info_up_time: 60, node_heart_beat_up_time: 30, node_secret: bench, log_report_host: "127.0.0.1:1", mgr_ip: 127.0.0.1, mgr_domain: ""}
rabbitMQ:
  url: amqp://guest:guest@127.0.0.1:1/
  dns_producer: {exchange_name: dns, exchange_type: fanout}
  node_producer: {exchange_name: node, exchange_type: direct}
bigdata: {base_url: "http://127.0.0.1:1/", timeout: 1}
system_switch: {iptables_white_list: false, enable_bill_task: false, bill_task_mode: debug}
cert: {obtain_timeout: 90s, self_cert_database: ./data/ca.db, self_cert_ca: ./data/ca}
customer: {customer_url: ""}
dns: {lan_ip_proxiable: false}
EOF
fi

# The console writes one line per request. Its output goes to a file (a filtering pipe would put a
# reader process on the CPUs being measured), emptied after every run so it stays small; appending
# keeps the writes at the start of the emptied file.
(cd "$WORK/svc" && exec "$BIN" -conf configs/config.yaml) >> "$WORK/svc.out" 2> "$WORK/svc.err" &
SVC_PID=$!

up=0
for _ in $(seq 1 300); do
  if curl -fs -o /dev/null "http://127.0.0.1:$USER_PORT/assets/bench.js"; then up=1; break; fi
  kill -0 "$SVC_PID" 2>/dev/null || break
  sleep 0.1
done
if [ "$up" != 1 ]; then
  echo "srv-quorvel did not start:" >&2
  cat "$WORK/svc.out" "$WORK/svc.err" >&2 || true
  exit 1
fi

: > "$WORK/svc.out"

REFUSED=$(curl -s "http://127.0.0.1:$USER_PORT$API_PATH")
if [[ "$REFUSED" != *'"code":6401'* ]]; then
  echo "note: $API_PATH is not refused by the token filter (route not registered?): ${REFUSED:0:80}" >&2
fi
printf '%s' "$REFUSED" > "$WORK/nginx/refused.json"

cat > "$WORK/nginx.conf" <<EOF
daemon off;
worker_processes $THREADS;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log error;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGX_PORT;
    root $WORK/nginx;
    default_type application/octet-stream;
    location = $API_PATH { default_type application/json; try_files /refused.json =404; }
  }
}
EOF
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK" &
NGX_PID=$!
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$NGX_PORT/assets/bench.js" && break
  sleep 0.05
done

# CPU seconds (user + system) of the given processes, ended threads included.
cpu_of() {
  local ticks=0 pid t
  for pid in "$@"; do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    ticks=$((ticks + ${t:-0}))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}
NGX_WORKERS=$(pgrep -P "$NGX_PID" | tr '\n' ' ')

# One wrk run: prints "req/s cpu_us_per_request". The CPU is read from the pids in CPU_PIDS; with
# SAMPLE set, the service's peak RSS (kB) is sampled meanwhile into $WORK/peak_rss.
run_wrk() {
  local url=$1 out rss cpu0 cpu1
  out=$(mktemp "$WORK/wrk.XXXX")
  # shellcheck disable=SC2086
  cpu0=$(cpu_of $CPU_PIDS)
  wrk -t4 -c64 -d"${DURATION}s" "$url" > "$out" 2>&1 &
  local wrk_pid=$!
  if [ -n "${SAMPLE:-}" ]; then
    while kill -0 "$wrk_pid" 2>/dev/null; do
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$SVC_PID/status" 2>/dev/null || echo 0)
      [ "${rss:-0}" -gt "$(cat "$WORK/peak_rss")" ] && echo "$rss" > "$WORK/peak_rss"
      sleep 0.2
    done
  fi
  wait "$wrk_pid" || true
  # shellcheck disable=SC2086
  cpu1=$(cpu_of $CPU_PIDS)
  : > "$WORK/svc.out"
  if grep -q "Non-2xx" "$out"; then echo "warning: $url: $(grep -E 'Non-2xx|Socket errors' "$out" | tr '\n' ' ')" >&2; fi
  awk -v c0="$cpu0" -v c1="$cpu1" '
    / requests in / { n = $1 }
    /^Requests\/sec:/ { r = $2 }
    END { printf "%s %.1f\n", r + 0, (n > 0 ? (c1 - c0) / n * 1e6 : 0) }' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm-up of both servers (the service caches a console file once it has been still a moment).
for url in "http://127.0.0.1:$USER_PORT/assets/bench.js" "http://127.0.0.1:$NGX_PORT/assets/bench.js" \
           "http://127.0.0.1:$USER_PORT/assets/medium.bin" "http://127.0.0.1:$NGX_PORT/assets/medium.bin"; do
  wrk -t2 -c16 -d1s "$url" > /dev/null 2>&1 || true
done
: > "$WORK/svc.out"

echo "service: user listener 127.0.0.1:$USER_PORT; nginx (sendfile on): 127.0.0.1:$NGX_PORT; I/O threads $THREADS, nginx workers $THREADS"
echo "wrk 4 threads, 64 connections, ${DURATION}s; medians of $ROUNDS alternating rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %11s %11s %6s %11s %11s %6s %9s\n' target "svc req/s" "ngx req/s" ratio "svc CPU/req" "ngx CPU/req" "CPU r." "svc RSS"
for target in "console 0.5 KB|/assets/bench.js" "console 130 KB|/assets/medium.bin" "console 2.1 MB (streamed)|/assets/large.bin" \
              "refused API route|$API_PATH"; do
  name=${target%%|*}
  path=${target#*|}
  echo 0 > "$WORK/peak_rss"
  : > "$WORK/svc.runs"
  : > "$WORK/ngx.runs"
  for round in $(seq 1 "$ROUNDS"); do
    # Alternate which server goes first.
    if [ $((round % 2)) = 1 ]; then order="svc ngx"; else order="ngx svc"; fi
    for side in $order; do
      if [ "$side" = svc ]; then
        CPU_PIDS=$SVC_PID SAMPLE=1 run_wrk "http://127.0.0.1:$USER_PORT$path" >> "$WORK/svc.runs"
      else
        CPU_PIDS=$NGX_WORKERS SAMPLE="" run_wrk "http://127.0.0.1:$NGX_PORT$path" >> "$WORK/ngx.runs"
      fi
    done
  done
  svc=$(cut -d' ' -f1 "$WORK/svc.runs" | median)
  ngx=$(cut -d' ' -f1 "$WORK/ngx.runs" | median)
  svc_cpu=$(cut -d' ' -f2 "$WORK/svc.runs" | median)
  ngx_cpu=$(cut -d' ' -f2 "$WORK/ngx.runs" | median)
  ratio=$(awk -v a="${svc:-0}" -v b="${ngx:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  cpu_ratio=$(awk -v a="${svc_cpu:-0}" -v b="${ngx_cpu:-0}" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "n/a" }')
  printf '%-24s %11.0f %11.0f %6s %8.1f us %8.1f us %6s %5d MiB\n' "$name" "$svc" "$ngx" "$ratio" "$svc_cpu" "$ngx_cpu" \
    "$cpu_ratio" $(( $(cat "$WORK/peak_rss") / 1024 ))
done
echo "targets: console ratio >= 0.80 at every size; service peak RSS < 80 MiB; ratios: higher is better; load $(cut -d' ' -f1-3 /proc/loadavg)"
