#!/usr/bin/env bash
# Apache passing tvbanner and tvklik to FastCGI workers started by spawn-fcgi
# (mod_proxy_fcgi, one backend name per program), tervio by mod_cgi, banners
# by mod_include (docs/fastcgi.md). Usage: apache-proxy-fcgi.sh BIN_DIR
tools=(/usr/sbin/apache2 spawn-fcgi)
. "$(dirname "$0")/common.sh"
install_instance include-virtual.html
snippet apache-cgi-run "$inst/bin/apache-cgi-run" 755
spawn workers.sh
start() {
    { snippet apache-proxy-fcgi.conf; snippet apache-ssi.conf; } > "$work/tervio.conf"
    start_apache "$1" cgi include proxy proxy_fcgi
}
serve start
check_road
finish
