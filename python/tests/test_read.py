"""Recognizer.read and python3 -m mojird read, against the command line's mojird read."""
import difflib
import json
import pickle
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import mojird
from conftest import MINCHO, needs_page, render_char, render_page

pytestmark = needs_page

HORIZONTAL = ["日本語の文字を読む", "東京の天気は晴れです"]
VERTICAL = ["本を読むのが好きです", "山と川と海"]


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("read")
    h, v = render_page(HORIZONTAL), render_page(VERTICAL, vertical=True, font=MINCHO)
    h.save(folder / "h.png", dpi=(300, 300))
    v.save(folder / "v.png", dpi=(300, 300))
    h.save(folder / "hv.tif", save_all=True, append_images=[v], dpi=(300, 300))
    (folder / "broken.png").write_bytes((folder / "h.png").read_bytes()[:100])
    return {p.stem: str(p) for p in folder.iterdir()}


def flat(lines):
    return "".join(lines)


def test_pages_read_back(recognizer, pages):
    for name, truth, direction in (("h", HORIZONTAL, "horizontal"), ("v", VERTICAL, "vertical")):
        page = recognizer.read(pages[name])
        text = "".join(page.text.split())
        assert difflib.SequenceMatcher(None, text, flat(truth)).ratio() > 0.8, text
        assert [b.direction for b in page.blocks] == [direction]
        assert (page.width, page.height, page.dpi) == (*Image.open(pages[name]).size, 300)
        for line in page.lines:
            assert "".join(c.text for c in line.chars) == line.text.replace(" ", "")
            for c in line.chars:
                l, t, r, b = c.box
                assert line.box[0] <= l < r <= line.box[2] and line.box[1] <= t < b <= line.box[3]
                assert 1 <= len(c.candidates) <= 5 and c.distance == c.candidates[0].distance or c.uncertain


def test_pages_take_the_second_set_and_single_characters_stay_in_mode_3(recognizer):
    # Second-set kanji beside base ones; the page reader lends them the second
    # set, the single-character API of a mode-3 load never sees it.
    lines = ["完璧な曖昧さ", "瑕疵と憂鬱"]
    glyph = render_char("璧")
    before = recognizer.recognize(glyph)
    assert before.best.char != "璧"
    page = recognizer.read(render_page(lines))
    assert "".join(page.text.split()) == flat(lines)
    after = recognizer.recognize(glyph)
    assert after.candidates == before.candidates
    assert (after.second_apart, after.fourth_apart) == (before.second_apart, before.fourth_apart)
    assert np.array_equal(after.features, before.features)


def test_every_input_kind_reads_the_same(recognizer, pages, tmp_path):
    expected = recognizer.read(pages["h"])
    image = Image.open(pages["h"])
    grey = np.array(image.convert("L"))
    for source in (image, image.convert("RGB"), grey, open(pages["h"], "rb").read()):
        got = recognizer.read(source, dpi=300)
        assert [c.text for c in got.chars] == [c.text for c in expected.chars], source
        assert [c.box for c in got.chars] == [c.box for c in expected.chars], source
    # Ink given as bool reads as the same ink from a 1-bit file.
    ink = grey < 128
    bilevel = tmp_path / "ink.png"
    Image.fromarray(~ink).convert("1").save(bilevel, dpi=(300, 300))
    from_file, from_array = recognizer.read(str(bilevel)), recognizer.read(ink, dpi=300)
    assert [(c.text, c.box) for c in from_array.chars] == [(c.text, c.box) for c in from_file.chars]


def test_options_reach_the_reader(recognizer, pages):
    page = recognizer.read(pages["v"], direction="horizontal", candidates=2)
    assert {b.direction for b in page.blocks} == {"horizontal"}
    assert all(len(c.candidates) <= 2 for c in page.chars)
    assert recognizer.read(pages["v"], direction="vertical").text == recognizer.read(pages["v"]).text


