#!/usr/bin/python3
"""Builds the page reader's optional character n-gram model from the Japanese
documentation the project may use (the packages of scripts/extract-corpus.py;
our own test sentences and the evaluation share of scripts/corpus_split.py
left out).

  /usr/bin/python3 scripts/build-ngram.py OUT.tsv [--corpus CORPUS.txt] [--order 3]

Interpolated Kneser-Ney, written in backoff form, one n-gram a line:
  mojird-ngram 1 <order>
  <n-gram>\t<log10 probability>\t<log10 backoff weight, 0 when none>
The first data line, "<unk>", is any character not seen. Full-width ASCII is
folded to ASCII and spaces dropped, as the reader's output is after NFKC.
Only n-grams of the highest order seen at least --min-count times are kept, so
the file stays small (about 2 MB from the four packages).
"""
import argparse
import collections
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus_split  # noqa: E402

UNKNOWN = "\u0000"
DISCOUNT = 0.75


def fold(text):
    out = []
    for c in text:
        o = ord(c)
        if 0xFF01 <= o <= 0xFF5E:
            c = chr(o - 0xFF01 + 0x21)
        if c.isspace() or c == "\u3000":
            continue
        out.append(c)
    return "".join(out)


def own_sentences():
    path = os.path.join(HERE, "..", "data", "pages", "sentences.txt")
    with open(path, encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.startswith("#")}


def training_text(corpus):
    own = own_sentences()
    with open(corpus, encoding="utf-8") as f:
        for line in f:
            s = line.strip()
            if s and s not in own and not corpus_split.held_out(s):
                yield fold(s)


def build(sentences, order, min_count):
    counts = [collections.Counter() for _ in range(order + 1)]  # counts[n][ngram]
    for s in sentences:
        for n in range(1, order + 1):
            for i in range(len(s) - n + 1):
                counts[n][s[i:i + n]] += 1
    # Kneser-Ney: lower orders count the distinct left neighbours.
    kn = [None] * (order + 1)
    kn[order] = counts[order]
    for n in range(1, order):
        c = collections.Counter()
        for g in counts[n + 1]:
            c[g[1:]] += 1
        kn[n] = c
    # The start of a sentence is one more left neighbour, so that no character
    # seen goes without a continuation count.
    for c in {s[0] for s in sentences if s} - {g[1:] for g in counts[2]} if order > 1 else ():
        kn[1][c] += 1
    if min_count > 1:
        kn[order] = collections.Counter({g: v for g, v in kn[order].items() if v >= min_count})
    vocabulary = sorted(kn[1])
    # Unigrams: discounted continuation counts, the freed mass spread evenly
    # over the vocabulary and the unknown character.
    total = sum(kn[1].values())
    free = DISCOUNT * len(kn[1]) / total
    uniform = free / (len(vocabulary) + 1)
    prob = {1: {w: (kn[1][w] - DISCOUNT) / total + uniform for w in vocabulary}}
    prob[1][UNKNOWN] = uniform
    backoff = {}
    for n in range(2, order + 1):
        by_context = collections.defaultdict(list)
        for g, v in kn[n].items():
            by_context[g[:-1]].append((g[-1], v))
        prob[n] = {}
        for h, items in by_context.items():
            denominator = sum(v for _, v in items)
            gamma = DISCOUNT * len(items) / denominator
            backoff[h] = gamma
            for w, v in items:
                lower = lookup(prob, backoff, h[1:] + w)
                prob[n][h + w] = (v - DISCOUNT) / denominator + gamma * lower
        # A history seen only at the start of a sentence is no n-gram of its
        # own: it is written all the same, with the probability it backs off
        # to, to carry its backoff weight.
        for h in by_context:
            if h not in prob[n - 1]:
                prob[n - 1][h] = lookup(prob, backoff, h) if n > 2 else prob[1][UNKNOWN]
    return prob, backoff


def lookup(prob, backoff, g):
    """Backoff probability of the last character of g after the others."""
    n = len(g)
    if n == 1:
        return prob[1].get(g, prob[1][UNKNOWN])
    if g in prob.get(n, {}):
        return prob[n][g]
    return backoff.get(g[:-1], 1.0) * lookup(prob, backoff, g[1:])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--corpus", help="sentences from scripts/extract-corpus.py (made when absent)")
    ap.add_argument("--order", type=int, default=3)
    ap.add_argument("--min-count", type=int, default=2,
                    help="fewest occurrences of a highest-order n-gram kept")
    args = ap.parse_args()
    if args.order < 1 or args.order > 3:
        sys.exit("order must be 1 to 3")
    with tempfile.TemporaryDirectory() as tmp:
        corpus = args.corpus
        if not corpus:
            corpus = os.path.join(tmp, "corpus.txt")
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "extract-corpus.py"), corpus],
                           check=True)
        sentences = list(training_text(corpus))
    prob, backoff = build(sentences, args.order, args.min_count)
    lines = [f"mojird-ngram 1 {args.order}"]
    for n in range(1, args.order + 1):
        for g in sorted(prob[n], key=lambda g: (g != UNKNOWN, g)):
            b = backoff.get(g)
            lines.append(f"{'<unk>' if g == UNKNOWN else g}\t{math.log10(prob[n][g]):.4f}\t"
                         f"{math.log10(b) if b and n < args.order else 0.0:.4f}")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    chars = sum(len(s) for s in sentences)
    print(f"{len(sentences)} sentences, {chars} characters; "
          + ", ".join(f"{len(prob[n])} {n}-grams" for n in range(1, args.order + 1))
          + f"; {os.path.getsize(args.out)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
