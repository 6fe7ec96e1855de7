#!/usr/bin/python3
"""Japanese sentences for test pages, from the documentation packages the
project may use (gimp-help-ja, debian-edu-doc-ja, kicad-doc-ja,
lilypond-doc-html-ja) and the sentences of data/pages/sentences.txt.

  /usr/bin/python3 scripts/extract-corpus.py OUT.txt

One sentence a line, UTF-8, in a fixed order: our own sentences first, then
each package's HTML files sorted by path, sentences in document order, each
kept once. The same installed packages give the same file.
"""
import html.parser
import os
import re
import subprocess
import sys
import unicodedata

PACKAGES = ["gimp-help-ja", "debian-edu-doc-ja", "kicad-doc-ja", "lilypond-doc-html-ja"]
HERE = os.path.dirname(os.path.abspath(__file__))
OWN = os.path.join(HERE, "..", "data", "pages", "sentences.txt")

BLOCK_TAGS = {"p", "div", "li", "dd", "dt", "td", "th", "tr", "br", "h1", "h2", "h3", "h4", "h5",
              "h6", "table", "ul", "ol", "dl", "blockquote", "title", "caption", "section"}
SKIP_TAGS = {"script", "style", "pre", "head", "textarea", "svg"}


class TextBlocks(html.parser.HTMLParser):
    """The text of an HTML page as blocks, code listings and scripts left out."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks, self.current, self.skipping = [], [], 0

    def flush(self):
        if self.current:
            self.blocks.append("".join(self.current))
            self.current = []

    def handle_starttag(self, tag, attrs):
        if tag in SKIP_TAGS:
            self.skipping += 1
        if tag in BLOCK_TAGS:
            self.flush()

    def handle_endtag(self, tag):
        if tag in SKIP_TAGS and self.skipping:
            self.skipping -= 1
        if tag in BLOCK_TAGS:
            self.flush()

    def handle_data(self, data):
        if not self.skipping:
            self.current.append(data)


def is_japanese(c):
    o = ord(c)
    return 0x3040 <= o <= 0x30FF or 0x4E00 <= o <= 0x9FFF or o == 0x3005


def allowed(c):
    o = ord(c)
    return (0x20 <= o < 0x7F or 0x3000 <= o <= 0x30FF or 0x4E00 <= o <= 0x9FFF
            or 0xFF01 <= o <= 0xFF5E)


def tidy(block):
    """Whitespace collapsed; a space stays only between two ASCII characters."""
    block = re.sub(r"\s+", " ", block).strip()
    out = []
    for i, c in enumerate(block):
        if c == " ":
            before, after = block[i - 1], block[i + 1]
            if not (ord(before) < 0x80 and ord(after) < 0x80):
                continue
        out.append(c)
    return "".join(out)


def sentences(block):
    for s in re.findall(r"[^。！？]*[。！？]", tidy(block)):
        s = s.strip()
        # Closing brackets and list marks left over from the sentence before.
        s = s.lstrip(" )）」』]・*-")
        if not 8 <= len(s) <= 100:
            continue
        if not all(allowed(c) for c in s):
            continue
        if sum(is_japanese(c) for c in s) < 0.6 * len(s):
            continue
        if s.count("(") != s.count(")") or s.count("「") != s.count("」") or s.count("（") != s.count("）"):
            continue
        yield s


def package_files(package):
    listing = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True)
    return sorted(p for p in listing.stdout.splitlines() if p.endswith(".html") and os.path.isfile(p))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: extract-corpus.py OUT.txt")
    seen, lines = set(), []

    def add(s):
        s = unicodedata.normalize("NFC", s)
        if s not in seen:
            seen.add(s)
            lines.append(s)

    with open(OWN, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                add(line)
    counts = {}
    for package in PACKAGES:
        before = len(lines)
        for path in package_files(package):
            parser = TextBlocks()
            with open(path, encoding="utf-8", errors="replace") as f:
                parser.feed(f.read())
            parser.close()
            parser.flush()
            for block in parser.blocks:
                for s in sentences(block):
                    add(s)
        counts[package] = len(lines) - before
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(" ".join(f"{p}: {n}" for p, n in counts.items()), f"total: {len(lines)}", file=sys.stderr)


if __name__ == "__main__":
    main()
