#!/usr/bin/env bash
# The repeated-click window against the size of the hit log.
#  1. A counted click with a one-day window on a campaign whose hit log holds
#     2,000,000 lines of the last day, against the same click on an empty
#     log (target <= 1.2). Every click comes from a new address, so each one
#     is judged, counted and remembered.
#  2. A display of another campaign of the same file while clicks run on the
#     big log, against the same display while clicks run on the empty log:
#     the click holds the campaign lock only for its count, so the display is
#     not delayed (ratio about 1; medians and the slowest display shown).
# Gets TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/click_window
lines=${CLICK_WINDOW_LINES:-2000000}
rm -rf "$out"
mkdir -p "$out/empty/data" "$out/big/data"

for dir in "$out/empty" "$out/big"; do
    # Line 15: the window, one day.
    printf '%s\n' "# Configuration file for Tervio [NOT EDIT!!!!]" 1 ./data/ "" "" \
        "<b>backup</b>" http:// 0 /cgi-bin/tvklik "" "" /help.html "" http:// 86400 > "$dir/tervio.conf"
    # clicked (zone z1) takes the clicks, shown (zone z2) the displays.
    perl -e '
        my $now = time;
        for my $c (["clicked", "z1"], ["shown", "z2"]) {
            my ($name, $zone) = @$c;
            print pack("l< C a51 l< l< L< C a21 a21 a21 C x3 L< L< l< L< L< a127 a1025 l< l< C a127 a127 a255 a255 a1025 C a1025 a127 x4873",
                $now, 0, $name, $now - 60, $now - 60, 4000000000, 1, $zone, "", "",
                1, 0, 0, 0, 0, 0, "http://example.com/$name", "http://127.0.0.1/$name.gif",
                468, 60, 0, "ad $name", "", "", "", "", 0, "", "");
        }' > "$dir/data/kampane.dat"
    [ "$(stat -c %s "$dir/data/kampane.dat")" -eq $((2 * 9132)) ] || { echo "bad campaign file" >&2; exit 1; }
done
: > "$out/empty/data/clicked.hit"
# The big log: displays and clicks of many visitors over the last day.
perl -e '
    my ($n, $file) = @ARGV;
    open(my $f, ">", $file) or die "$file: $!";
    my $now = time;
    srand(11);
    for my $i (0 .. $n - 1) {
        my $t = $now - 86400 + int($i * 86000 / $n);
        my $addr = sprintf("10.%d.%d.%d", rand(256), rand(256), rand(256));
        if ($i % 10) { print $f "$t\tR\t$addr\thttp://127.0.0.1/clicked.gif\t1\tpage\t0.000100 s\thttp://site.example/\n" }
        else         { print $f "$t\tC\t$addr\t-\t0\tpage\t0.000100 s\thttp://site.example/\n" }
    }
    close($f) or die;' "$lines" "$out/big/data/clicked.hit"
echo "big hit log: $(wc -l < "$out/big/data/clicked.hit") lines, $(( $(stat -c %s "$out/big/data/clicked.hit") / 1048576 )) MiB"
# Read once, so that both logs start warm in the page cache.
cat "$out/big/data/clicked.hit" > /dev/null

# Runs n requests of one program one after another, each a process of its
# own, from new addresses (from the given first one on); prints each one's
# wall time in seconds. Every answer is checked.
run() {  # dir program query first n
    perl -MTime::HiRes=time -e '
        my ($dir, $bin, $query, $first, $n) = @ARGV;
        chdir $dir or die "$dir: $!";
        $ENV{REQUEST_METHOD} = "GET"; $ENV{QUERY_STRING} = $query; $ENV{SCRIPT_NAME} = "/cgi-bin/x";
        for my $i ($first .. $first + $n - 1) {
            $ENV{REMOTE_ADDR} = sprintf("172.%d.%d.%d", ($i >> 16) & 255, ($i >> 8) & 255, $i & 255);
            my $t = time;
            my $answer = `$bin`;
            my $spent = time - $t;
            $? == 0 && $answer =~ /^Location: http:\/\/(example\.com\/clicked|127\.0\.0\.1\/shown\.gif)$/m
                or die "bad answer from $bin: $answer";
            printf "%.6f\n", $spent;
        }' "$@"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
slowest() { sort -g | tail -1; }

# --- 1. a click on the big log against a click on the empty log ------------
rounds=${CLICK_WINDOW_ROUNDS:-5} each=${CLICK_WINDOW_CLICKS:-200} next=1
for r in $(seq "$rounds"); do
    for which in empty big; do
        run "$out/$which" "$bin/tvklik" "qc=clicked&qspage=p" "$next" "$each" > "$out/click-$which-$r.txt"
        next=$((next + each))
    done
done
for r in $(seq "$rounds"); do
    e=$(median < "$out/click-empty-$r.txt") b=$(median < "$out/click-big-$r.txt")
    awk -v r="$r" -v e="$e" -v b="$b" 'BEGIN { printf "round %d: click on the empty log %.3f ms, on the big log %.3f ms, %.3f x\n", r, e * 1000, b * 1000, b / e }'
done | tee "$out/click-rounds.txt"
counted() { perl -e 'local $/; my $d = <STDIN>; print unpack("L<", substr($d, 140, 4))' < "$1/data/kampane.dat"; }
[ "$(counted "$out/empty")" -eq $((rounds * each)) ] && [ "$(counted "$out/big")" -eq $((rounds * each)) ] ||
    { echo "not every click was counted" >&2; exit 1; }
ratio=$(awk '{ print $(NF - 1) }' "$out/click-rounds.txt" | median)
echo "click with a one-day window, big log / empty log: ${ratio} x (median of $rounds rounds of $each clicks; target <= 1.2); every click counted"

# --- 2. displays of another campaign while clicks run ----------------------
displays=${CLICK_WINDOW_DISPLAYS:-300}
for which in empty big; do
    # Clicks on `clicked` without a pause until the displays are done.
    rm -f "$out/stop"
    ( i=1000000; while [ ! -e "$out/stop" ]; do
          run "$out/$which" "$bin/tvklik" "qc=clicked&qspage=p" "$i" 20 > /dev/null; i=$((i + 20)); done ) &
    clicks=$!
    sleep 0.5
    run "$out/$which" "$bin/tvbanner" "mode=img&zona=z2&page=p" 1 "$displays" > "$out/display-$which.txt"
    touch "$out/stop"
    wait "$clicks"
done
awk -v e="$(median < "$out/display-empty.txt")" -v b="$(median < "$out/display-big.txt")" \
    -v es="$(slowest < "$out/display-empty.txt")" -v bs="$(slowest < "$out/display-big.txt")" 'BEGIN {
    printf "display of another campaign while clicks run: on the empty log %.3f ms (slowest %.1f ms), on the big log %.3f ms (slowest %.1f ms)\n", e * 1000, es * 1000, b * 1000, bs * 1000
    printf "display during clicks, big log / empty log: %.2f x median, %.2f x slowest (target: about 1, not delayed)\n", b / e, bs / es
}'
