"""mojird.dask.read_pages on a LocalCluster of two worker processes."""
import json
from pathlib import Path

import pytest

import mojird
import mojird.dask
from conftest import needs_page, render_page

pytestmark = needs_page
distributed = pytest.importorskip("distributed")

TEXTS = [
    ["日本語の文字を読む", "機械は一度に一つずつ"],
    ["東京の天気は晴れ", "明日は雨が降る"],
    ["本を読むのが好きです"],
    ["新しい辞書を作る", "学校で漢字を習う", "山と川と海"],
    ["文字認識の試験"],
]


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pages")
    paths = []
    for i, lines in enumerate(TEXTS):
        path = folder / f"page{i}.png"
        render_page(lines).save(path, dpi=(300, 300))
        paths.append(str(path))
    broken = folder / "broken.png"
    broken.write_bytes(Path(paths[0]).read_bytes()[:200])  # a PNG cut short
    paths.insert(2, str(broken))
    return paths


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def expected(pages, data_dir):
    # The same pages read in a loop in this process.
    out = {}
    with mojird.Recognizer(data_dir) as r:
        for p in pages:
            try:
                out[p] = r.read(p).text
            except mojird.MojirdError as e:
                out[p] = e
    return out


@pytest.mark.parametrize("method", ["futures", "bag"])
def test_read_pages_in_order_with_a_broken_page(client, pages, expected, data_dir, tmp_path, method):
    outcomes = mojird.dask.read_pages(
        pages, client, data_dir=data_dir, formats=("txt", "hocr", "json"), out_dir=tmp_path, method=method, batch_size=2
    )
    assert [o.path for o in outcomes] == pages
    for o in outcomes:
        if isinstance(expected[o.path], Exception):
            assert not o.ok and "InvalidRequest" in o.error and o.outputs == []
            continue
        assert o.ok, o.error
        assert o.text == expected[o.path] and o.text.strip()
        stem = Path(o.path).stem
        assert sorted(o.outputs) == sorted(str(tmp_path / f"{stem}.{e}") for e in ("txt", "hocr", "json"))
        assert (tmp_path / f"{stem}.txt").read_text(encoding="utf-8") == o.text
        assert "ocr_page" in (tmp_path / f"{stem}.hocr").read_text(encoding="utf-8")
        json.loads((tmp_path / f"{stem}.json").read_text(encoding="utf-8"))
    assert sum(not o.ok for o in outcomes) == 1
    # Both worker processes took part, and each loaded the dictionary once.
    assert len({o.worker for o in outcomes}) == 2
    assert set(client.run(mojird.load_count).values()) == {1}


def test_outputs_next_to_the_input_and_results_sent_back(client, pages, data_dir):
    good = [p for p in pages if "broken" not in p][:2]
    outcomes = mojird.dask.read_pages(good, client, data_dir=data_dir, formats=("tsv",), keep_results=True)
    for o in outcomes:
        assert o.outputs == [str(Path(o.path).with_suffix(".tsv"))]
        assert isinstance(o.result, mojird.PageResult) and o.result.text == o.text
        assert o.result.chars and all(c.box[2] > c.box[0] and c.box[3] > c.box[1] for c in o.result.chars)


def test_a_missing_dictionary_stops_before_any_page(client, pages, tmp_path):
    with pytest.raises(mojird.DictionaryError):
        mojird.dask.read_pages(pages, client, data_dir=tmp_path)


def test_bad_arguments(client, pages):
    with pytest.raises(ValueError, match="unknown formats"):
        mojird.dask.read_pages(pages, client, formats=("pdf",))
    with pytest.raises(ValueError, match="method"):
        mojird.dask.read_pages(pages, client, method="threads")
