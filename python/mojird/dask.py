"""Pages read in bulk on a Dask cluster.

>>> from dask.distributed import Client, LocalCluster
>>> from mojird.dask import read_pages
>>> with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
...     outcomes = read_pages(paths, client, formats=("txt", "hocr"), out_dir="out")
>>> [o.path for o in outcomes if not o.ok]        # the pages that failed, with o.error

Each worker process loads the dictionary once (a worker plugin), and keeps it
for every page it is given. The library runs one call at a time per process,
so give workers one thread each (``threads_per_worker=1``, or ``dask worker
--nthreads 1``) and as many worker processes as cores.
"""
from __future__ import annotations

import os
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Iterable, List, Optional, Sequence, Tuple

from distributed import WorkerPlugin

from ._core import PageResult, Recognizer

FORMATS = ("txt", "hocr", "json", "tsv")

_cache_lock = threading.Lock()
_cache: Optional[Recognizer] = None


def worker_recognizer(data_dir: Optional[str] = None, mode: int = 3) -> Recognizer:
    """The Recognizer of this process, loaded on first use and kept; a call with
    another folder or mode replaces it. ``data_dir`` None resolves on the worker
    (its ``MOJIRD_DATA_DIR``, else its build's default dictionary)."""
    global _cache
    with _cache_lock:
        if _cache is not None and not _cache.closed:
            wanted = os.fspath(data_dir) if data_dir is not None else None
            if (wanted is None or wanted == _cache.data_dir) and mode == _cache.mode:
                return _cache
            _cache.close()
        _cache = Recognizer(data_dir, mode)
        return _cache


class MojirdWorkerPlugin(WorkerPlugin):
    """Loads the dictionary on every worker as it joins. The dictionary stays
    loaded until the process ends, so registering the plugin again (every
    read_pages call does) costs no second load."""

    name = "mojird"

    def __init__(self, data_dir: Optional[str] = None, mode: int = 3):
        self.data_dir = data_dir
        self.mode = mode

    def setup(self, worker: Any) -> None:
        worker_recognizer(self.data_dir, self.mode)

@dataclass
class PageOutcome:
    """What became of one input page."""

    path: str
    error: Optional[str] = None  #: None when the page was read
    text: str = ""
    outputs: List[str] = field(default_factory=list)  #: files written
    seconds: float = 0.0  #: reading and writing, on the worker
    worker: int = 0  #: process id of the worker that read it
    result: Optional[PageResult] = None  #: with keep_results=True

    @property
    def ok(self) -> bool:
        return self.error is None


@dataclass(frozen=True)
class _Options:
    data_dir: Optional[str]
    mode: int
    direction: str
    dpi: Optional[int]
    candidates: int
    formats: Tuple[str, ...]
    out_dir: Optional[str]
    keep_results: bool


def _output_path(path: str, out_dir: Optional[str], ext: str) -> Path:
    p = Path(path)
    folder = Path(out_dir) if out_dir is not None else p.parent
    return folder / f"{p.stem}.{ext}"


def read_one(path: str, options: _Options) -> PageOutcome:
    """Reads one page on this process and writes its files; never raises."""
    start = time.perf_counter()
    outcome = PageOutcome(path=os.fspath(path), worker=os.getpid())
    try:
        r = worker_recognizer(options.data_dir, options.mode)
        page = r.read(outcome.path, direction=options.direction, dpi=options.dpi, candidates=options.candidates)
        outcome.text = page.text
        writers = {
            "txt": lambda: page.text,
            "hocr": lambda: page.to_hocr(1, outcome.path, Path(outcome.path).name),
            "json": lambda: page.to_json(1) + "\n",
            "tsv": lambda: page.to_tsv(1),
        }
        for ext in options.formats:
            target = _output_path(outcome.path, options.out_dir, ext)
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(writers[ext](), encoding="utf-8")
            outcome.outputs.append(str(target))
        if options.keep_results:
            outcome.result = page
    except Exception as e:  # a bad page is reported, the batch goes on
        outcome.error = f"{type(e).__name__}: {e}"
    outcome.seconds = time.perf_counter() - start
    return outcome


def _read_batch(paths: Sequence[str], options: _Options) -> List[PageOutcome]:
    return [read_one(p, options) for p in paths]


def read_pages(
    paths: Iterable[Any],
    client: Any = None,
    *,
    data_dir: Optional[str] = None,
    mode: int = 3,
    direction: str = "auto",
    dpi: Optional[int] = None,
    candidates: int = 5,
    formats: Sequence[str] = ("txt",),
    out_dir: Optional[str] = None,
    keep_results: bool = False,
    method: str = "futures",
    batch_size: int = 4,
    n_workers: Optional[int] = None,
) -> List[PageOutcome]:
    """Reads page images on a Dask cluster; returns one :class:`PageOutcome` per
    path, in the order of ``paths``.

    ``client``: a ``distributed.Client``; None uses the current client, or
    starts a ``LocalCluster`` of ``n_workers`` single-thread processes (default:
    up to 4) for this call. ``data_dir``, ``mode``: the dictionary, which must
    exist at that path on every worker (None: each worker's default).
    ``direction``, ``dpi``, ``candidates``: as for :meth:`Recognizer.read`.
    ``formats``: files written per page, of "txt", "hocr", "json", "tsv", next
    to the input (page.png -> page.txt) or into ``out_dir``; inputs with the
    same file stem overwrite each other there. ``keep_results``: also send each
    :class:`PageResult` back (costly for large batches). ``method``: "futures"
    (``client.map`` over batches of ``batch_size`` pages) or "bag" (a
    ``dask.bag`` with partitions of ``batch_size`` pages).

    A page that cannot be read carries its error and does not stop the others.
    A dictionary that cannot be loaded on a worker raises :class:`MojirdError`
    before any page is read.
    """
    unknown = set(formats) - set(FORMATS)
    if unknown:
        raise ValueError(f"unknown formats {sorted(unknown)}: choose from {FORMATS}")
    if method not in ("futures", "bag"):
        raise ValueError(f"method must be 'futures' or 'bag', not {method!r}")
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    paths = [os.fspath(p) for p in paths]
    options = _Options(
        None if data_dir is None else os.path.abspath(os.fspath(data_dir)),
        mode, direction, dpi, candidates, tuple(formats),
        None if out_dir is None else os.path.abspath(os.fspath(out_dir)),
        keep_results,
    )
    own = None
    if client is None:
        from distributed import Client, LocalCluster, get_client

        try:
            client = get_client()
        except ValueError:
            cluster = LocalCluster(
                n_workers=n_workers or min(4, os.cpu_count() or 1), threads_per_worker=1, processes=True
            )
            client = Client(cluster)
            own = (client, cluster)
    try:
        client.register_worker_plugin(MojirdWorkerPlugin(options.data_dir, mode), name="mojird")
        if not paths:
            return []
        if method == "bag":
            import dask.bag as db

            bag = db.from_sequence(paths, partition_size=batch_size).map(read_one, options)
            return list(client.compute(bag).result())
        batches = [paths[i : i + batch_size] for i in range(0, len(paths), batch_size)]
        futures = client.map(_read_batch, batches, options=options, pure=False)
        return [outcome for batch in client.gather(futures) for outcome in batch]
    finally:
        if own is not None:
            own[0].close()
            own[1].close()
