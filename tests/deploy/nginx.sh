#!/usr/bin/env bash
# nginx with tvbanner and tvklik as FastCGI workers started by spawn-fcgi,
# tervio through fcgiwrap, banners by `ssi on` (docs/fastcgi.md,
# docs/embedding.md). Usage: nginx.sh BIN_DIR
tools=(nginx fcgiwrap spawn-fcgi)
. "$(dirname "$0")/common.sh"
install_instance include-virtual.html
snippet tervio.cgi "$inst/bin/tervio.cgi" 755
spawn workers.sh
spawn fcgiwrap.sh
start() {
    { snippet nginx.conf; snippet nginx-ssi.conf; } > "$work/tervio.conf"
    cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
user $runuser $rungroup;
error_log $work/log/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    access_log $work/log/access.log;
    client_body_temp_path $work/tmp/body;
    fastcgi_temp_path $work/tmp/fastcgi;
    proxy_temp_path $work/tmp/proxy;
    scgi_temp_path $work/tmp/scgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    server {
        listen 127.0.0.1:$1;
        root $docroot;
        include $work/tervio.conf;
    }
}
CONF
    # "include fastcgi_params" is relative to nginx's own configuration directory.
    ln -sf /etc/nginx/fastcgi_params "$work/fastcgi_params"
    nginx -p "$work" -c "$work/nginx.conf" 2>> "$work/log/start.log" &
    pids+=($!)
}
serve start
check_road
finish
