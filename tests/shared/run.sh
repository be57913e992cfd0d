#!/usr/bin/env bash
# Three served instances ("three machines") sharing one Redis: three
# lighttpd processes on loopback, each with its own instance and data
# directory and its own FastCGI workers, all pointed at one redis-server on a
# Unix socket (persistence off). Instance A is the administration host (named
# in the store by tvstore admin): the drain moves the visit lines into its
# data directory. B and C are delivery hosts with nothing in their data
# directories. Checked, under wrk on all three at once:
#  - limits: a daily limit of 500 and a total limit of 1,000 end exactly
#    there; sum of counters = display lines after the drain = banner answers
#    of both servers (from their access logs);
#  - an image display on A and the click without qc on B credit the campaign;
#  - packing and daily resets on A while both serve: nothing lost or doubled;
#  - Redis stopped and started again during a run: the workers live on, every
#    banner answer has its count and line, every backup answer its ERROR line,
#    and counting resumes;
#  - roles: tervio on B and C answers with A's address and makes no file,
#    their tvdrain moves nothing; A's robot list (from the store) is not
#    counted on C, whose data directory holds no list.
# Usage: run.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bindir=$(cd "$1" && pwd)
for tool in redis-server redis-cli lighttpd wrk curl perl; do
    command -v "$tool" >/dev/null || { echo "shared store test: $tool is missing (./test installs it)" >&2; exit 1; }
