"""Recognizer, results and errors over the native extension."""
from __future__ import annotations

import io
import os
import threading
from dataclasses import dataclass, field
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import _mojird

STATUS_OK = _mojird.STATUS_OK
STATUS_INVALID = _mojird.STATUS_INVALID
STATUS_NO_MEMORY = _mojird.STATUS_NO_MEMORY
STATUS_SHORT_FILE = _mojird.STATUS_SHORT_FILE
STATUS_CANNOT_OPEN = _mojird.STATUS_CANNOT_OPEN

#: True when the package was built with the page reader (``Recognizer.read``).
HAVE_PAGE_READER: bool = bool(_mojird.HAVE_PAGE)

_DIRECTIONS = {"auto": 0, "horizontal": 1, "vertical": 2}
_DIRECTION_NAMES = {1: "horizontal", 2: "vertical"}


class MojirdError(Exception):
    """A call the library or the package refused.

    ``status`` is the library's status code (``STATUS_*``); inputs refused
    before the library sees them carry ``STATUS_INVALID``.
    """

    def __init__(self, status: int, message: str):
        super().__init__(f"{message} (status {status})")
        self.status = status
        self.message = message

    def __reduce__(self):  # pickles across processes (Dask, OCRmyPDF workers)
        return (_rebuild_error, (type(self), self.status, self.message))


def _rebuild_error(cls: type, status: int, message: str) -> "MojirdError":
    error = cls.__new__(cls)
    MojirdError.__init__(error, status, message)
    return error


class InvalidRequest(MojirdError, ValueError):
    """An image, box or option the library or the package does not accept."""

    def __init__(self, message: str, status: int = STATUS_INVALID):
        super().__init__(status, message)


class DictionaryError(MojirdError):
    """The dictionary folder could not be loaded (status 16, 17 or 4)."""


def default_data_dir() -> str:
    """The dictionary folder used when none is given: ``$MOJIRD_DATA_DIR``, else
    the default dictionary the build trains (as the command line resolves it)."""
    env = os.environ.get("MOJIRD_DATA_DIR")
    return env if env else _mojird.DEFAULT_DATA_DIR


def code_to_char(code: int) -> str:
    """A UTF-16 code unit as text; a lone surrogate becomes U+FFFD, as on the command line."""
    return "\ufffd" if 0xD800 <= code <= 0xDFFF else chr(code)


class Candidate(NamedTuple):
    """One ranked answer: the character, its UTF-16 code and the distance (0..254, smaller is better)."""

    char: str
    code: int
    distance: int


@dataclass
class CharResult:
    """The answer for one character image."""

    candidates: List[Candidate]
    second_apart: bool  #: the best is clearly apart from the second candidate
    fourth_apart: bool  #: the best is clearly apart from the fourth candidate
    features: np.ndarray  #: the 96 projected features (int16)

    @property
    def best(self) -> Optional[Candidate]:
        return self.candidates[0] if self.candidates else None


# Box: (left, top, right, bottom), right and bottom exclusive, in pixels of the image as given.
Box = Tuple[int, int, int, int]


class PageCandidate(NamedTuple):
    text: str
    code: int
    distance: int


@dataclass
class Char:
    box: Box
    text: str
    distance: int
    uncertain: bool
    candidates: List[PageCandidate]  #: best first; candidates[0] is the choice before context rules
    sideways: bool = False  #: set sideways in vertical text (turned 90 degrees clockwise)


@dataclass
class Line:
    box: Box
    text: str
    chars: List[Char]


@dataclass
class Block:
    box: Box
    direction: str  #: "horizontal" or "vertical"
    lines: List[Line]


