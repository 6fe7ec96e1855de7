"""OCRmyPDF plugin: mojird as the OCR engine.

    ocrmypdf --plugin mojird.ocrmypdf scan.pdf out.pdf
    pdftotext out.pdf -          # the Japanese text, horizontal and vertical

Each page is read by the page reader; the text layer is invisible text in an
embedded glyphless font whose codes are the characters' UTF-16 (Identity-H,
with a ToUnicode map, which survives the PDF/A conversion), every character in
its own box (vertical lines as text turned a quarter clockwise), so that text
extraction, search and selection find the words where they stand. OCRmyPDF's
own hOCR renderer draws Latin fonts only, so the plugin always renders through
its own text PDF ("sandwich"). Each OCRmyPDF worker process loads the
dictionary once.
"""
from __future__ import annotations

import logging
import os
import threading
from argparse import ArgumentParser, Namespace
from pathlib import Path
from typing import AbstractSet, Optional

from ocrmypdf import hookimpl
from ocrmypdf.exceptions import MissingDependencyError
from ocrmypdf.pluginspec import OcrEngine, OrientationConfidence

from . import __version__
from ._core import HAVE_PAGE_READER, PageResult, Recognizer

log = logging.getLogger(__name__)

_lock = threading.Lock()
_recognizer: Optional[Recognizer] = None


def _reader(options: Namespace) -> Recognizer:
    """This process's Recognizer, loaded once."""
    global _recognizer
    with _lock:
        if _recognizer is None or _recognizer.closed:
            _recognizer = Recognizer(options.mojird_data, options.mojird_mode)
        return _recognizer


@hookimpl
def add_options(parser: ArgumentParser) -> None:
    group = parser.add_argument_group("mojird", "Options of the mojird OCR engine")
    group.add_argument("--mojird-data", metavar="DIR", help="dictionary folder (default: MOJIRD_DATA_DIR, else the built default)")
    group.add_argument("--mojird-mode", type=int, choices=(3, 9), default=3, help="3: base dictionary; 9: also the level-2 kanji")
    group.add_argument(
        "--mojird-direction", choices=("auto", "horizontal", "vertical"), default="auto", help="text direction (default: per block)"
    )


@hookimpl
def check_options(options: Namespace) -> None:
    if not HAVE_PAGE_READER:
        raise MissingDependencyError("this mojird package was built without the page reader")
    if options.pdf_renderer not in ("auto", "sandwich"):
        log.warning("mojird draws its own text layer; --pdf-renderer %s is replaced by sandwich", options.pdf_renderer)
    options.pdf_renderer = "sandwich"
    if not options.languages:
        options.languages = {"jpn"}
    _reader(options)  # a dictionary that cannot be loaded stops the run here


def _points_per_pixel(page: PageResult, input_file: Path) -> tuple:
    from PIL import Image

    with Image.open(input_file) as image:
        dpi = image.info.get("dpi") or (page.dpi or 300, page.dpi or 300)
    return 72.0 / (float(dpi[0]) or 300.0), 72.0 / (float(dpi[1]) or 300.0)


_glyphless: Optional[bytes] = None


def _glyphless_font() -> bytes:
    """A TrueType font whose one glyph draws nothing, one em wide: the text layer
    needs positions and Unicode, not shapes."""
    global _glyphless
    if _glyphless is None:
        import io

        from fontTools.fontBuilder import FontBuilder
        from fontTools.pens.ttGlyphPen import TTGlyphPen

        fb = FontBuilder(1000, isTTF=True)
        fb.setupGlyphOrder([".notdef", "blank"])
        fb.setupCharacterMap({0x20: "blank"})
        empty = TTGlyphPen(None).glyph()
        fb.setupGlyf({".notdef": empty, "blank": empty})
        fb.setupHorizontalMetrics({".notdef": (1000, 0), "blank": (1000, 0)})
        fb.setupHorizontalHeader(ascent=880, descent=-120)
        fb.setupNameTable({"familyName": "MojirdGlyphless", "styleName": "Regular"})
        fb.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120)
        fb.setupPost()
        out = io.BytesIO()
        fb.save(out)
        _glyphless = out.getvalue()
    return _glyphless


# Character code = CID = UTF-16 code unit; every CID draws glyph 1; ToUnicode maps codes to themselves.
_TO_UNICODE = b"""/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def
/CMapName /Adobe-Identity-UCS def
/CMapType 2 def
1 begincodespacerange
<0000> <FFFF>
endcodespacerange
1 beginbfrange
<0000> <FFFF> <0000>
endbfrange
endcmap
CMapName currentdict /CMap defineresource pop
end
end
"""


