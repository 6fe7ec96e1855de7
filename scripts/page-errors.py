#!/usr/bin/python3
"""Lists and counts the errors of page readings written by eval-pages.py: the
truth against an engine's text page by page, both NFKC with whitespace removed
as the error rate counts them, aligned by difflib.

  /usr/bin/python3 scripts/page-errors.py OUT [--engine mojird] [--match SUBSTRING]
      [--most 40] [--list]

Prints the most frequent edits (truth -> read, '' for nothing) with their
counts, a count by kind (punctuation lost, voicing mark, small and large kana,
other substitutions, lost, added), and with --list every edit in context.
"""
import argparse
import collections
import difflib
import glob
import os
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cer  # noqa: E402

PUNCTUATION = set("。、，．・：；？！「」『』（）()[]〔〕…ー―-‐゛゜")
SMALL = "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ"
LARGE = "あいうえおつやゆよわアイウエオツヤユヨワカケ"


def unvoiced(c):
    """The kana without its voicing marks (NFD drops the combining marks)."""
    d = unicodedata.normalize("NFD", c)
    return d[0] if d and len(d) > 1 and d[1] in "\u3099\u309a" else c


def kind(truth, read):
    if not read:
        return "punctuation lost" if all(c in PUNCTUATION for c in truth) else "lost"
    if not truth:
        return "added"
    if len(truth) == len(read) == 1:
        if unvoiced(truth) == unvoiced(read) and truth != read:
            return "voicing mark"
        pair = {truth, read}
        for s, l in zip(SMALL, LARGE):
            if pair == {s, l}:
                return "small/large kana"
        if truth in PUNCTUATION or read in PUNCTUATION:
            return "punctuation misread"
    return "other substitution"


def edits(reference, hypothesis):
    """(truth piece, read piece, context) for every difference."""
    ref, hyp = cer.normalise(reference), cer.normalise(hypothesis)
    out = []
    matcher = difflib.SequenceMatcher(None, ref, hyp, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        truth, read = ref[i1:i2], hyp[j1:j2]
        context = ref[max(0, i1 - 4):i1] + "[" + truth + "|" + read + "]" + ref[i2:i2 + 4]
        if tag == "replace" and len(truth) == len(read) and len(truth) > 1:
            # Aligned runs of one-for-one substitutions count character by character.
            for a, b in zip(truth, read):
                if a != b:
                    out.append((a, b, context))
        else:
            out.append((truth, read, context))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", help="an eval-pages.py output folder")
    ap.add_argument("--engine", default="mojird")
    ap.add_argument("--match", default="", help="only pages whose name holds this")
    ap.add_argument("--most", type=int, default=40)
    ap.add_argument("--list", action="store_true", help="every edit in context")
    args = ap.parse_args()

    pairs, kinds = collections.Counter(), collections.Counter()
    pages = 0
    for path in sorted(glob.glob(os.path.join(args.out, f"*.{args.engine}.txt"))):
        name = os.path.basename(path)[: -len(f".{args.engine}.txt")]
        if args.match not in name:
            continue
        with open(os.path.join(args.out, name + ".txt"), encoding="utf-8") as f:
            reference = f.read()
        with open(path, encoding="utf-8", errors="replace") as f:
            hypothesis = f.read()
        pages += 1
        for truth, read, context in edits(reference, hypothesis):
            pairs[(truth, read)] += 1
            kinds[kind(truth, read)] += max(len(truth), len(read))
            if args.list:
                print(f"{name}\t{truth}\t{read}\t{context}")
    print(f"{pages} pages")
    for k, n in kinds.most_common():
        print(f"{n:5d}  {k}")
    print()
    for (truth, read), n in pairs.most_common(args.most):
        print(f"{n:5d}  {truth or '∅'} -> {read or '∅'}  ({kind(truth, read)})")


if __name__ == "__main__":
    main()
