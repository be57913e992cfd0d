#!/usr/bin/env bash
# Apache starting tvbanner and tvklik as FastCGI workers itself (mod_fcgid),
# tervio by mod_cgi, banners by mod_include (docs/fastcgi.md).
# Usage: apache-fcgid.sh BIN_DIR
tools=(/usr/sbin/apache2)
. "$(dirname "$0")/common.sh"
install_instance include-virtual.html
snippet apache-cgi-run "$inst/bin/apache-cgi-run" 755
snippet fcgi-tvbanner "$inst/bin/fcgi-tvbanner" 755
snippet fcgi-tvklik "$inst/bin/fcgi-tvklik" 755
start() {
    { echo "FcgidIPCDir $work/tmp/fcgid"
      echo "FcgidProcessTableFile $work/tmp/fcgid.shm"
      snippet apache-fcgid.conf; snippet apache-ssi.conf; } > "$work/tervio.conf"
    start_apache "$1" cgi include fcgid
}
serve start
check_road
finish