def _font_object(pdf: "pikepdf.Pdf") -> "pikepdf.Object":
    import zlib

    import pikepdf
    from pikepdf import Array, Dictionary, Name

    font_file = pikepdf.Stream(pdf, _glyphless_font())
    cid_to_gid = pikepdf.Stream(pdf, zlib.compress(b"\x00\x01" * 65536), Filter=Name.FlateDecode)
    descriptor = Dictionary(
        Type=Name.FontDescriptor, FontName=Name.MojirdGlyphless, Flags=4, FontBBox=Array([0, -120, 1000, 880]),
        ItalicAngle=0, Ascent=880, Descent=-120, CapHeight=880, StemV=80, FontFile2=font_file,
    )
    cid_font = Dictionary(
        Type=Name.Font, Subtype=Name.CIDFontType2, BaseFont=Name.MojirdGlyphless,
        CIDSystemInfo=Dictionary(Registry=pikepdf.String("Adobe"), Ordering=pikepdf.String("Identity"), Supplement=0),
        FontDescriptor=pdf.make_indirect(descriptor), DW=1000, CIDToGIDMap=cid_to_gid,
    )
    return pdf.make_indirect(Dictionary(
        Type=Name.Font, Subtype=Name.Type0, BaseFont=Name.MojirdGlyphless, Encoding=Name("/Identity-H"),
        DescendantFonts=Array([pdf.make_indirect(cid_font)]), ToUnicode=pikepdf.Stream(pdf, _TO_UNICODE),
    ))


def _codes(text: str) -> str:
    data = text.encode("utf-16-be", "surrogatepass")
    return data.hex().upper()


def _text_pdf(page: PageResult, input_file: Path, output_pdf: Path) -> None:
    """A one-page PDF of invisible text, the size of the image at its resolution.
    Each character fills its cell up to the next one in its line, so extraction
    sees no gaps inside a line; a vertical line is text turned a quarter clockwise."""
    import pikepdf

    sx, sy = _points_per_pixel(page, input_file)
    height = page.height * sy
    ops = ["BT", "3 Tr"]
    for block in page.blocks:
        vertical = block.direction == "vertical"
        for line in block.lines:
            chars = [c for c in line.chars if c.text.strip()]
            left, top, right, bottom = line.box
            for i, c in enumerate(chars):
                l, t, r, b = c.box
                nxt = chars[i + 1].box if i + 1 < len(chars) else None
                if vertical:
                    size = max((right - left) * sx, 1.0)
                    end = nxt[1] if nxt and nxt[1] > t else b
                    advance = max((end - t) * sy, 0.1)
                    matrix = (0, -1, 1, 0, left * sx, height - t * sy)
                else:
                    size = max((bottom - top) * sy, 1.0)
                    end = nxt[0] if nxt and nxt[0] > l else r
                    advance = max((end - l) * sx, 0.1)
                    matrix = (1, 0, 0, 1, l * sx, height - bottom * sy + 0.12 * size)
                units = len(c.text.encode("utf-16-be", "surrogatepass")) // 2
                ops.append(
                    "/F1 %.3f Tf %.3f Tz %s Tm <%s> Tj"
                    % (size, 100.0 * advance / (size * units), " ".join("%.3f" % v for v in matrix), _codes(c.text))
                )
    ops.append("ET")
    pdf = pikepdf.new()
    pdf.docinfo["/Creator"] = f"mojird {__version__}"
    pdf.add_blank_page(page_size=(page.width * sx, height))
    pdf_page = pdf.pages[0]
    pdf_page.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=_font_object(pdf)))
    pdf_page.Contents = pdf.make_stream("\n".join(ops).encode("ascii"))
    pdf.save(output_pdf)


class MojirdOcrEngine(OcrEngine):
    """The page reader as OCRmyPDF's OCR engine."""

    @staticmethod
    def version() -> str:
        return __version__

    @staticmethod
    def creator_tag(options: Namespace) -> str:
        return f"mojird {__version__}"

    def __str__(self) -> str:
        return f"mojird {__version__}"

    @staticmethod
    def languages(options: Namespace) -> AbstractSet[str]:
        return {"jpn", "jpn_vert"}

    @staticmethod
    def get_orientation(input_file: Path, options: Namespace) -> OrientationConfidence:
        return OrientationConfidence(angle=0, confidence=0.0)

    @staticmethod
    def get_deskew(input_file: Path, options: Namespace) -> float:
        return 0.0  # the reader measures skew itself and reports boxes of the page as given

    @staticmethod
    def _read(input_file: Path, output_text: Path, options: Namespace) -> PageResult:
        page = _reader(options).read(os.fspath(input_file), direction=options.mojird_direction)
        Path(output_text).write_text(page.text, encoding="utf-8")
        return page

    @staticmethod
    def generate_hocr(input_file: Path, output_hocr: Path, output_text: Path, options: Namespace) -> None:
        page = MojirdOcrEngine._read(input_file, output_text, options)
        Path(output_hocr).write_text(page.to_hocr(1, Path(input_file).name), encoding="utf-8")

    @staticmethod
    def generate_pdf(input_file: Path, output_pdf: Path, output_text: Path, options: Namespace) -> None:
        page = MojirdOcrEngine._read(input_file, output_text, options)
        _text_pdf(page, Path(input_file), Path(output_pdf))


@hookimpl
def get_ocr_engine() -> OcrEngine:
    return MojirdOcrEngine()
