#!/usr/bin/env bash
# Builds the program and its tools, runs the shipped `entrained` example in a fresh run directory
# under the build tree and writes its report (a table per required output, a picture and
# results.csv, from simdriver-summary's analysis).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/dev/install_packages.sh cmake g++ make libsundials-dev libsuitesparse-dev libeigen3-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-matplotlib
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
# Every tool, so that the README's commands run from here: build/bin/simdriver, -batch,
# -summary, -cycle, -report, -prc, -sweep and -cycle-plot, with the name files, the tools'
# Python package and the examples under build/share.
cmake --build build -j"$(nproc)" --target simdriver simdriver-batch simdriver-summary simdriver-cycle \
  python_tools model_name_files shipped_docs
bash tools/run_example.sh "${1:-entrained}" build
