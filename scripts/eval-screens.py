#!/usr/bin/python3
"""Reads the screenshots of the truth set (tests/page/data/screens/*.txt: the
image's path on the first line, then its lines in reading order) with mojird
and Tesseract, and scores each engine per image:

- CER after NFKC with whitespace removed, as scripts/eval-pages.py;
- lines read: truth lines whose own characters carry at most a fifth of errors
  in one alignment of the whole text, so a line counts only where it stands in
  reading order.

  /usr/bin/python3 scripts/eval-screens.py --build build --data DICT --out OUT
      [--engines mojird,tesseract] [--core N] [--only NAME,...]

Writes OUT/results.md and OUT/ENGINE/NAME.txt; an image whose package is not
installed is left out.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

import Levenshtein

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cer  # noqa: E402

# A line with more of its characters wrong than this is not read.
LINE_ERRORS = 0.2


def load_truth(path):
    with open(path, encoding="utf-8") as f:
        rows = f.read().splitlines()
    if not rows or not rows[0].startswith("# image: "):
        sys.exit(f"{path}: the first line must be '# image: PATH'")
    return rows[0][len("# image: "):], [r for r in rows[1:] if r.strip()]


def lines_read(lines, hypothesis):
    """How many truth lines one order-keeping alignment reads nearly whole."""
    refs = [cer.normalise(line) for line in lines]
    ref = "".join(refs)
    owner = [i for i, r in enumerate(refs) for _ in r]
    wrong = [0] * len(refs)
    for op, at, _ in Levenshtein.editops(ref, cer.normalise(hypothesis)):
        # An insertion after the last character belongs to the last line.
        wrong[owner[min(at, len(ref) - 1)]] += 1
    return sum(1 for r, w in zip(refs, wrong) if r and w <= LINE_ERRORS * len(r))


def run(command, core):
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    done = subprocess.run(command, capture_output=True, env=env)
    return done.stdout.decode("utf-8", errors="replace")


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    p.add_argument("--data", required=True, help="dictionary folder for mojird")
    p.add_argument("--out", required=True)
    p.add_argument("--truth", default=os.path.join(here, "tests/page/data/screens"))
    p.add_argument("--engines", default="mojird,tesseract")
    p.add_argument("--core", type=int)
    p.add_argument("--only", default="", help="names of truth files, comma-separated")
    args = p.parse_args()

    engines = {}
    for name in args.engines.split(","):
        if name == "mojird":
            cli = os.path.join(args.build, "tools/cli/mojird")
            engines["mojird"] = lambda img, cli=cli: [cli, "read", "--data", args.data, img]
        elif name == "tesseract":
            if not shutil.which("tesseract"):
                sys.exit("tesseract is not on PATH")
            for psm in ("3", "11"):
                engines[f"tesseract-psm{psm}"] = lambda img, psm=psm: [
                    "tesseract", img, "-", "-l", "jpn", "--psm", psm]
        else:
            sys.exit(f"unknown engine {name}")

    only = set(filter(None, args.only.split(",")))
    rows = []
    for path in sorted(glob.glob(os.path.join(args.truth, "*.txt"))):
        name = os.path.basename(path)[:-4]
        if only and name not in only:
            continue
        image, lines = load_truth(path)
        if not os.path.exists(image):
            print(f"{name}: {image} is not installed, left out", file=sys.stderr)
            continue
        row = {"name": name, "lines": len(lines), "length": len(cer.normalise("".join(lines)))}
        for engine, command in engines.items():
            text = run(command(image), args.core)
            os.makedirs(os.path.join(args.out, engine), exist_ok=True)
            with open(os.path.join(args.out, engine, name + ".txt"), "w", encoding="utf-8") as f:
                f.write(text)
            errors, _ = cer.errors("\n".join(lines), text)
            row[engine] = (errors, lines_read(lines, text))
        rows.append(row)
        print(name, {e: row[e] for e in engines}, file=sys.stderr)

    names = list(engines)
    out = ["| image | chars | lines | " + " | ".join(f"{e} CER | {e} lines" for e in names) + " |",
           "|---|---|---|" + "---|---|" * len(names)]
    total = {e: [0, 0] for e in names}
    for row in rows:
        cells = []
        for e in names:
            errors, found = row[e]
            total[e][0] += errors
            total[e][1] += found
            cells.append(f"{100.0 * errors / row['length']:.1f} % | {found}")
        out.append(f"| {row['name']} | {row['length']} | {row['lines']} | " + " | ".join(cells) + " |")
    length = sum(r["length"] for r in rows)
    count = sum(r["lines"] for r in rows)
    cells = [f"{100.0 * total[e][0] / max(1, length):.1f} % | {total[e][1]}" for e in names]
    out.append(f"| all | {length} | {count} | " + " | ".join(cells) + " |")
    text = "\n".join(out) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
