#!/usr/bin/env bash
# libfcgi linked in (libfcgi.a, the source build's default) against the shared
# libfcgi.so.0 (the Debian package, TERVIO_STATIC_FCGI=OFF): the start of
# tvbanner as a CGI program, one display from a file of 100 campaigns, the
# two builds alternated in rounds of one hyperfine run each.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/fcgi_link
rm -rf "$out"
mkdir -p "$out"

. "$root/benchmarks/helpers.bash"

shared_build=${FCGI_SHARED_BUILD:-$root/build-release-shared-fcgi}
cmake -S "$root" -B "$shared_build" -DCMAKE_BUILD_TYPE=Release -DTERVIO_TESTS=OFF -DTERVIO_STATIC_FCGI=OFF >/dev/null
cmake --build "$shared_build" -j "$(nproc)" --target tvbanner >/dev/null
static=$bin/tvbanner shared=$shared_build/bin/tvbanner
ldd "$static" | grep -q libfcgi && { echo "$static loads libfcgi.so: no libfcgi.a on this machine"; exit 1; }
ldd "$shared" | grep -q libfcgi || { echo "$shared does not load libfcgi.so"; exit 1; }

inst=$out/inst
cgi_instance "$inst" "page=bench"
rounds=5
for r in $(seq $rounds); do
    first=(-n static "$static") second=(-n shared "$shared")
    [ $((r % 2)) -eq 0 ] && { tmp=("${first[@]}"); first=("${second[@]}"); second=("${tmp[@]}"); }
    (cd "$inst" && hyperfine -N --style none --warmup 10 --runs 200 \
        --export-csv "$out/round$r.csv" "${first[@]}" "${second[@]}") >/dev/null 2>&1
done
cat "$out"/round*.csv | gawk -F, '
    $1 == "static" { s[++ns] = $4 }
    $1 == "shared" { d[++nd] = $4 }
    END {
        for (i = 1; i <= ns; i++) { r[i] = d[i] / s[i]; ss[i] = s[i]; ds[i] = d[i] }
        n = asort(r); asort(ss); asort(ds); m = int((n + 1) / 2)
        printf "tvbanner as CGI: libfcgi.a %.3f ms, libfcgi.so %.3f ms (medians of %d rounds)\n", ss[m] * 1000, ds[m] * 1000, n
        printf "shared / static: %.3f (median of round ratios), %+.3f ms a start\n", r[m], (ds[m] - ss[m]) * 1000
    }'
