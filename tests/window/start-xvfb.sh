# Sourced by the window's scripts: start_xvfb WORKDIR starts Xvfb on a free display number
# that it picks itself, sets xvfb_pid, and exports DISPLAY once the server is up.
start_xvfb() {
  local workdir=$1 displayfile=$1/display
  : >"$displayfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" 2>"$workdir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $displayfile ]] && break
    sleep 0.1
  done
  [[ -s $displayfile ]] || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$(tr -d '[:space:]' <"$displayfile")
}
