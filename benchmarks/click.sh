#!/usr/bin/env bash
# Click benchmark: whole tvklik processes measured with hyperfine.
#  scaling: a click on the last of 1000 campaigns / a click on a file of one
#           campaign (target <= 1.3)
#  lookup:  a click without qc over a nonssi.log of 100,000 lines / a click
#           with qc on the same data (target <= 2)
set -euo pipefail
: "${TERVIO_BIN_DIR:?}" "${BENCH_OUT:?}"
bin=$TERVIO_BIN_DIR/tvklik
out=$BENCH_OUT/click
rm -rf "$out"
mkdir -p "$out/one/data" "$out/many/data"

for dir in "$out/one" "$out/many"; do
    printf '%s\n' "# Configuration file for Tervio [NOT EDIT!!!!]" 1 ./data/ "" "" \
        http:// http:// 0 /cgi-bin/tvklik > "$dir/tervio.conf"
done

# kampane.dat: records of 9132 bytes, name at offset 5, UrlSite at offset 156.
make_campaigns() {  # count file
    perl -e '
        my ($n, $file) = @ARGV;
        open(my $f, ">:raw", $file) or die "$file: $!";
        for my $i (1 .. $n) {
            my $name = sprintf("camp%04d", $i);
            print $f pack("a5 a51 a100 a127 a8849", "", $name, "", "http://example.com/$name", "");
        }
        close($f) or die;' "$1" "$2"
}
make_campaigns 1 "$out/one/data/kampane.dat"
make_campaigns 1000 "$out/many/data/kampane.dat"

# 100,000 display lines of the last hour from many visitors (and a few stale
# ones, too few to start a pruning); the visitor 10.9.9.9 was last shown
# the last campaign.
perl -e '
    my $file = shift;
    open(my $f, ">", $file) or die "$file: $!";
    my $now = time;
    srand(7);
    for my $i (0 .. 99_999) {
        my $t = $i < 500 ? $now - 9000 : $now - 3600 + int($i * 0.03);
        my $addr = ($i % 5000 == 17 || $i == 99_000) ? "10.9.9.9"
                 : sprintf("10.%d.%d.%d", rand(256), rand(256), rand(256));
        my $camp = $i == 99_000 ? "camp1000" : sprintf("camp%04d", 1 + int(rand(1000)));
        printf $f "%d\t%s\t%s\tpage%d\n", $t, $addr, $camp, $i % 50;
    }
    close($f) or die;' "$out/many/data/nonssi.log"

click() {  # dir query
    echo "env -C $1 REQUEST_METHOD=GET REMOTE_ADDR=10.9.9.9 QUERY_STRING=$2 $bin"
}

# Each command is checked once: it must redirect to the expected campaign.
for check in "$out/one qc=camp0001&qspage=p camp0001" "$out/many qc=camp1000&qspage=p camp1000" \
             "$out/many qspage=p camp1000"; do
    set -- $check
    answer=$(env -C "$1" REQUEST_METHOD=GET REMOTE_ADDR=10.9.9.9 "QUERY_STRING=$2" "$bin")
    grep -q "^Location: http://example.com/$3\$" <<<"$answer" || { echo "bad answer for $2" >&2; exit 1; }
done

# Other work on the machine comes and goes, so the three commands are
# measured side by side in several short rounds; each ratio is taken within a
# round, and the median over the rounds is reported.
rounds=${CLICK_ROUNDS:-7}
for r in $(seq 1 "$rounds"); do
    hyperfine -N --style none --warmup 10 --runs 80 --export-csv "$out/round$r.csv" \
        -n one "$(click "$out/one" 'qc=camp0001&qspage=p')" \
        -n last-of-1000 "$(click "$out/many" 'qc=camp1000&qspage=p')" \
        -n nonssi-100k "$(click "$out/many" 'qspage=p')" >/dev/null
done

# hyperfine CSV: command,mean,stddev,median,user,system,min,max
awk -F, '
    function median(a, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    FNR == 1 { r++ }
    FNR > 1 { t[r, $1] = $4; cpu[r, $1] = $5 + $6 }
    END {
        for (i = 1; i <= r; i++) {
            one[i] = t[i, "one"] * 1000; last[i] = t[i, "last-of-1000"] * 1000; non[i] = t[i, "nonssi-100k"] * 1000
            sc[i] = t[i, "last-of-1000"] / t[i, "one"]; lk[i] = t[i, "nonssi-100k"] / t[i, "last-of-1000"]
            scc[i] = cpu[i, "last-of-1000"] / cpu[i, "one"]; lkc[i] = cpu[i, "nonssi-100k"] / cpu[i, "last-of-1000"]
            printf "round %d: median one %.2f ms, last-of-1000 %.2f ms, nonssi-100k %.2f ms; scaling %.2fx, lookup %.2fx\n",
                   i, one[i], last[i], non[i], sc[i], lk[i]
        }
        printf "median of %d rounds: one %.2f ms, last-of-1000 %.2f ms, nonssi-100k %.2f ms\n",
               r, median(one, r), median(last, r), median(non, r)
        printf "scaling (qc on the last of 1000 campaigns / qc on a file of 1): %.2fx wall, %.2fx cpu (target <= 1.3)\n",
               median(sc, r), median(scc, r)
        printf "lookup (no qc over 100,000 nonssi.log lines / qc on the same data): %.2fx wall, %.2fx cpu (target <= 2)\n",
               median(lk, r), median(lkc, r)
    }' $(for r in $(seq 1 "$rounds"); do echo "$out/round$r.csv"; done)
