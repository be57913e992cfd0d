#!/usr/bin/env bash
# The installed package (run.sh decides whether the machine may be changed):
# installed, then served through a private lighttpd, nginx and Apache on
# loopback ports with the packaged snippets (Apache with a copy of Debian's
# stock configuration, which serves /usr/lib/cgi-bin/), each from a fresh
# first run: the setup code, a login, a campaign saved, a display and a click
# counted, nothing but the programs and the help served. A tervio.conf planted
# in /var/lib/tervio is not read. An upgrade with the servers and the workers
# running keeps the configuration and the data and leaves no worker on a
# replaced program; remove and purge leave no link, file or process behind,
# and the machine's web server and systemd configuration end as they began.
# Usage: installed.sh SOURCE_ROOT BUILD_DIR PACKAGE WORK_DIR FAILURES_SO_FAR
set -euo pipefail
root=$1 pkgbuild=$2 deb=$3 work=$4 failures=$5
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
snippet=/etc/lighttpd/conf-available/50-tervio.conf
enabled=/etc/lighttpd/conf-enabled/50-tervio.conf
apache_enabled=/etc/apache2/conf-enabled/tervio.conf

# What must be the same at the end: the web servers' and systemd's
# configuration (links included), cron's, the state of Apache's and
# systemd's enabling helpers, and every file of www-data's.
state() {
    find /etc/lighttpd /etc/nginx /etc/apache2 /etc/systemd /etc/cron.d /var/lib/apache2 \
        /var/lib/systemd/deb-systemd-helper-enabled -printf '%p %l %m\n' 2>/dev/null | sort
    find /etc /var /run /srv /usr -xdev -user www-data -not -path "$work/*" -printf '%p\n' 2>/dev/null | sort
}
state > "$work/state.before"
# What Debian's Apache tools make on their way (the package's postrm reloads
# Apache through apache2-maintscript-helper, whose configtest makes its run
# directories; a2enconf keeps its state in /var/lib/apache2): removed at the
# end when they were not there before.
apache_made=()
for path in /run/apache2 /run/lock/apache2 /var/lib/apache2/conf/{enabled_by_admin,enabled_by_maint,disabled_by_admin,disabled_by_maint}; do
    [ -e "$path" ] || apache_made+=("$path")
