#!/usr/bin/env bash
# Tervio behind nginx: tvbanner and tvklik as FastCGI workers listening on
# sockets of their own, tervio (a CGI program) through fcgiwrap. nginx runs on
# a free loopback port; a campaign is saved through the administration, then
# shown and clicked, and the login page is asked for. Usage: run.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bindir=$(cd "$1" && pwd)
for tool in nginx fcgiwrap curl; do
    command -v "$tool" >/dev/null || { echo "nginx test: $tool is missing (./test installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-nginx-XXXXXX")
pids=()
cleanup() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The instance as ./run lays it out (the lighttpd configuration goes unused).
inst=$work/instance
"$root/scripts/make-site.sh" "$root" "$inst" 1 "$bindir" >/dev/null
printf '%s\n' '# Configuration file for Tervio [NOT EDIT!!!!]' 0 ./data/ '' '' '<b>backup</b>' \
    http://backup.invalid/ 0 /cgi-bin/tvklik '' '' /help.html '' http:// > "$inst/tervio.conf"
mkdir -p "$work/tmp" "$work/log"
# fcgiwrap runs a program in the program's directory: this one moves to the
# instance directory first.
printf '#!/bin/sh\ncd "%s" && exec ./cgi-bin/tervio\n' "$inst" > "$inst/bin/tervio.cgi"
chmod 755 "$inst/bin/tervio.cgi"

# The workers and fcgiwrap, each on a socket in the instance's run directory.
for p in tvbanner tvklik; do
    (cd "$inst" && exec "./cgi-bin/$p" --listen "unix:$inst/run/$p.sock" --user "$(id -un)") 2>> "$work/log/workers.log" &
    pids+=($!)
done
fcgiwrap -c 1 -s "unix:$inst/run/fcgiwrap.sock" 2>> "$work/log/workers.log" &
pids+=($!)

write_conf() {
    cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
user $(id -un);
error_log $work/log/error.log;
events { worker_connections 64; }
http {
    access_log $work/log/access.log;
    client_body_temp_path $work/tmp/body;
    fastcgi_temp_path $work/tmp/fastcgi;
    proxy_temp_path $work/tmp/proxy;
    scgi_temp_path $work/tmp/scgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    server {
        listen 127.0.0.1:$1;
        root $inst/www;
        location = /cgi-bin/tvbanner {
            include /etc/nginx/fastcgi_params;
            fastcgi_pass unix:$inst/run/tvbanner.sock;
        }
        location ~ ^/cgi-bin/tvklik(\.exe)?\$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_pass unix:$inst/run/tvklik.sock;
        }
        location = /cgi-bin/tervio {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $inst/bin/tervio.cgi;
            fastcgi_pass unix:$inst/run/fcgiwrap.sock;
        }
        location /cgi-bin/ { return 404; }
    }
}
CONF
}

# A free loopback port; another one when taken meanwhile.
nginx_pid=
for _ in 1 2 3 4 5; do
    port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
    write_conf "$port"
    rm -f "$work/nginx.pid"
    nginx -p "$work" -c "$work/nginx.conf" 2>> "$work/log/start.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        kill -0 "$nginx_pid" 2>/dev/null || break
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break 2
        sleep 0.1
    done
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
done
[ -n "$nginx_pid" ] || { cat "$work/log/start.log" "$work/log/error.log" 2>/dev/null; echo "FAIL: nginx did not start"; exit 1; }
pids+=("$nginx_pid")
for _ in $(seq 100); do
    [ -S "$inst/run/tvbanner.sock" ] && [ -S "$inst/run/tvklik.sock" ] && [ -S "$inst/run/fcgiwrap.sock" ] && break
    sleep 0.1
done
base=http://127.0.0.1:$port
get() {  # get BODYFILE PATH [curl options]: the status code
    local out=$1 path=$2
    shift 2
    curl -s --max-time 20 -o "$out" -w '%{http_code}' "$@" "$base$path" || true
}

# --- The administrator's login page (tervio through fcgiwrap) ------------
code=$(get "$work/body" '/cgi-bin/tervio?administrator')
{ [ "$code" = 200 ] && grep -q 'name="heslo"' "$work/body"; } || fail "the login page answered $code without its form"
[ -s "$inst/data/pass.adm" ] || fail "the first request made no pass.adm"

# --- A campaign saved through the editor ---------------------------------
token=$(curl -s --max-time 60 --data-urlencode heslo=mirtel "$base/cgi-bin/tervio?administrator" | sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$token" ] || fail "the login gave no session token"
form=(nazev=nginx email=ads@example.com start=0 druh=1 ukoncit=5000 MaxDen=100 vaha=7
      UrlSite=http://site.invalid/ UrlBanners=http://img.invalid/a.gif SSISirka=468 SSIVyska=60
      SSIBorder=0 SSIAlt=alt SSIText=text SSIPredT= SSIZaT= SSIRawMode= zona= skupina= "oblast= "
      poznamka= tvHideForm=tvFrEditKam tvHideUser=administrator "tvHidePass=$token" tvHideSpecial=savenew)
args=()
for field in "${form[@]}"; do args+=(--data-urlencode "$field"); done
code=$(get "$work/body" /cgi-bin/tervio "${args[@]}")
size=$(wc -c < "$inst/data/kampane.dat" 2>/dev/null || echo 0)
{ [ "$code" = 200 ] && [ "$size" -gt 0 ]; } || fail "saving a campaign answered $code, kampane.dat has $size bytes"

# --- A display and clicks (the FastCGI workers) --------------------------
code=$(get "$work/body" '/cgi-bin/tvbanner?page=nginx' -D "$work/head")
{ [ "$code" = 200 ] && grep -q 'img.invalid/a.gif' "$work/body"; } \
    || fail "tvbanner answered $code without the campaign's banner"
grep -q "	R	" "$inst/data/nginx.hit" 2>/dev/null || fail "no display line in nginx.hit"
for p in tvklik tvklik.exe; do
    code=$(get "$work/body" "/cgi-bin/$p?qc=nginx&qspage=nginx" -D "$work/head")
    { [ "$code" = 302 ] && grep -qi '^Location: http://site.invalid/' "$work/head"; } \
        || fail "$p answered $code without the campaign's address"
done
clicks=$(grep -c "	C	" "$inst/data/nginx.hit" 2>/dev/null || true)
[ "$clicks" = 2 ] || fail "$clicks click lines instead of 2"
code=$(get "$work/body" /cgi-bin/tervio.conf)
[ "$code" = 404 ] || fail "/cgi-bin/tervio.conf answered $code"

if [ "$failures" -ne 0 ]; then
    cat "$work/head" "$work/body" "$work/log/error.log" "$work/log/workers.log" 2>/dev/null | tail -30
    echo "nginx test: $failures failures"
    exit 1
fi
echo "nginx test: login page, campaign saved, display and clicks served through nginx"
