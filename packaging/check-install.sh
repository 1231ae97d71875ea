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

# A program's manual page: compressed, free of roff warnings, naming every option the
# program's own usage text names, and in its title line the version the program prints.
check_manpage() {
  local program=$1 man=$prefix/share/man/man1/$1.1.gz page warnings option shown
  [[ -f $man ]] || fail "share/man/man1/$program.1.gz missing"
  warnings=$(gzip -dc "$man" | groff -man -ww -z 2>&1) || fail "groff failed on $program.1"
  [[ -z $warnings ]] || fail "$program.1 warnings: $warnings"
  page=$(gzip -dc "$man")
  for option in $("$prefix/bin/$program" --help | grep -o -- '--[a-z]*' | sort -u); do
    grep -q -- "\\\\-\\\\-${option#--}" <<<"$page" || fail "$program.1 does not mention $option"
  done
  shown=$("$prefix/bin/$program" --version)
  [[ $(head -n 1 <<<"$page") == *"\"Tarnwick ${shown#"$program "}\""* ]] ||
    fail "$program.1 title does not name version ${shown#"$program "}: $(head -n 1 <<<"$page")"
}
check_manpage tarnwick-cli

# The arguments of a desktop entry's Exec line, each ended by a NUL, as a desktop reads them:
# first the escapes of a string value, then the quoting of arguments. No field codes expected.
exec_arguments() {
  local value arg="" quoted=0 i c
  value=$(sed -n 's/^Exec=//p' "$1")
  local unescaped="" n=${#value}
  for ((i = 0; i < n; i++)); do
    c=${value:i:1}
    if [[ $c == '\' ]] && ((i + 1 < n)); then
      i=$((i + 1))
      case ${value:i:1} in
        s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; *) c=${value:i:1} ;;
      esac
    fi
    unescaped+=$c
  done
  n=${#unescaped}
  for ((i = 0; i < n; i++)); do
    c=${unescaped:i:1}
    if ((quoted)); then
      if [[ $c == '\' ]]; then
        i=$((i + 1))
        c=${unescaped:i:1}
        [[ $c == [\"\`\$\\] ]] || fail "Exec: \\$c is no escape within quotes"
        arg+=$c
      elif [[ $c == '"' ]]; then
        quoted=0
      else
        arg+=$c
      fi
    elif [[ $c == '"' ]]; then
      quoted=1
    elif [[ $c == ' ' ]]; then
      [[ -n $arg ]] && printf '%s\0' "$arg"
      arg=""
    else
      arg+=$c
    fi
  done
  ((!quoted)) || fail "Exec: unbalanced quotes"
  [[ -n $arg ]] && printf '%s\0' "$arg"
  return 0
}

# Starts the installed entry's command line as a desktop would, with the installed programs
# first on the PATH, in a scratch home of its own; extra arguments are environment settings.
# It replaces the shell it runs in: call it in a subshell.
start_from_desktop() {
  local desktop=$1
  shift
  local -a argv
  mapfile -d '' argv < <(exec_arguments "$desktop")
  cd "$scratch/elsewhere"
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME \
    HOME="$scratch/home" PATH="$prefix/bin:$PATH" "$@" "${argv[@]}"
}

# The desktop entry starts the window in ${XDG_CONFIG_HOME:-~/.config}/tarnwick, made if
# missing and private, so that its settings file lands there; the program's own rule (the
# working directory's tarnwick.ini) is what puts it there.
check_desktop_start() {
  local desktop=$1 config
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-desktop-XXXXXX")
  mkdir "$scratch/home" "$scratch/elsewhere"
  # A folder name a shell would split or expand, and a byte that is no UTF-8.
  config=$scratch/$'config $HOME "x" \xe9'
  # Without a display the window cannot open; the folder is made all the same.
  (start_from_desktop "$desktop" XDG_CONFIG_HOME="$config") >/dev/null 2>&1 ||
    fail "the desktop entry's command failed"
  [[ -d $config/tarnwick ]] || fail "the desktop entry did not make \$XDG_CONFIG_HOME/tarnwick"
  [[ $(stat -c %a "$config" "$config/tarnwick") == $'700\n700' ]] ||
    fail "the desktop entry's folders are not private: $(stat -c %a "$config" "$config/tarnwick")"
  # Unset (the setting start_from_desktop then adds changes nothing), empty or relative:
  # ~/.config.
  for setting in TARNWICK_UNUSED=1 XDG_CONFIG_HOME= XDG_CONFIG_HOME=relative/config; do
    rm -rf "$scratch/home/.config"
    (start_from_desktop "$desktop" "$setting") >/dev/null 2>&1 || fail "the desktop entry failed with $setting"
    [[ -d $scratch/home/.config/tarnwick ]] || fail "with $setting the desktop entry did not make ~/.config/tarnwick"
  done
  [[ ! -e $scratch/elsewhere/relative ]] || fail "a relative XDG_CONFIG_HOME was taken"
  # The window itself runs there: it reads that folder's tarnwick.ini and writes back the
  # saved path cut to 2,047 bytes, as every load does.
  local long ini=$config/tarnwick/tarnwick.ini
  long=$(printf 'a%.0s' $(seq 3000))
  printf '[Custom]\nStatics0=%s\n' "$long" >"$ini"
  (start_from_desktop "$desktop" XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen) \
    >"$scratch/window.log" 2>&1 &
  local window=$!
  for _ in $(seq 200); do
    (($(stat -c %s "$ini") == 2066)) && break
    sleep 0.1
  done
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  [[ $(<"$ini") == "[Custom]"$'\n'"Statics0=${long:0:2047}" ]] ||
    fail "the window started from the desktop entry did not use $ini: $(cat "$scratch/window.log")"
  [[ -z $(ls -A "$scratch/elsewhere") ]] || fail "the desktop entry left files in its start folder"
  [[ $(ls -A "$scratch/home") == .config ]] || fail "the desktop entry left files in the home folder"
  rm -rf "$scratch"
}

desktop=$prefix/share/applications/tarnwick.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/tarnwick.svg
if [[ $with_window == window ]]; then
  [[ -x $prefix/bin/tarnwick ]] || fail "bin/tarnwick missing or not executable"
  check_manpage tarnwick
  [[ -f $desktop ]] || fail "share/applications/tarnwick.desktop missing"
  desktop-file-validate "$desktop" || fail "tarnwick.desktop does not validate"
  for line in "Name=Tarnwick" "TryExec=tarnwick" "Icon=tarnwick" "Categories=Utility;" "Type=Application"; do
    grep -qx -- "$line" "$desktop" || fail "tarnwick.desktop lacks $line"
  done
  grep -q '^Comment=.' "$desktop" || fail "tarnwick.desktop has no comment"
  check_desktop_start "$desktop"
  [[ -f $icon ]] || fail "the icon is missing"
  xmllint --noout "$icon" || fail "the icon is no well-formed XML"
  grep -q '<svg' "$icon" || fail "the icon is no SVG"
else
  # Without the window there is nothing for a desktop entry to start.
  [[ ! -e $desktop && ! -e $prefix/bin/tarnwick && ! -e $prefix/share/man/man1/tarnwick.1.gz ]] ||
    fail "the window's desktop entry or manual page installed without it"
fi
echo "installed and checked under $prefix"