done
unmake_apache_paths() {
    local path
    for path in "${apache_made[@]}"; do
        case "$path" in /var/*) rmdir "$path" 2>/dev/null || true ;; *) rm -rf "$path" ;; esac
    done
}
# The processes running a program of the package (a replaced one shows as
# "PATH (deleted)"): before installing there are none (run.sh checks that
# the package is not there).
package_pids() {
    local proc exe
    for proc in /proc/[0-9]*; do
        exe=$(readlink "$proc/exe" 2>/dev/null) || continue
        case "$exe" in /usr/lib/tervio/*) echo "${proc#/proc/} $exe" ;; esac
    done
}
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
server_pids=()  # nginx, Apache, fcgiwrap and the workers this test started
made_paths=()
stop_servers() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    local pid
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    server_pids=()
    rm -f "$work/nginx.pid"
}
# Workers that restart-workers started anew on the upgrade are the package's
# programs too: ended by their ids.
stop_package_processes() {
    local pid _
    while read -r pid _; do kill "$pid" 2>/dev/null || true; done < <(package_pids)
    for _ in $(seq 50); do [ -z "$(package_pids)" ] && break; sleep 0.1; done
}
cleanup() {
    stop_lighttpd
    stop_servers
    stop_package_processes
    if dpkg-query -W -f='${Status}' tervio 2>/dev/null | grep -q 'ok installed\|config-files'; then
        timeout 120 dpkg --purge tervio >/dev/null 2>&1 || true
    fi
    rm -f "$enabled" "$apache_enabled"
    unmake_apache_paths
    # Links and helper state to the units that a faulty purge leaves (no
    # tervio was installed before: run.sh checks).
    find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
        \( -lname '*/tervio-*' -o -name 'tervio-*' \) -delete 2>/dev/null || true
    for path in "${made_paths[@]}"; do rm -rf "$path"; done
    # Neither was there before (run.sh checks): what a faulty purge leaves.
    rm -rf /etc/tervio /var/lib/tervio
    [ -z "$made_run_dir" ] || rm -rf /run/lighttpd
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

apt_install() {  # the package file, its dependencies from the archive, no recommends
    DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confold "$1" > "$work/apt.log" 2>&1 \
        || { cat "$work/apt.log"; echo "FAIL: installing $1"; exit 1; }
}
free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport'
}
wait_port() {  # wait_port PORT PID: 0 once the port answers, 1 if PID ended first
    for _ in $(seq 100); do
        kill -0 "$2" 2>/dev/null || return 1
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# --- Install --------------------------------------------------------------
apt_install "$deb"
owner() { stat -c '%U:%G %a' "$1" 2>/dev/null || echo missing; }
[ "$(owner /var/lib/tervio)" = "www-data:www-data 750" ] || fail "/var/lib/tervio is $(owner /var/lib/tervio)"
[ "$(owner /var/lib/tervio/data)" = "www-data:www-data 750" ] || fail "/var/lib/tervio/data is $(owner /var/lib/tervio/data)"
[ "$(owner /etc/tervio)" = "root:www-data 770" ] || fail "/etc/tervio is $(owner /etc/tervio)"
[ ! -e /etc/tervio/tervio.conf ] || fail "the package installed a tervio.conf before the first run"
[ -e /usr/lib/cgi-bin/tervio ] && fail "the package made /usr/lib/cgi-bin/tervio"
# The drain timer is enabled as the installation left it (links made even
# where systemd does not run, as systemctl would).
[ "$(readlink /etc/systemd/system/timers.target.wants/tervio-drain.timer)" = /lib/systemd/system/tervio-drain.timer ] \
    || fail "the installation did not enable tervio-drain.timer"
lighty-enable-mod tervio > /dev/null || true
[ "$(readlink "$enabled")" = ../conf-available/50-tervio.conf ] || fail "lighty-enable-mod tervio made no $enabled"
# The machine's whole lighttpd configuration with the snippet enabled: checked, not run.
lighttpd -tt -f /etc/lighttpd/lighttpd.conf > "$work/tt.log" 2>&1 || fail "lighttpd -tt with the snippet: $(cat "$work/tt.log")"
# Whether the programs have the command line of this release (--help, the
# configuration only where TERVIO_CONF or the build's default names it).
if /usr/lib/tervio/tervio --help > /dev/null 2>&1 < /dev/null; then new_cmdline=1; else
    new_cmdline=
    echo "NOTE: tervio --help fails in this build: the planted tervio.conf and --reset-daily are SKIPPED"
fi

# The cron lines as cron runs them: as www-data, through sh, from /.
cron_run() {  # cron_run WORD: runs the /etc/cron.d/tervio line that names WORD; its output in $work/cron.log
    local line
    line=$(grep -v '^#' /etc/cron.d/tervio | grep -F -e "$1" | head -1)
    [ "$(awk '{ print $6 }' <<< "$line")" = www-data ] || fail "the cron line of $1 does not run as www-data: $line"
    line=$(awk '{ $1 = $2 = $3 = $4 = $5 = $6 = ""; sub(/^ +/, ""); print }' <<< "$line")
    (cd / && runuser -u www-data -- sh -c "$line") > "$work/cron.log" 2>&1
}

# --- Serving: a fresh first run, a login, a campaign, a display, a click -----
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
counter() {  # counter OFFSET: a counter of the first campaign record
    od -An -tu4 -j"$1" -N4 /var/lib/tervio/data/kampane.dat 2>/dev/null | tr -d ' '
}
lines() {  # lines TYPE: the hit lines of that type in pkg.hit
    grep -c "	$1	" /var/lib/tervio/data/pkg.hit 2>/dev/null || true
}
serve() {  # a display and a click, both counted; $1 names the round
    local shown clicked
    shown=$(lines R) clicked=$(lines C)
    code=$(get "$work/body" '/cgi-bin/tvbanner?page=pkg')
    { [ "$code" = 200 ] && grep -q 'img.invalid/a.gif' "$work/body"; } || fail "$1: tvbanner answered $code without the banner"
    code=$(get "$work/body" '/cgi-bin/tvklik?qc=pkg&qspage=pkg' -D "$work/head")
    { [ "$code" = 302 ] && grep -qi '^Location: http://site.invalid/' "$work/head"; } \
        || fail "$1: tvklik answered $code without the campaign's address"
    [ "$(lines R)" = $((shown + 1)) ] || fail "$1: the display wrote $(($(lines R) - shown)) display lines"
    [ "$(lines C)" = $((clicked + 1)) ] || fail "$1: the click wrote $(($(lines C) - clicked)) click lines"
    [ "$(stat -c %U /var/lib/tervio/data/pkg.hit 2>/dev/null)" = www-data ] || fail "$1: pkg.hit is not www-data's"
}
# A fresh instance as the installation leaves it: no configuration, an empty
# data directory, a new setup code (written by the package's own postinst).
fresh_instance() {
    rm -f /etc/tervio/tervio.conf
    find /var/lib/tervio/data -mindepth 1 -delete
    DPKG_MAINTSCRIPT_PACKAGE=tervio DPKG_MAINTSCRIPT_NAME=postinst /var/lib/dpkg/info/tervio.postinst configure \
        > "$work/postinst.log" 2>&1 || fail "postinst configure: $(cat "$work/postinst.log")"
}
round() {  # round NAME: everything a new installation goes through, on $base
    local name=$1 path token
    code=$(get "$work/body" '/cgi-bin/tervio?administrator')
    { [ "$code" = 200 ] && grep -q 'Configuration file was not found' "$work/body"; } \
        || fail "$name: the first visit answered $code without the first-run form"
    # The form as it comes, the help and stylesheet addresses of the package.
    code=$(form /cgi-bin/tervio tvIniPathData=./data/ tvIniTvklikPath=/cgi-bin/tvklik tvIniGeneralBanner= \
        tvIniGeneralUrl=http://backup.invalid/ tvIniFileStyl=/tervio/tervio.css tvIniHlpHtml=/tervio/help.html \
        tvIniBanHtml=http:// tvIniTextPred= tvIniTextZa= tvIniCookies=on tvHideForm=tvFrConf tvHideSpecial=save \
        "setup_code=$(cat /etc/tervio/setup.code 2>/dev/null)")
    { [ "$code" = 200 ] && grep -q '<TITLE>Tervio Access Into Zone</TITLE>' "$work/body"; } \
        || fail "$name: saving the first-run configuration answered $code without the login page"
    [ "$(stat -c %U /etc/tervio/tervio.conf 2>/dev/null)" = www-data ] || fail "$name: no www-data's /etc/tervio/tervio.conf"
    [ ! -e /var/lib/tervio/tervio.conf ] || fail "$name: tervio.conf was written into the working directory"
    [ -s /var/lib/tervio/data/pass.adm ] || fail "$name: the first run made no /var/lib/tervio/data/pass.adm"
    [ ! -e /etc/tervio/setup.code ] || fail "$name: the first save left the setup code"
    code=$(form '/cgi-bin/tervio?administrator' heslo=mirtel)
    { [ "$code" = 200 ] && grep -q '<TITLE>List of Campaigns</TITLE>' "$work/body"; } \
        || fail "$name: logging in with the default password answered $code without the list"
    token=$(sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' "$work/body" | head -n 1)
    [ -n "$token" ] || fail "$name: the login page gave no session token"
    code=$(form /cgi-bin/tervio nazev=pkg email=ads@example.com start=0 druh=1 ukoncit=5000 MaxDen=100 vaha=7 \
        UrlSite=http://site.invalid/ UrlBanners=http://img.invalid/a.gif SSISirka=468 SSIVyska=60 SSIBorder=0 \
        SSIAlt=alt SSIText=text SSIPredT= SSIZaT= SSIRawMode= zona= skupina= "oblast= " poznamka= \
        tvHideForm=tvFrEditKam tvHideUser=administrator "tvHidePass=$token" tvHideSpecial=savenew)
    [ -s /var/lib/tervio/data/kampane.dat ] || fail "$name: saving a campaign answered $code, no kampane.dat"
    serve "$name"
    [ "$(counter 136)" = 1 ] && [ "$(counter 140)" = 1 ] && [ "$(counter 152)" = 1 ] \
        || fail "$name: the record counts $(counter 136) displays, $(counter 140) clicks, $(counter 152) today"
    # Only the programs and the pages under /tervio/.
    for path in /tervio/help.html /tervio/tervio.css; do
        code=$(get "$work/body" "$path")
        [ "$code" = 200 ] || fail "$name: $path answered $code"
    done
    for path in '/cgi-bin/tervio/tervio?administrator' /cgi-bin/tervio/tvklik /cgi-bin/tervio/tvdrain \
        /cgi-bin/tvbanner/x /cgi-bin/tervio.conf /tervio/../data/pass.adm /cgi-bin/in-data-dir; do
        code=$(get "$work/body" "$path")
        [ "$code" != 200 ] || fail "$name: $path was answered"
    done
}

# Once the server started last answers on PORT: a fresh instance served
# through it (its address kept in NAME_base for the upgrade).
served_round() {  # served_round NAME PORT LOG...
    local name=$1 port=$2
    shift 2
    if wait_port "$port" "${server_pids[-1]}"; then
        base=http://127.0.0.1:$port
        printf -v "${name}_base" %s "$base"
        fresh_instance
        round "$name"
    else
        fail "$name did not start with the snippet: $(tail -q -n 5 "$@" 2>/dev/null)"
    fi
}
nginx_base= apache_base=

# --- lighttpd with the snippet, as www-data, on a loopback port --------------
# lighttpd opens its error log as www-data.
mkdir -p "$work/www" "$work/log" && chmod 755 "$work" "$work/www" && chown www-data: "$work/log"
start_lighttpd() {
    local port
    for _ in 1 2 3 4 5; do
        port=$(free_port)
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
        if wait_port "$port" "$lighttpd_pid"; then lighttpd_base=http://127.0.0.1:$port; return 0; fi
        wait "$lighttpd_pid" 2>/dev/null || true
        lighttpd_pid=
    done
    cat "$work/start.log" "$work/log/error.log" 2>/dev/null
    echo "FAIL: lighttpd did not start with the snippet"
    exit 1
}
start_lighttpd
base=$lighttpd_base
round lighttpd

# A tervio.conf in the working directory (www-data may write there) is not
# read: the same login, the same campaign, nothing made in its data directory.
if [ -n "$new_cmdline" ]; then
    sed 's#^\./data/$#./planted/#' /etc/tervio/tervio.conf > /var/lib/tervio/tervio.conf
    grep -qx './planted/' /var/lib/tervio/tervio.conf || fail "could not plant a tervio.conf naming ./planted/"
    chown www-data: /var/lib/tervio/tervio.conf
    install -d -o www-data -g www-data /var/lib/tervio/planted
    code=$(form '/cgi-bin/tervio?administrator' heslo=mirtel)
    { [ "$code" = 200 ] && grep -q 'value="pkg"' "$work/body"; } \
        || fail "with a tervio.conf planted in /var/lib/tervio the login answered $code without the campaign"
    serve "planted tervio.conf"
    [ -z "$(ls -A /var/lib/tervio/planted)" ] || fail "the planted tervio.conf was read: $(ls /var/lib/tervio/planted)"
    rm -rf /var/lib/tervio/tervio.conf /var/lib/tervio/planted
fi

# The daily reset as cron runs it.
if [ -n "$new_cmdline" ]; then
    shown=$(counter 136)
    [ "$(counter 152)" = "$shown" ] && [ "$shown" -gt 0 ] || fail "before the reset: $(counter 152) of $shown displays today"
    cron_run --reset-daily || fail "the cron line of the daily reset failed: $(cat "$work/cron.log")"
    [ "$(counter 152)" = 0 ] && [ "$(counter 136)" = "$shown" ] \
        || fail "the daily reset from cron left $(counter 152) displays today, $(counter 136) of $shown in all"
fi
# The drain as cron runs it without systemd (no store: it moves nothing).
cron_run tvdrain || fail "the cron line of the drain failed: $(cat "$work/cron.log")"
[ ! -s "$work/cron.log" ] || fail "the cron line of the drain wrote: $(cat "$work/cron.log")"

# --- The workers for nginx and Apache -------------------------------------------
# As www-data in /var/lib/tervio with their sockets where the units put them:
# tvbanner opening its socket itself as its unit runs it, tvklik on a socket
# that spawn-fcgi made (the other way the documentation shows). Both run on
# through the upgrade below.
start_workers() {
    local p
    for p in tvbanner tvklik; do
        [ -e "/run/tervio-$p" ] || { install -d -o www-data -g www-data "/run/tervio-$p"; made_paths+=("/run/tervio-$p"); }
    done
    (cd /var/lib/tervio && exec runuser -u www-data -- /usr/lib/tervio/tvbanner --listen unix:/run/tervio-tvbanner/tvbanner.sock) \
        2>> "$work/log/workers.log" &
    server_pids+=($!)
    spawn-fcgi -s /run/tervio-tvklik/tvklik.sock -M 0660 -U www-data -u www-data -g www-data -d /var/lib/tervio \
        -- /usr/lib/tervio/tvklik >> "$work/log/workers.log" 2>&1 || fail "spawn-fcgi: $(cat "$work/log/workers.log")"
    for _ in $(seq 100); do
        [ -S /run/tervio-tvbanner/tvbanner.sock ] && [ -S /run/tervio-tvklik/tvklik.sock ] && return 0
        sleep 0.1
    done
    fail "the workers made no sockets: $(cat "$work/log/workers.log")"
}
start_workers

# --- nginx with the packaged snippet ------------------------------------------
# fcgiwrap as www-data behind the socket address Debian's fcgiwrap.socket
# uses (when that is free).
if [ -e /run/fcgiwrap.socket ]; then
    echo "nginx round SKIPPED: /run/fcgiwrap.socket is this machine's"
else
    mkdir -p "$work/nginx/tmp" && chown www-data: "$work/nginx/tmp"
    ln -s /etc/nginx/fastcgi_params "$work/nginx/fastcgi_params"
    runuser -u www-data -- fcgiwrap -c 1 -s "unix:$work/log/fcgiwrap.sock" 2>> "$work/log/workers.log" &
    server_pids+=($!)
    ln -s "$work/log/fcgiwrap.sock" /run/fcgiwrap.socket
    made_paths+=(/run/fcgiwrap.socket)
    port=$(free_port)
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
    server_pids+=($!)
    for _ in $(seq 100); do [ -S "$work/log/fcgiwrap.sock" ] && break; sleep 0.1; done
    served_round nginx "$port" "$work/log/nginx-start.log" "$work/log/nginx-error.log"
fi

# --- Debian's stock Apache configuration, copied, with the packaged snippet ----
# As the snippet's header says: a2enmod cgid proxy_fcgi, a2enconf tervio. The
# copy keeps Debian's serve-cgi-bin.conf, which with cgid serves /usr/lib/cgi-bin/.
apache=$work/apache
cp -a /etc/apache2 "$apache"
mkdir -p "$apache/run/socks" "$apache/lock" "$apache/log"
for module in cgid proxy proxy_fcgi; do
    for file in "$apache/mods-available/$module".{load,conf}; do
        [ -e "$file" ] && ln -sfn "../mods-available/${file##*/}" "$apache/mods-enabled/${file##*/}"
    done
done
ln -sfn ../conf-available/tervio.conf "$apache/conf-enabled/tervio.conf"
cmp -s "$apache/conf-available/tervio.conf" "$root/packaging/apache/tervio.conf" \
    || fail "the installed Apache snippet is not packaging/apache/tervio.conf"
[ -L "$apache/conf-enabled/serve-cgi-bin.conf" ] || echo "NOTE: this machine's Apache has serve-cgi-bin.conf disabled"
port=$(free_port)
sed -i "s/^Listen 80\$/Listen 127.0.0.1:$port/; /^[[:space:]]*Listen 443/d" "$apache/ports.conf"
sed -i "s/<VirtualHost \*:80>/<VirtualHost *:$port>/" "$apache/sites-available/000-default.conf"
apache_env=(APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data APACHE_PID_FILE="$apache/run/apache2.pid"
    APACHE_RUN_DIR="$apache/run" APACHE_LOCK_DIR="$apache/lock" APACHE_LOG_DIR="$apache/log" LANG=C)
env "${apache_env[@]}" apache2 -d "$apache" -f apache2.conf -DFOREGROUND 2>> "$apache/log/start.log" &
server_pids+=($!)
served_round apache "$port" "$apache/log/start.log" "$apache/log/error.log"

# --- Upgrade: configuration and data unchanged, every worker on the new program
snapshot() { find /etc/tervio /var/lib/tervio -printf '%p %u:%g %m\n' | sort; find /etc/tervio /var/lib/tervio -type f -exec sha256sum {} + | sort; }
snapshot > "$work/data.before"
higher=$(dpkg-deb -f "$deb" Version).1
newdeb=$(TERVIO_PACKAGE_BUILD_DIR=$pkgbuild timeout 900 "$root/package" -D "CPACK_PACKAGE_VERSION=$higher" 2>> "$work/build.log" | tail -1)
[ "$(dpkg-deb -f "$newdeb" Version 2>/dev/null)" = "$higher" ] || { echo "FAIL: no package of version $higher"; exit 1; }
package_pids > "$work/pids.before"
grep -q tvbanner "$work/pids.before" && grep -q tvklik "$work/pids.before" \
    || fail "before the upgrade no tvbanner and tvklik run: $(cat "$work/pids.before")"
apt_install "$newdeb"
[ "$(dpkg-query -W -f='${Version}' tervio)" = "$higher" ] || fail "the upgrade left version $(dpkg-query -W -f='${Version}' tervio)"
snapshot > "$work/data.after"
diff "$work/data.before" "$work/data.after" || fail "the upgrade changed the configuration or the data"
[ -L "$enabled" ] || fail "the upgrade disabled the lighttpd snippet"
for _ in $(seq 50); do [[ "$(package_pids)" == *"(deleted)"* ]] || break; sleep 0.1; done
package_pids | grep '(deleted)' | sed 's/^/still running: /' | grep . && fail "the upgrade left workers running replaced programs"
for server in lighttpd nginx apache; do
    base=$(eval echo "\$${server}_base")
    [ -z "$base" ] || serve "upgraded, $server"
done
stop_lighttpd
stop_servers

# --- Remove keeps the data, purge removes it and every link ------------------
# The administrator's own enabling, as the documentation tells it.
systemctl enable tervio-tvbanner.service tervio-tvklik.service > "$work/enable.log" 2>&1 \
    || fail "systemctl enable: $(cat "$work/enable.log")"
[ -L /etc/systemd/system/multi-user.target.wants/tervio-tvklik.service ] || fail "systemctl enable made no link"
a2enconf -q tervio > "$work/a2enconf.log" 2>&1 || fail "a2enconf tervio: $(cat "$work/a2enconf.log")"
DEBIAN_FRONTEND=noninteractive timeout 120 dpkg --remove tervio > "$work/remove.log" 2>&1 || fail "removing: $(cat "$work/remove.log")"
[ -f /etc/tervio/tervio.conf ] && [ -s /var/lib/tervio/data/kampane.dat ] || fail "removing took the configuration or the data"
[ ! -e /usr/lib/tervio/tervio ] || fail "removing left the programs"
[ ! -L "$enabled" ] || fail "removing left lighttpd starting programs that are gone"
[ ! -L "$apache_enabled" ] || fail "removing left Apache's configuration enabled"
[ -f "$snippet" ] || fail "removing took the snippet (a conffile, kept until purge)"
[ -z "$(package_pids)" ] || fail "removing left programs running: $(package_pids)"
timeout 120 dpkg --purge tervio > "$work/purge.log" 2>&1 || fail "purging: $(cat "$work/purge.log")"
for gone in /etc/tervio /var/lib/tervio "$snippet" /etc/nginx/snippets/tervio.conf \
    /etc/apache2/conf-available/tervio.conf /etc/cron.d/tervio; do
    [ ! -e "$gone" ] || fail "purging left $gone"
done
links=$(find /etc -xdev -type l \( -lname '*tervio*' -o -name '*tervio*' \) 2>/dev/null || true)
[ -z "$links" ] || fail "purging left links: $links"
[ -z "$made_run_dir" ] || rm -rf /run/lighttpd
made_run_dir=
find /run/lighttpd -name 'tervio-*' -delete 2>/dev/null || true
for path in "${made_paths[@]}"; do rm -rf "$path"; done
made_paths=()
unmake_apache_paths
state > "$work/state.after"
diff "$work/state.before" "$work/state.after" || fail "the web servers', systemd's or cron's configuration or www-data's files differ from before"

if [ "$failures" -ne 0 ]; then
    tail -20 "$work/log/error.log" 2>/dev/null
    tail -20 "$apache/log/error.log" 2>/dev/null
    echo "package test: $failures failures"
    exit 1
fi
echo "package test: contents, control fields, version, manual pages, lintian; installed; first run, login," \
    "a campaign, a display and a click counted through lighttpd, nginx and Debian's Apache;" \
    "upgraded to $higher with the servers running (configuration and data unchanged, workers restarted)," \
    "removed, purged, machine restored"
