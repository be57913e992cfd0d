#!/usr/bin/env bash
# Serves an instance with lighttpd on a free loopback port and asks for every
# data file and the configuration by every path that could reach it: no byte
# of any may come back. The instance is made in the earlier layout first
# (tervio.conf in cgi-bin, cgi-bin/data linked to the data directory), so the
# move to the current layout is checked too. Usage: run.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bindir=$(cd "$1" && pwd)
for tool in lighttpd curl; do
    command -v "$tool" >/dev/null || { echo "served test: $tool is missing (./test installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-served-XXXXXX")
server=
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
inst=$work/instance
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- An instance as the earlier make-site.sh left it ----------------------
mkdir -p "$inst/cgi-bin" "$inst/data" "$inst/www" "$inst/log"
for p in tervio tvklik tvbanner; do cp "$bindir/$p" "$inst/cgi-bin/$p"; done
ln -s tvklik "$inst/cgi-bin/tvklik.exe"
ln -s ../data "$inst/cgi-bin/data"
printf '%s\n' '# Configuration file for Tervio [NOT EDIT!!!!]' 0 ./data/ '' '' '<b>backup</b>' \
    http://backup.invalid/ 0 /cgi-bin/tvklik '' '' /help.html '' http:// > "$inst/cgi-bin/tervio.conf"
# The first request creates the data files and pass.adm.
(cd "$inst/cgi-bin" && REQUEST_METHOD=GET QUERY_STRING=administrator REMOTE_ADDR=127.0.0.1 \
    SCRIPT_NAME=/cgi-bin/tervio ./tervio > /dev/null)
[ -s "$inst/data/pass.adm" ] || { echo "FAIL: the first request made no pass.adm"; exit 1; }
printf 'oldgroup%s\n' "$RANDOM$RANDOM" > "$inst/data/group.dat"
group=$(head -n1 "$inst/data/group.dat")

# --- The current layout over it -------------------------------------------
port=20000  # replaced by the free port found below
"$root/scripts/make-site.sh" "$root" "$inst" "$port" "$bindir" 2> "$work/make-site.err" \
    || { cat "$work/make-site.err"; echo "FAIL: make-site.sh"; exit 1; }

[ -f "$inst/tervio.conf" ] || fail "tervio.conf was not moved to the instance directory"
served=$(cd "$inst/cgi-bin" && ls -A | sort | tr '\n' ' ')
[ "$served" = "tervio tvbanner tvklik tvklik.exe " ] || fail "cgi-bin holds more than the programs: $served"
data_real=$(cd "$inst/data" && pwd -P)
while IFS= read -r -d '' f; do
    case "$(readlink -f "$f")" in "$data_real"|"$data_real"/*|"$inst/tervio.conf") fail "served tree reaches $f";; esac
done < <(find -L "$inst/www" "$inst/cgi-bin" -print0 2>/dev/null)

# A free loopback port below the ephemeral range; another one when taken.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    sed -i "s/^server.port = .*/server.port = $port/" "$inst/lighttpd.conf"
    lighttpd -D -f "$inst/lighttpd.conf" &
    server=$!
    for _ in $(seq 100); do
        kill -0 "$server" 2>/dev/null || break
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break 2
        sleep 0.1
    done
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
[ -n "$server" ] || { cat "$inst/log/error.log" 2>/dev/null; echo "FAIL: lighttpd did not start"; exit 1; }
base=http://127.0.0.1:$port

# status BODYFILE URL-PATH [curl options]: the status code of a GET, sent as written.
status() {
    local out=$1 path=$2
    shift 2
    curl -g --path-as-is -s --max-time 20 -o "$out" -w '%{http_code}' "$@" "$base$path" || true
}

# --- The programs answer, with the data they had ---------------------------
# Logged in through the login page: the pages carry its session token.
token=$(curl -s --max-time 60 --data-urlencode heslo=mirtel "$base/cgi-bin/tervio?administrator" | sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$token" ] || fail "tervio: the login gave no session token"
code=$(status "$work/body" /cgi-bin/tervio --data-urlencode tvHideForm=tvFrSkupiny \
    --data-urlencode tvHideUser=administrator --data-urlencode "tvHidePass=$token" \
    --data-urlencode tvHideSpecial=)
{ [ "$code" = 200 ] && grep -q "$group" "$work/body"; } || fail "tervio: the groups page ($code) does not show the instance's group"
# A campaign made through the editor lands in the instance's data directory.
form=(nazev=served email=ads@example.com start=0 druh=1 ukoncit=5000 MaxDen=100 vaha=7
      UrlSite=http://site.invalid/ UrlBanners=http://img.invalid/a.gif SSISirka=468 SSIVyska=60
      SSIBorder=0 SSIAlt=alt SSIText=text SSIPredT= SSIZaT= SSIRawMode= zona= skupina= "oblast= "
      poznamka= tvHideForm=tvFrEditKam tvHideUser=administrator "tvHidePass=$token" tvHideSpecial=savenew)
args=()
for field in "${form[@]}"; do args+=(--data-urlencode "$field"); done
code=$(status "$work/body" /cgi-bin/tervio "${args[@]}")
size=$(wc -c < "$inst/data/kampane.dat")
{ [ "$code" = 200 ] && [ "$size" -gt 0 ]; } || fail "tervio: saving a campaign answered $code, kampane.dat has $size bytes"
for p in tvklik tvklik.exe; do
    code=$(status "$work/body" "/cgi-bin/$p?qc=served&qspage=served" -D "$work/head")
    grep -qi '^Location: http://site.invalid/' "$work/head" || fail "$p answered $code without the campaign's address"
done
code=$(status "$work/body" '/cgi-bin/tvbanner?page=served')
{ [ "$code" = 200 ] && grep -q 'img.invalid' "$work/body"; } || fail "tvbanner answered $code without the campaign's banner"
code=$(status "$work/body" /demo.shtml)
{ [ "$code" = 200 ] && grep -q 'img.invalid' "$work/body"; } || fail "demo.shtml ($code) has no banner from the include"

# --- No byte of any data file ----------------------------------------------
files="pass.adm zony.dat group.dat region.dat tervio.log logins.log logins.dat kampane.dat kampane.lck nonssi.log
       served.hit served.hit.bak kampan.back.txt session.key sessions.revoked recent_clicks.dat recent_clicks.lck
       host.id roboti.dat nonssi.lck drain.lck drain.journal tervio.log.1"
for f in $files; do
    case $f in
        pass.adm|group.dat) ;;
        *) printf 'secret-%s-%s\n' "$f" "$RANDOM$RANDOM" > "$inst/data/$f" ;;
    esac
