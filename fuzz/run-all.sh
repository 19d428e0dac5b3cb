#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for SECONDS (default 600),
# one after another, never two at once. New corpus entries, crash inputs and logs go to a work
# folder outside the repository (QUORVANE_FUZZ_WORK, default /tmp/quorvane-fuzz); the committed
# seeds in fuzz/corpus/<target> are read, never written.
#   fuzz/run-all.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(soap_response multipart mime_boundary address ini_file text_decoder response_head
  request_writer)
work=${QUORVANE_FUZZ_WORK:-/tmp/quorvane-fuzz}
repo=$PWD

ensure_packages clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_BUILD_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
findings=()
for target in "${targets[@]}"; do
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  echo "== $target: ${seconds}s, log $dir/fuzz-0.log"
  status=0
  (cd "$dir" && "$repo/build-fuzz/fuzz/fuzz_$target" -jobs=1 -workers=1 -rss_limit_mb=2048 \
    -timeout=10 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$repo/fuzz/corpus/$target" \
    >"$dir/run.log" 2>&1) || status=$?
  grep -E '^(Done|stat::peak_rss_mb|stat::new_units_added)|^==[0-9]+==ERROR|^SUMMARY|deadly signal|fuzz check failed' \
    "$dir/fuzz-0.log" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$dir/artifacts")" ]; then
    findings+=("$target")
    echo "!! $target: finding(s) in $dir/artifacts"
  fi
done

if [ ${#findings[@]} -gt 0 ]; then
  echo "Findings: ${findings[*]}"
  exit 1
fi
echo "No findings."
