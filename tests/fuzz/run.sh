#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in BUILD_DIR, replays every input
# that once found a fault (regressions/NAME/), then fuzzes each harness for a
# few seconds from its seed corpus (corpus/NAME/, not changed). Any finding
# fails the run; its input is left in BUILD_DIR/findings/ to be added to
# regressions/NAME/ once understood.
# Usage: run.sh BUILD_DIR [SECONDS_EACH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1 seconds=${2:-${TERVIO_FUZZ_SECONDS:-4}}
harnesses="cgi_form hit_log nonssi lists kampan"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (./test installs it)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTERVIO_FUZZ=ON -DTERVIO_TESTS=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2 --target fuzzers > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"
failed=()
for name in $harnesses; do
    program=$build/bin/fuzz_$name
    work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-fuzz-run-XXXXXX")
    if compgen -G "$here/regressions/$name/*" >/dev/null; then
        if ! TMPDIR=$work "$program" "$here/regressions/$name"/* > "$build/$name.regressions.log" 2>&1; then
            grep -E 'ERROR|runtime error|check failed|SUMMARY' "$build/$name.regressions.log" | head -5
            failed+=("$name (regression)")
        fi
    fi
    mkdir "$work/corpus"
    if ! TMPDIR=$work "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
            -artifact_prefix="$findings/$name-" "$work/corpus" "$here/corpus/$name" > "$build/$name.log" 2>&1; then
        grep -E 'ERROR|runtime error|check failed|SUMMARY' "$build/$name.log" | head -5
        failed+=("$name")
    fi
    rm -rf "$work"
    echo "fuzz $name: $(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$build/$name.log" | grep -Eo '[0-9]+$' || echo 0) inputs"
done
if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzz: findings in ${failed[*]}; inputs in $findings"
    exit 1
fi
echo "fuzz: no findings"
