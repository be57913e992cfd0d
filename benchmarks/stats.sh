#!/usr/bin/env bash
# Statistics pages on a hit log of 1,000,000 lines (about 100 MB): the daily
# table (N = 30) and the graph against `wc -l` and an awk per-day count, the
# referer page on a log with 999 distinct referers and pages against `wc -l`,
# and the peak memory of every page. All times come from one hyperfine run.
# Then history that costs nothing: the 30-day daily page and graph on a
# 10,000,000-line log whose last 30 days are 1,000,000 lines against the
# same pages on those 1,000,000 lines alone (target <= 1.3), one run.
set -euo pipefail

bin=$TERVIO_BIN_DIR/tervio
work=$BENCH_OUT/stats
lines=${STATS_LINES:-1000000}
rm -rf "$work"
mkdir -p "$work/data"
cd "$work"
printf '%s\n' '# Configuration file for Tervio [NOT EDIT!!!!]' 1 ./data/ '' '' http:// http:// 0 \
    /cgi-bin/tvklik '' '' /help.html '' http:// > tervio.conf
SCRIPT_NAME=/cgi-bin/tervio REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=GET "$bin" > /dev/null
pass=$(cat data/pass.adm)

now=$(date +%s)
# Hit log lines as the banner front end and tvklik write them: displays and
# about 2 % clicks over `days` days, page ids and referers picked from pools.
# No time lies near a day boundary, so the page and awk must agree exactly.
generate() {  # file refs pages days
    awk -v seed=7 -v lines="$lines" -v refs="$2" -v pages="$3" -v days="$4" -v now="$now" '
    BEGIN {
        srand(seed)
        split("news sport weather blog shop forum travel auto", sect, " ")
        for (i = 0; i < refs; i++)
            ref[i] = sprintf("https://www.site%d.example.%s/%s/a%d.html", i % 97, (i % 3 ? "cz" : "com"), sect[i % 8 + 1], i)
        for (i = 0; i < pages; i++) page[i] = sprintf("%s%d", sect[i % 8 + 1], i)
        for (n = 0; n < lines; n++) {
            # the first keys come in order, so every one of them appears
            r = n < refs ? n : int(rand() * refs)
            p = n < pages ? n : int(rand() * pages)
            printf "%d\t%s\t10.%d.%d.%d\thttp://img.example.com/b%d.gif\t0\t%s\t0.00%04d s\t%s\n",
                now - int(rand() * days) * 86400 - int((rand() - 0.5) * 0.8 * 86400), (rand() < 0.02 || n < refs ? "C" : "R"),
                n % 200, (n * 7) % 250, (n * 13) % 250, n % 4, page[p], n % 9999,
                (rand() < 0.1 && n >= refs ? "" : ref[r])
        }
    }' > "$1"
}
generate data/daily.hit 300 60 60
generate data/wide.hit 999 999 30
echo "hit logs: $(wc -l < data/daily.hit) lines, $(du -m data/daily.hit | cut -f1) MB;" \
     "$(wc -l < data/wide.hit) lines, $(du -m data/wide.hit | cut -f1) MB (999 referers, 999 pages)"

post() {  # file form campaign
    printf 'tvHideForm=%s&tvHideUser=administrator&tvHidePass=%s&kampanLog=%s&KolikDnuZpet=30' \
        "$2" "$pass" "$3" > "$1"
}
post daily.body tvLogNaDen daily
post referer.body tvLogReferer wide
post list.body tvHolyLog daily
cgi="SCRIPT_NAME=/cgi-bin/tervio REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded"
daily_cmd="env $cgi CONTENT_LENGTH=$(wc -c < daily.body) $bin < daily.body"
referer_cmd="env $cgi CONTENT_LENGTH=$(wc -c < referer.body) $bin < referer.body"
list_cmd="env $cgi CONTENT_LENGTH=$(wc -c < list.body) $bin < list.body"
graph_cmd="env SCRIPT_NAME=/cgi-bin/tervio REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=GET QUERY_STRING='tvgr_k=daily&tvgr_d=30' $bin"

# The same per-day count in awk: day index rounded half up, N = 30.
cat > perday.awk <<EOF
BEGIN { FS = "\t"; now = $now; n = 30 }
{
    x = (now - \$1) / 86400; d = int(x); if (x - d >= 0.5) d++
    if (d >= 0 && d <= n) { if (\$2 == "C") c[d]++; else if (\$2 == "R") r[d]++ }
}
END { for (d = n; d >= 0; d--) printf "%d %d\n", r[d] + 0, c[d] + 0 }
EOF
awks=()
for a in gawk mawk; do command -v "$a" > /dev/null && awks+=("$a"); done

# The page must count what awk counts.
page_counts=$(eval "$daily_cmd" | LC_ALL=C tr -d '\n' | LC_ALL=C grep -o '<tr align="center"><td>[^<]*</td><td>[0-9]*</td><td>[0-9]*</td>' |
              LC_ALL=C sed 's/.*<td>\([0-9]*\)<\/td><td>\([0-9]*\)<\/td>$/\1 \2/')
awk_counts=$("${awks[0]}" -f perday.awk data/daily.hit)
if [ "$page_counts" != "$awk_counts" ]; then echo "FAIL: the daily page and awk count differently" >&2; exit 1; fi
eval "$graph_cmd" | head -c 200 | grep -aq '^GIF8' || { echo "FAIL: no GIF" >&2; exit 1; }

