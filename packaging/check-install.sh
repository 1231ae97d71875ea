#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there.
# Usage: check-install.sh BUILD_DIR window|no-window
set -euo pipefail
build=$1
with_window=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

[[ -x $prefix/bin/tarnwick-cli ]] || fail "bin/tarnwick-cli missing or not executable"
version=$("$prefix/bin/tarnwick-cli" --version)
[[ $version == "tarnwick-cli "* ]] || fail "installed tarnwick-cli --version printed: $version"

[[ -f $prefix/share/doc/tarnwick/copyright ]] || fail "share/doc/tarnwick/copyright missing"

# The manual page: compressed, free of roff warnings, and naming every option
# the program's own usage text names.
man=$prefix/share/man/man1/tarnwick-cli.1.gz
[[ -f $man ]] || fail "share/man/man1/tarnwick-cli.1.gz missing"
warnings=$(gzip -dc "$man" | groff -man -ww -z 2>&1) || fail "groff failed on the manual page"
[[ -z $warnings ]] || fail "manual page warnings: $warnings"
page=$(gzip -dc "$man")
for option in $("$prefix/bin/tarnwick-cli" --help | grep -o -- '--[a-z]*' | sort -u); do
  grep -q -- "\\\\-\\\\-${option#--}" <<<"$page" || fail "manual page does not mention $option"
done
# Its title line names the version the program prints.
[[ $(head -n 1 <<<"$page") == *"\"Tarnwick ${version#tarnwick-cli }\""* ]] ||
  fail "manual page title does not name version ${version#tarnwick-cli }: $(head -n 1 <<<"$page")"

desktop=$prefix/share/applications/tarnwick.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/tarnwick.svg
if [[ $with_window == window ]]; then
  [[ -x $prefix/bin/tarnwick ]] || fail "bin/tarnwick missing or not executable"
  [[ -f $desktop ]] || fail "share/applications/tarnwick.desktop missing"
  desktop-file-validate "$desktop" || fail "tarnwick.desktop does not validate"
  for line in "Name=Tarnwick" "Exec=tarnwick" "Icon=tarnwick" "Categories=Utility;" "Type=Application"; do
    grep -qx -- "$line" "$desktop" || fail "tarnwick.desktop lacks $line"
  done
  grep -q '^Comment=.' "$desktop" || fail "tarnwick.desktop has no comment"
  [[ -f $icon ]] || fail "the icon is missing"
  xmllint --noout "$icon" || fail "the icon is no well-formed XML"
  grep -q '<svg' "$icon" || fail "the icon is no SVG"
else
  # Without the window there is nothing for a desktop entry to start.
  [[ ! -e $desktop && ! -e $prefix/bin/tarnwick ]] || fail "desktop entry installed without the window"
fi
echo "installed and checked under $prefix"
