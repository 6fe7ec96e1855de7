"""Refused inputs raise MojirdError with the library's status; nothing crashes."""
import shutil

import numpy as np
import pytest

import mojird
from conftest import render_char

GOOD = np.array(render_char("字"))
PNG = open(__file__.replace("test_errors.py", "../../examples/chars/10-U+65E5.png"), "rb").read()

REFUSED = [
    # (what, call arguments, message fragment)
    ("3-D array", dict(image=np.zeros((4, 4, 3), np.uint8)), "must be 2-D"),
    ("float array", dict(image=np.zeros((4, 4), np.float32)), "bool (True = ink) or uint8"),
    ("int64 array", dict(image=np.zeros((4, 4), np.int64)), "bool (True = ink) or uint8"),
    ("wider than the library takes", dict(image=np.zeros((2, 65535), bool)), "refused"),
    ("taller than the library takes", dict(image=np.zeros((70000, 1), np.uint8)), "refused"),
    ("box left of the image", dict(image=GOOD, box=(-1, 0, 10, 10)), "refused"),
    ("box right of the image", dict(image=GOOD, box=(0, 0, GOOD.shape[1] + 1, 10)), "outside"),
    ("box below the image", dict(image=GOOD, box=(0, 0, 10, GOOD.shape[0] + 1)), "outside"),
    ("box beyond 32 bits", dict(image=GOOD, box=(0, 0, 2**40, 10)), "out of range"),
    ("box of three numbers", dict(image=GOOD, box=(0, 0, 10)), "(left, top, right, bottom)"),
    ("box of text", dict(image=GOOD, box=("a", 0, 1, 1)), "whole number"),
    ("box of fractions", dict(image=GOOD, box=(0.5, 0, 1, 1)), "out of range"),
    ("top 0", dict(image=GOOD, top=0), "top must be 1 to 9"),
    ("top 10", dict(image=GOOD, top=10), "top must be 1 to 9"),
    ("threshold 0", dict(image=GOOD, threshold=0), "threshold must be 1 to 256"),
    ("threshold 257", dict(image=GOOD, threshold=257), "threshold must be 1 to 256"),
    ("missing file", dict(image="/nonexistent/char.png"), "No such file"),
    ("a folder", dict(image="/"), "Is a directory"),
    ("unknown format", dict(image=b"GIF89a...."), "damaged image header"),
    ("truncated PNG", dict(image=PNG[: len(PNG) // 2]), "truncated"),
    ("PNG with a huge header", dict(image=PNG[:16] + b"\x7f\xff\xff\xff\x7f\xff\xff\xff" + PNG[24:]), "larger than"),
    ("empty bytes", dict(image=b""), "not an image file of a supported format"),
    ("a number", dict(image=5), "cannot recognize a int"),
    ("None", dict(image=None), "cannot recognize a NoneType"),
]


@pytest.mark.parametrize("what,kwargs,fragment", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_requests(recognizer, what, kwargs, fragment):
    with pytest.raises(mojird.InvalidRequest) as e:
        recognizer.recognize(**kwargs)
    assert e.value.status == mojird.STATUS_INVALID
    assert fragment in e.value.message
    # The library is still usable afterwards.
    assert recognizer.recognize(GOOD).best.char == "字"


def test_broken_pixels_never_crash(recognizer):
    rng = np.random.default_rng(3)
    for shape in [(1, 1), (1, 300), (300, 1), (3, 65534), (64, 64), (257, 129)]:
        for density in (0.0, 0.02, 0.5, 1.0):
            ink = rng.random(shape) < density
            r = recognizer.recognize(ink)
            assert 1 <= len(r.candidates) <= 9
            assert all(0 <= c.distance <= 254 for c in r.candidates)


def test_non_contiguous_arrays_are_taken_as_they_look(recognizer):
    wide = np.full((GOOD.shape[0], GOOD.shape[1] * 2), 255, np.uint8)
    wide[:, ::2] = GOOD
    assert not wide[:, ::2].flags.c_contiguous
    assert recognizer.recognize(wide[:, ::2]).candidates == recognizer.recognize(GOOD).candidates
    assert recognizer.recognize(GOOD.T.T).candidates == recognizer.recognize(GOOD).candidates


def test_dictionary_errors_carry_the_status(data_dir, tmp_path):
    with pytest.raises(mojird.DictionaryError) as e:
        mojird.Recognizer(tmp_path)
    assert e.value.status == mojird.STATUS_CANNOT_OPEN and "jpcode.uni" in e.value.message
    shutil.copytree(data_dir, tmp_path / "short")
    with open(tmp_path / "short" / "jpprint.dat", "r+b") as f:
        f.truncate(1000)
    with pytest.raises(mojird.DictionaryError) as e:
        mojird.Recognizer(tmp_path / "short")
    assert e.value.status == mojird.STATUS_SHORT_FILE
    (tmp_path / "short" / "jpprint2.dat").unlink()
    shutil.copy(f"{data_dir}/jpprint.dat", tmp_path / "short" / "jpprint.dat")
    mojird.Recognizer(tmp_path / "short", mode=3).close()  # mode 3 does not need the second set
    with pytest.raises(mojird.DictionaryError) as e:
        mojird.Recognizer(tmp_path / "short", mode=9)
    assert e.value.status == mojird.STATUS_CANNOT_OPEN and "jpprint2.dat" in e.value.message
    with pytest.raises(mojird.InvalidRequest):
        mojird.Recognizer(data_dir, mode=4)
    # A failed load leaves nothing open: the next one succeeds.
    with mojird.Recognizer(data_dir) as r:
        assert r.recognize(GOOD).best.char == "字"


def test_lifecycle(data_dir, monkeypatch):
    r = mojird.Recognizer(data_dir)
    with pytest.raises(mojird.MojirdError, match="another Recognizer is open"):
        mojird.Recognizer(data_dir)
    r.close()
    r.close()
    assert r.closed
    with pytest.raises(mojird.InvalidRequest, match="closed"):
        r.recognize(GOOD)
    with mojird.Recognizer(data_dir, mode=9) as again:
        assert again.recognize(GOOD).best.char == "字"
    assert again.closed
    # None resolves as the command line does: MOJIRD_DATA_DIR first.
    monkeypatch.setenv("MOJIRD_DATA_DIR", data_dir)
    assert mojird.default_data_dir() == data_dir
    with mojird.Recognizer() as r:
        assert r.data_dir == data_dir
    monkeypatch.delenv("MOJIRD_DATA_DIR")
    assert mojird.default_data_dir().endswith("build/dict/default")


@pytest.mark.skipif(mojird.HAVE_PAGE_READER, reason="the page reader is built in")
def test_page_functions_say_they_are_absent(recognizer):
    with pytest.raises(NotImplementedError, match="without the page reader"):
        recognizer.read(GOOD)
