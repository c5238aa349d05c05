#!/usr/bin/env bash
# nginx with its DAV module and the dav-ext module (PROPFIND, OPTIONS) and
# Basic authentication on a free loopback port, its own prefix and
# configuration in STATE_DIR. nginx accepts MKCOL and DELETE of a collection
# only on a URI ending in "/", and sends no ETag on PUT.
#   start STATE_DIR  prints TW_NGINX_WEBDAV_URL/_USER/_PASSWORD/_DIR
#   restart STATE_DIR  stops the server and starts it again on its port,
#                      with its files (a server that went down and came back)
#   stop STATE_DIR
# The DAV folder lives outside STATE_DIR (which may be private to its owner)
# so that the workers' user can write it; it is removed on stop.
set -euo pipefail
cmd=${1:?start|restart|stop}
state=${2:?STATE_DIR}
home="$state/nginx_webdav"
nginx=$(command -v nginx || true)
module=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so

# shellcheck source=tests/servers/common.bash
. "$(dirname "$0")/common.bash"

# Runs the server on the configuration in $home and waits until it answers.
launch() {
  "$nginx" -p "$home" -c "$home/nginx.conf" -e "$home/logs/error.log" >>"$home/logs/stdout.log" 2>&1 &
  echo $! >"$home/pid"
  wait_for_dav "nginx webdav"
}

case "$cmd" in
start)
  [ -n "$nginx" ] || { echo "nginx not installed" >&2; exit 1; }
  [ -f "$module" ] || { echo "libnginx-mod-http-dav-ext not installed" >&2; exit 1; }
  mkdir -p "$home/logs"
  data=$(mktemp -d /tmp/tw-nginx-dav.XXXXXX)
  echo "$data" >"$home/data_dir"
  # The body buffers sit beside the served folder, on the same file system,
  # so a finished PUT is renamed into place rather than copied.
  mkdir -p "$data/www/dav" "$data/tmp"
  user_line=""
  if [ "$(id -u)" -eq 0 ]; then
    # The master runs as root; its workers, which read and write the files,
    # as www-data.
    run_user=www-data
    id "$run_user" >/dev/null 2>&1 || run_user=nobody
    chown -R "$run_user" "$data/www" "$data/tmp"
    chmod 755 "$data"
    user_line="user $run_user $(id -gn "$run_user");"
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  # The apr1 hash: cheap to check on every request. The password is random
  # and lives only as long as this server.
  printf 'tw:%s\n' "$(openssl passwd -apr1 "$password")" >"$data/htpasswd"
  chmod 644 "$data/htpasswd"
  port=$(free_port)
  # TW_TRACE_DIR: every request with its conditions and status, one line
  # each, in TW_TRACE_DIR/access.<port>.log.
  access_log="access_log off;"
  if [ -n "${TW_TRACE_DIR:-}" ]; then
    access_log="log_format trace '\$msec \$request_time \$request_method \$uri \$status Dest=\"\$http_destination\" Overwrite=\$http_overwrite Depth=\$http_depth';
  access_log $TW_TRACE_DIR/access.$port.log trace;"
  fi
  cat >"$home/nginx.conf" <<CONF
daemon off;
$user_line
worker_processes 2;
pid $home/nginx.pid;
error_log $home/logs/error.log warn;
load_module $module;
events {
  worker_connections 512;
}
http {
  $access_log
  client_body_temp_path $data/tmp/body;
  proxy_temp_path $data/tmp/proxy;
  fastcgi_temp_path $data/tmp/fastcgi;
  uwsgi_temp_path $data/tmp/uwsgi;
  scgi_temp_path $data/tmp/scgi;
  keepalive_timeout 15s;
  keepalive_requests 100000;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    server_name 127.0.0.1;
    root $data/www;
    location / {
      return 403;
    }
    location /dav/ {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path off;
      dav_access user:rw group:rw all:r;
      client_max_body_size 0;
      auth_basic "tarnwicker-test";
      auth_basic_user_file $data/htpasswd;
    }
  }
}
CONF
  echo "$port" >"$home/port"
  (umask 077 && echo "$password" >"$home/password")
  launch
  echo "TW_NGINX_WEBDAV_URL=http://127.0.0.1:$port/dav/"
  echo "TW_NGINX_WEBDAV_USER=tw"
  echo "TW_NGINX_WEBDAV_PASSWORD=$password"
  echo "TW_NGINX_WEBDAV_DIR=$data/www/dav"
  ;;
restart)
  stop_pid_file "$home/pid"
  launch
  ;;
stop)
  stop_pid_file "$home/pid"
  if [ -f "$home/data_dir" ]; then
    rm -rf "$(cat "$home/data_dir")"
    rm -f "$home/data_dir"
  fi
  ;;
*)
  echo "usage: $0 start|restart|stop STATE_DIR" >&2
  exit 2
  ;;
esac
