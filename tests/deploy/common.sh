# The driver of the deployment tests (sourced by one script per deployment).
# A deployment script names the snippets of docs/snippets/ it installs and
# how its web server starts; this file lays out the instance the way the
# docs tell a source install to, serves it on a free loopback port from a
# temporary directory and walks the road every deployment must take: the
# first run with the setup code, a login, a campaign saved, a display by a
# server-side include and its click, an image display and its slot click,
# the counts and the hit-log lines, and nothing but the programs served.
#
# The snippets are used as the docs show them; only these are replaced:
#   /srv/tervio    -> the instance directory in the temporary directory
#   /var/www/html  -> the document root in the temporary directory
#   build/bin/     -> the build's program directory
#   www-data       -> the user running the test, when that is not root
# The listening port lives in the deployment's own server configuration.
set -euo pipefail
deploy_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$deploy_dir/../.." && pwd)
snippets=$root/docs/snippets
deployment=$(basename "$0" .sh)
bindir=$(cd "$1" && pwd)
for tool in curl perl "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "$deployment: $tool is missing (./test installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-deploy-$deployment-XXXXXX")
chmod 755 "$work"
inst=$work/srv/tervio
docroot=$work/www
mkdir -p "$work/srv" "$docroot" "$work/log" "$work/tmp"
runuser=www-data rungroup=www-data
if [ "$(id -u)" -ne 0 ]; then runuser=$(id -un) rungroup=$(id -gn); fi
chown "$runuser:$rungroup" "$work/log" "$work/tmp"
pids=()
server_pidfile=
cleanup() {
    local pid
    if [ -n "$server_pidfile" ] && [ -s "$server_pidfile" ]; then
        pid=$(cat "$server_pidfile")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# snippet NAME [DEST [MODE]]: docs/snippets/NAME with the replacements above,
# on stdout or into DEST.
snippet() {
    local out
    out=$(sed -e "s#/srv/tervio#$inst#g" -e "s#/var/www/html#$docroot#g" -e "s#build/bin/#$bindir/#g" \
              -e "s#www-data#$runuser#g" "$snippets/$1")
    if [ $# -eq 1 ]; then printf '%s\n' "$out"; return; fi
    printf '%s\n' "$out" > "$2"
    [ -z "${3:-}" ] || chmod "$3" "$2"
}

# The source install as the docs give it, then the pages of the document root:
# PAGE_SNIPPET is the server-side include the deployment documents.
install_instance() {
    mkdir -p "$work/srv"
    (cd "$root" && bash -c "$(snippet install.sh)")
    ssi_page=$1
    { echo '<html><body><div id="ssi">'; snippet "$1"; echo '</div></body></html>'; } > "$docroot/page.shtml"
    { echo '<html><body>'; snippet image-slot.html; echo '</body></html>'; } > "$docroot/slot.html"
}

free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport'
}

# serve START: START PORT starts the server; tried on other ports when it
# does not listen. START sets server_pidfile or adds to pids.
serve() {
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        "$1" "$port" || break
        for _ in $(seq 100); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { base=http://127.0.0.1:$port; return 0; }
            sleep 0.1
        done
        cleanup_server
    done
    cat "$work"/log/*.log 2>/dev/null | tail -20
    echo "FAIL: $deployment: the server did not start"
    exit 1
}
cleanup_server() {
    if [ -n "$server_pidfile" ] && [ -s "$server_pidfile" ]; then
        kill "$(cat "$server_pidfile")" 2>/dev/null || true
        sleep 0.5
    fi
}

# spawn SNIPPET: runs a start script of the docs (spawn-fcgi lines) and keeps
# the pids it reports.
spawn() {
    local out pid
    out=$(bash -c "$(snippet "$1")" 2>&1) || { echo "$out"; fail "$1 did not start"; }
    for pid in $(printf '%s\n' "$out" | sed -n 's/.*PID: \([0-9][0-9]*\).*/\1/p'); do pids+=("$pid"); done
}

# A browser's user agent: curl's own is on the default robots list.
agent='Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0'
get() {  # get BODYFILE PATH [curl options]: the status code
    local out=$1 path=$2
    shift 2
    curl -A "$agent" -g --path-as-is -s --max-time 30 -o "$out" -w '%{http_code}' "$@" "$base$path" || true
}
# The fields a browser sends with the first form of a page, as the page fills them.
form_fields() {
    perl -0777 -ne '
        s/<\/form>.*//is;
        while (/<(input|select)\b([^>]*)>(.*?)(?=<input\b|<select\b|$)/gis) {
            my ($tag, $a, $rest) = (lc $1, $2, $3);
            my ($n) = $a =~ /\bname="([^"]*)"/i or next;
            if ($tag eq "select") { my ($v) = $rest =~ /<option value="([^"]*)" selected/i; print "$n=", $v // "", "\n"; next }
            my ($t) = $a =~ /\btype="([^"]*)"/i;
            next if $t =~ /^(submit|reset)$/i;
            if ($t =~ /^checkbox$/i) { print "$n=on\n" if $a =~ /\bchecked\b/i; next }
            my ($v) = $a =~ /\bvalue="([^"]*)"/i;
            print "$n=", $v // "", "\n";
        }' "$1"
}
lines_of() {  # lines_of KIND: the hit-log lines of that kind (R, C)
    grep -c "	$1	" "$inst/data/deploy.hit" 2>/dev/null || true
}

