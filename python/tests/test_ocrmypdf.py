"""The OCRmyPDF plugin on a two-page PDF of rendered pages, checked through pdftotext."""
import difflib
import re
import shutil
import subprocess
import sys

import pytest

import mojird
from conftest import needs_page, render_page

pytestmark = needs_page
img2pdf = pytest.importorskip("img2pdf")
pytest.importorskip("ocrmypdf")
import mojird.ocrmypdf  # noqa: E402
if shutil.which("pdftotext") is None:
    pytest.skip("pdftotext (poppler-utils) is not installed", allow_module_level=True)

SIZE, MARGIN, GAP, DPI = 32, 40, 1.6, 300
HORIZONTAL = ["日本語の文字を読む", "東京の天気は晴れです", "明日は雨が降る"]
VERTICAL = ["本を読むのが好きです", "山と川と海", "学校で漢字を習う"]
PT = 72 / DPI


def words(pdf, page):
    """(text, xMin, yMin, xMax, yMax) of every word pdftotext finds on the page."""
    out = subprocess.run(
        ["pdftotext", "-f", str(page), "-l", str(page), "-bbox", str(pdf), "-"], capture_output=True, text=True, check=True
    ).stdout
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(m[4], *map(float, m[:4])) for m in re.findall(pattern, out)]


def similar(a, b):
    return difflib.SequenceMatcher(None, a, b).ratio()


@pytest.fixture(scope="module")
def searchable(tmp_path_factory, data_dir):
    folder = tmp_path_factory.mktemp("ocrmypdf")
    images = []
    for name, lines, vertical in (("h", HORIZONTAL, False), ("v", VERTICAL, True)):
        path = folder / f"{name}.png"
        render_page(lines, size=SIZE, margin=MARGIN, gap=GAP, vertical=vertical).save(path, dpi=(DPI, DPI))
        images.append(str(path))
    scan, out = folder / "scan.pdf", folder / "out.pdf"
    scan.write_bytes(img2pdf.convert(images))
    run = subprocess.run(
        [sys.executable, "-m", "ocrmypdf", "--plugin", "mojird.ocrmypdf", "--mojird-data", data_dir, str(scan), str(out)],
        capture_output=True, text=True,
    )
    assert run.returncode == 0, run.stderr
    return out


def test_text_comes_back_in_reading_order(searchable):
    raw = subprocess.run(["pdftotext", "-raw", str(searchable), "-"], capture_output=True, text=True, check=True).stdout
    pages = [re.sub(r"\s", "", p) for p in raw.split("\f")[:2]]
    assert similar(pages[0], "".join(HORIZONTAL)) > 0.8, pages[0]
    assert similar(pages[1], "".join(VERTICAL)) > 0.8, pages[1]


def test_words_stand_where_the_text_was_drawn(searchable):
    step = SIZE * GAP
    found = words(searchable, 1)
    assert found
    for text, x0, y0, x1, y1 in found:
        i = round(((y0 + y1) / 2 / PT - MARGIN - SIZE / 2) / step)
        assert 0 <= i < len(HORIZONTAL), (text, y0, y1)
        assert abs((y0 + y1) / 2 / PT - (MARGIN + step * i + SIZE / 2)) < SIZE / 2
        assert x0 / PT > MARGIN - SIZE / 2 and x1 / PT < MARGIN + SIZE * (len(HORIZONTAL[i]) + 0.5)
        assert similar(text, HORIZONTAL[i]) > 0.6 or text in HORIZONTAL[i], (text, HORIZONTAL[i])
    width = 2 * MARGIN + step * len(VERTICAL)
    found = words(searchable, 2)
    assert found
    for text, x0, y0, x1, y1 in found:
        # Column i stands i steps left of the right margin.
        i = round((width - MARGIN - SIZE / 2 - (x0 + x1) / 2 / PT) / step)
        assert 0 <= i < len(VERTICAL), (text, x0, x1)
        assert y0 / PT > MARGIN - SIZE / 2 and y1 / PT < MARGIN + SIZE * (len(VERTICAL[i]) + 0.5)
        assert similar(text, VERTICAL[i]) > 0.6 or text in VERTICAL[i], (text, VERTICAL[i])


def test_engine_writes_hocr_and_text(tmp_path, data_dir):
    from argparse import Namespace

    from mojird.ocrmypdf import MojirdOcrEngine

    image = tmp_path / "h.png"
    render_page(HORIZONTAL, size=SIZE, margin=MARGIN, gap=GAP).save(image, dpi=(DPI, DPI))
    options = Namespace(mojird_data=data_dir, mojird_mode=3, mojird_direction="auto")
    try:
        MojirdOcrEngine.generate_hocr(image, tmp_path / "h.hocr", tmp_path / "h.txt", options)
    finally:
        mojird.ocrmypdf._recognizer.close()  # the plugin keeps one per process; the other tests open their own
    hocr, text = (tmp_path / "h.hocr").read_text(encoding="utf-8"), (tmp_path / "h.txt").read_text(encoding="utf-8")
    assert hocr.count('class="ocr_line"') == len(HORIZONTAL)
    assert similar(re.sub(r"\s", "", text), "".join(HORIZONTAL)) > 0.8
    assert "jpn" in MojirdOcrEngine.languages(options)
