#!/bin/sh
# Runs one shipped example in a fresh run directory under the build tree, then reports on it.
#
# Usage: tools/run_example.sh EXAMPLE [BUILD_DIR]
#   EXAMPLE    a folder name under examples/ (entrained, pulse, perturbation) or a path to a run folder
#   BUILD_DIR  the CMake build directory holding bin/simdriver (default: build)
# The run goes to BUILD_DIR/run-NAME, which is emptied first; the report (report.png, results.csv,
# summary.csv and simdriver-summary's other files) lands there.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 EXAMPLE [BUILD_DIR]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
example=$1
build=${2:-build}

if [ -d "$example" ]; then
  example_dir=$example
else
  example_dir=$source_dir/examples/$example
fi
if [ ! -f "$example_dir/tamzel03_b.vals" ]; then
  echo "$0: no example at $example_dir (try one of: $(ls "$source_dir/examples" | grep -v README | tr '\n' ' '))" >&2
  exit 1
fi
build_arg=$build
build=$(cd "$build_arg" 2>/dev/null && pwd) || { echo "$0: no build directory $build_arg; build first" >&2; exit 1; }
simdriver=$build/bin/simdriver
for program in "$simdriver" "$build/bin/simdriver-summary"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program not found; build first: cmake -S . -B build && cmake --build build -j" >&2
    exit 1
  fi
done

name=$(basename "$(cd "$example_dir" && pwd)")
run_dir=$build/run-$name
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp "$example_dir"/tamzel03_b.* "$run_dir"/

echo "running simdriver in $run_dir"
(cd "$run_dir" && "$simdriver")

# The report runs on Debian's python3 (its first line) with the build's simdriver-summary; it
# names the Debian packages to install when numpy or matplotlib is missing.
"$here/report.py" "$run_dir" --summary "$build/bin/simdriver-summary"
