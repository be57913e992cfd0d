#!/usr/bin/env bash
# The installed package (run.sh decides whether the machine may be changed):
# install, serve through a private lighttpd with the packaged snippet, first
# run, log in, a campaign displayed and clicked, upgrade, remove, purge; the
# machine's lighttpd configuration and www-data's files end as they began.
# Usage: installed.sh SOURCE_ROOT BUILD_DIR PACKAGE WORK_DIR FAILURES_SO_FAR
set -euo pipefail
root=$1 pkgbuild=$2 deb=$3 work=$4 failures=$5
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
snippet=/etc/lighttpd/conf-available/50-tervio.conf
enabled=/etc/lighttpd/conf-enabled/50-tervio.conf

# What must be the same at the end.
state() {
    find /etc/lighttpd -printf '%p %l %m\n' 2>/dev/null | sort
    find /etc /var /run /srv /usr -xdev -user www-data -not -path "$work/*" -printf '%p\n' 2>/dev/null | sort
}
state > "$work/state.before"
made_run_dir=
[ -d /run/lighttpd ] || { install -d -o www-data -g www-data -m 0750 /run/lighttpd; made_run_dir=1; }
lighttpd_pid=
stop_lighttpd() {
    if [ -n "$lighttpd_pid" ]; then
        kill "$lighttpd_pid" 2>/dev/null || true
        wait "$lighttpd_pid" 2>/dev/null || true
        lighttpd_pid=
    fi
}
nginx_pids=()
made_paths=()
stop_nginx() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    for pid in "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    nginx_pids=()
    rm -f "$work/nginx.pid"
    for path in "${made_paths[@]}"; do rm -rf "$path"; done
    made_paths=()
}
cleanup() {
    stop_lighttpd
    stop_nginx
    if dpkg-query -W -f='${Status}' tervio 2>/dev/null | grep -q 'ok installed\|config-files'; then
        timeout 120 dpkg --purge tervio >/dev/null 2>&1 || true
    fi
    rm -f "$enabled"
    # Neither was there before (run.sh checks): what a faulty purge leaves.
    rm -rf /etc/tervio /var/lib/tervio
    [ -z "$made_run_dir" ] || rm -rf /run/lighttpd
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

apt_install() {  # the package file, its dependencies from the archive, no recommends
    DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -qq --no-install-recommends \
        -o Dpkg::Options::=--force-confold "$1" > "$work/apt.log" 2>&1 \
        || { cat "$work/apt.log"; echo "FAIL: installing $1"; exit 1; }
}

# --- Install --------------------------------------------------------------
apt_install "$deb"
owner() { stat -c '%U:%G %a' "$1" 2>/dev/null || echo missing; }
[ "$(owner /var/lib/tervio)" = "www-data:www-data 750" ] || fail "/var/lib/tervio is $(owner /var/lib/tervio)"
[ "$(owner /var/lib/tervio/data)" = "www-data:www-data 750" ] || fail "/var/lib/tervio/data is $(owner /var/lib/tervio/data)"
[ "$(owner /etc/tervio)" = "root:www-data 770" ] || fail "/etc/tervio is $(owner /etc/tervio)"
[ ! -e /etc/tervio/tervio.conf ] || fail "the package installed a tervio.conf before the first run"
lighty-enable-mod tervio > /dev/null || true
[ "$(readlink "$enabled")" = ../conf-available/50-tervio.conf ] || fail "lighty-enable-mod tervio made no $enabled"
# The machine's whole lighttpd configuration with the snippet enabled: checked, not run.
lighttpd -tt -f /etc/lighttpd/lighttpd.conf > "$work/tt.log" 2>&1 || fail "lighttpd -tt with the snippet: $(cat "$work/tt.log")"

# --- A private lighttpd with the snippet, as www-data, on a loopback port ----
# lighttpd opens its error log as www-data.
mkdir -p "$work/www" "$work/log" && chmod 755 "$work" "$work/www" && chown www-data: "$work/log"
start_lighttpd() {
    local port
    for _ in 1 2 3 4 5; do
        port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
        cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.port = $port
server.bind = "127.0.0.1"
server.pid-file = "$work/lighttpd.pid"
server.errorlog = "$work/log/error.log"
server.username = "www-data"
server.groupname = "www-data"
server.modules = ("mod_access", "mod_alias")
mimetype.assign = (".html" => "text/html; charset=windows-1250", ".css" => "text/css")
include "$enabled"
CONF
        lighttpd -D -f "$work/lighttpd.conf" 2>> "$work/start.log" &
        lighttpd_pid=$!
        for _ in $(seq 100); do
            kill -0 "$lighttpd_pid" 2>/dev/null || break
            if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then base=http://127.0.0.1:$port; return 0; fi
            sleep 0.1
        done
        wait "$lighttpd_pid" 2>/dev/null || true
        lighttpd_pid=
    done
    cat "$work/start.log" "$work/log/error.log" 2>/dev/null
    echo "FAIL: lighttpd did not start with the snippet"
    exit 1
}
# A visitor's browser: the first run writes the list of robots, and curl's
# own user agent is on it (robots get their answers but are not counted).
agent='Mozilla/5.0 (X11; Linux x86_64) tervio-package-test'
get() {  # get BODYFILE PATH [curl options]: the status code
    local out=$1 path=$2
    shift 2
    curl -s --max-time 20 -A "$agent" -o "$out" -w '%{http_code}' "$@" "$base$path" || true
}
form() {  # form PATH FIELD=VALUE...: POSTs the fields, the status code; the page in $work/body
    local path=$1 args=()
    shift
    for f in "$@"; do args+=(--data-urlencode "$f"); done
    get "$work/body" "$path" "${args[@]}"
}
start_lighttpd

# --- First run, login, a campaign, a display and a click -------------------
code=$(get "$work/body" '/cgi-bin/tervio?administrator')
{ [ "$code" = 200 ] && grep -q 'Configuration file was not found' "$work/body"; } \
    || fail "the first visit answered $code without the first-run form"
# The form as it comes, the help and stylesheet addresses of the package.
code=$(form /cgi-bin/tervio tvIniPathData=./data/ tvIniTvklikPath=/cgi-bin/tvklik tvIniGeneralBanner= \
    tvIniGeneralUrl=http://backup.invalid/ tvIniFileStyl=/tervio/tervio.css tvIniHlpHtml=/tervio/help.html \
    tvIniBanHtml=http:// tvIniTextPred= tvIniTextZa= tvIniCookies=on tvHideForm=tvFrConf tvHideSpecial=save \
    "setup_code=$(cat /etc/tervio/setup.code)")
{ [ "$code" = 200 ] && grep -q '<TITLE>Tervio Access Into Zone</TITLE>' "$work/body"; } \
    || fail "saving the first-run configuration answered $code without the login page"
[ "$(stat -c %U /etc/tervio/tervio.conf 2>/dev/null)" = www-data ] || fail "no www-data's /etc/tervio/tervio.conf"
[ ! -e /var/lib/tervio/tervio.conf ] || fail "tervio.conf was written into the working directory"
[ -s /var/lib/tervio/data/pass.adm ] || fail "the first run made no /var/lib/tervio/data/pass.adm"
[ ! -e /etc/tervio/setup.code ] || fail "the first save left the setup code"
code=$(form '/cgi-bin/tervio?administrator' heslo=mirtel)
{ [ "$code" = 200 ] && grep -q '<TITLE>List of Campaigns</TITLE>' "$work/body"; } \
    || fail "logging in with the default password answered $code without the list"
token=$(sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' "$work/body" | head -n 1)
[ -n "$token" ] || fail "the login page gave no session token"
code=$(form /cgi-bin/tervio nazev=pkg email=ads@example.com start=0 druh=1 ukoncit=5000 MaxDen=100 vaha=7 \
    UrlSite=http://site.invalid/ UrlBanners=http://img.invalid/a.gif SSISirka=468 SSIVyska=60 SSIBorder=0 \
    SSIAlt=alt SSIText=text SSIPredT= SSIZaT= SSIRawMode= zona= skupina= "oblast= " poznamka= \
    tvHideForm=tvFrEditKam tvHideUser=administrator "tvHidePass=$token" tvHideSpecial=savenew)
[ -s /var/lib/tervio/data/kampane.dat ] || fail "saving a campaign answered $code, no kampane.dat"
serve() {  # a display and a click through the FastCGI workers; $1 names the round
    code=$(get "$work/body" '/cgi-bin/tvbanner?page=pkg')
    { [ "$code" = 200 ] && grep -q 'img.invalid/a.gif' "$work/body"; } || fail "$1: tvbanner answered $code without the banner"
    code=$(get "$work/body" '/cgi-bin/tvklik?qc=pkg&qspage=pkg' -D "$work/head")
    { [ "$code" = 302 ] && grep -qi '^Location: http://site.invalid/' "$work/head"; } \
        || fail "$1: tvklik answered $code without the campaign's address"
}
serve "installed"
grep -q "	R	" /var/lib/tervio/data/pkg.hit 2>/dev/null || fail "no display line in pkg.hit"
grep -q "	C	" /var/lib/tervio/data/pkg.hit 2>/dev/null || fail "no click line in pkg.hit"
[ "$(stat -c %U /var/lib/tervio/data/pkg.hit 2>/dev/null)" = www-data ] || fail "pkg.hit is not www-data's"
# Only the programs and the pages under /tervio/.
for path in /tervio/help.html /tervio/tervio.css; do
    code=$(get "$work/body" "$path")
    [ "$code" = 200 ] || fail "$path answered $code"
done
for path in /cgi-bin/tervio/tervio /cgi-bin/tervio/tvklik /cgi-bin/tervio.conf /tervio/../data/pass.adm; do
    code=$(get "$work/body" "$path")
    [ "$code" != 200 ] || fail "$path was answered"
done
stop_lighttpd

# --- The same through nginx and the packaged snippet --------------------------
# The workers run as their service units would (www-data, in /var/lib/tervio,
# sockets in their runtime directories), fcgiwrap as www-data behind the
# socket address Debian's fcgiwrap.socket uses (when that is free).
if [ -e /run/fcgiwrap.socket ]; then
    echo "nginx round SKIPPED: /run/fcgiwrap.socket is this machine's"
else
    mkdir -p "$work/nginx/tmp" && chown www-data: "$work/nginx/tmp"
    ln -s /etc/nginx/fastcgi_params "$work/nginx/fastcgi_params"
    for p in tvbanner tvklik; do
        [ -e "/run/tervio-$p" ] || { install -d -o www-data -g www-data "/run/tervio-$p"; made_paths+=("/run/tervio-$p"); }
        (cd /var/lib/tervio && exec runuser -u www-data -- "/usr/lib/cgi-bin/tervio/$p" --listen "unix:/run/tervio-$p/$p.sock") \
            2>> "$work/log/workers.log" &
        nginx_pids+=($!)
    done
    runuser -u www-data -- fcgiwrap -c 1 -s "unix:$work/log/fcgiwrap.sock" 2>> "$work/log/workers.log" &
    nginx_pids+=($!)
    ln -s "$work/log/fcgiwrap.sock" /run/fcgiwrap.socket
    made_paths+=(/run/fcgiwrap.socket)
    port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
    cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
user www-data;
error_log $work/log/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp/body;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    proxy_temp_path $work/nginx/tmp/proxy;
    scgi_temp_path $work/nginx/tmp/scgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        include /etc/nginx/snippets/tervio.conf;
    }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>> "$work/log/nginx-start.log" &
    nginx_pids+=($!)
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && [ -S /run/tervio-tvbanner/tvbanner.sock ] \
            && [ -S /run/tervio-tvklik/tvklik.sock ] && [ -S "$work/log/fcgiwrap.sock" ] && break
        sleep 0.1
    done
    lighttpd_base=$base
    base=http://127.0.0.1:$port
    code=$(get "$work/body" '/cgi-bin/tervio?administrator')
    { [ "$code" = 200 ] && grep -q 'name="heslo"' "$work/body"; } || fail "nginx: the login page answered $code"
    serve "nginx"
    code=$(get "$work/body" /tervio/help.html)
    [ "$code" = 200 ] || fail "nginx: /tervio/help.html answered $code"
    for path in /cgi-bin/tervio/tervio /cgi-bin/tervio.conf; do
        code=$(get "$work/body" "$path")
        [ "$code" != 200 ] || fail "nginx: $path was answered"
    done
    [ "$failures" -eq 0 ] || cat "$work/log/nginx-start.log" "$work/log/nginx-error.log" "$work/log/workers.log" 2>/dev/null | tail -20
    base=$lighttpd_base
    stop_nginx
fi

# --- Upgrade: configuration and data unchanged -----------------------------
snapshot() { find /etc/tervio /var/lib/tervio -printf '%p %u:%g %m\n' | sort; find /etc/tervio /var/lib/tervio -type f -exec sha256sum {} + | sort; }
snapshot > "$work/data.before"
higher=$(dpkg-deb -f "$deb" Version).1
newdeb=$(TERVIO_PACKAGE_BUILD_DIR=$pkgbuild timeout 900 "$root/package" -D "CPACK_PACKAGE_VERSION=$higher" 2>> "$work/build.log" | tail -1)
[ "$(dpkg-deb -f "$newdeb" Version 2>/dev/null)" = "$higher" ] || { echo "FAIL: no package of version $higher"; exit 1; }
apt_install "$newdeb"
[ "$(dpkg-query -W -f='${Version}' tervio)" = "$higher" ] || fail "the upgrade left version $(dpkg-query -W -f='${Version}' tervio)"
snapshot > "$work/data.after"
diff "$work/data.before" "$work/data.after" || fail "the upgrade changed the configuration or the data"
[ -L "$enabled" ] || fail "the upgrade disabled the lighttpd snippet"
start_lighttpd
serve "upgraded"
stop_lighttpd

# --- Remove keeps the data, purge removes it --------------------------------
DEBIAN_FRONTEND=noninteractive timeout 120 dpkg --remove tervio > "$work/remove.log" 2>&1 || fail "removing: $(cat "$work/remove.log")"
[ -f /etc/tervio/tervio.conf ] && [ -s /var/lib/tervio/data/kampane.dat ] || fail "removing took the configuration or the data"
[ ! -e /usr/lib/cgi-bin/tervio/tervio ] || fail "removing left the programs"
[ ! -L "$enabled" ] || fail "removing left lighttpd starting programs that are gone"
[ -f "$snippet" ] || fail "removing took the snippet (a conffile, kept until purge)"
timeout 120 dpkg --purge tervio > "$work/purge.log" 2>&1 || fail "purging: $(cat "$work/purge.log")"
for gone in /etc/tervio /var/lib/tervio "$snippet" /etc/nginx/snippets/tervio.conf; do
    [ ! -e "$gone" ] || fail "purging left $gone"
done
[ -z "$made_run_dir" ] || rm -rf /run/lighttpd
made_run_dir=
find /run/lighttpd -name 'tervio-*' -delete 2>/dev/null || true
state > "$work/state.after"
diff "$work/state.before" "$work/state.after" || fail "lighttpd's configuration or www-data's files differ from before"

if [ "$failures" -ne 0 ]; then
    tail -20 "$work/log/error.log" 2>/dev/null
    echo "package test: $failures failures"
    exit 1
fi
echo "package test: contents, control fields, lintian; installed, first run, login, display and click" \
    "through lighttpd and nginx," \
    "upgraded to $higher with configuration and data unchanged, removed, purged, machine restored"