@dataclass
class PageResult:
    """A read page: blocks of lines of characters in reading order, with boxes,
    distances and candidates. Plain data: it pickles, so it travels between processes."""

    width: int
    height: int
    dpi: int
    skew_degrees: float
    blocks: List[Block]
    _data: tuple = field(repr=False, compare=False, default=())

    @classmethod
    def _from_data(cls, data: tuple) -> "PageResult":
        width, height, dpi, skew, blocks = data
        return cls(
            width,
            height,
            dpi,
            skew,
            [
                Block(
                    tuple(b[0]),
                    _DIRECTION_NAMES.get(b[1], "horizontal"),
                    [
                        Line(
                            tuple(ln[0]),
                            ln[1],
                            [
                                Char(tuple(c[0]), c[1], c[2], c[3], [PageCandidate(*k) for k in c[4]], c[5])
                                for c in ln[2]
                            ],
                        )
                        for ln in b[2]
                    ],
                )
                for b in blocks
            ],
            data,
        )

    @property
    def text(self) -> str:
        """Lines in reading order, a blank line between blocks, a newline after each line."""
        return _mojird.page_text(self._data)

    @property
    def lines(self) -> List[Line]:
        return [ln for b in self.blocks for ln in b.lines]

    @property
    def chars(self) -> List[Char]:
        return [c for ln in self.lines for c in ln.chars]

    def to_hocr(self, page_number: int = 1, image_name: str = "", title: str = "") -> str:
        """A whole hOCR document of this page."""
        return _mojird.hocr_begin(title) + self.hocr_page(page_number, image_name) + _mojird.hocr_end()

    def hocr_page(self, page_number: int = 1, image_name: str = "") -> str:
        """This page's ``ocr_page`` element, to join several pages between
        :func:`hocr_begin` and :func:`hocr_end`."""
        return _mojird.hocr_page(self._data, page_number, image_name)

    def to_json(self, page_number: int = 1) -> str:
        """One JSON object (no newline), as the command line writes it."""
        return _mojird.page_json(self._data, page_number)

    def to_tsv(self, page_number: int = 1, header: bool = True) -> str:
        return _mojird.page_tsv(self._data, page_number, header)


def hocr_begin(title: str = "") -> str:
    _require_page()
    return _mojird.hocr_begin(title)


def hocr_end() -> str:
    _require_page()
    return _mojird.hocr_end()


def tsv_header() -> str:
    """The header row of the TSV output."""
    _require_page()
    return _mojird.page_tsv((0, 0, 0, 0.0, []), 0, True)


def _require_page() -> None:
    if not HAVE_PAGE_READER:
        raise NotImplementedError(
            "this mojird package was built without the page reader "
            "(the CMake target mojird_page did not exist when it was built)"
        )


def _int32(name: str, value: Any) -> int:
    try:
        v = int(value)
    except (TypeError, ValueError):
        raise InvalidRequest(f"{name} must be a whole number, not {value!r}") from None
    if v != value or not -(2**31) <= v < 2**31:
        raise InvalidRequest(f"{name} out of range: {value!r}")
    return v


def _is_pil(image: Any) -> bool:
    try:
        from PIL import Image
    except ImportError:  # pragma: no cover - Pillow is optional
        return False
    return isinstance(image, Image.Image)


# Modes a PNG holds as they are; the rest are converted first.
_PNG_MODES = {"1", "L", "LA", "P", "RGB", "RGBA", "I;16", "I;16B", "I"}


def _pil_png(image: Any) -> bytes:
    """A Pillow image as PNG bytes, so that the command line's own reader
    decodes and binarises it (every mode, alpha on white, 16-bit depths)."""
    if image.mode not in _PNG_MODES:
        if image.mode in ("F", "I;16L", "I;16N"):
            image = image.convert("I")
        else:
            image = image.convert("RGBA" if "A" in image.getbands() else "RGB")
    out = io.BytesIO()
    kwargs = {}
    dpi = image.info.get("dpi")
    if dpi:
        kwargs["dpi"] = dpi
    image.save(out, format="PNG", compress_level=0, **kwargs)
    return out.getvalue()


def _array2d(image: np.ndarray) -> np.ndarray:
    if image.ndim != 2:
        raise InvalidRequest(f"an image array must be 2-D, not {image.ndim}-D (shape {image.shape})")
    if image.dtype != np.bool_ and image.dtype != np.uint8:
        raise InvalidRequest(f"an image array must be bool (True = ink) or uint8 (grey), not {image.dtype}")
    return np.ascontiguousarray(image)


def _check_decoded(ok: bool, error: str) -> None:
    if not ok:
        raise InvalidRequest(error)


# One Recognizer owns the library's process-wide state at a time.
_owner_lock = threading.Lock()
_owner: Optional["Recognizer"] = None
_loads = 0  # dictionary loads by this process, for the batch tools' tests and reports


def load_count() -> int:
    """How many times this process has loaded a dictionary."""
    return _loads


