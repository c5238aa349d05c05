#!/usr/bin/env bash
# Apache httpd with mod_dav, mod_dav_fs and Basic authentication on a free
# loopback port, its own ServerRoot and configuration in STATE_DIR.
#   start STATE_DIR  prints TW_APACHE_WEBDAV_URL/_USER/_PASSWORD/_DIR
#   restart STATE_DIR  stops the server and starts it again on its port,
#                      with its files and its lock database
#   stop STATE_DIR
# The DAV folder lives outside STATE_DIR (which may be private to its owner)
# so that the server's user can write it; it is removed on stop.
set -euo pipefail
cmd=${1:?start|restart|stop}
state=${2:?STATE_DIR}
home="$state/apache_webdav"
modules=/usr/lib/apache2/modules
httpd=$(command -v apache2 || command -v httpd || true)

# shellcheck source=tests/servers/common.bash
. "$(dirname "$0")/common.bash"

# Runs the server on the configuration in $home and waits until it answers.
launch() {
  "$httpd" -f "$home/httpd.conf" -DFOREGROUND >>"$home/logs/stdout.log" 2>&1 &
  echo $! >"$home/pid"
  wait_for_dav "apache webdav"
}

case "$cmd" in
start)
  [ -n "$httpd" ] || { echo "apache2 not installed" >&2; exit 1; }
  mkdir -p "$home/run" "$home/logs"
  data=$(mktemp -d /tmp/tw-apache-dav.XXXXXX)
  echo "$data" >"$home/data_dir"
  mkdir -p "$data/www/dav" "$data/lock"
  user_lines=""
  if [ "$(id -u)" -eq 0 ]; then
    # httpd refuses to serve as root; its workers run as www-data.
    run_user=www-data
    id "$run_user" >/dev/null 2>&1 || run_user=nobody
    chown -R "$run_user" "$data/www/dav" "$data/lock"
    chmod 755 "$data"
    user_lines="User $run_user
Group $(id -gn "$run_user")"
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  # htpasswd's default (apr1) hash: with bcrypt every request would pay a
  # few milliseconds of password checking (mod_authn_socache caches the
  # hash, not the check), which drowns what tests and benchmarks measure.
  # The password is random and lives only as long as this server.
  htpasswd -cbm "$home/htpasswd" tw "$password" >/dev/null 2>&1
  chmod 644 "$home/htpasswd"
  # The password file must be readable by the workers.
  cp "$home/htpasswd" "$data/htpasswd"
  chmod 644 "$data/htpasswd"
  port=$(free_port)
  cat >"$home/httpd.conf" <<CONF
ServerRoot "$home"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$home/run/httpd.pid"
DefaultRuntimeDir "$home/run"
ErrorLog "$home/logs/error.log"
LogLevel warn
$user_lines
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so

StartServers 1
ServerLimit 4
ThreadsPerChild 32
MaxRequestWorkers 128
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 15
Timeout 60
DocumentRoot "$data/www"
DavLockDB "$data/lock/DavLock"
<Directory "$data/www">
  Require all denied
</Directory>
<Directory "$data/www/dav">
  Dav On
  AuthType Basic
  AuthName "tarnwicker-test"
  AuthBasicProvider file
  AuthUserFile "$data/htpasswd"
  Require valid-user
  Options None
  AllowOverride None
</Directory>
CONF
  # TW_TRACE_DIR: every request with its conditions and status, one line
  # each, in TW_TRACE_DIR/access.<port>.log (to read a failing seed's story).
  if [ -n "${TW_TRACE_DIR:-}" ]; then cat >>"$home/httpd.conf" <<CONF
LogFormat "%{%T}t.%{usec_frac}t %D %m %U %>s If=\"%{If}i\" INM=\"%{If-None-Match}i\" Dest=\"%{Destination}i\" Depth=%{Depth}i LT=\"%{Lock-Token}i\" OW=%{Overwrite}i ET=\"%{ETag}o\" IM=\"%{If-Match}i\" Len=%{Content-Length}i P=%{remote}p" tr
CustomLog "$TW_TRACE_DIR/access.$port.log" tr
ErrorLog "$TW_TRACE_DIR/error.$port.log"
CONF
  fi
  echo "$port" >"$home/port"
  (umask 077 && echo "$password" >"$home/password")
  launch
  echo "TW_APACHE_WEBDAV_URL=http://127.0.0.1:$port/dav/"
  echo "TW_APACHE_WEBDAV_USER=tw"
  echo "TW_APACHE_WEBDAV_PASSWORD=$password"
  echo "TW_APACHE_WEBDAV_DIR=$data/www/dav"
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
