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
cat > "$instance/lighttpd.conf" <<CONF
server.document-root = "$instance/www"
server.port = $port
server.bind = "127.0.0.1"
server.modules = ("mod_alias", "mod_cgi", "mod_ssi", "mod_accesslog")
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
