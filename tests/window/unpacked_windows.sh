#!/usr/bin/env bash
# The unpacked Windows release under Wine, driven from outside as a user drives it (xdotool,
# with openbox as the window manager): both paths typed, Fix, and the pair afterwards byte for
# byte as tarnwick-cli.exe makes it; both paths pasted as Explorer's "Copy as path" gives them,
# in quotes, or with a blank before; a missing input, which changes nothing and opens no box;
# a read-only input, whose error box names it; the settings file afterwards, CRLF as Windows
# writes it. With PROBE (the build's tarnwick_probe.exe), which reads what Windows sees: the
# window's fixed frame, --help, /? and --version in a message box when there is no console,
# both programs' version information and icons, and tarnwick.exe started alone, whose box
# names the files missing beside it. --help, /? and --version into a file, too. Then the program without
# its platform plugin, which must say so and fail. Screenshots go to WORKDIR. Needs DISPLAY (an
# Xvfb) and WINEPREFIX with its server running.
# Usage: unpacked_windows.sh PROGRAM_DIR WORKDIR [PROBE]
set -euo pipefail
program=$1 work=$2 probe=${3:-}
version="$(wine "$program/tarnwick-cli.exe" --version </dev/null | tr -d '\r' | sed 's/^tarnwick-cli //')"
caption="Tarnwick V$version"
mkdir -p "$work/game" "$work/expected" "$work/run"

wm_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "unpacked program: $*" >&2
  [[ -f $work/run/tarnwick.log ]] && cat "$work/run/tarnwick.log" >&2
  exit 1
}
# A Windows path of a file under WORKDIR: Wine's drive Z: is the host's root.
win() { printf 'Z:%s' "${1//\//\\}"; }

# A pair far from normal form: blocks out of order, shared and overlapping, bytes between
# them, and empty entries of every kind.
python3 - "$work/game" <<'EOF'
import random, struct, sys
random.seed(16)
data = bytearray()
blocks = []
for _ in range(3000):
    data += bytes(random.randrange(256) for _ in range(random.randrange(8))) # unreferenced
    length = 7 * random.randrange(1, 40)
    blocks.append((len(data), length))
    data += bytes(random.randrange(256) for _ in range(length))
index = bytearray()
for n in range(393216):
    kind = random.randrange(10)
    if kind < 2:
        offset, length = random.choice(blocks)
    elif kind == 2:
        offset, length = 0xFFFFFFFF, 0
    elif kind == 3:
        offset, length = 0, 0xFFFFFFFF
    else:
        offset, length = 0xFFFFFFFF, 0xFFFFFFFF
    index += struct.pack('<III', offset, length, n)
open(sys.argv[1] + '/Statics0.mul', 'wb').write(data)
open(sys.argv[1] + '/Staidx0.mul', 'wb').write(index)
EOF
cp "$work/game/Statics0.mul" "$work/game/Staidx0.mul" "$work/expected/"
cp "$work/game/Statics0.mul" "$work/before-Statics0.mul"
cp "$work/game/Staidx0.mul" "$work/before-Staidx0.mul"
wine "$program/tarnwick-cli.exe" "$(win "$work/expected/Statics0.mul")" \
  "$(win "$work/expected/Staidx0.mul")" </dev/null >"$work/expected.log" 2>&1 ||
  fail "tarnwick-cli.exe did not restructure the copy: $(cat "$work/expected.log")"
cmp -s "$work/expected/Statics0.mul" "$work/before-Statics0.mul" &&
  fail "the copy is already in normal form; the test pair would show nothing"
data="$(win "$work/game/Statics0.mul")" index="$(win "$work/game/Staidx0.mul")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Starts tarnwick.exe in the folder DIR, where its tarnwick.ini goes (a folder it cannot write
# to, say), and waits until its window is shown and active: sets app_pid and form.
start_window() {
  (cd "$1" && exec wine "$program/tarnwick.exe") >"$1/tarnwick.log" 2>&1 &
  app_pid=$!
  form=
  for _ in $(seq 300); do
    form="$(xdotool search --name "^$caption\$" 2>/dev/null | head -1 || true)"
    [[ -n $form ]] && xwininfo -id "$form" | grep -q IsViewable && break
    kill -0 "$app_pid" 2>/dev/null || fail "tarnwick.exe ended early"
    sleep 0.1
  done
  [[ -n $form ]] || fail "no window captioned \"$caption\" appeared"
  timeout 5 xdotool windowactivate --sync "$form" 2>/dev/null || true
  sleep 0.5
}
start_window "$work/run"