# nothing_else_served NEEDLE...: every path that could reach a file of the
# instance is refused and no answer holds any of the needles.
nothing_else_served() {
    local path code n
    for path in /cgi-bin/tervio.conf /cgi-bin/../tervio.conf /cgi-bin/%2e%2e/tervio.conf /tervio.conf \
                /cgi-bin/setup.code /cgi-bin/../setup.code /cgi-bin/%2e%2e/setup.code /setup.code \
                /cgi-bin/data/secret.txt /cgi-bin/../data/secret.txt /cgi-bin/%2e%2e/data/pass.adm \
                /cgi-bin/tervio/../data/pass.adm /data/secret.txt /cgi-bin/ /cgi-bin/cgi-run \
                /cgi-bin/../bin/cgi-run /bin/cgi-run /cgi-bin/tervio.cgi /cgi-bin/apache-cgi-run \
                /cgi-bin/fcgi-tvbanner /cgi-bin/ssi-banner /run/ /cgi-bin/run/tvklik.sock \
                /cgi-bin/tvklik.exe/../../tervio.conf /srv/tervio/tervio.conf "$inst/tervio.conf" "$inst/setup.code"; do
        code=$(get "$work/body" "$path")
        case $code in 400|403|404) ;; *) fail "$path answered $code" ;; esac
        for n in "$@"; do
            ! grep -qF -- "$n" "$work/body" || fail "$path answered with '$n'"
        done
    done
}

