"""Fixtures of the package's tests: the dictionary, the command line, rendered images.

MOJIRD_TEST_DATA_DIR names the dictionary (default build/dict/quick), MOJIRD_CLI the
command line built from the same tree (default build/tools/cli/mojird).
"""
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFont

import mojird

ROOT = Path(__file__).resolve().parents[2]
FONT = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
MINCHO = "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf"


@pytest.fixture(scope="session")
def data_dir():
    path = Path(os.environ.get("MOJIRD_TEST_DATA_DIR", ROOT / "build" / "dict" / "quick"))
    if not (path / "jpprint2.dat").is_file():
        pytest.fail(f"no dictionary in {path}: train one (scripts/test-python.sh does) or set MOJIRD_TEST_DATA_DIR")
    return str(path)


@pytest.fixture(scope="session")
def cli():
    path = Path(os.environ.get("MOJIRD_CLI", ROOT / "build" / "tools" / "cli" / "mojird"))
    if not path.is_file():
        pytest.fail(f"no command line at {path}: build it (scripts/test-python.sh does) or set MOJIRD_CLI")
    return str(path)


@pytest.fixture
def recognizer(data_dir):
    with mojird.Recognizer(data_dir) as r:
        yield r


def run_cli(cli, data_dir, *args):
    """The command line's JSON records for the given recognize arguments, with the
    fields a CharResult carries (the command line adds notes of its own)."""
    out = subprocess.run(
        [cli, "recognize", "--data", data_dir, "--format", "json", "--top", "9", *args],
        capture_output=True, text=True, check=False,
    )
    keep = ("image", "candidates", "secondApart", "fourthApart", "error")
    return [{k: v for k, v in json.loads(line).items() if k in keep} for line in out.stdout.splitlines()]


def as_record(result):
    """A CharResult in the command line's JSON shape (without the image name)."""
    return {
        "candidates": [{"char": c.char, "code": f"U+{c.code:04X}", "distance": c.distance} for c in result.candidates],
        "secondApart": result.second_apart,
        "fourthApart": result.fourth_apart,
    }


def render_char(ch, size=48, font=FONT, margin=4):
    """A character rendered in grey, 0 black on 255 white, with soft edges."""
    f = ImageFont.truetype(font, size)
    image = Image.new("L", (size + 2 * margin, size + 2 * margin), 255)
    ImageDraw.Draw(image).text((margin, margin), ch, font=f, fill=0)
    return image


def render_page(lines, size=32, font=FONT, vertical=False, margin=40, gap=1.6, dpi=300):
    """A page of text lines, horizontal or vertical (columns right to left), as a grey Pillow image."""
    f = ImageFont.truetype(font, size)
    longest = max(len(t) for t in lines)
    step = int(size * gap)
    if vertical:
        width, height = 2 * margin + step * len(lines), 2 * margin + size * longest
    else:
        width, height = 2 * margin + size * longest, 2 * margin + step * len(lines)
    image = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(image)
    for i, text in enumerate(lines):
        for j, ch in enumerate(text):
            if vertical:
                xy = (width - margin - step * i - size, margin + size * j)
            else:
                xy = (margin + size * j, margin + step * i)
            draw.text(xy, ch, font=f, fill=0)
    image.info["dpi"] = (dpi, dpi)
    return image


needs_page = pytest.mark.skipif(
    not mojird.HAVE_PAGE_READER,
    reason="the package was built without the page reader (CMake target mojird_page absent)",
)