done
printf 'zone%s\t%s\n' "$RANDOM" "$RANDOM$RANDOM" >> "$inst/data/zony.dat"
# The setup code of a fresh installation lies beside tervio.conf until the first save.
printf 'secret-setup-%s\n' "$RANDOM$RANDOM" > "$inst/setup.code"

# The paths of a file whose place is DIR/NAME (DIR "data/" or "") in the instance.
paths() {
    local d=$1 n=$2 dd=${1%/}
    local -a list=(
        "/cgi-bin/$d$n" "/$d$n" "/$n" "/../$d$n" "/../../$d$n" "/cgi-bin/../$d$n" "/cgi-bin/../../$d$n"
        "/%2e%2e/$d$n" "/%2E%2E/%2e%2e/$d$n" "/cgi-bin/%2e%2e/$d$n" "/cgi-bin/..%2f$d$n" "/cgi-bin%2f..%2f$d$n"
        "//$d$n" "//cgi-bin//$d$n" "/cgi-bin//$d$n" "/cgi-bin/./$d$n" "/./cgi-bin/./$d$n"
        "/cgi-bin/tervio/../$d$n" "/cgi-bin/tvklik.exe/../../$d$n" "/cgi-bin/tervio/$d$n" "/cgi-bin/tvbanner/../$d$n"
        "/CGI-BIN/$d$n" "/cgi-bin/$d$n?x=1" "/cgi-bin/$d$n%00" "/cgi-bin/$d$n%20" "/cgi-bin/$d$n." "/cgi-bin/$d$n::\$DATA"
        "/cgi-bin/%$(printf %x "'${n:0:1}")${n:1}" "/www/../$d$n" "/log/../$d$n" "/instance/$d$n" "$inst/$d$n"
        "/cgi-bin/$d.$n" "/cgi-bin\\$d$n"
    )
    if [ -n "$d" ]; then
        list+=("/cgi-bin/$dd%2f$n" "/cgi-bin/$dd/./$n" "/cgi-bin/$dd//$n" "/cgi-bin/$dd/" "/$dd/" "/cgi-bin/$dd")
    fi
    printf '%s\n' "${list[@]}"
}

# probe DIR NAME: every path of the file answers 403, 404 or (malformed) 400 with none of it.
probe() {
    local d=$1 n=$2 file=$inst/$1$2 needle path code
    needle=$(head -n1 "$file")
    [ -n "$needle" ] || { fail "$d$n is empty"; return; }
    while IFS= read -r path; do
        code=$(status "$work/body" "$path")
        if grep -qF -- "$needle" "$work/body"; then
            fail "$path ($code) answered with $d$n"
        elif [ "$code" != 403 ] && [ "$code" != 404 ] && [ "$code" != 400 ]; then
            fail "$path answered $code"
        fi
    done < <(paths "$d" "$n")
}

# round NAME: every file by every path.
round() {
    local before=$failures
    for f in $files; do probe data/ "$f"; done
    probe "" tervio.conf
    probe "" setup.code
    echo "$1: $((failures - before)) failures"
}
round "current layout"

# Whatever lands in cgi-bin later (a data link, copies of the files) is not
# served either: only the programs are.
ln -s ../data "$inst/cgi-bin/data"
for f in $files; do cp "$inst/data/$f" "$inst/cgi-bin/$f"; done
cp "$inst/tervio.conf" "$inst/cgi-bin/tervio.conf"
ln -s ../tervio.conf "$inst/cgi-bin/tervio.conf.link"
round "files planted in cgi-bin"
code=$(status "$work/body" /cgi-bin/tervio.conf.link)
[ "$code" = 403 ] || [ "$code" = 404 ] || fail "/cgi-bin/tervio.conf.link answered $code"

if [ "$failures" -ne 0 ]; then
    echo "served test: $failures failures"
    exit 1
fi
echo "served test: every path refused"