# A fixed border with the system menu only: no sizing frame, no minimise or maximise box.
if [[ -n $probe ]]; then
  frame="$(wine "$probe" style "$caption" </dev/null | tr -d '\r')" || fail "no window to look at"
  [[ $frame == $'ThickFrame=0\nMinimizeBox=0\nMaximizeBox=0\nSystemMenu=1' ]] ||
    fail "the window's frame is not the fixed one: $frame"
  echo "Frame: fixed border, system menu only"
fi

# The window as drawn (WORKDIR/NAME.xwd) and its status line, the last 19 rows of its client
# area, as pixels (WORKDIR/NAME.status).
status_shot() {
  xwd -silent -id "$form" -out "$work/$1.xwd"
  python3 - "$work/$1.xwd" "$work/$1.status" <<'EOF'
import struct, sys
d = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', d[:100])
pixels = d[h[0] + h[19] * 12:]
open(sys.argv[2], 'wb').write(pixels[(h[5] - 19) * h[12]:h[5] * h[12]])
EOF
}
# The error box, once it is there: its id on standard output. A box closed before may still
# be listed, unmapped.
box_id() {
  for _ in $(seq "${1:-100}"); do
    local box
    for box in $(xdotool search --name '^Tarnwick$' 2>/dev/null || true); do
      if xwininfo -id "$box" 2>/dev/null | grep -q IsViewable; then
        echo "$box"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
# The text of a message box, which copies it with Ctrl+C; Wine hands it to X's clipboard.
box_text() {
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  for _ in $(seq 20); do
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
    xdotool key --window "$1" ctrl+c
    sleep 0.3
    local text
    text="$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)"
    [[ -n $text ]] && { echo "$text"; return 0; }
  done
  return 1
}
# Presses OK on a box until it is gone; false when it stays.
press_ok() {
  for _ in $(seq 20); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
    xdotool key --window "$1" Return 2>/dev/null || true
    sleep 0.5
  done
  return 1
}
# Waits until FILE's bytes are those of EXPECTED.
wait_same() {
  for _ in $(seq 600); do
    cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# The focus starts in the index field; the tab order is index, data, Fix.
xdotool type --delay 15 "$index"
xdotool key Tab
xdotool type --delay 15 "$data"
xdotool key Tab space
wait_same "$work/game/Statics0.mul" "$work/expected/Statics0.mul" ||
  fail "the data file is not the normal form after Fix"
wait_same "$work/game/Staidx0.mul" "$work/expected/Staidx0.mul" ||
  fail "the index is not the normal form after Fix"
sleep 0.5
status_shot ready
ls "$work/game" | grep -v -x -e Statics0.mul -e Staidx0.mul && fail "files left beside the pair"
box_id 10 >/dev/null && fail "an error box opened on a Fix that succeeded"
echo "Fix: the pair is in normal form, byte for byte"

# The same pair again, both paths pasted as Explorer copies them: the index in quotes ("Copy
# as path"), the data with a blank before it. The run takes the paths inside; the settings
# keep what was pasted.
cp "$work/before-Statics0.mul" "$work/game/Statics0.mul"
cp "$work/before-Staidx0.mul" "$work/game/Staidx0.mul"
paste_into_focus() {
  printf '%s' "$1" | xclip -selection clipboard
  xdotool key ctrl+a ctrl+v
  sleep 0.3
}
xdotool key shift+Tab shift+Tab
paste_into_focus "\"$index\""
xdotool key Tab
paste_into_focus " $data"
xdotool key Tab space
wait_same "$work/game/Statics0.mul" "$work/expected/Statics0.mul" ||
  fail "the data file is not the normal form after a Fix of pasted paths"
wait_same "$work/game/Staidx0.mul" "$work/expected/Staidx0.mul" ||
  fail "the index is not the normal form after a Fix of pasted paths"
sleep 0.5
box_id 10 >/dev/null && fail "an error box opened on a Fix of pasted paths"
grep -qF "Staidx0=\"$index\"" "$work/run/tarnwick.ini" ||
  fail "tarnwick.ini does not keep the quoted path: $(cat "$work/run/tarnwick.ini")"
echo "Pasted paths, one in quotes, one after a blank: the pair is in normal form"

# A missing data file: a status text, no box, nothing changed.
xdotool key shift+Tab ctrl+a
xdotool type --delay 15 "$(win "$work/game/Missing.mul")"
xdotool key Tab space
sleep 1.5
status_shot missing
box_id 10 >/dev/null && fail "an error box opened for a missing input"
cmp -s "$work/ready.status" "$work/missing.status" && fail "the status line did not change for a missing input"
cmp -s "$work/game/Statics0.mul" "$work/expected/Statics0.mul" || fail "a missing input changed the pair"
echo "Missing input: status line changed, no box, pair unchanged"

# A read-only data file: the error box names it; closing it leaves everything as it was. (The
# pair as it was before the Fixes: one in normal form is read and not written, read-only or not.)
cp "$work/before-Statics0.mul" "$work/game/Statics0.mul"
cp "$work/before-Staidx0.mul" "$work/game/Staidx0.mul"
xdotool key shift+Tab ctrl+a
xdotool type --delay 15 "$data"
chmod a-w "$work/game/Statics0.mul"
xdotool key Tab space
box="$(box_id 100)" || fail "no error box for a read-only input"
message="$(box_text "$box")" || fail "the error box's text could not be copied"
echo "$message" >"$work/box.txt"
grep -qF "$data" <<<"$message" || fail "the error box does not name $data: $message"
press_ok "$box" || fail "the error box did not close"
chmod u+w "$work/game/Statics0.mul"
cmp -s "$work/game/Statics0.mul" "$work/before-Statics0.mul" || fail "a read-only input changed the pair"
echo "Read-only input: the error box named it; pair unchanged"

# The settings file: written at each change, with Windows' line ends; the index as pasted, in
# its quotes.
expected_ini="$(printf '[Custom]\r\nStaidx0="%s"\r\nStatics0=%s\r\n' "$index" "$data")"
[[ "$(cat "$work/run/tarnwick.ini")" == "$expected_ini" ]] ||
  fail "tarnwick.ini is not as expected: $(od -c "$work/run/tarnwick.ini" | head -20)"
echo "Settings file: both paths, CRLF"

# Closed as a user closes it: the program ends with 0.
for _ in 1 2 3; do
  timeout 5 xdotool windowactivate --sync "$form" 2>/dev/null || true
  xdotool key alt+F4
  for _ in $(seq 30); do
    kill -0 "$app_pid" 2>/dev/null || break 2
    sleep 0.1
  done
done
kill -0 "$app_pid" 2>/dev/null && fail "tarnwick.exe did not end when its window was closed"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || fail "tarnwick.exe ended with $status"

# --help, /? and --version: into a file as CRLF text; without a console (as from Explorer or a
# shortcut) in a message box captioned as the program. Either way in the words of Windows: no
# manual page, no XDG folder.
for option in --help /? --version; do
  case $option in
    --version) expected="tarnwick $version" ;;
    *) expected="Usage: tarnwick" ;;
  esac
  wine "$program/tarnwick.exe" "$option" </dev/null >"$work/answer.txt" 2>/dev/null ||
    fail "tarnwick.exe $option >file failed"
  grep -qF "$expected"$'\r' "$work/answer.txt" ||
    fail "tarnwick.exe $option >file wrote: $(od -c "$work/answer.txt" | head)"
  grep -q -e 'man ' -e XDG "$work/answer.txt" && fail "tarnwick.exe $option >file speaks of Linux"
  [[ -n $probe ]] || continue
  (cd "$work/run" && exec wine "$probe" start "$(win "$program/tarnwick.exe")" "$option") \
    </dev/null >/dev/null 2>&1 || fail "tarnwick.exe $option could not be started"
  box="$(box_id 100)" || fail "tarnwick.exe $option showed no box"
  message="$(wine "$probe" box Tarnwick </dev/null | tr -d '\r')" || fail "no box text for $option"
  for _ in $(seq 100); do
    xwininfo -id "$box" 2>/dev/null | grep -q IsViewable || break
    sleep 0.1
  done
  box_id 1 >/dev/null && fail "the box of $option did not close"
  grep -qF "$expected" <<<"$message" || fail "tarnwick.exe $option said: $message"
  grep -q -e 'man ' -e XDG <<<"$message" && fail "tarnwick.exe $option speaks of Linux: $message"
