#!/usr/bin/env bash
# Runs two builds of simdriver on the same run directories and compares, byte for byte, every
# file each run leaves, its standard output and error and its exit status: for a change that
# must not alter what a run writes.
#
# usage: tools/dev/same_results.sh BEFORE AFTER [SCRATCH]
#   BEFORE, AFTER  simdriver binaries, each beside the share/ tree of its build
#   SCRATCH        where the runs are made (default: a fresh temporary directory, removed after)
# The runs: examples/entrained, pulse and perturbation and tests/faults/fixture as they are, then
# each again with every output required but 136 (whose display would print each evaluation),
# and the pulse example with 136 required, so that its display on standard output is compared.
# Exit status 0 when every run matches, 1 otherwise (each difference is named on stderr).
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  sed -n '2,/^set /p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
before="$(realpath "$1")"
after="$(realpath "$2")"
for bin in "$before" "$after"; do
  [[ -x "$bin" ]] || { echo "same_results: $bin is not a program" >&2; exit 2; }
done
if [[ $# -eq 3 ]]; then
  scratch="$3"
  mkdir -p "$scratch"
else
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
fi

sources=(examples/entrained examples/pulse examples/perturbation tests/faults/fixture)
every_but_136="$(seq 1 251 | grep -vx 136)"

# run NAME SOURCE OPS_OR_EMPTY: one run of each binary in its own copy of SOURCE.
differences=0
run() {
  local name="$1" source="$2" ops="$3"
  for side in before after; do
    local dir="$scratch/$name/$side"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$repo/$source"/tamzel03_b.* "$dir"/
    [[ -z "$ops" ]] || printf '%s\n' "$ops" >"$dir/tamzel03_b.ops"
    local bin="$before"
    [[ "$side" == after ]] && bin="$after"
    local status=0
    (cd "$dir" && "$bin" >"../$side.stdout" 2>"../$side.stderr") || status=$?
    echo "$status" >"$scratch/$name/$side.status"
  done
  local files
  files="$(ls "$scratch/$name/before" | wc -l)"
  if diff -r "$scratch/$name/before" "$scratch/$name/after" >/dev/null &&
     cmp -s "$scratch/$name/before.stdout" "$scratch/$name/after.stdout" &&
     cmp -s "$scratch/$name/before.stderr" "$scratch/$name/after.stderr" &&
     cmp -s "$scratch/$name/before.status" "$scratch/$name/after.status"; then
    echo "same: $name ($files files, exit status $(cat "$scratch/$name/after.status"))"
  else
    echo "DIFFERENT: $name" >&2
    diff -rq "$scratch/$name/before" "$scratch/$name/after" >&2 || true
    for part in stdout stderr status; do
      cmp -s "$scratch/$name/before.$part" "$scratch/$name/after.$part" || echo "  $part differs" >&2
    done
    differences=$((differences + 1))
  fi
}

runs=0
for source in "${sources[@]}"; do
  name="$(basename "$source")"
  run "$name" "$source" ""
  run "$name-every-output-but-136" "$source" "$every_but_136"
  runs=$((runs + 2))
done
run pulse-with-display examples/pulse "$(printf '136\n3\n200')"
runs=$((runs + 1))
if [[ $differences -ne 0 ]]; then
  echo "same_results: $differences of $runs runs differ" >&2
  exit 1
fi
echo "same_results: all $runs runs write the same bytes"
