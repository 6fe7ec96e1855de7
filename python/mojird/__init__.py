"""mojird: recognition of printed Japanese from Python.

>>> import mojird
>>> with mojird.Recognizer() as r:                  # the default dictionary, mode 3
...     result = r.recognize(array)                 # 2-D bool (True = ink) or uint8 grey array
...     result.candidates[0].char, result.second_apart, result.features.shape
...     page = r.read("page.png")                   # text, blocks, lines, chars with boxes
...     page.text, page.to_hocr(), page.to_json()

The library has one state per process: one Recognizer is open at a time, and
its calls run one at a time behind a process-wide lock with the GIL released.
``mojird.dask`` spreads pages over a Dask cluster; ``mojird.ocrmypdf`` is an
OCRmyPDF plugin (``ocrmypdf --plugin mojird.ocrmypdf in.pdf out.pdf``).
"""
from ._core import (
    HAVE_PAGE_READER,
    STATUS_CANNOT_OPEN,
    STATUS_INVALID,
    STATUS_NO_MEMORY,
    STATUS_OK,
    STATUS_SHORT_FILE,
    Block,
    Box,
    Candidate,
    Char,
    CharResult,
    DictionaryError,
    InvalidRequest,
    Line,
    MojirdError,
    PageCandidate,
    PageResult,
    Recognizer,
    code_to_char,
    default_data_dir,
    hocr_begin,
    hocr_end,
    load_count,
    tsv_header,
)

__version__ = "0.1.0"

__all__ = [
    "HAVE_PAGE_READER",
    "STATUS_CANNOT_OPEN",
    "STATUS_INVALID",
    "STATUS_NO_MEMORY",
    "STATUS_OK",
    "STATUS_SHORT_FILE",
    "Block",
    "Box",
    "Candidate",
    "Char",
    "CharResult",
    "DictionaryError",
    "InvalidRequest",
    "Line",
    "MojirdError",
    "PageCandidate",
    "PageResult",
    "Recognizer",
    "code_to_char",
    "default_data_dir",
    "hocr_begin",
    "hocr_end",
    "load_count",
    "tsv_header",
]
