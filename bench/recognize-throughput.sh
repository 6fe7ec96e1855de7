#!/usr/bin/env bash
# Throughput of `mojird recognize` on a batch of rendered characters, with 1, 2
# and 4 workers: renders N characters of the class table (held-out VL Gothic,
# 24 to 48 px, grey PNG) once into a folder, then runs the batch through --list
# R times per worker count and prints the medians of the characters per second,
# the CPU time per character and the CPUs kept busy.
#   bash bench/recognize-throughput.sh BUILD DICT [N] [R] [CPUS]
# CPUS (default 0-11) is given to taskset; the batch stays in BUILD/bench-chars.
set -euo pipefail
build=${1:?build folder}
dict=${2:?dictionary folder}
count=${3:-10000}
runs=${4:-5}
cpus=${5:-0-11}
cd "$(dirname "$0")/.."
batch="$build/bench-chars"
if [ ! -f "$batch/list-$count.txt" ]; then
  mkdir -p "$batch"
  /usr/bin/python3 - "$batch" "$count" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFont
out, count = sys.argv[1], int(sys.argv[2])
codes = []
for line in open("data/classes.tsv", encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if len(f) > 2 and f[1] == "base" and f[2].startswith("U+"):
        codes.append(int(f[2][2:], 16))
font_path = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"
fonts = {s: ImageFont.truetype(font_path, s) for s in (24, 32, 48)}
rng = random.Random(1)
paths = []
for i in range(count):
    code, size = codes[i % len(codes)], rng.choice((24, 32, 48))
    im = Image.new("L", (size + 8, size + 8), 255)
    ImageDraw.Draw(im).text((4, 4), chr(code), font=fonts[size], fill=0)
    path = f"{out}/c{i:05d}.png"
    im.save(path)
    paths.append(path)
open(f"{out}/list-{count}.txt", "w").write("\n".join(paths) + "\n")
PY
fi
# Per run: the rate from the command's summary line, and the CPU time of all
# its processes (user + system), which a busy machine disturbs far less.
TIMEFORMAT='%R %U %S'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
for jobs in 1 2 4; do
  rates=() cpus_used=() costs=()
  for _ in $(seq "$runs"); do
    times=$({ time taskset -c "$cpus" "$build/tools/cli/mojird" recognize --data "$dict" \
      --format tsv --top 1 -j "$jobs" --list "$batch/list-$count.txt" >/dev/null 2>"$log"; } 2>&1)
    rates+=("$(sed -n 's/.*seconds, \([0-9.]*\) characters per second/\1/p' "$log")")
    read -r real user sys <<<"$times"
    costs+=("$(awk -v u="$user" -v s="$sys" -v n="$count" 'BEGIN { printf "%.1f", (u + s) * 1e6 / n }')")
    cpus_used+=("$(awk -v u="$user" -v s="$sys" -v r="$real" 'BEGIN { printf "%.2f", (u + s) / r }')")
  done
  echo "-j $jobs: median $(printf '%s\n' "${rates[@]}" | median) chars/s" \
    "(runs: ${rates[*]}), CPU $(printf '%s\n' "${costs[@]}" | median) us/char," \
    "$(printf '%s\n' "${cpus_used[@]}" | median) CPUs busy"
done