done
echo "--help, /?, --version: CRLF text into a file${probe:+, a box without a console}"

# tarnwick.exe alone, as Explorer starts it from inside the ZIP (it unpacks that one file): a
# box that names the files missing beside it. Before the program without its plugin, whose
# Qt box the Return keys close: one left over would close this box as it opens.
if [[ -n $probe ]]; then
  mkdir -p "$work/alone"
  cp "$program/tarnwick.exe" "$work/alone/"
  (cd "$work/run" && exec wine "$probe" start "$(win "$work/alone/tarnwick.exe")" "") \
    </dev/null >/dev/null 2>&1 || fail "tarnwick.exe alone could not be started"
  box_id 100 >/dev/null || fail "tarnwick.exe alone showed no box"
  message="$(wine "$probe" box Tarnwick </dev/null | tr -d '\r')" || fail "no box text for tarnwick.exe alone"
  grep -qF 'tarnwick-window.dll' <<<"$message" && grep -qF 'Qt6Core.dll' <<<"$message" &&
    grep -qF 'Unpack the whole ZIP' <<<"$message" ||
    fail "tarnwick.exe alone said: $message"
  echo "tarnwick.exe alone: \"$message\""
fi

# Both programs' version information, from the one version, and their icons.
if [[ -n $probe ]]; then
  for exe in tarnwick.exe tarnwick-cli.exe; do
    info="$(wine "$probe" version "$(win "$program/$exe")" </dev/null | tr -d '\r')" ||
      fail "$exe has no version information"
    for line in "ProductName=Tarnwick" "ProductVersion=$version" "FileVersion=$version" \
      "OriginalFilename=$exe" "Fixed=$(sed -E 's/(^|\.)0+([0-9])/\1\2/g' <<<"$version").0"; do
      grep -qx -F "$line" <<<"$info" || fail "$exe: no $line in: $info"
    done
    grep -q '^FileDescription=Tarnwick' <<<"$info" || fail "$exe has no description: $info"
    grep -q '^LegalCopyright=Copyright' <<<"$info" || fail "$exe has no copyright: $info"
    grep -q '^Icons=[1-9]' <<<"$info" || fail "$exe has no icon: $info"
  done
  echo "Version information and icon: both programs, version $version"