done
seconds=${SHARED_LOAD_SECONDS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-shared-XXXXXX")
redis_pid= lighttpd_pids=() failures=0 phase=0
cleanup() {
    local pid
    for pid in "${lighttpd_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    [ -z "$redis_pid" ] || { kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; }
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok: $1 = $3"; else fail "$1: expected $2, got $3"; fi
}

# --- Redis -----------------------------------------------------------------
mkdir -p "$work/redis"
sock=$work/redis/redis.sock
export TERVIO_STORE=unix:$sock
start_redis() {  # loads dump.rdb when an earlier run left one
    redis-server --save "" --appendonly no --port 0 --unixsocket "$sock" --dir "$work/redis" \
        --daemonize no >> "$work/redis/log" 2>&1 &
    redis_pid=$!
    for _ in $(seq 200); do
        [ "$(redis-cli -s "$sock" ping 2>/dev/null)" = PONG ] && return
        sleep 0.05
    done
    echo "FAIL: redis-server did not start"; cat "$work/redis/log"; exit 1
}
start_redis

# --- Two served instances ----------------------------------------------------
free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport'; }
conf() {  # conf FILE: a 14-line configuration; the store comes from TERVIO_STORE
    printf '%s\n' "# Configuration file for Tervio [NOT EDIT!!!!]" 1 ./data/ "" "" "<b>backup</b>" \
        http://backup.invalid/ 0 /cgi-bin/tvklik "" "" /help.html "" http:// > "$1"
}
declare -A base dir
site() {  # site NAME
    local d=$work/$1 port pid
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        TERVIO_FCGI_PROCS=3 "$root/scripts/make-site.sh" "$root" "$d" "$port" "$bindir" >/dev/null
        conf "$d/tervio.conf"
        echo 'accesslog.format = "%s %b %U"' >> "$d/lighttpd.conf"
        env -u TERVIO_STORE lighttpd -D -f "$d/lighttpd.conf" 2>> "$d/log/start.log" &
        pid=$!
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            curl -s -o /dev/null "http://127.0.0.1:$port/" && break 2
            sleep 0.1
        done
        wait "$pid" 2>/dev/null || true
        pid=
    done
    [ -n "$pid" ] || { echo "FAIL: lighttpd did not start for $1"; cat "$d/log/start.log"; exit 1; }
    lighttpd_pids+=("$pid")
    base[$1]=http://127.0.0.1:$port dir[$1]=$d
}
sites="a b c"
for s in $sites; do site "$s"; done
A=${dir[a]} B=${dir[b]} C=${dir[c]}
# A is the administration host; its robot list goes into the store with it.
printf '%s\n' "# the administration's list" googlebot myrobot > "$A/data/roboti.dat"
(cd "$A" && "$bindir/tvstore" admin >/dev/null) || fail "tvstore admin on A"

# Records: name, total display limit (0 none), daily limit, weight, marked
# for deletion; the text's length differs by campaign, so each campaign's
# answer has a size of its own in the access logs.
records() {  # records FILE NAME:LIMIT:DAILY:WEIGHT:MARKED ...
    local file=$1
    shift
    perl -e '
        my $now = time;
        my $pad = 10;
        for (@ARGV) {
            my ($name, $limit, $daily, $weight, $marked) = split /:/;
            print pack("l< C a51 l< l< L< C a21 a21 a21 C x3 L< L< l< L< L< a127 a1025 l< l< C a127 a127 a255 a255 a1025 C a1025 a127 x4873",
                $now, $marked, $name, $now - 60, $now - 60, $limit || 4000000000, 1, "", "", "",
                $weight, 0, 0, 0, $daily, 0, "http://$name.invalid/", "http://img.invalid/$name.gif",
                468, 60, 0, "x" x $pad, "ad $name", "", "", "", 0, "", "");
            $pad += 40;
        }' "$@" > "$file"
}
move_in() {  # move_in RECORD ...: the records replace the store's
    records "$A/data/kampane.dat" "$@"
    (cd "$A" && "$bindir/tvstore" import >/dev/null) || fail "tvstore import"
}
# The store's counters: "name CelkemZobr CelkemKlik DnesZobr" per record.
counters() {
    mkdir -p "$work/export/data"
    conf "$work/export/tervio.conf"
    (cd "$work/export" && "$bindir/tvstore" export >/dev/null) || fail "tvstore export"
    perl -e 'local $/; my $d = <STDIN>;
        for (my $i = 0; $i + 9132 <= length $d; $i += 9132) {
            my ($name) = unpack("Z51", substr($d, $i + 5, 51));
            my ($zobr, $klik, $last, $max, $dnes) = unpack("L< L< l< L< L<", substr($d, $i + 136, 20));
            print "$name $zobr $klik $dnes\n";
        }' < "$work/export/data/kampane.dat"
}
counter() { counters | awk -v n="$1" -v f="$2" '$1 == n { print $f }'; }
drain() { (cd "$A" && "$bindir/tvdrain" >/dev/null) || fail "tvdrain"; }
lines() { awk -F'\t' -v k="$2" '$2 == k' "$A/data/$1.hit" 2>/dev/null | wc -l; }
# The display answers of both servers since the marks, as "size count".
declare -A mark
set_marks() { local s; settle; for s in $sites; do mark[$s]=$(wc -l < "${dir[$s]}/log/access.log"); done; }
answers() {
    local s
    for s in $sites; do tail -n +$((mark[$s] + 1)) "${dir[$s]}/log/access.log"; done |
        awk '$3 == "/cgi-bin/tvbanner" { print $1 == 200 ? $2 : "status-" $1 }' | sort | uniq -c | awk '{ print $2, $1 }'
}
# Display answers whose size is not the backup's, by size.
banner_answers() { answers | awk -v b="$backup_size" '$1 != b'; }
backup_answers() { answers | awk -v b="$backup_size" '$1 == b { print $2 }' | grep . || echo 0; }
by_campaign() {  # "size count" lines -> the counts of each band of sizes
    sort -n | awk 'NR > 1 && $1 - last > 20 { printf "%d ", n; n = 0 } { n += $2; last = $1 } END { print n + 0 }'
}
# load SECONDS QUERY: wrk against the three servers at once.
load() {
    local s pids=()
    for s in $sites; do
        timeout $(($1 + 30)) wrk -t 1 -c 8 --timeout 60s -d "${1}s" "${base[$s]}/cgi-bin/tvbanner?$2" > "$work/wrk-$s.$2.out" 2>&1 &
        pids+=($!)
    done
    for s in "${pids[@]}"; do wait "$s" || fail "wrk ended badly: $(cat "$work"/wrk-*."$2".out)"; done
    settle
}
# lighttpd writes its access log from a buffer flushed every 4 seconds:
# wait until the logs have not grown for 5 seconds (at most 60 s).
settle() {
    local now last= still=0
    for _ in $(seq 60); do
        now=$(cat "$A/log/access.log" "$B/log/access.log" "$C/log/access.log" | wc -l)
        if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
        [ "$still" -ge 5 ] && return
        last=$now
        sleep 1
    done
}

# The administration page (its first request makes pass.adm) and the backup
# answer, while the store holds no campaign.
curl -s -o /dev/null --max-time 60 "${base[a]}/cgi-bin/tervio?administrator"
[ -s "$A/data/pass.adm" ] || fail "the first administration request made no pass.adm"
token=$(curl -s --max-time 120 --data-urlencode heslo=mirtel "${base[a]}/cgi-bin/tervio?administrator" | sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$token" ] || fail "the login on A gave no session token"
admin() {  # admin FORM: an administrator's request on A; the status code
    curl -s -o "$work/admin.html" -w '%{http_code}' --max-time 120 --data-urlencode "tvHideForm=$1" \
        --data-urlencode tvHideUser=administrator --data-urlencode "tvHidePass=$token" \
        --data-urlencode tvHideSpecial= "${base[a]}/cgi-bin/tervio"
}
set_marks
curl -s -o "$work/backup.html" "${base[b]}/cgi-bin/tvbanner?page=probe"
settle
backup_size=$(wc -c < "$work/backup.html")
grep -q backup "$work/backup.html" || fail "no backup answer without campaigns: $(cat "$work/backup.html")"

# --- Limits under load on both servers ---------------------------------------
echo "== limits"
move_in daily:0:500:9:0 total:1000:0:9:0 free:0:0:1:0
set_marks
for round in $(seq 30); do
    load "$seconds" page=load
    [ "$(counter daily 2)" -ge 500 ] && [ "$(counter total 2)" -ge 1000 ] && break
done
load "$seconds" page=load  # and on past both limits
drain
counters > "$work/counts"
check "daily: displays" 500 "$(awk '$1 == "daily" { print $2 }' "$work/counts")"
check "daily: today's displays" 500 "$(awk '$1 == "daily" { print $4 }' "$work/counts")"
check "total: displays" 1000 "$(awk '$1 == "total" { print $2 }' "$work/counts")"
check "daily: display lines" 500 "$(lines daily R)"
check "total: display lines" 1000 "$(lines total R)"
sum=$(awk '{ s += $2 } END { print s }' "$work/counts")
hitlines=$(( $(lines daily R) + $(lines total R) + $(lines free R) ))
banner_answers > "$work/sizes"; cp "$work/sizes" "$work/sizes.$((++phase))"
answered=$(awk '{ s += $2 } END { print s + 0 }' "$work/sizes")
echo "displays counted $sum, lines $hitlines, banner answers $answered in ${round} rounds"
check "display lines = sum of counters" "$sum" "$hitlines"
check "banner answers = sum of counters" "$sum" "$answered"
check "backup answers" 0 "$(backup_answers)"
# Each campaign's answers by their size (ascending: daily, total, free; an
# answer's size varies by a few bytes within a campaign).
check "answers of daily, total, free" "500 1000 $(lines free R)" "$(by_campaign < "$work/sizes")"
for d in "$B" "$C"; do ls "$d/data"/*.hit >/dev/null 2>&1 && fail "delivery host $d holds hit logs: $(ls "$d/data")"; done

# --- A display on A, the click without qc on B ---------------------------------
echo "== display on one, click on the other"
curl -s -o /dev/null -D "$work/img.head" "${base[a]}/cgi-bin/tvbanner?mode=img&page=cross"
shown=$(sed -n 's|^Location: http://img.invalid/\([a-z]*\)\.gif.*|\1|p' "$work/img.head" | tr -d '\r')
[ -n "$shown" ] || fail "the image display on A named no campaign: $(cat "$work/img.head")"
before=$(counter "$shown" 3)
curl -s -o /dev/null -D "$work/click.head" "${base[b]}/cgi-bin/tvklik?qspage=cross"
grep -qi "^Location: http://$shown.invalid/" "$work/click.head" || fail "the click on B went elsewhere: $(cat "$work/click.head")"
check "$shown: clicks" $((before + 1)) "$(counter "$shown" 3)"
drain
check "$shown: click lines" $((before + 1)) "$(lines "$shown" C)"

# --- Packing and resets on A while both serve ------------------------------
echo "== pack and reset while serving"
move_in gone:0:0:9:1 keepa:0:0:5:0 keepb:0:0:5:0
set_marks
load $((seconds * 2)) page=pack &
loader=$!
sleep 1
check "pack answer" 200 "$(admin tvPackKampan)"
for _ in 1 2 3 4 5; do check "reset answer" 200 "$(admin tvVynulovatDenni)"; done
wait "$loader"
drain
counters > "$work/counts"
check "records after packing" "keepa keepb" "$(awk '{ print $1 }' "$work/counts" | xargs)"
sum=$(awk '{ s += $2 } END { print s }' "$work/counts")
banner_answers > "$work/sizes"; cp "$work/sizes" "$work/sizes.$((++phase))"
check "display lines = sum of counters" "$sum" $(( $(lines keepa R) + $(lines keepb R) ))
check "banner answers = sum of counters" "$sum" "$(awk '{ s += $2 } END { print s + 0 }' "$work/sizes")"
check "backup answers" 0 "$(backup_answers)"
check "answers of gone" 0 "$(lines gone R)"

# --- Redis stopped and started again during a run ------------------------------
echo "== store stopped during a run"
workers() { local p; for p in "${lighttpd_pids[@]}"; do pgrep -P "$p"; done | sort | xargs; }
alive=$(workers)
# ERROR events: a line each, plus the repeats within its second counted on it.
errors() {
    cat "$A/data/tervio.log" "$B/data/tervio.log" "$C/data/tervio.log" 2>/dev/null | awk -F'\t' '$1 ~ / ERROR$/ {
        n++; if (match($2, / \(repeated [0-9]+ times\)$/)) n += substr($2, RSTART + 11) + 0 } END { print n + 0 }'
}
errors0=$(errors) sum0=$sum lines0=$(( $(lines keepa R) + $(lines keepb R) ))
set_marks
load $((seconds * 2)) page=outage &
loader=$!
sleep 1
# SHUTDOWN SAVE keeps every count made before it (the test's own stand-in for
# a persistent Redis); the store is gone until it starts again.
redis-cli -s "$sock" shutdown save >/dev/null 2>&1 || true
wait "$redis_pid" 2>/dev/null || true
redis_pid=
sleep 1
start_redis
wait "$loader"
load 1 page=resumed
drain
check "workers (no crash)" "$alive" "$(workers)"
sum=$(counters | awk '{ s += $2 } END { print s }')
banner_answers > "$work/sizes"; cp "$work/sizes" "$work/sizes.$((++phase))"
backups=$(backup_answers)
echo "displays counted $((sum - sum0)), backup answers $backups while the store was away"
check "display lines = counters" $((sum - sum0)) $(( $(lines keepa R) + $(lines keepb R) - lines0 ))
# No answer claims a count that was not made. The other way round a count
# can be made without its banner: the store ran the script, then went away
# before its reply reached the worker, which answered with the backup. At
# most one such request per worker can be in flight when the store stops.
answered=$(awk '{ s += $2 } END { print s + 0 }' "$work/sizes")
counted=$((sum - sum0))
if [ "$answered" -le "$counted" ] && [ $((counted - answered)) -le "$(echo "$alive" | wc -w)" ]; then
    echo "ok: banner answers $answered <= counters $counted, the difference within one per worker"
else
    fail "banner answers $answered against counters $counted"
fi
[ "$backups" -gt 0 ] || fail "no backup answer while the store was stopped"
check "ERROR events = backup answers" "$backups" $(( $(errors) - errors0 ))
after=$(counters | awk '{ s += $2 } END { print s }')
load 1 page=resumed
[ "$(counters | awk '{ s += $2 } END { print s }')" -gt "$after" ] || fail "counting did not resume"

# --- Roles: one administration host, two delivery hosts ------------------------
echo "== roles"
check "a page of A" 200 "$(admin tvFrSeznam)"  # its address, as the browser asked, goes into the store
for s in b c; do
    page=$(curl -s --max-time 60 "${base[$s]}/cgi-bin/tervio?administrator")
    case $page in
        *"This host delivers banners only; the administration is at ${base[a]}/cgi-bin/tervio?administrator"*)
            echo "ok: tervio on $s names the administration" ;;
        *) fail "tervio on $s: $page" ;;
    esac
    page=$(curl -s --max-time 60 --data-urlencode heslo=mirtel "${base[$s]}/cgi-bin/tervio?administrator")
    case $page in *tvHidePass*) fail "a login on $s: $page" ;; esac
    for f in pass.adm session.key kampane.dat roboti.dat; do [ ! -e "${dir[$s]}/data/$f" ] || fail "$s made $f"; done
done
move_in robots:0:0:1:0
drain  # the earlier loads' lines: the page's slice above is bounded in time
for ua in "Mozilla/5.0 (compatible; Googlebot/2.1)" "MyRobot/1.0" \
          "Mozilla/5.0 (Linux; Android 10; CUBOT X30) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36"; do
    for _ in 1 2 3; do curl -s -o /dev/null -A "$ua" "${base[c]}/cgi-bin/tvbanner?page=robots"; done
done
waiting=$(redis-cli -s "$sock" xlen tervio:hits)
check "lines waiting (the phone's)" 3 "$waiting"
for d in "$B" "$C"; do
    moved=$(cd "$d" && "$bindir/tvdrain" 2>/dev/null) || fail "tvdrain on a delivery host failed (its timer would)"
    [ "$moved" = 0 ] || fail "tvdrain on a delivery host moved $moved lines"
done
check "lines waiting after the delivery hosts' tvdrain" 3 "$(redis-cli -s "$sock" xlen tervio:hits)"
drain
check "robots: displays counted on C" 3 "$(counter robots 2)"
check "robots: display lines in A's hit log" 3 "$(lines robots R)"
for d in "$B" "$C"; do ls "$d/data"/*.hit >/dev/null 2>&1 && fail "delivery host $d holds hit logs: $(ls "$d/data")"; done

for s in $sites; do
    if grep -qi 'ERROR: AddressSanitizer\|runtime error\|died\|terminated' "${dir[$s]}/log/error.log" 2>/dev/null; then
        fail "instance $s: $(grep -i 'AddressSanitizer\|runtime error\|died\|terminated' "${dir[$s]}/log/error.log" | head -5)"
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "shared store test: $failures failures (KEEP=1 keeps $work)"
    exit 1
fi
echo "shared store test: limits exact on three servers, cross-server click, pack/reset and outage without lost or doubled counts, one administration host"
