#!/usr/bin/env bash
# Memory and time of listing one WebDAV folder of many files: Apache httpd
# (mod_dav) on loopback, the folder filled on disk, listed through
# WebDavProvider by tw_bench_webdav_list.
#   bench/webdav/list_run.sh [BUILD_DIR]   (default: build)
# TW_BENCH_FILES=100000 files by default; TW_BENCH_RUNS=5 processes, each
# listing once (peak memory is per process).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench="$build/bench/webdav/tw_bench_webdav_list"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target tw_bench_webdav_list)" >&2; exit 1; }
files=${TW_BENCH_FILES:-100000}
runs=${TW_BENCH_RUNS:-5}

state=$(mktemp -d /tmp/tw-bench-state.XXXXXX)
cleanup() {
  bash "$root/tests/servers/apache_webdav.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

while IFS= read -r line; do export "${line?}"; done < <(bash "$root/tests/servers/apache_webdav.sh" start "$state")

# Files of one byte each, made on disk (far faster than uploading them); the
# server's user must be able to read them.
mkdir -p "$TW_APACHE_WEBDAV_DIR/big"
(cd "$TW_APACHE_WEBDAV_DIR/big" && seq -f "file-%06g.txt" 1 "$files" | awk '{ printf "%d", NR % 9 + 1 > $0; close($0) }')
[ "$(id -u)" -ne 0 ] || chown -R "$(stat -c %U "$TW_APACHE_WEBDAV_DIR")" "$TW_APACHE_WEBDAV_DIR/big"
# The size of the answer to the provider's own PROPFIND.
body='<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/><D:getetag/></D:prop></D:propfind>'
answer=$(curl -s -u "$TW_APACHE_WEBDAV_USER:$TW_APACHE_WEBDAV_PASSWORD" -X PROPFIND -H "Depth: 1" \
  -H "Content-Type: application/xml; charset=utf-8" --data "$body" "$TW_APACHE_WEBDAV_URL/big/" | wc -c)
echo "folder of $files files; its PROPFIND answer: $answer bytes"

for i in $(seq 1 "$runs"); do
  "$bench" "$TW_APACHE_WEBDAV_URL" "$TW_APACHE_WEBDAV_USER" "$TW_APACHE_WEBDAV_PASSWORD" big
done
