#!/usr/bin/python3
"""Page reading measured on rendered pages: mojird read (when the command line
has it) beside Tesseract 5, on the same pages in the same run.

Pages come from the corpus (scripts/extract-corpus.py) in a held-out font,
horizontal and vertical, at each resolution, clean and scan-like. Each engine
reads every page pinned to one core; the character error rate is the edit
distance after NFKC with whitespace removed over the reference length, summed
over the pages of a cell. Writes OUT/results.md (the table), OUT/pages.tsv (one
row per page and engine) and each engine's text beside each page.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cer  # noqa: E402
import corpus_split  # noqa: E402

# Each layout: how mojird-pagegen sets it, and Tesseract's best settings for it
# on these pages. Horizontal: the automatic page segmentation with the
# horizontal model; vertical: a single vertical block with the vertical model
# (the vertical model under automatic segmentation, or the horizontal model on
# vertical pages, both do worse); two tiers of vertical text need the automatic
# segmentation, and pages that mix both directions get both models.
LAYOUTS = {
    "horizontal": (["--direction", "horizontal"], ["-l", "jpn", "--psm", "3"]),
    "vertical": (["--direction", "vertical"], ["-l", "jpn_vert", "--psm", "5"]),
    "horizontal-2col": (["--direction", "horizontal", "--columns", "2"], ["-l", "jpn", "--psm", "3"]),
    "vertical-2tier": (["--direction", "vertical", "--columns", "2"], ["-l", "jpn_vert", "--psm", "3"]),
    "mixed": (["--direction", "mixed"], ["-l", "jpn+jpn_vert", "--psm", "3"]),
}


def page_texts(corpus, count, seed, chars, held_out=True):
    """count page texts of about chars characters each: blocks of two
    paragraphs of two to four sentences, drawn without repeats; by default only
    from the sentences the n-gram model never saw."""
    with open(corpus, encoding="utf-8") as f:
        sentences = [line.strip() for line in f if line.strip()]
    if held_out:
        sentences = [s for s in sentences if corpus_split.held_out(s)]
    order = list(range(len(sentences)))
    random.Random(seed).shuffle(order)
    texts, at = [], 0
    rng = random.Random(seed + 1)
    for _ in range(count):
        blocks, total = [], 0
        while total < chars and at < len(order):
            block = []
            for _ in range(2):
                n = rng.randint(2, 4)
                paragraph = "".join(sentences[i] for i in order[at:at + n])
                at += n
                block.append("\u3000" + paragraph)
                total += len(paragraph)
            blocks.append("\n".join(block))
        texts.append("\n\n".join(blocks) + "\n")
    return texts


def run_timed(command, core, env=None):
    """Runs command on one core; returns (stdout, wall seconds, CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(["taskset", "-c", str(core)] + command, capture_output=True,
                            env=env, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if result.returncode != 0:
        print(f"warning: {' '.join(command)} exited with {result.returncode}: "
              f"{result.stderr.decode(errors='replace').strip()[:200]}", file=sys.stderr)
    return result.stdout.decode("utf-8", errors="replace"), wall, cpu


def has_read_command(mojird):
    if not mojird or not os.access(mojird, os.X_OK):
        return False
    probe = subprocess.run([mojird, "read", "--help"], capture_output=True, check=False)
    return probe.returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="build folder (mojird-pagegen, mojird)")
    ap.add_argument("--out", default="build/eval-pages", help="output folder")
    ap.add_argument("--font", default="vlgothic,vlpgothic",
                    help="held-out fonts, taken in turn page by page (VL Gothic's Latin is "
                    "fixed-width, VL PGothic's proportional, like its kana)")
    ap.add_argument("--pages", type=int, default=4, help="pages per layout, dpi and variant")
    ap.add_argument("--layouts", default="horizontal,vertical",
                    help="comma-separated, of " + ", ".join(LAYOUTS))
    ap.add_argument("--dpi", default="220,300")
    ap.add_argument("--pt", default="10.5",
                    help="type sizes in points, comma-separated: in turn after each round of fonts")
    ap.add_argument("--chars", type=int, default=700, help="text drawn per page (what fits is kept)")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1, help="the core both engines run on")
    ap.add_argument("--data", default=None, help="dictionary folder for mojird read")
    ap.add_argument("--engines", default="tesseract,mojird")
    ap.add_argument("--all-sentences", action="store_true",
                    help="draw pages from the whole corpus, the n-gram model's training text included")
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    pagegen = os.path.join(args.build, "tools", "pagegen", "mojird-pagegen")
    mojird = os.path.join(args.build, "tools", "cli", "mojird")
    corpus = os.path.join(args.out, "corpus.txt")
    if not os.path.exists(corpus):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "extract-corpus.py"), corpus],
                       check=True)

    engines = []
    wanted = args.engines.split(",")
    if "tesseract" in wanted:
        if shutil.which("tesseract"):
            engines.append("tesseract")
        else:
            print("tesseract not found: measuring without it", file=sys.stderr)
    if "mojird" in wanted:
        if has_read_command(mojird):
            engines.append("mojird")
        else:
            print(f"{mojird} has no read command: measuring without it", file=sys.stderr)

    fonts = args.font.split(",")
    sizes = args.pt.split(",")
    texts = page_texts(corpus, args.pages, args.seed, args.chars, not args.all_sentences)
    rows = []
    layouts = args.layouts.split(",")
    for layout in layouts:
        if layout not in LAYOUTS:
            sys.exit(f"unknown layout {layout}")
    for layout in layouts:
        for dpi in [int(d) for d in args.dpi.split(",")]:
            for variant in ("clean", "scan"):
                for i, text in enumerate(texts):
                    name = f"{layout}-{dpi}-{variant}-{i}"
                    prefix = os.path.join(args.out, name)
                    with open(prefix + ".in.txt", "w", encoding="utf-8") as f:
                        f.write(text)
                    subprocess.run([pagegen, "--text", prefix + ".in.txt", "--out", prefix,
                                    "--font", fonts[i % len(fonts)], "--dpi", str(dpi), "--pt", sizes[(i // len(fonts)) % len(sizes)],
                                    "--variant", variant] + LAYOUTS[layout][0] + [
                                    "--seed", str(args.seed * 1000 + i)],
                                   check=True, stderr=subprocess.DEVNULL)
                    with open(prefix + ".txt", encoding="utf-8") as f:
                        reference = f.read()
                    for engine in engines:
                        if engine == "tesseract":
                            env = dict(os.environ, OMP_THREAD_LIMIT="1")
                            command = ["tesseract", prefix + ".png", "-"] + LAYOUTS[layout][1]
                        else:
                            env = None
                            command = [mojird, "read"] + (["--data", args.data] if args.data else [])
                            command.append(prefix + ".png")
                        hypothesis, wall, cpu = run_timed(command, args.core, env)
                        with open(f"{prefix}.{engine}.txt", "w", encoding="utf-8") as f:
                            f.write(hypothesis)
                        distance, length = cer.errors(reference, hypothesis)
                        rows.append(dict(page=name, layout=layout, dpi=dpi, variant=variant,
                                         engine=engine, errors=distance, chars=length, wall=wall,
                                         cpu=cpu))
                        print(f"{name} {engine}: CER {distance / max(length, 1):.4f} "
                              f"({distance}/{length}), {wall:.2f} s", file=sys.stderr)

    with open(os.path.join(args.out, "pages.tsv"), "w", encoding="utf-8") as f:
        keys = ["page", "layout", "dpi", "variant", "engine", "errors", "chars", "wall", "cpu"]
        f.write("\t".join(keys) + "\n")
        for r in rows:
            f.write("\t".join(f"{r[k]:.3f}" if isinstance(r[k], float) else str(r[k])
                              for k in keys) + "\n")

    def cell(select):
        out = {}
        for engine in engines:
            rs = [r for r in rows if r["engine"] == engine and select(r)]
            if rs:
                out[engine] = (sum(r["errors"] for r in rs) / max(1, sum(r["chars"] for r in rs)),
                               sum(r["wall"] for r in rs) / len(rs), sum(r["cpu"] for r in rs) / len(rs),
                               len(rs), sum(r["chars"] for r in rs))
        return out

    header = ["layout", "dpi", "variant", "pages", "chars"]
    for engine in engines:
        header += [f"{engine} CER", f"{engine} s/page", f"{engine} CPU s/page"]
    both = engines == ["tesseract", "mojird"]
    if both:
        header += ["CER mojird/tesseract", "speed mojird/tesseract (CPU)"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    groups = []
    for layout in layouts:
        for dpi in sorted({r["dpi"] for r in rows}):
            for variant in ("clean", "scan"):
                groups.append((layout, str(dpi), variant,
                               lambda r, d=layout, p=dpi, v=variant:
                               r["layout"] == d and r["dpi"] == p and r["variant"] == v))
        for variant in ("clean", "scan") if len({r["dpi"] for r in rows}) > 1 else ():
            groups.append((layout, "all", variant,
                           lambda r, d=layout, v=variant: r["layout"] == d and r["variant"] == v))
        groups.append((layout, "all", "all", lambda r, d=layout: r["layout"] == d))
    for layout, dpi, variant, select in groups:
        c = cell(select)
        if not c:
            continue
        first = next(iter(c.values()))
        row = [layout, dpi, variant, str(first[3]), str(first[4])]
        for engine in engines:
            rate, wall, cpu, _, _ = c[engine]
            row += [f"{100 * rate:.2f} %", f"{wall:.2f}", f"{cpu:.2f}"]
        if both:
            t, m = c["tesseract"], c["mojird"]
            row += [f"{m[0] / t[0]:.2f}" if t[0] > 0 else "-", f"{t[2] / m[2]:.1f} x" if m[2] > 0 else "-"]
        lines.append("| " + " | ".join(row) + " |")
    notes = [
        "",
        f"Fonts {', '.join(fonts)} page by page in turn, {', '.join(sizes)} pt on A5, {args.pages} pages per row of one dpi and variant; "
        "CER after NFKC with whitespace removed, errors summed over the pages of a row; "
        f"seconds per page wall clock and CPU (user + system), each engine pinned to core {args.core} "
        "(taskset), "
        "Tesseract with OMP_THREAD_LIMIT=1.",
        "Tesseract: " + "; ".join(f"{l} `{' '.join(LAYOUTS[l][1])}`" for l in layouts) + ".",
    ]
    table = "\n".join(lines + notes) + "\n"
    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as f:
        f.write(table)
    print(table)


if __name__ == "__main__":
    main()
