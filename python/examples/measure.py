"""Speed of the package: characters per second through Recognizer.recognize on
NumPy input against the command line on the same images, and pages per second
through mojird.dask with 1, 2 and 4 worker processes against read() in a loop.

    python3 measure.py --data build/dict/default --cli build/tools/cli/mojird
"""
import argparse
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import mojird

FONT = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
ROOT = Path(__file__).resolve().parents[2]
# Sentences of our own for the pages.
SENTENCES = [
    "日本語の文字を一つずつ読む機械は、画像の中の黒い点から形を見つける。",
    "東京の天気は晴れですが、明日は雨が降るかもしれません。",
    "新しい辞書を作るには、多くの書体で文字を描いて特徴を集める。",
    "本を読むのが好きな人は、図書館で静かな時間を過ごす。",
    "学校で習った漢字を使って、友達に手紙を書きました。",
]


def base_characters(count):
    chars = []
    for line in (ROOT / "data" / "classes.tsv").read_text(encoding="utf-8").splitlines()[1:]:
        index, group, code = line.split("\t")[:3]
        ch = chr(int(code[2:], 16))
        if group == "base" and ch.strip():
            chars.append(ch)
    step = max(1, len(chars) // count)
    return chars[::step][:count]


def render_char(ch, font, size):
    image = Image.new("L", (size + 8, size + 8), 255)
    ImageDraw.Draw(image).text((4, 4), ch, font=font, fill=0)
    return image


def render_page(seed, lines=30, per_line=32, size=32):
    font = ImageFont.truetype(FONT, size)
    text = "".join(SENTENCES[(seed + i) % len(SENTENCES)] for i in range(40))
    image = Image.new("L", (per_line * size + 160, int(lines * size * 1.6) + 160), 255)
    draw = ImageDraw.Draw(image)
    for i in range(lines):
        row = text[(i * per_line) % len(text):][:per_line]
        for j, ch in enumerate(row):
            draw.text((80 + j * size, 80 + int(i * size * 1.6)), ch, font=font, fill=0)
    return image


def chars_per_second(args, folder):
    font = ImageFont.truetype(FONT, 40)
    chars = base_characters(args.chars)
    images = [render_char(ch, font, 40) for ch in chars]
    paths = []
    for i, im in enumerate(images):
        paths.append(str(folder / f"c{i:05d}.png"))
        im.save(paths[-1])
    listing = folder / "chars.txt"
    listing.write_text("\n".join(paths) + "\n")
    grey = [np.array(im) for im in images]
    ink = [g < 128 for g in grey]
    results = {}
    with mojird.Recognizer(args.data, args.mode) as r:
        for name, inputs in (("numpy uint8", grey), ("numpy bool", ink), ("file path", paths)):
            r.recognize(inputs[0])
            start = time.perf_counter()
            for x in inputs:
                r.recognize(x)
            results[name] = len(inputs) / (time.perf_counter() - start)
    out = subprocess.run(
        [args.cli, "recognize", "--data", args.data, "--mode", str(args.mode), "--list", str(listing)],
        capture_output=True, text=True, check=True,
    )
    results["command line"] = float(re.search(r"([\d.]+) characters per second", out.stderr).group(1))
    start = time.perf_counter()
    subprocess.run([args.cli, "recognize", "--data", args.data, "--mode", str(args.mode), "--list", str(listing)],
                   capture_output=True, check=True)
    results["command line, whole process"] = len(paths) / (time.perf_counter() - start)
    return len(chars), results


def pages_per_second(args, folder):
    from distributed import Client, LocalCluster

    from mojird.dask import read_pages

    paths = []
    for i in range(args.pages):
        paths.append(str(folder / f"page{i:03d}.png"))
        render_page(i).save(paths[-1], dpi=(300, 300))
    chars = 0
    with mojird.Recognizer(args.data, args.mode) as r:
        r.read(paths[0])
        start = time.perf_counter()
        for p in paths:
            page = r.read(p)
            chars += len(page.chars)
            Path(p).with_suffix(".txt").write_text(page.text, encoding="utf-8")
        loop = time.perf_counter() - start
    rows = [("read() in a loop", 1, loop)]
    loops = {}
    for workers in args.workers:
        # The same loop in as many plain processes, each over its share: the machine's own scaling.
        with multiprocessing.get_context("spawn").Pool(workers, _loop_init, (args.data, args.mode)) as pool:
            pool.map(_loop_pages, [paths[:1]] * workers)
            start = time.perf_counter()
            pool.map(_loop_pages, [paths[i::workers] for i in range(workers)])
            loops[workers] = time.perf_counter() - start
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            read_pages(paths[:workers], client, data_dir=args.data, mode=args.mode)  # load on every worker
            start = time.perf_counter()
            outcomes = read_pages(paths, client, data_dir=args.data, mode=args.mode, batch_size=args.batch)
            seconds = time.perf_counter() - start
            assert all(o.ok for o in outcomes)
            work = sum(o.seconds for o in outcomes)
        rows.append((f"dask, {workers} worker(s)", workers, seconds, work, loops[workers]))
    return chars, rows


_worker = None


def _loop_init(data, mode):
    global _worker
    _worker = mojird.Recognizer(data, mode)


def _loop_pages(paths):
    for p in paths:
        Path(p).with_suffix(".txt").write_text(_worker.read(p).text, encoding="utf-8")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--data", default=str(ROOT / "build" / "dict" / "default"))
    p.add_argument("--cli", default=str(ROOT / "build" / "tools" / "cli" / "mojird"))
    p.add_argument("--mode", type=int, default=3)
    p.add_argument("--chars", type=int, default=3000)
    p.add_argument("--pages", type=int, default=48)
    p.add_argument("--batch", type=int, default=4)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        n, results = chars_per_second(args, folder)
        print(f"characters: {n} images of 48 x 48 pixels, mode {args.mode}")
        for name, rate in results.items():
            print(f"  {name:30s} {rate:10.0f} characters/s")
        chars, rows = pages_per_second(args, folder)
        print(f"pages: {args.pages} pages, {chars // args.pages} characters each, batches of {args.batch}")
        loop = rows[0][2]
        print(f"  {rows[0][0]:30s} {args.pages / loop:8.2f} pages/s   {1000 * loop / args.pages:7.1f} ms/page")
        for name, workers, seconds, work, plain in rows[1:]:
            print(f"  {name:30s} {args.pages / seconds:8.2f} pages/s   x{loop / seconds:4.2f} of the loop   "
                  f"worker time {1000 * work / args.pages:6.1f} ms/page")
            print(f"  {'  loop in ' + str(workers) + ' process(es)':30s} {args.pages / plain:8.2f} pages/s   "
                  f"dask overhead {1000 * workers * (seconds - plain) / args.pages:+6.1f} ms per page and worker")


if __name__ == "__main__":
    sys.exit(main())
