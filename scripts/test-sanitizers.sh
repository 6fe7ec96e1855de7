#!/usr/bin/env bash
# Builds the test suite and the fuzz replays with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs them. Any report fails.
#   scripts/test-sanitizers.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# float-cast-overflow: gcc leaves it out of "undefined", clang does not.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The benchmarks add build time and no library code.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DMOJIRD_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"

# Leaks count as failures; the first report of any kind ends the program.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The installed-package check links an outside program without the sanitizer runtime.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^installed_package_consumer$'
