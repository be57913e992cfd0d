#!/usr/bin/env bash
# Prepares a served instance: make-site.sh SOURCE_ROOT INSTANCE_DIR PORT [BIN_DIR]
# Layout: INSTANCE_DIR is the programs' working directory (tervio.conf; the
# default data directory ./data/ is INSTANCE_DIR/data), INSTANCE_DIR/cgi-bin
# holds the programs and nothing else, INSTANCE_DIR/www the static pages,
# INSTANCE_DIR/run the FastCGI workers' sockets.
# Only www and the four program names under /cgi-bin/ are ever served:
# tvbanner and tvklik by a pool of FastCGI workers that lighttpd starts
# (TERVIO_FCGI_PROCS of each, one per core by default), tervio as a CGI program.
# With TERVIO_STORE set, every program served gets it (the shared store's
# address, see docs/scaling.md).
set -euo pipefail
root=$1 instance=$2 port=$3 bindir=${4:-$1/build/bin}
mkdir -p "$instance/cgi-bin" "$instance/www" "$instance/data" "$instance/log" "$instance/bin" "$instance/run"
instance=$(cd "$instance" && pwd)
programs="tervio tvklik tvklik.exe tvbanner"

# Instances made before kept tervio.conf in cgi-bin (the working directory
# then) and reached the data through a cgi-bin/data link to ../data: move
# both out of the served tree, keeping what the configuration points at.
old=$instance/cgi-bin
if [ -L "$old/data" ]; then
    rm -f "$old/data"
elif [ -d "$old/data" ]; then
    if rmdir "$instance/data" 2>/dev/null; then
        mv "$old/data" "$instance/data"
    else
        echo "make-site: $old/data and $instance/data both hold files; move $old/data out of cgi-bin by hand" >&2
    fi
fi
if [ -f "$old/tervio.conf" ]; then
    if [ -e "$instance/tervio.conf" ]; then
        mv -f "$old/tervio.conf" "$instance/tervio.conf.from-cgi-bin"
        echo "make-site: kept $instance/tervio.conf; the one from cgi-bin is $instance/tervio.conf.from-cgi-bin" >&2
    else
        # Line 3 is the data directory; a relative one other than ./data/ was
        # relative to cgi-bin and is written out in full.
        awk -v base="$old/" 'NR == 3 && $0 !~ /^\// && $0 !~ /^(\.\/)?data\/?$/ { $0 = base $0 } { print }' \
            "$old/tervio.conf" > "$instance/tervio.conf.new"
        mv -f "$instance/tervio.conf.new" "$instance/tervio.conf"
        rm -f "$old/tervio.conf"
    fi
fi
rm -f "$old/ssi-banner"

for p in tervio tvklik tvbanner; do
    [ -x "$bindir/$p" ] && cp -f "$bindir/$p" "$instance/cgi-bin/$p"
done
# The configuration form proposes "tvklik.exe" beside tervio; answer to that name too.
ln -sfn tvklik "$instance/cgi-bin/tvklik.exe"
cp -rf "$root"/www/. "$instance/www/" 2>/dev/null || true
for f in "$instance/cgi-bin"/*; do
    case " $programs " in *" ${f##*/} "*) ;; *) echo "make-site: $f is not served (not a program)" >&2 ;; esac
done

# lighttpd runs a CGI program (and starts a FastCGI worker) in the program's
# own directory; the launcher moves it to the instance directory first.
# lighttpd's server-side includes cannot include a CGI answer; they can run a
# command: ssi-banner runs tvbanner with the given query string and drops the
# HTTP header block when tvbanner writes one (SSI HTTP Headers off). Both are
# the ones the docs show (docs/snippets/), for this instance.
for launcher in cgi-run ssi-banner; do
    # The instance path single-quoted: it may hold spaces.
    TERVIO_DIR="'$instance'" perl -pe 's{/srv/tervio}{$ENV{TERVIO_DIR}}g' "$root/docs/snippets/$launcher" \
        > "$instance/bin/$launcher"
    chmod 755 "$instance/bin/$launcher"
