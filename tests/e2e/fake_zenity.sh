#!/bin/sh
# Stands in for zenity: records each call's arguments (NUL-separated, one file per call) in
# $FAKE_ZENITY_DIR and answers file dialogs from the lines of its "answers" file, in order.
dir="$FAKE_ZENITY_DIR"
n=$(ls "$dir" | grep -c '^call\.')
call="$dir/call.$(printf %03d "$n")"
: > "$call"
for a in "$@"; do printf '%s\0' "$a" >> "$call"; done
case "$1" in
  --file-selection)
    answer=$(head -n 1 "$dir/answers" 2>/dev/null)
    sed -i 1d "$dir/answers" 2>/dev/null
    [ -n "$answer" ] || exit 1
    printf '%s\n' "$answer"
    exit 0 ;;
  --question)
    [ -f "$dir/yes" ] && exit 0
    exit 1 ;;
  *) exit 0 ;;
esac
