#!/usr/bin/env bash
# Displays and clicks through lighttpd on loopback (wrk, bounded in time),
# all from one run of one server:
#  - displays/s through the FastCGI workers against a static file of the
#    fragment's size (target >= 0.2) and against the CGI display (>= 15);
#  - clicks with qc the same;
#  - the CGI display against a minimal C CGI program printing a redirect
#    (target >= 0.8);
#  - the FastCGI display and click against the floor of this design: a
#    trivial libfcgi responder (benchmarks/floor.c) doing a display's file
#    work only (lock, counter read and write, one line), served by the same
#    lighttpd configuration (target >= 0.8 each), in interleaved rounds,
#    with the workers' CPU time per request beside;
#  - no lost count: sum of CelkemZobr = display lines = answers sent, and
#    sum of CelkemKlik = click lines = redirects sent;
#  - soak: FASTCGI_SOAK requests (200,000) to a single tvbanner worker, its
#    resident memory and open descriptors before and after.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/fastcgi
seconds=${FASTCGI_LOAD_SECONDS:-5} soak=${FASTCGI_SOAK:-200000}
rm -rf "$out"
mkdir -p "$out"
. "$root/benchmarks/helpers.bash"

free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport'; }

# site DIR PROCS: an instance served by lighttpd (FastCGI under /cgi-bin/),
# with the same programs as CGI under /cgi/ and the minimal CGI program and
# a static file under /bench/.
site() {
    local dir=$1 procs=$2 port
    port=$(free_port)
    TERVIO_FCGI_PROCS=$procs "$root/scripts/make-site.sh" "$root" "$dir" "$port" "$bin" >/dev/null
    write_conf "$dir/tervio.conf" "$dir/data/"
    make_campaigns "$dir/data/kampane.dat"
    : > "$dir/data/nonssi.log"
    mkdir -p "$dir/bench"
    cc -O2 -o "$dir/bench/redirect" "$root/benchmarks/redirect.c"
    cc -O2 -o "$dir/bench/floor" "$root/benchmarks/floor.c" -lfcgi
    cat >> "$dir/lighttpd.conf" <<CONF
accesslog.format = "%s %b %U"
alias.url += ("/cgi/" => "$dir/cgi-bin/", "/bench/" => "$dir/bench/")
\$HTTP["url"] =~ "^/(cgi|bench)/[a-z]+\$" {
    cgi.assign = ("" => "$dir/bin/cgi-run")
}
\$HTTP["url"] == "/floor" {
    fastcgi.server = ("" => ((
        "socket" => "$dir/run/floor.sock",
        "bin-path" => "$dir/bin/cgi-run $dir/bench/floor",
        "max-procs" => $procs, "check-local" => "disable")))
}
CONF
    lighttpd -D -f "$dir/lighttpd.conf" &
    echo $! > "$dir/lighttpd.pid"
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break  # up: no count, no line
        sleep 0.1
    done
    echo "$port" > "$dir/port"
}
stop_site() { kill "$(cat "$1/lighttpd.pid")" 2>/dev/null || true; sleep 0.5; }
cleanup() {
    local d
    for d in "$out"/*/; do
        if [ -f "$d/lighttpd.pid" ]; then kill "$(cat "$d/lighttpd.pid")" 2>/dev/null || true; fi
    done
}
trap cleanup EXIT

# load NAME URL: requests per second over the bounded run.
load() {
    timeout $((seconds + 30)) wrk -t 2 -c 8 -d "${seconds}s" "$2" > "$out/$1.wrk"
    awk '/^Requests\/sec:/ { print $2 }' "$out/$1.wrk"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# --- Throughput, one server, one run ---------------------------------------
s=$out/site
site "$s" "$(nproc)"
base=http://127.0.0.1:$(cat "$s/port")
curl -s "$base/cgi-bin/tvbanner?page=size" | wc -c > "$out/fragment-size"
head -c "$(cat "$out/fragment-size")" /dev/zero | tr '\0' x > "$s/www/fragment.html"
static=$(load static "$base/fragment.html")
redirect=$(load redirect "$base/bench/redirect")
# The floor, the display and the click in turn, FLOOR_ROUNDS rounds, each
# figure the best of its rounds: on a shared machine a burst of other work
# then lowers one round, not one side of the ratio. Beside the rates, the
# workers' own CPU time per request (user + system, from /proc), which the
# other work on the machine hardly changes.
worker_ticks() {  # worker_ticks NAME: the CPU ticks of lighttpd's NAME workers
    local pid sum=0
    for pid in $(pgrep -P "$(cat "$s/lighttpd.pid")" -f "$1"); do
        sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$sum"
}
declare -A best=() ticks=() served=()
for _ in $(seq "${FLOOR_ROUNDS:-3}"); do
    for kind in floor fcgi-display fcgi-click; do
        case $kind in
        floor) url=$base/floor worker=bench/floor ;;
        fcgi-display) url="$base/cgi-bin/tvbanner?page=load" worker=cgi-bin/tvbanner ;;
        fcgi-click) url="$base/cgi-bin/tvklik?qc=camp50&qspage=load" worker=cgi-bin/tvklik ;;
        esac
        t0=$(worker_ticks "$worker")
        rate=$(load "$kind" "$url")
        t1=$(worker_ticks "$worker")
        n=$(awk '/requests in/ { print $1 }' "$out/$kind.wrk")
        ticks[$kind]=$(( ${ticks[$kind]:-0} + t1 - t0 )) served[$kind]=$(( ${served[$kind]:-0} + n ))
        best[$kind]=$(awk -v a="$rate" -v b="${best[$kind]:-0}" 'BEGIN { print (a > b ? a : b) }')
    done
done
floor=${best[floor]} fdisplay=${best[fcgi-display]} fclick=${best[fcgi-click]}
cpu() { awk -v t="${ticks[$1]}" -v n="${served[$1]}" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", (n > 0 ? t / hz / n * 1e6 : 0) }'; }
cdisplay=$(load cgi-display "$base/cgi/tvbanner?page=load")
cclick=$(load cgi-click "$base/cgi/tvklik?qc=camp50&qspage=load")
sleep 1
stop_site "$s"
echo "static file of the fragment's size ($(cat "$out/fragment-size") bytes): $static/s; minimal C CGI redirect: $redirect/s"
echo "display: FastCGI $fdisplay/s, CGI $cdisplay/s; FastCGI/static $(ratio "$fdisplay" "$static") (target >= 0.2), FastCGI/CGI $(ratio "$fdisplay" "$cdisplay") (target >= 15)"
echo "click:   FastCGI $fclick/s, CGI $cclick/s; FastCGI/static $(ratio "$fclick" "$static") (target >= 0.2), FastCGI/CGI $(ratio "$fclick" "$cclick") (target >= 15)"
echo "CGI display / minimal CGI redirect: $(ratio "$cdisplay" "$redirect") (target >= 0.8)"
echo "floor (libfcgi responder: lock, counter read and write, one line): $floor/s ($(ratio "$floor" "$static") of static)"
echo "FastCGI display / floor: $(ratio "$fdisplay" "$floor"), FastCGI click / floor: $(ratio "$fclick" "$floor") (target >= 0.8; best of ${FLOOR_ROUNDS:-3} rounds each)"
echo "worker CPU per request: floor $(cpu floor) us, display $(cpu fcgi-display) us, click $(cpu fcgi-click) us"
floored=$(wc -l < "$s/floor.hit")
fcount=$(perl -e 'local $/; my $d = <STDIN>; print unpack("L<", substr($d, 136, 4))' < "$s/floor.dat")
if [ "$floored" -ne "$fcount" ]; then echo "FAIL: floor responder lost a count ($floored lines, $fcount counted)" >&2; exit 1; fi

shown=$(sum_displays "$s/data/kampane.dat") lines=$(display_lines "$s/data")
answered=$(awk '$1 == 200 && $2 > 0 && $3 ~ /^\/(cgi-bin|cgi)\/tvbanner/' "$s/log/access.log" | wc -l)
clicked=$(perl -e 'local $/; my $d = <STDIN>; my $s = 0;
    for (my $i = 0; $i + 9132 <= length $d; $i += 9132) { $s += unpack("L<", substr($d, $i + 140, 4)) } print $s' \
    < "$s/data/kampane.dat")
clines=$(cat "$s/data"/*.hit | awk -F'\t' '$2 == "C"' | wc -l)
redirected=$(awk '$1 == 302 && $3 ~ /^\/(cgi-bin|cgi)\/tvklik/'  "$s/log/access.log" | wc -l)
echo "counts: sum CelkemZobr $shown, display lines $lines, displays answered $answered; sum CelkemKlik $clicked, click lines $clines, redirects $redirected"
if [ "$shown" -ne "$lines" ] || [ "$shown" -ne "$answered" ] || [ "$clicked" -ne "$clines" ] || [ "$clicked" -ne "$redirected" ]; then
    echo "FAIL: lost count" >&2
    exit 1
fi

# --- Soak: one worker, many requests -----------------------------------------
w=$out/soak
site "$w" 1
base=http://127.0.0.1:$(cat "$w/port")
timeout 60 wrk -t 1 -c 2 -d 1s "$base/cgi-bin/tvbanner?page=soak" > /dev/null
worker=$(pgrep -P "$(cat "$w/lighttpd.pid")" -f 'cgi-bin/tvbanner' | head -1)
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$worker/status"; }
fds() { ls "/proc/$worker/fd" | wc -l; }
rss0=$(rss) fds0=$(fds)
for _ in $(seq 60); do  # bounded: at most 60 rounds of 5 s
    [ "$(awk '$3 ~ /tvbanner/' "$w/log/access.log" | wc -l)" -ge "$soak" ] && break
    timeout 60 wrk -t 2 -c 4 -d 5s "$base/cgi-bin/tvbanner?page=soak" > /dev/null
done
served=$(awk '$3 ~ /tvbanner/' "$w/log/access.log" | wc -l)
rss1=$(rss) fds1=$(fds)
stop_site "$w"
echo "soak: $served requests to one worker (pid $worker): RSS ${rss0} -> ${rss1} kB (growth $((rss1 - rss0)) kB, target < 1024), open descriptors $fds0 -> $fds1"