done
# A page with both ways of putting a banner on a site.
cat > "$instance/www/demo.shtml" <<HTML
<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1250">
<title>Tervio banners</title></head><body>
<h2>Server-side include</h2>
<div id="ssi"><!--#exec cmd="$instance/bin/ssi-banner page=demo-ssi" --></div>
<h2>Image and link</h2>
<div id="img"><a href="/cgi-bin/tvklik?qspage=demo-img"><img src="/cgi-bin/tvbanner?mode=img&amp;page=demo-img" alt="Advertisement"></a></div>
</body></html>
HTML
# Two pages with two image-and-link slots each: every slot has a page
# identifier of its own, and the click on a slot goes to the campaign its
# image showed (the slot cookie; the link goes to the configured click
# program, whose address the cookie is kept for). Each slot asks for a zone,
# so the browser test knows which campaign each slot may show.
slot() { # id page zone
    echo "<div id=\"$1\"><a href=\"/cgi-bin/tvklik.exe?qspage=$2\"><img src=\"/cgi-bin/tvbanner?mode=img&amp;page=$2&amp;zona=$3\" alt=\"Advertisement\"></a></div>"
}
for n in 1 2; do
    cat > "$instance/www/slots$n.html" <<HTML
<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1250">
<title>Tervio slots $n</title></head><body>
$(slot top "slots$n-top" "zona$n")
$(slot side "slots$n-side" "zona$((n + 1))")
</body></html>
HTML
done
procs=${TERVIO_FCGI_PROCS:-$(nproc)}
store=${TERVIO_STORE:-}
# A FastCGI worker serves each request in the request's environment, so the
# address goes with every request (lighttpd adds it to the FastCGI
# parameters and to the CGI environment alike), not with the worker's start.
storeenv=
[ -z "$store" ] || storeenv="setenv.add-environment = (\"TERVIO_STORE\" => \"$store\")"
cat > "$instance/lighttpd.conf" <<CONF
server.document-root = "$instance/www"
server.port = $port
server.bind = "127.0.0.1"
server.modules = ("mod_access", "mod_alias", "mod_cgi", "mod_fastcgi", "mod_setenv", "mod_ssi", "mod_accesslog")
ssi.exec = "enable"
server.errorlog = "$instance/log/error.log"
accesslog.filename = "$instance/log/access.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=windows-1250", ".gif" => "image/gif",
                   ".png" => "image/png", ".css" => "text/css", ".shtml" => "text/html; charset=windows-1250")
alias.url = ("/cgi-bin/" => "$instance/cgi-bin/")
# Under /cgi-bin/ the programs run and nothing else is answered: the display
# and the click by long-lived FastCGI workers, the administration as CGI.
\$HTTP["url"] =~ "^/cgi-bin/" {
    $storeenv
    \$HTTP["url"] =~ "^/cgi-bin/tvbanner\$" {
        fastcgi.server = ("" => ((
            "socket" => "$instance/run/tvbanner.sock",
            "bin-path" => "$instance/bin/cgi-run $instance/cgi-bin/tvbanner",
            "max-procs" => $procs, "check-local" => "disable")))
    } else \$HTTP["url"] =~ "^/cgi-bin/(tvklik|tvklik[.]exe)\$" {
        fastcgi.server = ("" => ((
            "socket" => "$instance/run/tvklik.sock",
            "bin-path" => "$instance/bin/cgi-run $instance/cgi-bin/tvklik",
            "max-procs" => $procs, "check-local" => "disable")))
    } else \$HTTP["url"] =~ "^/cgi-bin/tervio\$" {
        cgi.assign = ("" => "$instance/bin/cgi-run")
        cgi.execute-x-only = "enable"
    } else {
        url.access-deny = ("")
    }
}
ssi.extension = (".shtml")
CONF