fi

# Without its platform plugin: Qt's own box first ("no Qt platform plugin could be
# initialized", captioned with the program's name), then the program's message naming the
# missing file, no word of a display, and a failing status.
cp -r "$program" "$work/incomplete"
rm "$work/incomplete/platforms/qwindows.dll"
(cd "$work/run" && exec wine "$work/incomplete/tarnwick.exe") </dev/null >/dev/null \
  2>"$work/incomplete.log" &
app_pid=$!
# OK on Qt's box, then the program ends.
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  qt_box="$(xdotool search --name '^tarnwick$' 2>/dev/null | head -1 || true)"
  [[ -n $qt_box ]] && { press_ok "$qt_box" || true; }
  sleep 0.2
done
kill -0 "$app_pid" 2>/dev/null && fail "without its platform plugin the program did not end"
status=0
wait "$app_pid" || status=$?
app_pid=
message="$(cat "$work/incomplete.log")"
[[ $status -ne 0 ]] || fail "without its platform plugin the program ended with 0: $message"
grep -qF 'platforms\qwindows.dll' <<<"$message" || fail "the message names no plugin: $message"
grep -qi display <<<"$message" && fail "the message speaks of a display: $message"
echo "Missing platform plugin: \"$message\" (status $status)"

# A folder a standard user may not write in (the program unpacked under C:\Program Files and
# started from there): the first change of a field fails its save at once with the documented
# box, never after a wait, and the changes after it open no other. Wine as root writes anywhere, so this runs as nobody, in a Wine prefix of
# its own; skipped when the tests do not run as root.
if [[ $(id -u) -eq 0 ]]; then
  standard="$(mktemp -d)"
  chmod 755 "$standard"
  mkdir -p "$standard/Program Files" "$standard/home"
  cp -r "$program" "$standard/Program Files/Tarnwick"
  chmod -R a+rX,go-w "$standard/Program Files"
  chown 65534:65534 "$standard/home"
  as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$standard/home" \
      WINEPREFIX="$standard/home/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      WINEPATH= DISPLAY="$DISPLAY" "$@"
  }
  cleanup_standard() {
    as_user wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$standard"
  }
  trap 'cleanup_standard; cleanup' EXIT
  as_user wineboot --init </dev/null >/dev/null 2>&1
  readonly_dir="$standard/Program Files/Tarnwick"
  (cd "$readonly_dir" && exec setpriv --reuid=65534 --regid=65534 --clear-groups env \
    HOME="$standard/home" WINEPREFIX="$standard/home/wine" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH= DISPLAY="$DISPLAY" wine "$readonly_dir/tarnwick.exe") \
    >"$standard/home/tarnwick.log" 2>&1 &
  app_pid=$!
  form=
  for _ in $(seq 300); do
    form="$(xdotool search --name "^$caption\$" 2>/dev/null | head -1 || true)"
    [[ -n $form ]] && xwininfo -id "$form" | grep -q IsViewable && break
    kill -0 "$app_pid" 2>/dev/null || fail "tarnwick.exe ended early in a read-only folder"
    sleep 0.1
  done
  [[ -n $form ]] || fail "no window in a read-only folder"
  timeout 5 xdotool windowactivate --sync "$form" 2>/dev/null || true
  # The first keystroke's save fails: one box, beside the window, which keeps the keyboard, so
  # that the keys typed on reach the field and fail their saves in the status line only.
  start=$(date +%s%N)
  xdotool key a
  box="$(box_id 300)" || fail "no error box for a save in a read-only folder"
  took_ms=$((($(date +%s%N) - start) / 1000000))
  status_shot readonly-first
  xdotool type --delay 50 "bcd"
  sleep 1
  status_shot readonly-more
  boxes=0
  for id in $(xdotool search --name '^Tarnwick$' 2>/dev/null || true); do
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && boxes=$((boxes + 1))
  done
  [[ $boxes -eq 1 ]] || fail "$boxes boxes for the keystrokes of one cause"
  timeout 5 xdotool windowactivate --sync "$box" 2>/dev/null || true
  # Until the box's text has reached the clipboard, emptied first.
  printf '' | xclip -selection clipboard 2>/dev/null || true
  message=
  for _ in $(seq 50); do
    xdotool key --window "$box" ctrl+c
    message="$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)"
    grep -qF 'Unable to write to .\tarnwick.ini.' <<<"$message" && break
    sleep 0.1
  done
  grep -qF 'Unable to write to .\tarnwick.ini. The settings file is ' <<<"$message" ||
    fail "the box for a save in a read-only folder says: $message"
  grep -qF 'tarnwick.ini.' <<<"${message#*The settings file is }" ||
    fail "the box names no full path: $message"
  press_ok "$box" || fail "the error box did not close"
  # How long it took is reported, not judged: that the lock file's refusal is never waited
  # on is the settings tests' to show.
  echo "Read-only folder: the first keystroke failed its save after $took_ms ms, one box:" \
    "$(grep -F 'Unable to write' <<<"$message")"
  ls "$readonly_dir" | grep -q -i -e '\.ini' -e '\.lock' && fail "files appeared in the read-only folder"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
fi
