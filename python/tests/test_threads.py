"""The process-wide lock: threads share one Recognizer and get what one thread gets."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import mojird
from conftest import render_char

TEXT = "日本語の文字を読む機械は一度に一つずつ認識する"


def test_threads_get_the_sequential_results(recognizer):
    images = [np.array(render_char(ch, size=24 + 4 * (i % 8))) for i, ch in enumerate(TEXT)]
    images += [im < 128 for im in images]
    expected = [recognizer.recognize(im) for im in images]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            got = list(pool.map(recognizer.recognize, images))
            for e, g in zip(expected, got):
                assert e.candidates == g.candidates
                assert (e.second_apart, e.fourth_apart) == (g.second_apart, g.fourth_apart)
                np.testing.assert_array_equal(e.features, g.features)


def test_close_while_threads_recognize(data_dir):
    image = np.array(render_char("認"))
    r = mojird.Recognizer(data_dir)
    outcomes, start = [], threading.Barrier(5)

    def work():
        start.wait()
        for _ in range(200):
            try:
                outcomes.append(r.recognize(image).best.char)
            except mojird.InvalidRequest as e:
                outcomes.append(e.message)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    start.wait()
    r.close()
    for t in threads:
        t.join()
    # Every call either ran on the loaded library or was refused; none ran on a freed one.
    assert set(outcomes) <= {"認", "the Recognizer is closed", "the library refused the request"}
    assert outcomes[-1] != "認" or len(outcomes) == 800
