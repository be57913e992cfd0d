#!/usr/bin/env bash
# Where a FastCGI display and a click spend their time: one tvbanner and one
# tvklik worker behind lighttpd under wrk (bounded in time), each sampled by
# perf for PROFILE_SECONDS (3), and the top entries printed: the system
# calls by name (perf trace's summary when it works, else strace -c) and
# the functions by their own share of the samples. Nothing is compared
# against a target; this is the map for whoever makes a request cheaper.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/profile
seconds=${PROFILE_SECONDS:-3}
rm -rf "$out"
mkdir -p "$out"
. "$root/benchmarks/helpers.bash"
port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
TERVIO_FCGI_PROCS=1 "$root/scripts/make-site.sh" "$root" "$out/site" "$port" "$bin" >/dev/null
write_conf "$out/site/tervio.conf" "$out/site/data/"
make_campaigns "$out/site/data/kampane.dat"
: > "$out/site/data/nonssi.log"
lighttpd -D -f "$out/site/lighttpd.conf" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

for kind in tvbanner tvklik; do
    case $kind in
    tvbanner) url="$base/cgi-bin/tvbanner?page=load" ;;
    tvklik) url="$base/cgi-bin/tvklik?qc=camp50&qspage=load" ;;
    esac
    for _ in $(seq 300); do curl -s -o /dev/null "$url"; done  # every hit log made, the worker warm
    worker=$(pgrep -P "$server" -f "cgi-bin/$kind" | head -1)
    timeout $((seconds * 3 + 30)) wrk -t 1 -c 2 -d "$((seconds * 3))s" "$url" > /dev/null &
    load=$!
    sleep 1
    perf record -q -g -p "$worker" -o "$out/$kind.perf" -- sleep "$seconds" 2> /dev/null
    timeout 10 strace -c -p "$worker" -o "$out/$kind.syscalls" 2> /dev/null & tracer=$!
    sleep 1
    kill -INT "$tracer" 2> /dev/null || true
    wait "$tracer" 2> /dev/null || true
    wait "$load" || true
    echo "$kind: system calls per request (strace -c for 1 s, divided by the accepts):"
    awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { calls[$NF] = $4; errors[$NF] = (NF == 6 ? $5 : 0) }
         END { n = calls["accept"] + calls["accept4"]; if (n == 0) exit
               for (c in calls) printf "  %-16s %5.2f%s\n", c, calls[c] / n, (errors[c] ? sprintf(" (%.2f failed)", errors[c] / n) : "") }' \
        "$out/$kind.syscalls" | sort -k2 -nr | awk '$2 > 0' | head -25 || true
    echo "$kind: top functions (self share of the samples):"
    perf report -q -i "$out/$kind.perf" --no-children --sort dso,sym -g none 2> /dev/null \
        | awk 'NF { print "  " $0 }' | head -20 || true  # head ends the pipe early
done
