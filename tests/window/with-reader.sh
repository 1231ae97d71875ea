#!/usr/bin/env bash
# Runs COMMAND on a session bus of its own whose accessibility bus is up and enabled, as on a
# desktop where a screen reader runs, so that Qt passes accessibility events on. Sets
# TARNWICK_READER_BUS for COMMAND. Usage: with-reader.sh COMMAND [ARG...]
set -uo pipefail
if [[ -z ${TARNWICK_READER_BUS:-} ]]; then
  exec env TARNWICK_READER_BUS=1 dbus-run-session -- "$0" "$@"
fi
/usr/libexec/at-spi-bus-launcher >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null; wait "$launcher" 2>/dev/null' EXIT
bus() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "$@" >/dev/null 2>&1; }
for _ in $(seq 100); do
  bus org.a11y.Bus.GetAddress && break
  sleep 0.1
done
bus org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true ||
  { echo "the accessibility bus did not start" >&2; exit 1; }
"$@"
