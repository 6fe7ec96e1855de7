"""python3 -m mojird: the command line's recognize and read, through the package.

Output, messages and exit statuses follow the ``mojird`` program: 0 when every
image was read, 1 when some failed, 2 for a bad option, 3 when the dictionary
cannot be loaded.
"""
from __future__ import annotations

import argparse
import sys
import time
from typing import List, Optional, Sequence

from ._core import HAVE_PAGE_READER, CharResult, MojirdError, Recognizer, hocr_begin, hocr_end, tsv_header


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # the command line's status for a bad option
        self.print_usage(sys.stderr)
        print(f"mojird: {message}", file=sys.stderr)
        sys.exit(2)


def _box(text: str) -> List[int]:
    parts = text.split(",")
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError("--box takes LEFT,TOP,RIGHT,BOTTOM (non-negative whole numbers)")
    return [int(p) for p in parts]


def _ranged(lo: int, hi: int, name: str):
    def parse(text: str) -> int:
        try:
            v = int(text)
        except ValueError:
            v = lo - 1
        if not lo <= v <= hi:
            raise argparse.ArgumentTypeError(f"{name} takes a number from {lo} to {hi}")
        return v

    return parse


def _parser() -> argparse.ArgumentParser:
    p = _Parser(prog="python3 -m mojird", description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True, parser_class=_Parser)
    common = _Parser(add_help=False)
    common.add_argument("--data", metavar="DIR", help="dictionary folder (else MOJIRD_DATA_DIR, else the built default)")
    common.add_argument("--mode", type=int, choices=(3, 9), default=3, help="3: base dictionary, 9: also the second class set")

    r = sub.add_parser("recognize", parents=[common], help="one character per image")
    r.add_argument("images", nargs="*", metavar="IMAGE")
    r.add_argument("--vertical", action="store_true", help="the characters come from vertical text")
    r.add_argument("--top", type=_ranged(1, 9, "--top"), default=5, help="at most N candidates (default 5)")
    r.add_argument("--format", choices=("text", "tsv", "json"), default="text")
    r.add_argument("--box", type=_box, help="L,T,R,B character box; right and bottom exclusive")
    r.add_argument("--threshold", type=_ranged(1, 256, "--threshold"), help="grey values below N are ink")
    r.add_argument("--list", metavar="FILE", help="image paths, one per line ('-': standard input)")

    d = sub.add_parser("read", parents=[common], help="whole pages into text with boxes")
    d.add_argument("images", nargs="*", metavar="IMAGE")
    d.add_argument("--format", choices=("text", "tsv", "json", "hocr"), default="text")
    d.add_argument("--direction", choices=("auto", "horizontal", "vertical"), default="auto")
    d.add_argument("--dpi", type=_ranged(50, 2400, "--dpi"), help="resolution when the file states none")
    d.add_argument("--header", action="store_true", help="a header row before TSV output")
    d.add_argument("--list", metavar="FILE", help="image paths, one per line ('-': standard input)")
    return p


def _json_string(s: str) -> str:
    # The command line escapes quotes, backslashes and control characters only.
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def format_char(fmt: str, path: str, r: CharResult) -> str:
    """One image's record, as ``mojird recognize --format fmt`` writes it."""
    if fmt == "json":
        cands = ",".join(
            '{"char":%s,"code":"U+%04X","distance":%d}' % (_json_string(c.char), c.code, c.distance)
            for c in r.candidates
        )
        return '{"image":%s,"candidates":[%s],"secondApart":%s,"fourthApart":%s}\n' % (
            _json_string(path),
            cands,
            "true" if r.second_apart else "false",
            "true" if r.fourth_apart else "false",
        )
    if fmt == "tsv":
        return "".join(
            f"{path}\t{i}\t{c.char}\tU+{c.code:04X}\t{c.distance}\t{int(r.second_apart)}\t{int(r.fourth_apart)}\n"
            for i, c in enumerate(r.candidates, 1)
        )
    lines = [path]
    for i, c in enumerate(r.candidates, 1):
        shown = "?" if c.code < 0x20 else c.char
        lines.append(f"  {i}  {shown}  {f'U+{c.code:04X}':<7} {c.distance:4d}")
    lines.append(
        f"  best apart from second: {'yes' if r.second_apart else 'no'}, from fourth: {'yes' if r.fourth_apart else 'no'}"
    )
    return "\n".join(lines) + "\n"


