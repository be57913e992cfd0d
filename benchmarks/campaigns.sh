#!/usr/bin/env bash
# A display costs the same with many campaigns: FastCGI displays in a zone of
# 100 showable campaigns, through lighttpd on loopback (wrk, bounded in time),
# once with a campaign file holding only those 100 and once with the same 100
# among 10,000 records (the others in other zones or ended), in one run of one
# server (two rounds of each, alternating; the better of each). Cost ratio =
# displays/s with 100 / displays/s with 10,000 (target <= 1.5); no lost count.
# Gets TERVIO_ROOT, TERVIO_BIN_DIR and BENCH_OUT from ./bench.
set -euo pipefail
root=${TERVIO_ROOT:?} bin=${TERVIO_BIN_DIR:?} out=${BENCH_OUT:?}/campaigns
seconds=${CAMPAIGNS_LOAD_SECONDS:-5} records=${CAMPAIGNS_RECORDS:-10000}
rm -rf "$out"
mkdir -p "$out"
. "$root/benchmarks/helpers.bash"

# campaigns FILE TOTAL: the 100 campaigns of zone "big" (every TOTAL/100-th
# record), the others alternately showable in zones of their own and ended
# by their display limit.
campaigns() {
    perl -e '
        my ($total) = @ARGV;
        my $now = time;
        my $step = $total / 100;
        for my $i (0 .. $total - 1) {
            my ($name, $zone, $limit, $shown);
            if ($i % $step == 0) { ($name, $zone, $limit, $shown) = (sprintf("big%03d", $i / $step), "big", 4000000000, 0) }
            elsif ($i % 2) { ($name, $zone, $limit, $shown) = ("other$i", "z" . $i % 97, 4000000000, 0) }
            else { ($name, $zone, $limit, $shown) = ("ended$i", "big", 10, 10) }
            print pack("l< C a51 l< l< L< C a21 a21 a21 C x3 L< L< l< L< L< a127 a1025 l< l< C a127 a127 a255 a255 a1025 C a1025 a127 x4873",
                $now, 0, $name, $now - 60, $now - 60, $limit, 1, $zone, "", "",
                1 + $i % 9, $shown, 0, 0, 0, $shown, "http://example.com/$name", "http://127.0.0.1/img/$name.gif",
                468, 60, 0, "ad $name", "", "", "", "", 0, "", "");
        }' "$2" > "$1"
}
# Displays counted in the 100 campaigns named big*.
big_displays() {
    perl -e 'local $/; my $d = <STDIN>; my $s = 0;
             for (my $i = 0; $i + 9132 <= length $d; $i += 9132) {
                 $s += unpack("L<", substr($d, $i + 136, 4)) if substr($d, $i + 5, 3) eq "big" }
             print $s' < "$1"
}

port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
s=$out/site
"$root/scripts/make-site.sh" "$root" "$s" "$port" "$bin" >/dev/null
write_conf "$s/tervio.conf" "$s/data/"
: > "$s/data/nonssi.log"
campaigns "$out/few.dat" 100
campaigns "$out/many.dat" "$records"
cp "$out/few.dat" "$s/data/kampane.dat"
lighttpd -D -f "$s/lighttpd.conf" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
url="$base/cgi-bin/tvbanner?zona=big&page=load"

load() {  # load NAME: displays per second over the bounded run
    timeout $((seconds + 30)) wrk -t 2 -c 8 -d "${seconds}s" "$url" > "$out/$1.wrk"
    awk '/^Requests\/sec:/ { print $2 }' "$out/$1.wrk"
}
lines() { cat "$s/data"/*.hit 2>/dev/null | awk -F'\t' '$2 == "R"' | wc -l; }

# Two rounds each, alternating, the better of each kept (other load on the
# machine comes and goes); each file keeps its counts when it is set aside,
# and the files change places between rounds, as packing replaces one.
cp "$out/many.dat" "$s/data/kampane.many"
use() { mv "$s/data/kampane.dat" "$s/data/kampane.$2" && mv "$s/data/kampane.$1" "$s/data/kampane.dat"; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
few=$(load few1)
use many few
many=$(load many1)
use few many
few=$(best "$few" "$(load few2)")
use many few
many=$(best "$many" "$(load many2)")
few_counted=$(big_displays "$s/data/kampane.few") many_counted=$(big_displays "$s/data/kampane.dat")
all_lines=$(lines)
kill $pid; wait $pid 2>/dev/null || true
trap - EXIT

ratio=$(awk -v a="$few" -v b="$many" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "FastCGI display in a zone of 100 showable campaigns: $few/s with 100 records, $many/s with $records records; cost ratio $ratio (target <= 1.5)"
echo "counts: $few_counted counted with 100 records, $many_counted with $records; $all_lines display lines"
if [ "$((few_counted + many_counted))" -ne "$all_lines" ]; then
    echo "FAIL: lost count" >&2
    exit 1
fi
