#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for the given
# number of seconds (default 40), starting from its committed seed corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 3600 parse_fuzz
# New corpus entries and crash files stay in build/fuzz/runs/<target>/.
# A crash, leak, undefined behaviour or timeout fails the run, and the input
# that caused it is printed (hex dump and base64) so that it can be
# reproduced from the log: save it and run build/fuzz/tests/fuzz/<target> FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds=${1:-40}
shift || true
build_dir=build/fuzz
fuzz_dir=tests/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVA_FUZZ=ON -DKORVA_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target fuzzers

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in "$fuzz_dir"/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

print_reproducer() {
  local file=$1
  echo "--- reproducer $file ($(stat -c %s "$file") bytes), hex:"
  od -A x -t x1z -v "$file" | head -n 64
  echo "--- base64 (decode with: base64 -d > crash):"
  base64 -w 76 "$file" | head -n 400
}

failed=()
for target in "${targets[@]}"; do
  surface=${target%_fuzz}
  # Absolute paths: a target may change its working directory.
  run_dir=$PWD/$build_dir/runs/$target
  rm -rf "$run_dir/artifacts"
  mkdir -p "$run_dir/corpus" "$run_dir/artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -close_fd_mask=3
           -print_final_stats=1 -artifact_prefix="$run_dir/artifacts/")
  [ -f "$fuzz_dir/$surface.dict" ] && options+=(-dict="$PWD/$fuzz_dir/$surface.dict")
  echo "=== $target: $seconds s"
  log=$run_dir/log
  # The run's own corpus directory comes first: new inputs go there, the
  # committed seeds stay untouched.
  if "$build_dir/tests/fuzz/$target" "${options[@]}" "$run_dir/corpus" "$PWD/$fuzz_dir/corpus/$surface" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/$target /"
  else
    failed+=("$target")
    tail -n 80 "$log"
    for artifact in "$run_dir"/artifacts/*; do
      [ -f "$artifact" ] && print_reproducer "$artifact"
    done
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
