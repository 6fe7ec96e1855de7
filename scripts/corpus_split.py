"""The corpus's split between language model training and page evaluation:
a fixed share of the sentences, chosen by a hash of their text, is never
used to build the n-gram model (scripts/build-ngram.py), and evaluation
pages (scripts/eval-pages.py) are drawn from that share only."""
import zlib

HELD_OUT_SHARE = 10  # one sentence in this many


def held_out(sentence):
    return zlib.crc32(sentence.encode("utf-8")) % HELD_OUT_SHARE == 0
