#!/usr/bin/env bash
# Builds the reader's libFuzzer target with clang and runs it for a bounded time from the
# seed corpus; exits non-zero when it finds a crash. FUZZ_SECONDS sets the time (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
out="$root/build-fuzz"
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out/corpus" "$out/artifacts"

echo "fuzz: building $out/dataread_fuzz with $cxx"
"$cxx" -std=c++20 -g -O1 -Wall -Wextra -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
  -I"$root" \
  "$root/inputs/dataread_fuzz.cc" "$root/inputs/dataread.cc" "$root/inputs/input_file.cc" \
  "$root/inputs/selection_read.cc" "$root/inputs/text_scan.cc" "$root/platform/quoting.cc" "$root/platform/runtime.cc" \
  -o "$out/dataread_fuzz"

# The committed seeds stay as they are; new inputs go to the working corpus in the build dir.
log="$out/fuzz.log"
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/dataread_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$root/tests/faults/fuzz_corpus" >"$log" 2>&1 || status=$?

runs="$(grep -Eo '^Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -1 || true)"
if [[ $status -ne 0 || -z "$runs" ]]; then
  tail -n 60 "$log" >&2
  echo "fuzz: FAILED (exit $status); the crashing input is in $out/artifacts/" >&2
  exit 1
fi
echo "fuzz: $runs executions in ${seconds} s, no crash (log: $log)"