# The road every deployment takes.
check_road() {
    local code token href before
    # --- First run: the form, then a save with the setup code ----------------
    code=$(get "$work/body" '/cgi-bin/tervio?administrator')
    { [ "$code" = 200 ] && grep -q 'Configuration file was not found' "$work/body"; } \
        || fail "the first visit answered $code without the first-run form (a tervio.conf outside $inst read?)"
    grep -qF "$inst/setup.code" "$work/body" || fail "the first-run form does not say where the setup code is"
    [ -s "$inst/setup.code" ] || { fail "no setup code in $inst/setup.code"; return; }
    cp "$work/body" "$work/first-run.html"
    nothing_else_served "$(cat "$inst/setup.code")"
    local args=()
    while IFS= read -r field; do
        case $field in setup_code=*) ;; *) args+=(--data-urlencode "$field");; esac
    done < <(form_fields "$work/first-run.html")
    args+=(--data-urlencode "setup_code=$(cat "$inst/setup.code")")
    code=$(get "$work/body" /cgi-bin/tervio "${args[@]}")
    [ "$code" = 200 ] || fail "the first save answered $code"
    [ -f "$inst/tervio.conf" ] || { fail "the first save wrote no $inst/tervio.conf"; return; }
    [ ! -e "$inst/setup.code" ] || fail "the setup code outlived the first save"
    [ -s "$inst/data/pass.adm" ] || fail "the first save made no pass.adm"
    [ "$(sed -n 9p "$inst/tervio.conf")" = /cgi-bin/tvklik.exe ] || fail "the click program is not the proposed /cgi-bin/tvklik.exe"

    # --- Login and a campaign --------------------------------------------------
    token=$(curl -A "$agent" -s --max-time 60 --data-urlencode heslo=mirtel "$base/cgi-bin/tervio?administrator" |
        sed -n 's/.*name="tvHidePass" value="\([^"]*\)".*/\1/p' | head -n 1)
    [ -n "$token" ] || { fail "the login gave no session token"; return; }
    local form=(nazev=deploy email=ads@example.com start=0 druh=1 ukoncit=5000 MaxDen=100 vaha=7
          UrlSite=http://site.invalid/ UrlBanners=http://img.invalid/a.gif SSISirka=468 SSIVyska=60
          SSIBorder=0 SSIAlt=alt SSIText=text SSIPredT= SSIZaT= SSIRawMode= zona= skupina= "oblast= "
          poznamka= tvHideForm=tvFrEditKam tvHideUser=administrator "tvHidePass=$token" tvHideSpecial=savenew)
    args=()
    for field in "${form[@]}"; do args+=(--data-urlencode "$field"); done
    code=$(get "$work/body" /cgi-bin/tervio "${args[@]}")
    { [ "$code" = 200 ] && [ -s "$inst/data/kampane.dat" ]; } || { fail "saving a campaign answered $code"; return; }

    # --- A display by the server-side include, and its click -------------------
    code=$(get "$work/body" /page.shtml -D "$work/head")
    { [ "$code" = 200 ] && grep -q 'img.invalid/a.gif' "$work/body"; } \
        || fail "the include ($ssi_page) answered $code without the banner: $(head -c 300 "$work/body")"
    ! grep -qi '^Content-type' "$work/body" || fail "the include wrote header lines into the page"
    # As docs/embedding.md says: no cookie of the included answer reaches the browser.
    ! grep -qi '^Set-Cookie' "$work/head" || fail "the page with the include set a cookie: the docs say it cannot"
    [ "$(lines_of R)" = 1 ] || fail "$(lines_of R) display lines after the include instead of 1"
    href=$(sed -n 's/.*<a href="\([^"]*qc=deploy[^"]*\)".*/\1/Ip' "$work/body" | head -n 1 | sed 's/&amp;/\&/g')
    case $href in /cgi-bin/tvklik.exe\?*) ;; *) fail "the banner's link is '$href'" ;; esac
    code=$(get "$work/body" "$href" -D "$work/head")
    { [ "$code" = 302 ] && grep -qi '^Location: http://site.invalid/' "$work/head"; } \
        || fail "the banner's link answered $code without the campaign's address"
    [ "$(lines_of C)" = 1 ] || fail "$(lines_of C) click lines after the banner's link instead of 1"

    # --- An image display and the click on its slot ----------------------------
    # The slot cookie alone names the campaign: nonssi.log is emptied between.
    code=$(get "$work/body" '/cgi-bin/tvbanner?mode=img&page=home' -D "$work/head" -c "$work/jar")
    { [ "$code" = 302 ] && grep -qi '^Location: http://img.invalid/a.gif' "$work/head"; } \
        || fail "the image display answered $code without the campaign's image"
    grep -qi '^Set-Cookie: tvpage_home=deploy;.*Path=/cgi-bin/' "$work/head" \
        || fail "the image answer set no slot cookie for /cgi-bin/: $(grep -i set-cookie "$work/head")"
    [ "$(lines_of R)" = 2 ] || fail "$(lines_of R) display lines after the image instead of 2"
    [ ! -f "$inst/data/nonssi.log" ] || : > "$inst/data/nonssi.log"
    href=$(sed -n 's/.*<a href="\([^"]*\)".*/\1/p' "$docroot/slot.html")
    code=$(get "$work/body" "$href" -D "$work/head" -b "$work/jar")
    { [ "$code" = 302 ] && grep -qi '^Location: http://site.invalid/' "$work/head"; } \
        || fail "the slot's link $href answered $code without the campaign's address"
    [ "$(lines_of C)" = 2 ] || fail "$(lines_of C) click lines after the slot's click instead of 2"
    # Every line names its slot; the image display and both clicks name the visitor.
    [ "$(grep -c "	home	" "$inst/data/deploy.hit")" = 4 ] || fail "not every hit-log line names the page home"
    [ "$(tail -n 3 "$inst/data/deploy.hit" | grep -c "^[0-9]*	[RC]	127.0.0.1	")" = 3 ] \
        || fail "the hit-log lines of the clicks and the image display lack the visitor's address"

    # --- The counts, as the list of campaigns shows them -----------------------
    code=$(get "$work/body" /cgi-bin/tervio --data-urlencode tvHideForm=tvFrSeznam \
        --data-urlencode tvHideUser=administrator --data-urlencode "tvHidePass=$token" --data-urlencode tvHideSpecial=)
    cp "$work/body" "$work/list.html"
    perl -0777 -ne 'exit !m{NazevKampane.*?5000 R</td>\s*<td>2</td><td>2</td><td>100.00</td><td>2</td>}s' "$work/body" \
        || fail "the list of campaigns ($code) does not show 2 displays and 2 clicks"

    # --- Nothing but the programs ----------------------------------------------
    printf 'secret-%s\n' "$RANDOM$RANDOM" > "$inst/data/secret.txt"
    chown "$runuser:$rungroup" "$inst/data/secret.txt"
    nothing_else_served "$(head -n1 "$inst/data/secret.txt")" "$(head -c 20 "$inst/data/pass.adm")" \
        "Configuration file for Tervio" "cd $inst"
}

