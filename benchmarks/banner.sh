#!/usr/bin/env bash
# Banner display, the hot path of every page view.
#  1. One display from a file of 100 campaigns against one click with qc on
#     the same file (target: display <= 1.5 x click), in one hyperfine run.
#  2. A load run through lighttpd on loopback (wrk, bounded in time):
#     displays per second, and no lost count: after the run the sum of
#     CelkemZobr equals the number of display lines and of answers sent.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/banner
load_seconds=${BANNER_LOAD_SECONDS:-10}
rm -rf "$out"
mkdir -p "$out"

. "$root/benchmarks/helpers.bash"

# --- 1. display against click, same file, one run ---------------------------
inst=$out/direct
cgi_instance "$inst" "qc=camp50&qspage=bench&page=bench"
klik=${TVKLIK_BIN:-$bin/tvklik}
if [ -x "$klik" ]; then
    # The middle campaign: a click scans half the file on average.
    display=("$bin/tvbanner") click=("$klik") click_name="click (qc=camp50)"
else
    # Until tvklik exists: the display program with an empty campaign file,
    # which does less than any click (no scan, no count, no log line), so
    # the ratio is an upper bound. Both go through env to pick their
    # directory, which costs both the same.
    mkdir -p "$inst/empty/data"
    write_conf "$inst/empty/tervio.conf" ./data/
    : > "$inst/empty/data/kampane.dat"
    display=(env -C "$inst" "$bin/tvbanner") click=(env -C "$inst/empty" "$bin/tvbanner")
    click_name="stand-in (tvbanner on an empty file)"
    echo "note: no tvklik; measuring against the $click_name"
fi
# Other work on the machine comes and goes: alternate the two in rounds and
# take the median of the rounds' ratios of median times.
rounds=5
for r in $(seq $rounds); do
    first=("-n" "display" "${display[*]}") second=("-n" "click" "${click[*]}")
    [ $((r % 2)) -eq 0 ] && { tmp=("${first[@]}"); first=("${second[@]}"); second=("${tmp[@]}"); }
    (cd "$inst" && hyperfine -N --style none --warmup 10 --runs 100 \
        --export-csv "$out/round$r.csv" "${first[@]}" "${second[@]}") >/dev/null 2>&1
done
cat "$out"/round*.csv | gawk -F, -v name="$click_name" '
    $1 == "display" { d[++nd] = $4; dmin = (dmin == "" || $7 < dmin) ? $7 : dmin }
    $1 == "click"   { c[++nc] = $4; cmin = (cmin == "" || $7 < cmin) ? $7 : cmin }
    END {
        for (i = 1; i <= nd; i++) { r[i] = d[i] / c[i]; ds[i] = d[i]; cs[i] = c[i] }
        n = asort(r); asort(ds); asort(cs); m = int((n + 1) / 2)
        printf "display %.3f ms, %s %.3f ms (medians of %d rounds)\n", ds[m] * 1000, name, cs[m] * 1000, n
        printf "display / click: %.2f (median of round ratios; target <= 1.5), %.2f by fastest runs\n", r[m], dmin / cmin
    }'
shown=$(sum_displays "$inst/data/kampane.dat") lines=$(display_lines "$inst/data")
echo "direct runs: sum CelkemZobr $shown, display lines $lines"
[ "$shown" -eq "$lines" ] || { echo "FAIL: lost count in direct runs" >&2; exit 1; }

# --- 2. load through lighttpd ----------------------------------------------
site=$out/site
port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
"$root/scripts/make-site.sh" "$root" "$site" "$port" "$bin" >/dev/null
write_conf "$site/tervio.conf" "$site/data/"
make_campaigns "$site/data/kampane.dat"
sed -i 's/^accesslog.filename.*/accesslog.filename = "'"${site//\//\\/}"'\/log\/access.log"\naccesslog.format = "%s %b %U"/' "$site/lighttpd.conf"
lighttpd -D -f "$site/lighttpd.conf" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/cgi-bin/tvbanner?page=warm" && break
    sleep 0.1
done
url="http://127.0.0.1:$port/cgi-bin/tvbanner?page=load"
timeout $((load_seconds + 30)) wrk -t 2 -c 8 -d "${load_seconds}s" --latency "$url" > "$out/wrk.txt"
sleep 1  # answers still on their way when wrk stopped
kill $server
wait $server 2>/dev/null || true
trap - EXIT

rate=$(awk '/^Requests\/sec:/ { print $2 }' "$out/wrk.txt")
received=$(awk '/requests in/ { print $1 }' "$out/wrk.txt")
bad=$(awk '/Non-2xx or 3xx responses:/ { print $5 }' "$out/wrk.txt")
answered=$(awk '$1 == 200 && $2 > 0 && $3 ~ /^\/cgi-bin\/tvbanner/' "$site/log/access.log" | wc -l)
shown=$(sum_displays "$site/data/kampane.dat") lines=$(display_lines "$site/data")
echo "load: ${rate} displays/s over ${load_seconds}s (wrk -t 2 -c 8), $(grep -A1 'Latency Distribution' "$out/wrk.txt" | tail -1 | awk '{print "median latency " $2}')"
echo "load: sum CelkemZobr $shown, display lines $lines, answers sent $answered (wrk received $received, non-2xx ${bad:-0})"
if [ "$shown" -ne "$lines" ] || [ "$shown" -ne "$answered" ]; then
    echo "FAIL: lost count under load" >&2
    exit 1
fi
echo "load: no lost count"