class Recognizer:
    """The recognition library, loaded from one dictionary folder.

    ``data_dir``: the folder with jpcode.uni, jptree.dat, jpprint.dat,
    jpserht.dat (and jpprint2.dat for mode 9, jpuser.dat if any); None: as the
    command line resolves it, ``$MOJIRD_DATA_DIR`` else the default dictionary
    the build trained. ``mode``: 3 for the base dictionary, 9 to add the
    second class set.

    The library keeps one state per process, so one Recognizer may be open at a
    time (opening another raises :class:`MojirdError`; close the first, or use
    it as a context manager). Its methods may be called from any thread: a
    process-wide lock runs one call at a time and the GIL is released while the
    library works, so other Python threads keep running.
    """

    def __init__(self, data_dir: Optional[str] = None, mode: int = 3):
        global _owner, _loads
        self._closed = True
        if mode not in (3, 9):
            raise InvalidRequest(f"mode must be 3 or 9, not {mode!r}")
        self.data_dir = os.fspath(data_dir) if data_dir is not None else default_data_dir()
        self.mode = mode
        with _owner_lock:
            if _owner is not None:
                raise MojirdError(
                    STATUS_INVALID,
                    "another Recognizer is open in this process (the library has one state per "
                    "process); close it first",
                )
            status, message = _mojird.load(self.data_dir, mode)
            if status != STATUS_OK:
                if status == STATUS_INVALID:
                    raise InvalidRequest(message)
                raise DictionaryError(status, message)
            _loads += 1
            _owner = self
            self._closed = False

    def close(self) -> None:
        """Frees the dictionary; calls after this raise. Safe to call twice."""
        global _owner
        with _owner_lock:
            if self._closed:
                return
            self._closed = True
            if _owner is self:
                _owner = None
                _mojird.free()

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> "Recognizer":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # pragma: no cover - interpreter shutdown
            pass

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<mojird.Recognizer {self.data_dir!r} mode {self.mode} {state}>"

    def _check_open(self) -> None:
        if self._closed:
            raise InvalidRequest("the Recognizer is closed")

    def recognize(
        self,
        image: Any,
        box: Optional[Sequence[int]] = None,
        vertical: bool = False,
        top: int = 9,
        threshold: Optional[int] = None,
    ) -> CharResult:
        """Recognizes one character.

        ``image``: a 2-D NumPy array, bool (True = ink) or uint8 (grey, 0 black
        .. 255 white, binarised with Otsu's threshold or ``threshold`` as the
        command line does); a Pillow image of any mode (binarised as the
        command line binarises the same picture read from a file); or a path
        or bytes of a PNG/PBM/PGM/PPM file. ``box``: (left, top, right, bottom)
        with right and bottom exclusive, default the whole image. ``vertical``:
        the character comes from vertical text. ``top``: at most this many
        candidates (1 to 9). ``threshold``: grey values below it are ink (1 to
        256) instead of Otsu's.
        """
        self._check_open()
        top = _int32("top", top)
        if not 1 <= top <= 9:
            raise InvalidRequest(f"top must be 1 to 9, not {top}")
        if threshold is None:
            threshold = -1
        else:
            threshold = _int32("threshold", threshold)
            if not 1 <= threshold <= 256:
                raise InvalidRequest(f"threshold must be 1 to 256, not {threshold}")
        grey, bilevel, ink = None, False, None
        if isinstance(image, np.ndarray):
            image = _array2d(image)
            if image.dtype == np.bool_:
                ink = image.view(np.uint8)
            else:
                grey = image
        elif _is_pil(image):
            ok, error, grey, bilevel = _mojird.decode_char_image(_pil_png(image))
            _check_decoded(ok, error)
        elif isinstance(image, (bytes, bytearray, memoryview)):
            ok, error, grey, bilevel = _mojird.decode_char_image(bytes(image))
            _check_decoded(ok, error)
        elif isinstance(image, (str, os.PathLike)):
            ok, error, grey, bilevel = _mojird.read_char_image(os.fspath(image))
            _check_decoded(ok, error)
        else:
            raise InvalidRequest(
                f"cannot recognize a {type(image).__name__}: give a 2-D NumPy array, a Pillow image or a path"
            )
        height, width = (grey if grey is not None else ink).shape
        if max(height, width) > 2**30:  # far beyond what the library takes; keeps sizes in 32 bits
            raise InvalidRequest(f"a {width} x {height} image is larger than the library takes")
        request_box: List[int] = []
        if box is not None:
            if len(box) != 4:
                raise InvalidRequest("box takes (left, top, right, bottom)")
            request_box = [_int32("box", v) for v in box]
            if request_box[2] > width or request_box[3] > height:
                raise InvalidRequest(f"box lies outside the {width} x {height} image")
        if ink is not None:
            raw = _mojird.recognize_ink(ink, request_box, bool(vertical))
        else:
            raw = _mojird.recognize_grey(grey, bilevel, threshold, request_box, bool(vertical))
        status, codes, distances, second, fourth, features = raw
        if status != STATUS_OK:
            raise InvalidRequest("the library refused the request", status)
        candidates = [Candidate(code_to_char(c), c, d) for c, d in zip(codes, distances)][:top]
        return CharResult(candidates, second, fourth, features)

    def read(self, page: Any, direction: str = "auto", dpi: Optional[int] = None, candidates: int = 5) -> PageResult:
        """Reads a page into blocks, lines and characters.

        ``page``: a path to an image file (PNG, TIFF, JPEG, PNM, WebP; a file of
        several pages needs :meth:`read_all`), a 2-D NumPy array (bool: True =
        ink; uint8: grey, 0 black .. 255 white) or a Pillow image.
        ``direction``: "auto" (decided per block), "horizontal" or "vertical".
        ``dpi``: the resolution, when the image states none (default: estimated).
        ``candidates``: candidates kept per character (1 to 9).

        In mode 3, as on the command line, a character the base set reads
        poorly may take a class of the second set when the folder holds it;
        :meth:`recognize` still reads single characters in mode 3.
        """
        pages = self._pages(page, single=True)
        return self._read_pixels(pages[0], direction, dpi, candidates)

    def read_all(self, path: Any, direction: str = "auto", dpi: Optional[int] = None, candidates: int = 5) -> List[PageResult]:
        """Reads every page of an image file (a multi-page TIFF gives several)."""
        return [self._read_pixels(p, direction, dpi, candidates) for p in self._pages(path, single=False)]

    def _pages(self, page: Any, single: bool) -> List[Tuple[np.ndarray, int, int]]:
        """(pixels, depth, dpi the image states) for each page of the input."""
        _require_page()
        self._check_open()
        if isinstance(page, np.ndarray):
            page = _array2d(page)
            if page.dtype == np.bool_:
                return [(page.view(np.uint8), 1, 0)]
            return [(page, 8, 0)]
        if _is_pil(page):
            ok, error, pages = _mojird.decode_page_bytes(_pil_png(page))
        elif isinstance(page, (bytes, bytearray, memoryview)):
            ok, error, pages = _mojird.decode_page_bytes(bytes(page))
        elif isinstance(page, (str, os.PathLike)):
            ok, error, pages = _mojird.read_page_file(os.fspath(page))
        else:
            raise InvalidRequest(
                f"cannot read a {type(page).__name__}: give a path, a 2-D NumPy array or a Pillow image"
            )
        _check_decoded(ok, error)
        if single and len(pages) != 1:
            raise InvalidRequest(f"the file holds {len(pages)} pages: use read_all()")
        return [(grey, 8, file_dpi) for grey, file_dpi, _bilevel in pages]

    def _read_pixels(self, page: Tuple[np.ndarray, int, int], direction: str, dpi: Optional[int], candidates: int) -> PageResult:
        self._check_open()
        if direction not in _DIRECTIONS:
            raise InvalidRequest(f"direction must be auto, horizontal or vertical, not {direction!r}")
        dpi_value = 0 if dpi is None else _int32("dpi", dpi)
        if dpi_value < 0:
            raise InvalidRequest(f"dpi must be positive, not {dpi}")
        candidates = _int32("candidates", candidates)
        if not 1 <= candidates <= 9:
            raise InvalidRequest(f"candidates must be 1 to 9, not {candidates}")
        pixels, depth, image_dpi = page
        ok, error, data = _mojird.read_page(pixels, depth, image_dpi, dpi_value, _DIRECTIONS[direction], candidates)
        if not ok:
            raise InvalidRequest(error)
        return PageResult._from_data(data)