# start_apache PORT MODULE... : Apache with its own ServerRoot, pid file and
# logs in the temporary directory (Debian's /etc/apache2 is not read), the
# modules named and the configuration in $work/tervio.conf.
start_apache() {
    local port=$1 m
    shift
    {
        echo "ServerRoot $work"
        echo "DefaultRuntimeDir $work/tmp"
        echo "PidFile $work/apache.pid"
        echo "Listen 127.0.0.1:$port"
        echo "ServerName 127.0.0.1"
        for m in mpm_prefork authz_core alias mime "$@"; do
            echo "LoadModule ${m}_module /usr/lib/apache2/modules/mod_$m.so"
        done
        echo "User $runuser"
        echo "Group $rungroup"
        echo "ErrorLog $work/log/error.log"
        echo "LogLevel warn"
        echo "TypesConfig /etc/mime.types"
        echo "DocumentRoot $docroot"
        # As Debian's apache2.conf: nothing outside the document root.
        echo "<Directory />"
        echo "    AllowOverride None"
        echo "    Require all denied"
        echo "</Directory>"
        echo "<Directory $docroot>"
        echo "    Require all granted"
        echo "</Directory>"
        echo "Include $work/tervio.conf"
    } > "$work/apache.conf"
    server_pidfile=$work/apache.pid
    apache2 -f "$work/apache.conf" -k start 2>> "$work/log/start.log"
}

# lighttpd_road CONF_SNIPPET: the road through lighttpd configured by that
# snippet, with the launcher and mod_ssi's #exec cmd.
lighttpd_road() {
    install_instance exec-cmd.html
    snippet cgi-run "$inst/bin/cgi-run" 755
    snippet ssi-banner "$inst/bin/ssi-banner" 755
    lighttpd_snippet=$1
    serve start_lighttpd
    check_road
    finish
}
start_lighttpd() {
    snippet "$lighttpd_snippet" "$work/tervio.conf"
    snippet lighttpd-ssi.conf "$work/ssi.conf"
    cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$docroot"
server.port = $1
server.bind = "127.0.0.1"
server.username = "$runuser"
server.groupname = "$rungroup"
server.errorlog = "$work/log/error.log"
mimetype.assign = (".html" => "text/html", ".shtml" => "text/html")
include "$work/tervio.conf"
include "$work/ssi.conf"
CONF
    lighttpd -D -f "$work/lighttpd.conf" 2>> "$work/log/start.log" &
    pids+=($!)
}

finish() {
    if [ "$failures" -ne 0 ]; then
        tail -n 20 "$work"/log/*.log 2>/dev/null || true
        echo "$deployment: $failures failures"
        exit 1
    fi
    echo "$deployment: first run, login, campaign, include and image displays with their clicks, counts, nothing else served"
}
