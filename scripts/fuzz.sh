#!/usr/bin/env bash
# Builds the libFuzzer programs with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz and runs each target for SECONDS
# over a copy of its seed corpus. A crash, a sanitizer report or a leak fails.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# New inputs stay in build-fuzz/corpus/TARGET, findings in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(recognize loader image page)

bash scripts/install-deps.sh clang-14 libclang-rt-14-dev

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DMOJIRD_LIBFUZZER=ON -DMOJIRD_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/
  echo "== fuzz_$target for ${seconds}s"
  # Room for the largest inputs the targets read: a 255 x 255 image, 64 patches per file.
  build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$target"- "$corpus"
done