def test_results_are_plain_data(recognizer, pages):
    page = recognizer.read(pages["v"])
    again = pickle.loads(pickle.dumps(page))
    assert again == page and again.to_hocr() == page.to_hocr() and again.to_json(3) == page.to_json(3)
    record = json.loads(page.to_json(2))
    assert (record["page"], record["width"], record["height"]) == (2, page.width, page.height)
    assert [[ln["text"] for ln in b["lines"]] for b in record["blocks"]] == [[ln.text for ln in b.lines] for b in page.blocks]
    assert [c["box"] for b in record["blocks"] for ln in b["lines"] for c in ln["chars"]] == [list(c.box) for c in page.chars]
    hocr = page.to_hocr(1, "v.png", "title")
    assert hocr.count('class="ocrx_word"') == len(page.chars) and hocr.rstrip().endswith("</html>")
    assert page.to_tsv(1).startswith(mojird.tsv_header())


def test_read_all_gives_every_page_of_a_tiff(recognizer, pages):
    both = recognizer.read_all(pages["hv"])
    assert [b.direction for p in both for b in p.blocks] == ["horizontal", "vertical"]
    with pytest.raises(mojird.InvalidRequest, match="2 pages: use read_all"):
        recognizer.read(pages["hv"])


REFUSED = [
    ("broken file", lambda p: p["broken"], ""),
    ("missing file", lambda p: "/nonexistent/page.png", ""),
    ("a folder", lambda p: "/", ""),
    ("junk bytes", lambda p: b"not an image", ""),
    ("empty array", lambda p: np.zeros((0, 10), np.uint8), "empty"),
    ("3-D array", lambda p: np.zeros((5, 5, 3), np.uint8), "2-D"),
    ("float array", lambda p: np.zeros((5, 5)), "bool (True = ink) or uint8"),
    ("a number", lambda p: 3, "cannot read a int"),
]


@pytest.mark.parametrize("what,source,fragment", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_pages(recognizer, pages, what, source, fragment):
    with pytest.raises(mojird.InvalidRequest) as e:
        recognizer.read(source(pages))
    assert fragment in e.value.message and e.value.status == mojird.STATUS_INVALID
    assert recognizer.read(pages["h"]).text  # still usable


@pytest.mark.parametrize(
    "kwargs,fragment",
    [(dict(direction="diagonal"), "direction"), (dict(candidates=0), "candidates"), (dict(candidates=10), "candidates"),
     (dict(dpi=-5), "dpi"), (dict(dpi=2**40), "out of range")],
)
def test_refused_options(recognizer, pages, kwargs, fragment):
    with pytest.raises(mojird.InvalidRequest, match=fragment):
        recognizer.read(pages["h"], **kwargs)


def test_tiny_and_blank_pages_are_pages_without_text(recognizer):
    for image in (np.full((1, 1), 255, np.uint8), np.zeros((3, 400), bool), np.full((300, 200), 255, np.uint8)):
        page = recognizer.read(image)
        assert page.blocks == [] and page.text == ""


@pytest.mark.parametrize("options", [["--format", "text"], ["--format", "tsv", "--header"], ["--format", "json"],
                                     ["--format", "hocr", "--direction", "vertical"]])
def test_read_mirrors_the_command_line(cli, data_dir, pages, options):
    images = [pages["h"], pages["broken"], pages["hv"], pages["v"]]
    ours = subprocess.run([sys.executable, "-m", "mojird", "read", "--data", data_dir, *options, *images],
                          capture_output=True, text=True)
    theirs = subprocess.run([cli, "read", "--data", data_dir, *options, *images], capture_output=True, text=True)
    assert ours.stdout == theirs.stdout
    assert ours.returncode == theirs.returncode == 1
    assert "broken.png" in ours.stderr and "broken.png" in theirs.stderr


def test_threads_read_what_one_thread_reads(recognizer, pages):
    from concurrent.futures import ThreadPoolExecutor

    sources = [pages["h"], pages["v"]] * 4
    expected = [recognizer.read(p) for p in sources]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(recognizer.read, sources)) == expected
