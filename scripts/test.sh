#!/usr/bin/env bash
# Sets up, builds from scratch with warnings as errors and runs every test.
# With --sanitize the same is done in a separate AddressSanitizer and
# UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build_dir=build/test
cmake_args=(-DKORVA_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build/sanitize
  cmake_args+=(-DKORVA_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
rm -rf "$build_dir"
scripts/build.sh "$build_dir" "${cmake_args[@]}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
