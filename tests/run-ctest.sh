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
  local status=0
  (cd "$dir" && ctest "$@") || status=$?
  ((status != 0)) || return 0
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  [[ -s $failed ]] || return "$status"
  local first timing untimed
  first=$(sed 's/^[0-9]*://' "$failed" | sort)
  timing=$(cd "$dir" && ctest -N -L timing | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  untimed=$(comm -23 <(echo "$first") <(echo "$timing"))
  local retry
  retry=$(comm -12 <(echo "$first") <(echo "$timing"))
  local still=
  if [[ -n $retry ]]; then
    echo "== Once more, the timing-dependent tests that failed ($name):"
    echo "$retry" | sed 's/^/   /'
    if ! (cd "$dir" && ctest "$@" --rerun-failed -L timing); then
      still=$(sed 's/^[0-9]*://' "$failed" | sort)
    fi
    comm -23 <(echo "$retry") <(echo "$still") | sed '/^$/d; s/^/'"$name"': /' >>"$TARNWICK_RETRIED"
  fi
  if [[ -n $untimed || -n $still ]]; then
    echo "== Failed ($name):"
    printf '%s\n' "$untimed" "$still" | sed '/^$/d; s/^/   /'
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
