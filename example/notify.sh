#!/bin/sh
# Started by the tour's last step: external.RunProgram('notify.sh', '"Tour done" "all steps ran"').
# $1 and $2 are the two quoted arguments. Writes a marker file beside the other outputs and
# shows a desktop notification when notify-send is installed.
here=$(dirname "$0")
mkdir -p "$here/out"
printf 'notify.sh ran at %s\ntitle: %s\ntext: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" "$2" \
    > "$here/out/notified.txt"
if command -v notify-send >/dev/null 2>&1; then
    notify-send "$1" "$2" 2>/dev/null || true
fi