cmds=("wc -l data/daily.hit" "$daily_cmd" "$graph_cmd" "wc -l data/wide.hit" "$referer_cmd")
names=(wc_daily daily graph wc_wide referer)
for a in "${awks[@]}"; do cmds+=("$a -f perday.awk data/daily.hit"); names+=("$a"); done
hyperfine --style none --warmup 3 --runs "${STATS_RUNS:-30}" --export-json times.json "${cmds[@]}" > hyperfine.txt
median() { jq -r ".results[$1].median" times.json; }
declare -A t
for i in "${!names[@]}"; do t[${names[$i]}]=$(median "$i"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf 'median times (s): '
for n in "${names[@]}"; do printf '%s %.4f  ' "$n" "${t[$n]}"; done
echo
echo "daily page (N=30) / wc -l:  $(ratio "${t[daily]}" "${t[wc_daily]}")   (target <= 3)"
echo "graph (N=30) / wc -l:       $(ratio "${t[graph]}" "${t[wc_daily]}")   (target <= 3)"
for a in "${awks[@]}"; do
    echo "$a per-day count / daily page: $(ratio "${t[$a]}" "${t[daily]}")   / graph: $(ratio "${t[$a]}" "${t[graph]}")   (target >= 5)"
done
echo "referer page, 999 referers and pages / wc -l: $(ratio "${t[referer]}" "${t[wc_wide]}")   (target <= 6)"

peak() {  # command -> peak resident set in MB
    /usr/bin/time -f '%M' -o peak.txt bash -c "exec $1 > /dev/null"
    awk '{ printf "%.1f", $1 / 1024 }' peak.txt
}
echo "peak memory (MB, target < 16): daily $(peak "$daily_cmd")  graph $(peak "$graph_cmd")" \
     " referer $(peak "$referer_cmd")  log listing $(peak "$list_cmd")"

# --- A long history ------------------------------------------------------------
# Logs in time order as the writers append them: `lines` lines spread evenly
# over the days `from` .. `to` days ago, each day's lines within +-0.4 days of
# the day's mark (so no line lies near a day boundary of the page).
ordered() {  # lines from to
    "$fast_awk" -v lines="$1" -v from="$2" -v to="$3" -v now="$now" '
    BEGIN {
        per = lines / (from - to + 1)
        for (n = 0; n < lines; n++) {
            k = int(n / per)
            t = now - (from - k) * 86400 - 34560 + int((n - k * per) / per * 69120)
            printf "%d\t%s\t10.%d.%d.%d\thttp://img.example.com/b%d.gif\t0\tpage%d\t0.00%04d s\thttps://www.site%d.example.cz/a%d.html\n",
                t, (n % 50 == 0 ? "C" : "R"), n % 200, (n * 7) % 250, (n * 13) % 250, n % 4, n % 60, n % 9999, n % 97, n % 300
        }
    }'
}
fast_awk=$(command -v mawk || command -v awk)
trap 'rm -f "$work/data/recent.hit" "$work/data/history.hit"' EXIT
ordered 1000000 30 0 > data/recent.hit
ordered 9000000 400 31 > data/history.hit
cat data/recent.hit >> data/history.hit
echo "history: $(wc -l < data/history.hit) lines, $(du -m data/history.hit | cut -f1) MB, of which the last 30 days" \
     "$(wc -l < data/recent.hit) lines, $(du -m data/recent.hit | cut -f1) MB"
post recent.body tvLogNaDen recent
post history.body tvLogNaDen history
page_cmd() { echo "env $cgi CONTENT_LENGTH=$(wc -c < "$1.body") $bin < $1.body"; }
graph_of() { echo "env SCRIPT_NAME=/cgi-bin/tervio REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=GET QUERY_STRING='tvgr_k=$1&tvgr_d=30' $bin"; }
# Both logs must give the same table and the same image.
rows() { eval "$(page_cmd "$1")" | LC_ALL=C grep -a -A3 '^<tr align="center">' | LC_ALL=C grep -av '^<tr'; }
[ "$(rows recent)" = "$(rows history)" ] || { echo "FAIL: the daily tables of the two logs differ" >&2; exit 1; }
for c in recent history; do
    eval "$(graph_of $c)" | head -c 200 | grep -aq '^GIF8' || { echo "FAIL: no GIF of $c" >&2; exit 1; }
done
hyperfine --style none --warmup 3 --runs "${STATS_RUNS:-30}" --export-json history.json \
    "$(page_cmd recent)" "$(page_cmd history)" "$(graph_of recent)" "$(graph_of history)" > history.txt
h() { jq -r ".results[$1].median" history.json; }
printf 'median times (s): daily %.4f / %.4f, graph %.4f / %.4f (1,000,000 lines / 10,000,000 lines)\n' "$(h 0)" "$(h 1)" "$(h 2)" "$(h 3)"
echo "daily page (N=30), 10,000,000 / 1,000,000 lines: $(ratio "$(h 1)" "$(h 0)")   (target <= 1.3)"
echo "graph (N=30), 10,000,000 / 1,000,000 lines:      $(ratio "$(h 3)" "$(h 2)")   (target <= 1.3)"
