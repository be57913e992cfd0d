#!/usr/bin/env bash
# lighttpd running the three programs as CGI programs (docs/fastcgi.md, "For CGI only"),
# banners by mod_ssi's #exec cmd. Usage: lighttpd-cgi.sh BIN_DIR
tools=(lighttpd)
. "$(dirname "$0")/common.sh"
lighttpd_road lighttpd-cgi.conf
