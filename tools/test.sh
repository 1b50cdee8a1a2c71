#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded fuzz run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/dev/install_packages.sh cmake g++ make libsundials-dev libsuitesparse-dev libeigen3-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-matplotlib python3-distributed python3-pytest \
  clang libclang-rt-14-dev
jobs="$(nproc)"

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== build and test under ASan/UBSan"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSIMDRIVER_SANITIZE=ON \
  -DSIMDRIVER_BENCHMARKS=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

if [[ -x tools/dev/fuzz.sh ]]; then
  echo "== bounded fuzz run"
  bash tools/dev/fuzz.sh
fi
