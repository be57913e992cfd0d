#!/usr/bin/env bash
# What linking libraries into the programs saves at a CGI start of tvbanner
# (one display from a file of 100 campaigns), three builds:
#   default      the C++ runtime and libcgicc linked in, libfcgi shared (the
#                Debian package's choice: Debian's fixes of libfcgi reach it)
#   fcgi-static  libfcgi.a linked in as well (TERVIO_STATIC_FCGI=ON)
#   all-shared   nothing linked in (TERVIO_STATIC_RUNTIME=OFF)
# Each is timed by hyperfine in rounds that alternate the order, and by the
# dynamic loader's own count of its start-up cycles (LD_DEBUG=statistics),
# which other work on the machine disturbs less than wall time.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/static_link
rm -rf "$out"
mkdir -p "$out"

. "$root/benchmarks/helpers.bash"

build_variant() {  # build_variant DIR CMAKE_OPTION...: the tvbanner of that build
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTERVIO_TESTS=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target tvbanner >/dev/null
    echo "$dir/bin/tvbanner"
}
declare -A program=(
    [default]=$bin/tvbanner
    [fcgi-static]=$(build_variant "${STATIC_FCGI_BUILD:-$root/build-release-static-fcgi}" -DTERVIO_STATIC_FCGI=ON)
    [all-shared]=$(build_variant "${ALL_SHARED_BUILD:-$root/build-release-all-shared}" -DTERVIO_STATIC_RUNTIME=OFF)
)
names=(default fcgi-static all-shared)
libs() { ldd "${program[$1]}" | awk '{ print $1 }' | grep -E '^lib(fcgi|cgicc|stdc)' | tr '\n' ' '; }
for name in "${names[@]}"; do echo "$name: shared $(libs "$name")"; done

inst=$out/inst
cgi_instance "$inst" "page=bench"
rounds=5
for r in $(seq $rounds); do
    args=()
    for i in 0 1 2; do
        name=${names[$(((i + r) % 3))]}
        args+=(-n "$name" "${program[$name]}")
    done
    (cd "$inst" && hyperfine -N --style none --warmup 10 --runs 200 \
        --export-csv "$out/round$r.csv" "${args[@]}") >/dev/null 2>&1
done
loader_cycles() {  # loader_cycles PROGRAM: the median of 200 starts
    for _ in $(seq 200); do
        (cd "$inst" && LD_DEBUG=statistics "$1" 2>&1 >/dev/null) \
            | sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p'
    done | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }'
}
for name in "${names[@]}"; do echo "$name,$(loader_cycles "${program[$name]}")"; done > "$out/cycles.csv"
cat "$out"/round*.csv | gawk -F, -v cycles="$out/cycles.csv" '
    $1 ~ /^(default|fcgi-static|all-shared)$/ {
        med[$1][++n[$1]] = $4; fast[$1] = (fast[$1] == "" || $7 < fast[$1]) ? $7 : fast[$1]
    }
    END {
        while ((getline line < cycles) > 0) { split(line, f, ","); cyc[f[1]] = f[2] }
        for (name in med) { asort(med[name]); m[name] = med[name][int((n[name] + 1) / 2)] }
        split("default fcgi-static all-shared", order, " ")
        for (i = 1; i <= 3; i++) {
            name = order[i]
            printf "%-11s median %.3f ms (%.2f x default), fastest %.3f ms (%.2f x), loader %d cycles (%+d)\n",
                name, m[name] * 1000, m[name] / m["default"], fast[name] * 1000, fast[name] / fast["default"],
                cyc[name], cyc[name] - cyc["default"]
        }
    }'
