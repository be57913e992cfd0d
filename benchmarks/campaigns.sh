#!/usr/bin/env bash
# A display costs the same with many campaigns: FastCGI displays in a zone of
# 100 showable campaigns, through lighttpd on loopback (wrk, bounded in time),
# once with a campaign file holding only those 100 and once with the same 100
# among 10,000 records (the others in other zones or ended), in one run of one
# server. Cost ratio = displays/s with 100 / displays/s with 10,000 (target
# <= 1.5); no lost count in either file.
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

few=$(load few)
few_counted=$(big_displays "$s/data/kampane.dat") few_lines=$(lines)
# The big file replaces the small one at once, as packing or tvstore export would.
cp "$out/many.dat" "$s/data/kampane.new" && mv "$s/data/kampane.new" "$s/data/kampane.dat"
many=$(load many)
many_counted=$(big_displays "$s/data/kampane.dat")
many_lines=$(($(lines) - few_lines))
kill $pid; wait $pid 2>/dev/null || true
trap - EXIT

ratio=$(awk -v a="$few" -v b="$many" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "FastCGI display in a zone of 100 showable campaigns: $few/s with 100 records, $many/s with $records records; cost ratio $ratio (target <= 1.5)"
echo "counts: 100 records: $few_counted counted, $few_lines lines; $records records: $many_counted counted, $many_lines lines"
if [ "$few_counted" -ne "$few_lines" ] || [ "$many_counted" -ne "$many_lines" ]; then
    echo "FAIL: lost count" >&2
    exit 1
fi
