#!/usr/bin/env bash
# libfcgi as the shared libfcgi.so.0 (every build's default, and the Debian
# package's) against libfcgi.a linked in (TERVIO_STATIC_FCGI=ON): the start
# of tvbanner as a CGI program, one display from a file of 100 campaigns, the
# two builds alternated in rounds of one hyperfine run each, and the dynamic
# loader's own count of its start-up cycles.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/fcgi_link
rm -rf "$out"
mkdir -p "$out"

. "$root/benchmarks/helpers.bash"

static_build=${FCGI_STATIC_BUILD:-$root/build-release-static-fcgi}
cmake -S "$root" -B "$static_build" -DCMAKE_BUILD_TYPE=Release -DTERVIO_TESTS=OFF -DTERVIO_STATIC_FCGI=ON >/dev/null
cmake --build "$static_build" -j "$(nproc)" --target tvbanner >/dev/null
static=$static_build/bin/tvbanner shared=$bin/tvbanner
if ldd "$static" | grep -c libfcgi >/dev/null; then echo "$static loads libfcgi.so: no libfcgi.a on this machine"; exit 1; fi
ldd "$shared" | grep -c libfcgi >/dev/null || { echo "$shared does not load libfcgi.so"; exit 1; }

inst=$out/inst
cgi_instance "$inst" "page=bench"
rounds=5
for r in $(seq $rounds); do
    first=(-n static "$static") second=(-n shared "$shared")
    [ $((r % 2)) -eq 0 ] && { tmp=("${first[@]}"); first=("${second[@]}"); second=("${tmp[@]}"); }
    (cd "$inst" && hyperfine -N --style none --warmup 10 --runs 200 \
        --export-csv "$out/round$r.csv" "${first[@]}" "${second[@]}") >/dev/null 2>&1
done
# Medians are at the mercy of other work on the machine; the fastest runs
# show what the loader itself costs.
cat "$out"/round*.csv | gawk -F, '
    $1 == "static" { s[++ns] = $4; smin = (smin == "" || $7 < smin) ? $7 : smin }
    $1 == "shared" { d[++nd] = $4; dmin = (dmin == "" || $7 < dmin) ? $7 : dmin }
    END {
        for (i = 1; i <= ns; i++) { r[i] = d[i] / s[i]; ss[i] = s[i]; ds[i] = d[i] }
        n = asort(r); asort(ss); asort(ds); m = int((n + 1) / 2)
        printf "tvbanner as CGI: libfcgi.a %.3f ms, libfcgi.so %.3f ms (medians of %d rounds)\n", ss[m] * 1000, ds[m] * 1000, n
        printf "shared / static: %.3f (median of round ratios), %+.3f ms a start\n", r[m], (ds[m] - ss[m]) * 1000
        printf "fastest runs: libfcgi.a %.3f ms, libfcgi.so %.3f ms, shared / static %.3f\n", smin * 1000, dmin * 1000, dmin / smin
    }'
# The dynamic loader's own count of its start-up cycles (LD_DEBUG=statistics),
# which other work on the machine disturbs far less than wall time.
loader_cycles() {  # loader_cycles PROGRAM: the median of 200 starts
    for _ in $(seq 200); do
        (cd "$inst" && LD_DEBUG=statistics "$1" 2>&1 >/dev/null) \
            | sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p'
    done | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }'
}
static_cycles=$(loader_cycles "$static") shared_cycles=$(loader_cycles "$shared")
echo "dynamic loader at start: libfcgi.a $static_cycles cycles, libfcgi.so $shared_cycles cycles" \
    "($((shared_cycles - static_cycles)) more, medians of 200 starts)"
