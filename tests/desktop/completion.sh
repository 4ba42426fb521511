#!/usr/bin/env bash
# The bash completion of korvane-render and korvane-snapshot, driven as bash drives it: options
# come from --help, preset names (spaces escaped) from --list-presets, parameter IDs from
# --list-params, fixed choices from the completion itself.
#   completion.sh COMPLETION_SCRIPT KORVANE_RENDER KORVANE_SNAPSHOT
set -uo pipefail
source "$1"
render=$2 snapshot=$3

complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvane
  printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
expect() { # description, expected line, command words...
  local what=$1 expected=$2
  shift 2
  local got
  got=$(complete_line "$@")
  if ! grep -qxF -- "$expected" <<<"$got"; then
    echo "FAIL $what: expected '$expected' among:"
    sed 's/^/    /' <<<"$got"
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}
expect_none() {
  local what=$1
  shift
  local got
  got=$(complete_line "$@")
  if [ -n "$got" ]; then
    echo "FAIL $what: expected nothing, got: $got"
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

expect "render options" "--out-dir" "$render" --out
expect "render option with a hyphen" "--keep-latency" "$render" --keep
expect "snapshot options" "--analyzer" "$snapshot" --ana
expect "preset name with spaces" 'Vocal\ Pop\ Air' "$render" --preset 'Vocal\ Po'
expect "preset name from its first letters" 'Brickwall\ 20:1' "$render" --preset Brick
expect "parameter ID for --set" "ratio=" "$render" --set rat
expect "parameter ID after the time of --change" "6:attack=" "$snapshot" --change 6:att
expect "output type" "flac" "$render" --type f
expect "snapshot VU mode" "transient" "$snapshot" --vu t
expect_none "no parameter ID once a value is being typed" "$render" --set ratio=
expect_none "unknown preset" "$render" --preset Zzz
exit $((failures > 0))
