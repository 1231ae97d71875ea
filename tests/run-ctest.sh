# Sourced by scripts/test and scripts/test-windows.
#
# run_ctest DIR NAME CTEST_ARGS...: runs ctest in DIR with CTEST_ARGS. A failed test labelled
# timing (it depends on the moments a loaded machine shifts: kills at a delay, windows that
# Wine activates) is run once more; any other failure, or a second failure, fails. Each test
# that passed only on its second run is added, under NAME, to the file $TARNWICK_RETRIED (set
# by the caller), so that the caller can list the flakes at the end. Returns non-zero on
# failure, after the second runs.
run_ctest() {
  local dir=$1 name=$2
  shift 2
  local LC_ALL=C
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed"  # ctest leaves an earlier run's list when nothing fails
  local status=0
  (cd "$dir" && ctest "$@") || status=$?
  ((status != 0)) || return 0
  [[ -s $failed ]] || return "$status"
  # Tests by number ("N:name" lines), which stay the same whatever the selection.
  local first timing untimed retry still=
  first=$(sort -t: -k1,1 "$failed")
  # TARNWICK_RETRY_EVERY=1: every test counts as timing-dependent.
  local select=(-L timing)
  [[ ${TARNWICK_RETRY_EVERY:-} != 1 ]] || select=()
  timing=$(cd "$dir" && ctest -N "${select[@]}" | sed -n 's/^ *Test *#\([0-9]*\): .*/\1/p' | sort)
  untimed=$(join -t: -v1 <(echo "$first") <(echo "$timing"))
  retry=$(join -t: <(echo "$first") <(echo "$timing"))
  if [[ -n $retry ]]; then
    echo "== Once more, the timing-dependent tests that failed ($name):"
    cut -d: -f2- <<<"$retry" | sed 's/^/   /'
    # ctest's --rerun-failed takes no label filter: the tests are named by number.
    if ! (cd "$dir" && ctest "$@" -I "0,0,0,$(cut -d: -f1 <<<"$retry" | paste -sd,)"); then
      still=$(sort -t: -k1,1 "$failed")
    fi
    join -t: -v1 <(echo "$retry") <(echo "$still") | cut -d: -f2- | sed '/^$/d; s/^/'"$name"': /' \
      >>"$TARNWICK_RETRIED"
  fi
  if [[ -n $untimed || -n $still ]]; then
    echo "== Failed ($name):"
    printf '%s\n' "$untimed" "$still" | cut -d: -f2- | sed '/^$/d; s/^/   /'
    return 1
  fi
  return 0
}

# Prints the tests that passed only on their second run, if any.
print_retried() {
  [[ -s $TARNWICK_RETRIED ]] || return 0
  echo "== Passed only when run once more (flakes to mend):"
  sed 's/^/   /' "$TARNWICK_RETRIED"
}
