#!/usr/bin/env bash
# `rclone serve webdav --vfs-case-insensitive`: a server that folds case, as
# one on a Windows or macOS file system does.
#   start STATE_DIR  prints TW_RCLONE_WEBDAV_CI_URL/_USER/_PASSWORD/_DIR
#   stop STATE_DIR
TW_RCLONE_CASE_FOLDING=1 exec bash "$(dirname "$0")/rclone_webdav.sh" "$@"
