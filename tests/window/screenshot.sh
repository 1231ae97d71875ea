#!/usr/bin/env bash
# Starts tarnwick on a fresh Xvfb display (a free number that Xvfb picks itself) in WORKDIR,
# waits until its window, found by its exact caption, is on screen, and dumps it in XWD format.
# Usage: screenshot.sh TARNWICK CAPTION WORKDIR OUT.xwd
set -euo pipefail
tarnwick=$1 caption=$2 workdir=$3 out=$4

xvfb_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

source "$(dirname "$0")/start-xvfb.sh"
start_xvfb "$workdir"

(cd "$workdir" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$tarnwick") \
  >"$workdir/tarnwick.log" 2>&1 &
app_pid=$!

# xwd fails until the window is mapped; then it is dumped again until three dumps in a row
# are the same, the painting done (within 30 s, however loaded the machine).
for _ in $(seq 300); do
  if xwd -silent -name "$caption" -out "$out" 2>/dev/null; then
    same=0
    for _ in $(seq 300); do
      sleep 0.1
      xwd -silent -name "$caption" -out "$out.next"
      if cmp -s "$out" "$out.next"; then
        same=$((same + 1))
        ((same < 2)) || break
      else
        same=0
        mv "$out.next" "$out"
      fi
    done
    rm -f "$out.next"
    exit 0
  fi
  kill -0 "$app_pid" 2>/dev/null || { echo "tarnwick ended early" >&2; cat "$workdir/tarnwick.log" >&2; exit 1; }
  sleep 0.1
done
echo "no window captioned \"$caption\" appeared" >&2
exit 1
