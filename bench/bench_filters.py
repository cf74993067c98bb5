"""Filters from Python on a 2448 x 2048 Mono8 frame, against numpy and OpenCV in the same run.

1. Gamma correction (2.2) against the numpy look-up table (numpy.take into a preallocated output).
   Goal: no slower.
2. 3 x 3 noise reduction (Simple) against OpenCV medianBlur(ksize=3). Goal: no slower.
3. Histogram (graph-data filter, apply_filter + the values as numpy) against numpy.bincount. Goal: faster.

Each figure is the median of repeated runs; OpenCV runs on one thread, as the stand-in does.
Run: .venv/bin/python bench/bench_filters.py
"""
import statistics
import time

import cv2
import numpy as np

import pelkora as pk

WIDTH, HEIGHT, REPEAT = 2448, 2048, 25


def median_ms(fn, repeat=REPEAT):
    fn()  # warm up: tables, caches, first-touch of memory
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def row(what, ours, theirs, other):
    print(f"{what:<34} {ours:8.2f} ms   {other:<22} {theirs:8.2f} ms   ratio {theirs / ours:5.2f}x")


def main():
    cv2.setNumThreads(1)
    frame = np.random.default_rng(1).integers(0, 256, (HEIGHT, WIDTH), np.uint8)
    image = pk.PyZtImage.create_from_data(WIDTH, HEIGHT, pk.EZtPixelFormatNamingConvention.Mono8, frame.tobytes())
    view = np.frombuffer(image.get_image_data(), np.uint8).reshape(HEIGHT, WIDTH)

    with pk.create_filter(pk.EZtFilterType.GammaCorrection) as gamma:
        gamma.gamma_value = 2.2
        table = np.floor(255 * (np.arange(256) / 255) ** (1 / 2.2) + 0.5).astype(np.uint8)
        out = np.empty_like(frame)

        def ours():
            view[:] = frame  # the same input every run: gamma works in place
            gamma.apply_filter(image)

        copy = median_ms(lambda: np.copyto(view, frame))
        row("gamma 2.2 (minus the input copy)", median_ms(ours) - copy,
            median_ms(lambda: np.take(table, frame, out=out)), "numpy.take")

    with pk.create_filter(pk.EZtFilterType.NoiseReduction) as nr:
        nr.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple

        def ours():
            view[:] = frame
            nr.apply_filter(image)

        row("3x3 median (minus the input copy)", median_ms(ours) - copy,
            median_ms(lambda: cv2.medianBlur(frame, 3)), "cv2.medianBlur")

    with pk.create_filter(pk.EZtFilterType.GraphData) as gd:
        view[:] = frame
        lst = gd.get_list()

        def ours():
            gd.apply_filter(image)
            return np.frombuffer(lst.get_data_at(0).get_graph_data(), np.uint32)

        assert np.array_equal(ours(), np.bincount(frame.ravel(), minlength=256))
        row("histogram", median_ms(ours), median_ms(lambda: np.bincount(frame.ravel(), minlength=256)),
            "numpy.bincount")


if __name__ == "__main__":
    main()