def _char_error(fmt: str, path: str, message: str) -> str:
    print(f"mojird: {path}: {message}", file=sys.stderr)
    if fmt == "json":
        return '{"image":%s,"error":%s}\n' % (_json_string(path), _json_string(message))
    if fmt == "tsv":
        return f"{path}\terror\t{message}\n"
    return ""


def _open(args: argparse.Namespace) -> Optional[Recognizer]:
    try:
        return Recognizer(args.data, args.mode)
    except MojirdError as e:
        print(f"mojird: {e.message} (status {e.status})", file=sys.stderr)
        return None


def _recognize(args: argparse.Namespace) -> int:
    images = _read_list(args, "mojird")
    if images is None:
        return 2
    recognizer = _open(args)
    if recognizer is None:
        return 3
    start = time.perf_counter()
    ok = True
    with recognizer:
        for path in images:
            try:
                result = recognizer.recognize(path, box=args.box, vertical=args.vertical, top=args.top, threshold=args.threshold)
                sys.stdout.write(format_char(args.format, path, result))
            except MojirdError as e:
                ok = False
                sys.stdout.write(_char_error(args.format, path, e.message))
    if args.list:
        seconds = time.perf_counter() - start
        print(
            f"{len(images)} images, {seconds:.3f} seconds, {len(images) / seconds if seconds > 0 else 0.0:.1f} characters per second",
            file=sys.stderr,
        )
    return 0 if ok else 1


def _read_list(args: argparse.Namespace, prefix: str) -> Optional[List[str]]:
    """The images of the operands and of --list; None (after a message) when there are none."""
    images = list(args.images)
    if args.list:
        try:
            stream = sys.stdin if args.list == "-" else open(args.list, encoding="utf-8")
        except OSError:
            print(f"{prefix}: cannot open list {args.list}", file=sys.stderr)
            return None
        with stream:
            images += [line.rstrip("\r\n") for line in stream if line.rstrip("\r\n")]
    if not images:
        print(f"{prefix}: no images given (try 'python3 -m mojird {args.command} --help')", file=sys.stderr)
        return None
    return images


def _read(args: argparse.Namespace) -> int:
    images = _read_list(args, "mojird read")
    if images is None:
        return 2
    if not HAVE_PAGE_READER:
        print("mojird read: this package was built without the page reader", file=sys.stderr)
        return 2
    try:
        recognizer = Recognizer(args.data, args.mode)
    except MojirdError as e:
        print(f"mojird read: {e.message}", file=sys.stderr)
        return 3
    out = sys.stdout
    if args.format == "hocr":
        out.write(hocr_begin(images[0] if len(images) == 1 else "mojird"))
    if args.format == "tsv" and args.header:
        out.write(tsv_header())
    ok, number = True, 0
    with recognizer:
        for path in images:
            try:
                pages = recognizer._pages(path, single=False)
            except MojirdError as e:
                number += 1
                ok = False
                print(f"mojird read: {path}: {e.message}", file=sys.stderr)
                continue
            for in_file, pixels in enumerate(pages, 1):
                number += 1
                try:
                    page = recognizer._read_pixels(pixels, args.direction, args.dpi, 5)
                except MojirdError as e:
                    ok = False
                    print(f"mojird read: {path} (page {in_file}): {e.message}", file=sys.stderr)
                    continue
                if args.format == "tsv":
                    out.write(page.to_tsv(number, header=False))
                elif args.format == "json":
                    out.write('{"image":%s,"pageInImage":%d,%s\n' % (_json_string(path), in_file, page.to_json(number)[1:]))
                elif args.format == "hocr":
                    out.write(page.hocr_page(number, path))
                else:
                    out.write(("\f" if number > 1 else "") + page.text)
                out.flush()
    if args.format == "hocr":
        out.write(hocr_end())
    return 0 if ok else 1


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _parser().parse_args(argv)
    if args.command == "recognize":
        return _recognize(args)
    return _read(args)


if __name__ == "__main__":
    sys.exit(main())
