#!/usr/bin/env bash
# Builds the Debian package from a build into a scratch folder and runs lintian on it: any
# error or warning fails. Exits 77 (skipped) when lintian is missing (scripts/setup test
# installs it).
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v lintian >/dev/null; then
  echo "lintian is missing: scripts/setup test installs it" >&2
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  exit 1
}
package=$(find "$scratch" -maxdepth 1 -name '*.deb')
[[ -n $package ]] || {
  echo "cpack made no package" >&2
  exit 1
}
# Root is warned about, not refused; the warning is no finding.
lintian --fail-on error,warning --display-level '>=warning' "$package"
echo "lintian finds nothing to report on $(basename "$package")"
