"""Recognizer.recognize against the command line on the same images."""
import glob
import itertools

import numpy as np
import pytest
from PIL import Image

import mojird
from conftest import MINCHO, ROOT, as_record, render_char, run_cli

EXAMPLES = sorted(glob.glob(str(ROOT / "examples" / "chars" / "*.png")))
SECOND_SET_CHAR = "婪"  # JIS 53-26
VERTICAL = sorted(glob.glob(str(ROOT / "examples" / "vertical" / "*.png")))


@pytest.mark.parametrize("mode", [3, 9])
def test_example_files_match_the_command_line(cli, data_dir, mode):
    expected = run_cli(cli, data_dir, "--mode", str(mode), *EXAMPLES)
    assert len(expected) == len(EXAMPLES)
    with mojird.Recognizer(data_dir, mode) as r:
        for path, record in zip(EXAMPLES, expected):
            grey = np.array(Image.open(path))
            for source in (path, Image.open(path), grey):
                assert as_record(r.recognize(source)) == {k: v for k, v in record.items() if k != "image"}, path


def test_vertical_forms_match_the_command_line(cli, data_dir, recognizer):
    expected = run_cli(cli, data_dir, "--vertical", *VERTICAL)
    for path, record in zip(VERTICAL, expected):
        got = as_record(recognizer.recognize(np.array(Image.open(path)), vertical=True))
        assert got == {k: v for k, v in record.items() if k != "image"}, path
    # The flag reaches the library: some vertical form differs from its horizontal reading.
    assert any(
        recognizer.recognize(p, vertical=True).candidates != recognizer.recognize(p).candidates for p in VERTICAL
    )


def _pillow_variants(grey):
    """The same character in the Pillow modes people hand in."""
    rgba = Image.new("RGBA", grey.size, (0, 0, 0, 0))
    rgba.putalpha(Image.eval(grey, lambda v: 255 - v))  # black ink on a transparent page
    return {
        "L": grey,
        "1": grey.point(lambda v: 255 if v >= 128 else 0).convert("1"),
        "RGB": Image.merge("RGB", [grey, grey.point(lambda v: min(255, v + 40)), grey]),
        "RGBA on transparent": rgba,
        "LA": Image.merge("LA", [grey, Image.new("L", grey.size, 255)]),
        "P": grey.convert("P"),
        "I;16": grey.convert("I").point(lambda v: v * 257).convert("I;16"),
        "CMYK": grey.convert("CMYK"),
    }


@pytest.mark.parametrize("ch,font", [("語", None), ("あ", None), ("東", MINCHO), ("ア", MINCHO)])
def test_pillow_modes_binarise_as_the_command_line(cli, data_dir, recognizer, tmp_path, ch, font):
    grey = render_char(ch, font=font or render_char.__defaults__[1])
    for name, image in _pillow_variants(grey).items():
        path = tmp_path / f"{name.replace(' ', '_').replace(';', '')}.png"
        # The command line reads what Pillow writes; CMYK has no PNG form, so as RGB.
        (image.convert("RGB") if image.mode == "CMYK" else image).save(path)
        [record] = run_cli(cli, data_dir, str(path))
        assert as_record(recognizer.recognize(image)) == {k: v for k, v in record.items() if k != "image"}, name


def test_arrays_match_the_command_line_on_the_same_pixels(cli, data_dir, recognizer, tmp_path):
    rng = np.random.default_rng(7)
    for i, ch in enumerate("日本語の文字認識"):
        grey = np.array(render_char(ch, size=int(rng.integers(24, 64))))
        grey = np.clip(grey.astype(int) + rng.integers(-30, 30, grey.shape), 0, 255).astype(np.uint8)
        ink = grey < 100
        pgm, pbm = tmp_path / f"{i}.pgm", tmp_path / f"{i}.pbm"
        Image.fromarray(grey).save(pgm)
        Image.fromarray(~ink).convert("1").save(pbm)
        [grey_record, ink_record] = run_cli(cli, data_dir, str(pgm), str(pbm))
        assert as_record(recognizer.recognize(grey)) == {k: v for k, v in grey_record.items() if k != "image"}
        assert as_record(recognizer.recognize(ink)) == {k: v for k, v in ink_record.items() if k != "image"}


@pytest.mark.parametrize("box,threshold,top", [((4, 2, 40, 50), None, 9), ((0, 0, 56, 56), 60, 3), (None, 200, 1)])
def test_box_threshold_and_top_as_on_the_command_line(cli, data_dir, recognizer, tmp_path, box, threshold, top):
    grey = render_char("認", size=48)
    path = tmp_path / "c.png"
    grey.save(path)
    args = []
    if box:
        args += ["--box", ",".join(map(str, box))]
    if threshold:
        args += ["--threshold", str(threshold)]
    [record] = run_cli(cli, data_dir, *args, str(path))
    expected = {k: v for k, v in record.items() if k != "image"}
    expected["candidates"] = expected["candidates"][:top]
    assert as_record(recognizer.recognize(np.array(grey), box=box, threshold=threshold, top=top)) == expected


def test_empty_box_gives_the_empty_result(recognizer):
    # The library's empty result: one space at the largest distance. The command line
    # refuses an empty box as a usage error instead.
    r = recognizer.recognize(np.array(render_char("認", size=48)), box=(10, 10, 10, 30))
    assert [(c.code, c.distance) for c in r.candidates] == [(0x20, 254)]


def test_features(recognizer):
    a = recognizer.recognize(np.array(render_char("日")))
    b = recognizer.recognize(np.array(render_char("日")) < 128)
    c = recognizer.recognize(np.array(render_char("永")))
    assert a.features.shape == (96,) and a.features.dtype == np.int16
    assert np.count_nonzero(a.features) > 48
    assert not np.array_equal(a.features, c.features)
    # An image whose ink lies only in the box gives the box's features.
    boxed = np.ones((80, 90), np.uint8) * 255
    boxed[10:66, 20:76] = np.array(render_char("永"))
    np.testing.assert_array_equal(recognizer.recognize(boxed, box=(20, 10, 76, 66)).features, c.features)
    assert b.best.char == "日"


def test_empty_box_gives_the_empty_result(recognizer):
    for image in (np.zeros((0, 0), bool), np.zeros((5, 0), np.uint8), np.zeros((10, 10), bool)):
        r = recognizer.recognize(image, box=(3, 3, 3, 8) if image.size else None)
        assert [(c.char, c.distance) for c in r.candidates] == [(" ", 254)]
        assert (r.second_apart, r.fourth_apart) == (False, False)


def test_mode_9_reaches_the_second_set(data_dir):
    # A level-2 kanji of the second class set: only mode 9 can answer it.
    image = np.array(render_char(SECOND_SET_CHAR, size=56))
    with mojird.Recognizer(data_dir, 3) as r:
        base = [c.char for c in r.recognize(image).candidates]
    with mojird.Recognizer(data_dir, 9) as r:
        second = [c.char for c in r.recognize(image).candidates]
    assert SECOND_SET_CHAR not in base and base and second[0] == SECOND_SET_CHAR
