#!/usr/bin/env bash
# GET /api/state through the real loopback server and guard, under wrk, side by side with nginx
# serving the same bytes as a static file (the practical ceiling for a loopback HTTP server on
# this machine). Prints requests/s and p50/p99 latency of both, and the ratio.
#
#   bench/api_load.sh [tunnels=200] [connections=16] [seconds=10]
#
# wrk runs one thread by default (WRK_THREADS changes it), which leaves the other core of a
# two-core machine to the server under test, nginx or the client alike.
set -euo pipefail
cd "$(dirname "$0")/.."
tunnels=${1:-200}
connections=${2:-16}
seconds=${3:-10}

./scripts/deps
cmake --preset bench >/dev/null
cmake --build --preset bench --target state_server state_bench >/dev/null

work=$(mktemp -d)
server=""
nginx_pid=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
build/bench/bin/state_server "$tunnels" "$key" >"$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q ready "$work/server.out" && break; sleep 0.05; done
port=$(awk '/ready/ {print $2}' "$work/server.out")
client_url="http://127.0.0.1:$port/api/state"

chmod 755 "$work"   # nginx's workers read the file as an unprivileged user
mkdir -p "$work/www/api"
curl -sf -H "X-Desktop-Key: $key" "$client_url" >"$work/www/api/state"
chmod -R a+rX "$work/www"
bytes=$(stat -c %s "$work/www/api/state")

nginx_port=$((port + 1))
while ss -ltn | grep -q ":$nginx_port "; do nginx_port=$((nginx_port + 1)); done
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /api/state { add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/api/state" >/dev/null && break; sleep 0.05; done

# CPU time (clock ticks, user and system) the processes have used so far.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
hz=$(getconf CLK_TCK)

# Beside requests/s and latency: the server's CPU time per request, and how busy wrk itself was.
# With one wrk thread on a two-core machine, wrk near 100 % of its core is the ceiling of the
# measurement: a server cannot be measured faster than wrk reads its replies.
measure() {  # name url "server pids" [header]
  local out
  # Two seconds of the same load first, not counted: the first connections and allocations, and
  # whatever else the machine was still finishing (a build just before, say).
  wrk -t"${WRK_THREADS:-1}" -c"$connections" -d2s ${4:+-H "$4"} "$2" >/dev/null
  local before after TIMEFORMAT='%R %U %S'
  # shellcheck disable=SC2086  # a list of pids
  before=$(cpu_ticks $3)
  out=$({ time wrk -t"${WRK_THREADS:-1}" -c"$connections" -d"${seconds}s" --latency ${4:+-H "$4"} "$2"; } 2>"$work/wrk.time")
  # shellcheck disable=SC2086
  after=$(cpu_ticks $3)
  local rps p50 p99 non2xx requests cpu wrk_cpu
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  [ -z "$non2xx" ] || { echo "$1 answered $non2xx non-2xx replies" >&2; exit 1; }
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v n="$requests" 'BEGIN { printf "%.1fus", t * 1e6 / hz / n }')
  wrk_cpu=$(awk '{ printf "%.0f%%", 100 * ($2 + $3) / $1 }' "$work/wrk.time")
  printf '%-8s %12s %10s %10s %12s %9s\n' "$1" "$rps" "$p50" "$p99" "$cpu" "$wrk_cpu"
  echo "$rps" >"$work/$1.rps"
}

echo "GET /api/state, $tunnels tunnels ($bytes bytes), $connections connections, ${seconds}s each after 2s not counted, wrk threads: ${WRK_THREADS:-1}, $(nproc) cores"
printf '%-8s %12s %10s %10s %12s %9s\n' server "requests/s" p50 p99 "CPU/request" "wrk CPU"
measure client "$client_url" "$server" "X-Desktop-Key: $key"
measure nginx "http://127.0.0.1:$nginx_port/api/state" "$(pgrep -P "$nginx_pid" | tr '\n' ' ')"
awk -v c="$(cat "$work/client.rps")" -v n="$(cat "$work/nginx.rps")" \
  'BEGIN { printf "client / nginx requests/s: %.0f%%\n", 100 * c / n }'
