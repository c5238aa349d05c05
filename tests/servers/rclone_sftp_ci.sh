#!/usr/bin/env bash
# rclone serve sftp with --vfs-case-insensitive: an SFTP server that keeps
# report.txt and Report.txt as one file, as one on a Windows or macOS file
# system does. Usage: rclone_sftp_ci.sh start|stop STATE_DIR
TW_RCLONE_CASE_FOLDING=1 exec bash "$(dirname "$0")/rclone_sftp.sh" "$@"
