#!/usr/bin/env bash
# Prepares a served instance: make-site.sh SOURCE_ROOT INSTANCE_DIR PORT [BIN_DIR]
# INSTANCE_DIR/cgi-bin holds the programs (tervio.conf beside them, the data
# directory inside the instance), INSTANCE_DIR/www the static pages.
set -euo pipefail
root=$1 instance=$2 port=$3 bindir=${4:-$1/build/bin}
mkdir -p "$instance/cgi-bin" "$instance/www" "$instance/data" "$instance/log"
for p in tervio tvklik tvbanner; do
    [ -x "$bindir/$p" ] && cp -f "$bindir/$p" "$instance/cgi-bin/$p"
done
# The configuration form proposes "tvklik.exe" beside tervio; answer to that name too.
ln -sfn tvklik "$instance/cgi-bin/tvklik.exe"
# CGI programs run in cgi-bin: its default data directory "./data/" is the instance's.
ln -sfn ../data "$instance/cgi-bin/data"
cp -rf "$root"/www/. "$instance/www/" 2>/dev/null || true

# lighttpd's server-side includes cannot include a CGI answer; they can run a
# command. ssi-banner runs tvbanner with the given query string and drops the
# HTTP header block when tvbanner writes one (SSI HTTP Headers off).
cat > "$instance/cgi-bin/ssi-banner" <<SH
#!/bin/sh
cd "$instance/cgi-bin" || exit 1
REMOTE_ADDR="\${REMOTE_ADDR:--}" QUERY_STRING="\$1" REQUEST_METHOD=GET ./tvbanner | awk 'NR == 1 && !/^[A-Za-z-]+: / { body = 1 }
    body { print; next }
    /^\r?\$/ { body = 1 }'
SH
chmod 755 "$instance/cgi-bin/ssi-banner"
# A page with both ways of putting a banner on a site.
cat > "$instance/www/demo.shtml" <<HTML
<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1250">
<title>Tervio banners</title></head><body>
<h2>Server-side include</h2>
<div id="ssi"><!--#exec cmd="$instance/cgi-bin/ssi-banner page=demo-ssi" --></div>
<h2>Image and link</h2>
<div id="img"><a href="/cgi-bin/tvklik?qspage=demo-img"><img src="/cgi-bin/tvbanner?mode=img&amp;page=demo-img" alt="Advertisement"></a></div>
</body></html>
HTML
cat > "$instance/lighttpd.conf" <<CONF
server.document-root = "$instance/www"
server.port = $port
server.bind = "127.0.0.1"
server.modules = ("mod_alias", "mod_cgi", "mod_ssi", "mod_accesslog")
ssi.exec = "enable"
server.errorlog = "$instance/log/error.log"
accesslog.filename = "$instance/log/access.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=windows-1250", ".gif" => "image/gif",
                   ".png" => "image/png", ".css" => "text/css", ".shtml" => "text/html; charset=windows-1250")
alias.url = ("/cgi-bin/" => "$instance/cgi-bin/")
\$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ("" => "")
    cgi.execute-x-only = "enable"
}
ssi.extension = (".shtml")
CONF
