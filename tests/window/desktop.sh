#!/usr/bin/env bash
# Starts tarnwick in WORKDIR on a fresh Xvfb display with the openbox window manager, waits
# until its window and its error box ("Tarnwick", which WORKDIR's settings are to cause) are
# on screen, and writes what the X server says about them to OUT.facts (one key=value a line)
# and the whole screen to OUT.xwd. Then it minimises the box, as its title bar's button does,
# and restores the window, as its task bar button does, noting the windows' states after each,
# and last closes each box that is open with Enter, as long as boxes come, and notes how many
# it closed and whether the program and its window are still there.
# With LIMIT_KB, tarnwick runs under `ulimit -v LIMIT_KB`. ACTIVE (box, the default, or form)
# is the window that is to be active once the window is restored: a modal box, or the window
# itself beside a box that does not take the keyboard.
# Usage: desktop.sh TARNWICK CAPTION WORKDIR OUT [LIMIT_KB [ACTIVE]]
set -euo pipefail
tarnwick=$1 caption=$2 workdir=$3 out=$4 limit=${5:-unlimited} expect_active=${6:-box}

xvfb_pid= wm_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

source "$(dirname "$0")/start-xvfb.sh"
start_xvfb "$workdir"

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager has taken over once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

(cd "$workdir" && ulimit -v "$limit" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$tarnwick") \
  >"$workdir/tarnwick.log" 2>&1 &
app_pid=$!

# The id of the client window with exactly this name, once it is mapped.
window_id() { { xwininfo -name "$1" 2>/dev/null || true; } | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p'; }
form= box=
# Generous, for a loaded machine: the loop ends as soon as both are there.
for _ in $(seq 600); do
  form=$(window_id "$caption")
  box=$(window_id Tarnwick)
  [[ -n $form && -n $box ]] && xwininfo -id "$box" | grep -q 'IsViewable' && break
  kill -0 "$app_pid" 2>/dev/null || { echo "tarnwick ended early" >&2; cat "$workdir/tarnwick.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $form && -n $box ]] || { echo "the window or the error box did not appear" >&2; exit 1; }

# Waits until the command succeeds, polling; gives up after 20 s (a loaded machine's margin)
# and goes on, so that the facts then show what was there instead.
wait_for() {
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.1
  done
  return 0
}
# Whether the window's frame is centred on the screen, as the program places it once the
# window manager has framed and activated it. A window that stays off centre is written down
# as it is, at the end of the wait.
frame_centred() {
  local info extents x y w h l r t b sw sh
  info=$(xwininfo -id "$form") || return 1
  extents=$(xprop -id "$form" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p')
  [[ -n $extents ]] || return 1
  IFS=', ' read -r l r t b <<<"$extents"
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  read -r sw sh < <(xwininfo -root | sed -n 's/^ *Width: *\([0-9]*\)/\1/p; s/^ *Height: *\([0-9]*\)/\1/p' | tr '\n' ' ')
  local dx=$((2 * (x - l) + (w + l + r) - sw)) dy=$((2 * (y - t) + (h + t + b) - sh))
  ((dx >= -3 && dx <= 3 && dy >= -3 && dy <= 3))
}
wait_for frame_centred

geometry() { xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/x=\1/p; s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/y=\1/p; s/^ *Width: *\([0-9]*\)/width=\1/p; s/^ *Height: *\([0-9]*\)/height=\1/p' | tr '\n' ' '; }
{
  echo "form=$form"
  echo "box=$box"
  echo "form_geometry=$(geometry "$form")"
  echo "box_geometry=$(geometry "$box")"
  echo "form_frame=$(xprop -id "$form" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p')"
  echo "box_transient_for=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*# *//p')"
  echo "form_icon_values=$(xprop -id "$form" _NET_WM_ICON | grep -c 'Icon (' || true)"
  echo "box_icon_values=$(xprop -id "$box" _NET_WM_ICON | grep -c 'Icon (' || true)"
  echo "box_state=$(xprop -id "$box" _NET_WM_STATE | sed -n 's/.*= *//p')"
  echo "box_type=$(xprop -id "$box" _NET_WM_WINDOW_TYPE | sed -n 's/.*= *//p')"
  echo "active_at_box=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# *//p')"
  echo "screen=$(xwininfo -root | sed -n 's/^ *Width: *\([0-9]*\)/\1/p; s/^ *Height: *\([0-9]*\)/\1/p' | tr '\n' ' ')"
} >"$out.facts"
xwd -silent -root -out "$out.xwd"

# WM_STATE: 1 normal, 3 minimised.
state() { xprop -id "$1" WM_STATE | sed -n 's/^[[:space:]]*window state: *//p'; }
xdotool windowminimize "$box"
wait_for eval '[[ $(state "$box") == Iconic && $(state "$form") == Iconic ]]'
{
  echo "minimised_box_state=$(state "$box")"
  echo "minimised_form_state=$(state "$form")"
} >>"$out.facts"
xdotool windowactivate "$form" 2>/dev/null || true
active() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# *//p'; }
[[ $expect_active == form ]] && expected_active=$form || expected_active=$box
wait_for eval '[[ $(state "$box") == Normal && $(state "$form") == Normal && $(active) == "$expected_active" ]]'
{
  echo "restored_box_state=$(state "$box")"
  echo "restored_form_state=$(state "$form")"
  echo "restored_active=$(active)"
  kill -0 "$app_pid" 2>/dev/null && echo "running=yes"
} >>"$out.facts"

closed=0
for _ in $(seq 5); do
  box=$(window_id Tarnwick)
  [[ -n $box ]] || break
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  closed=$((closed + 1))
  # This box gone; a second one, were the load to open it, would be mapped within the next
  # second (it needs no more than the load's next key).
  wait_for eval '! xwininfo -id "$box" 2>/dev/null | grep -q IsViewable'
  for _ in $(seq 10); do
    [[ -n $(window_id Tarnwick) ]] && break
    sleep 0.1
  done
done
{
  echo "boxes_closed=$closed"
  kill -0 "$app_pid" 2>/dev/null && echo "running_after_boxes=yes"
  xwininfo -id "$form" 2>/dev/null | grep -q IsViewable && echo "window_after_boxes=yes"
} >>"$out.facts"
