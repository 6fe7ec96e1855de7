#!/usr/bin/python3
"""Error kinds of an engine's page texts against the truth, from a folder
written by eval-pages.py: per page, the NFKC texts with whitespace removed
are aligned (difflib) and each differing stretch is put in one kind by the
characters it holds. Prints the count per kind, the commonest stretches, and
with --list every stretch with its page and some context.

  /usr/bin/python3 scripts/page-errors.py OUT [--engine mojird] [--layout vertical] [--list]
"""
import argparse
import collections
import difflib
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cer  # noqa: E402

PUNCT = set("、。,.")
BARS = set("ー|一-−‐—―~〜")
BRACKETS = set("「」『』()【】〔〕[]{}〈〉《》<>")
SMALL = set("ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ")
LARGE_OF_SMALL = set("あいうえおつやゆよわアイウエオツヤユヨワカケ")
MARKS = set("・:;!?\"'`/\\*&%#@+=^_$¥")


def kind(truth, output):
    """One kind for a stretch that reads output where truth stands."""
    both = truth + output
    if not truth:
        return "inserted"
    if not output:
        return "lost"
    if len(truth) == 1 and len(output) == 1:
        pair = set(both)
        if pair <= SMALL | LARGE_OF_SMALL and (pair & SMALL):
            return "small kana"
    if any(c in PUNCT for c in both):
        return "punctuation 、。,."
    if any(c in BARS for c in both):
        return "bars ー|"
    if any(c in BRACKETS for c in both):
        return "brackets"
    if any(c.isascii() and c.isalnum() for c in both):
        return "latin/digits"
    if any(c in MARKS for c in both):
        return "other marks"
    if len(truth) != len(output):
        return "split/merged"
    return "kana/kanji"


def vertical_setting(reference, upright_digits=2):
    """Per character of the normalised reference, how a vertical page sets it:
    runs of printable ASCII holding a letter or digit turned sideways, but
    digit runs up to upright_digits long upright in one cell; other ASCII
    upright; the rest "" (Japanese). None when normalising changes lengths."""
    where = []
    for line in reference.split("\n"):
        i = 0
        while i < len(line):
            if not (" " < line[i] < "\x7f"):
                where.append("" if not line[i].isspace() else None)
                i += 1
                continue
            j = i
            while j < len(line) and " " <= line[j] < "\x7f":
                j += 1
            run = line[i:j].rstrip(" ")
            if run.isdigit() and len(run) <= upright_digits:
                kind = "upright digits"
            elif any(c.isalnum() for c in run):
                kind = "sideways"
            else:
                kind = "upright ASCII"
            where += [kind if c != " " else None for c in line[i:j]]
            i = j
    kept = [w for w, c in zip(where, reference.replace("\n", "")) if w is not None]
    text = "".join(c for w, c in zip(where, reference.replace("\n", "")) if w is not None)
    if len(cer.normalise(text)) != len(kept):
        return None
    return kept


def stretches(reference, hypothesis, where=None):
    ref, hyp = cer.normalise(reference), cer.normalise(hypothesis)
    matcher = difflib.SequenceMatcher(None, ref, hyp, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag != "equal":
            set_as = ""
            if where:
                kinds = {w for w in where[max(0, i1 - (i1 == i2)):max(i2, i1 + 1)] if w}
                set_as = ",".join(sorted(kinds))
            yield (ref[i1:i2], hyp[j1:j2], ref[max(0, i1 - 6):i1], ref[i2:i2 + 6],
                   max(i2 - i1, j2 - j1), set_as)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", help="folder eval-pages.py wrote")
    ap.add_argument("--engine", default="mojird")
    ap.add_argument("--layout", default="", help="only pages whose name starts so")
    ap.add_argument("--list", action="store_true", help="every stretch with its page")
    ap.add_argument("--top", type=int, default=40, help="commonest stretches shown")
    ap.add_argument("--long", type=int, default=8,
                    help="stretches this long or longer count as line order or lost lines")
    args = ap.parse_args()

    counts = collections.Counter()  # errors (edit length) per kind
    pairs = collections.Counter()
    listed = []
    for hyp_path in sorted(glob.glob(os.path.join(args.out, f"*.{args.engine}.txt"))):
        name = os.path.basename(hyp_path)[: -len(f".{args.engine}.txt")]
        if args.layout and not name.startswith(args.layout):
            continue
        with open(os.path.join(args.out, name + ".txt"), encoding="utf-8") as f:
            reference = f.read()
        with open(hyp_path, encoding="utf-8", errors="replace") as f:
            hypothesis = f.read()
        where = vertical_setting(reference) if name.startswith("vertical") else None
        for truth, output, before, after, size, set_as in stretches(reference, hypothesis, where):
            k = "long stretch (order, lines)" if size >= args.long else kind(truth, output)
            if set_as:
                k += f" [{set_as}]"
            counts[k] += size
            pairs[(truth, output)] += 1
            listed.append((name, k, truth, output, before, after))
    total = sum(counts.values())
    print(f"{total} errors (edit length of the stretches)")
    for k, n in counts.most_common():
        print(f"{n:6d}  {100 * n / max(total, 1):5.1f} %  {k}")
    print()
    for (truth, output), n in pairs.most_common(args.top):
        print(f"{n:4d}  {truth!r} -> {output!r}  [{kind(truth, output)}]")
    if args.list:
        print()
        for name, k, truth, output, before, after in listed:
            print(f"{name}\t{k}\t{before}[{truth}->{output}]{after}")


if __name__ == "__main__":
    main()
