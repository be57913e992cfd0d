#!/usr/bin/env bash
# Displays per second through lighttpd's FastCGI workers with the shared
# store (Redis on a Unix socket) against the same with the files: the same
# 100 campaigns, the same lighttpd setup, one run (wrk, bounded in time).
# Target: shared / files >= 0.5. Also reports the median latency the store
# adds, and checks that the shared store's counts match its hit lines.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/redis
seconds=${REDIS_LOAD_SECONDS:-5}
rm -rf "$out"
mkdir -p "$out"
. "$root/benchmarks/helpers.bash"

free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport'; }
redis_pid=
cleanup() {
    local d
    for d in "$out"/*/; do
        if [ -f "$d/lighttpd.pid" ]; then kill "$(cat "$d/lighttpd.pid")" 2>/dev/null || true; fi
    done
    [ -z "$redis_pid" ] || kill "$redis_pid" 2>/dev/null || true
}
trap cleanup EXIT

# site DIR: an instance served by lighttpd with the 100 campaigns; with
# TERVIO_STORE set they are moved into the shared store.
site() {
    local dir=$1 port
    port=$(free_port)
    "$root/scripts/make-site.sh" "$root" "$dir" "$port" "$bin" >/dev/null
    write_conf "$dir/tervio.conf" "$dir/data/"
    make_campaigns "$dir/data/kampane.dat"
    : > "$dir/data/nonssi.log"
    if [ -n "${TERVIO_STORE:-}" ]; then (cd "$dir" && "$bin/tvstore" import >/dev/null); fi
    lighttpd -D -f "$dir/lighttpd.conf" &
    echo $! > "$dir/lighttpd.pid"
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        sleep 0.1
    done
    echo "$port" > "$dir/port"
}
stop_site() { kill "$(cat "$1/lighttpd.pid")" 2>/dev/null || true; rm -f "$1/lighttpd.pid"; sleep 0.5; }

# load NAME DIR: requests per second and the median latency (ms) of a run.
load() {
    local url=http://127.0.0.1:$(cat "$2/port")/cgi-bin/tvbanner?page=load
    timeout 60 wrk -t 2 -c 8 -d 1s "$url" > /dev/null  # workers started, records read
    timeout $((seconds + 30)) wrk -t 2 -c 8 -d "${seconds}s" --latency "$url" > "$out/$1.wrk"
    awk '/^Requests\/sec:/ { rps = $2 }
         $1 == "50%" { v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[0-9]s$/) ms *= 1000; p50 = ms }
         END { printf "%s %.3f\n", rps, p50 }' "$out/$1.wrk"
}

# --- The files ---------------------------------------------------------------
site "$out/files"
read -r files_rps files_p50 < <(load files "$out/files")
stop_site "$out/files"

# --- The shared store ----------------------------------------------------------
mkdir -p "$out/redis-server"
sock=$out/redis-server/redis.sock
redis-server --save "" --appendonly no --port 0 --unixsocket "$sock" --dir "$out/redis-server" \
    --daemonize no > "$out/redis-server/log" 2>&1 &
redis_pid=$!
for _ in $(seq 200); do [ "$(redis-cli -s "$sock" ping 2>/dev/null)" = PONG ] && break; sleep 0.05; done
export TERVIO_STORE=unix:$sock
site "$out/shared"
read -r shared_rps shared_p50 < <(load shared "$out/shared")
stop_site "$out/shared"
(cd "$out/shared" && "$bin/tvdrain" >/dev/null && "$bin/tvstore" export >/dev/null)
shown=$(sum_displays "$out/shared/data/kampane.dat") lines=$(display_lines "$out/shared/data")

echo "display through FastCGI, 100 campaigns: files $files_rps/s (median ${files_p50} ms), shared store $shared_rps/s (median ${shared_p50} ms)"
echo "shared/files: $(awk -v a="$shared_rps" -v b="$files_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target >= 0.5); median latency added by the store: $(awk -v a="$shared_p50" -v b="$files_p50" 'BEGIN { printf "%.3f", a - b }') ms"
echo "shared store counts: sum CelkemZobr $shown, display lines after the drain $lines"
if [ "$shown" -ne "$lines" ]; then
    echo "FAIL: lost count" >&2
    exit 1
fi
