#!/usr/bin/env bash
# lighttpd starting tvbanner and tvklik as FastCGI workers, tervio as CGI
# (docs/fastcgi.md, what ./run does),
# banners by mod_ssi's #exec cmd. Usage: lighttpd-fastcgi.sh BIN_DIR
tools=(lighttpd)
. "$(dirname "$0")/common.sh"
lighttpd_road lighttpd-fastcgi.conf
