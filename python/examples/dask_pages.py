"""Reads page images on Dask: a LocalCluster of worker processes on this machine,
or the scheduler of a cluster given by --scheduler.

    python3 dask_pages.py --workers 4 --out out/ pages/*.png
    python3 dask_pages.py --scheduler tcp://host:8786 --data /srv/mojird/dict pages/*.png

Writes PAGE.txt, PAGE.hocr and PAGE.json for each page (into --out, else next to
the page), then one line per failed page and a summary.
"""
import argparse
import sys
import time

from distributed import Client, LocalCluster

from mojird.dask import read_pages


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("pages", nargs="+")
    p.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    p.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    p.add_argument("--data", help="dictionary folder, the same path on every worker")
    p.add_argument("--mode", type=int, choices=(3, 9), default=3)
    p.add_argument("--out", help="folder for the outputs (default: next to each page)")
    p.add_argument("--formats", default="txt,hocr,json")
    args = p.parse_args()

    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        outcomes = read_pages(
            args.pages, client, data_dir=args.data, mode=args.mode, formats=args.formats.split(","), out_dir=args.out
        )
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = [o for o in outcomes if not o.ok]
    for o in failed:
        print(f"{o.path}: {o.error}", file=sys.stderr)
    print(f"{len(outcomes)} pages, {len(failed)} failed, {seconds:.2f} s, {len(outcomes) / seconds:.1f} pages/s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
