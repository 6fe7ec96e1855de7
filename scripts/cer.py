#!/usr/bin/python3
"""Character error rate of recognised text against its ground truth: both
NFKC-normalised with all whitespace removed, then the edit distance divided by
the length of the reference.

  /usr/bin/python3 scripts/cer.py REFERENCE.txt HYPOTHESIS.txt
prints: errors reference_length cer
"""
import sys
import unicodedata

import Levenshtein


def normalise(text):
    return "".join(unicodedata.normalize("NFKC", text).split())


def errors(reference, hypothesis):
    """Edit distance and reference length after normalisation."""
    ref, hyp = normalise(reference), normalise(hypothesis)
    return Levenshtein.distance(ref, hyp), len(ref)


def cer(reference, hypothesis):
    distance, length = errors(reference, hypothesis)
    if length == 0:
        return 0.0 if distance == 0 else 1.0
    return distance / length


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: cer.py REFERENCE.txt HYPOTHESIS.txt")
    with open(sys.argv[1], encoding="utf-8") as f:
        reference = f.read()
    with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
        hypothesis = f.read()
    distance, length = errors(reference, hypothesis)
    print(distance, length, f"{cer(reference, hypothesis):.6f}")


if __name__ == "__main__":
    main()
