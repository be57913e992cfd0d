#!/usr/bin/env bash
# Apache running the three programs by mod_cgi, banners by mod_include's
# #include virtual (README "Behind another web server", docs/embedding.md).
# Usage: apache-cgi.sh BIN_DIR
tools=(/usr/sbin/apache2)
. "$(dirname "$0")/common.sh"
install_instance include-virtual.html
snippet apache-cgi-run "$inst/bin/apache-cgi-run" 755
start() {
    { snippet apache-cgi.conf; snippet apache-ssi.conf; } > "$work/tervio.conf"
    start_apache "$1" cgi include
}
serve start
check_road
finish
