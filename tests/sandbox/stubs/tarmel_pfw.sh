#!/bin/sh
# Stand-in for the port-forwarding script: records every argument vector in
# /tmp/stub-pfw.log, one line per call, arguments separated by '|'.
# Exit status from /tmp/stub-pfw.rc (default 0).
line=""
for a in "$@"; do line="$line$a|"; done
printf '%s\n' "$line" >> /tmp/stub-pfw.log
rc=0
[ -f /tmp/stub-pfw.rc ] && rc=$(cat /tmp/stub-pfw.rc)
exit "$rc"
