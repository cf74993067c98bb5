"""The pixel-format converter's 8-bit bilinear Bayer path against OpenCV's, on one thread, in one run.

A BayerRG8 frame of 2448 x 2048 becomes BGR8 and RGB8 through PyZtPixelFormatConverter.convert (a new image
per call, as a program gets it) and through cv2.cvtColor (a new array per call). The two are timed in turns,
so a busy machine slows both alike; each figure is the best of the rounds. Goal: ours no slower than OpenCV.
Both produce the same values away from the two-pixel border, which is checked first.

Run: .venv/bin/python bench/bench_convert.py [rounds]
"""
import sys
import time

import cv2
import numpy as np

import pelkora.pelkora as pk

WIDTH, HEIGHT = 2448, 2048
# OpenCV names a pattern from its second row: BayerRG (RGGB) is OpenCV's BayerBG.
CASES = [("BGR8", cv2.COLOR_BayerBG2BGR), ("RGB8", cv2.COLOR_BayerBG2RGB)]


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    cv2.setNumThreads(1)
    raw = np.random.default_rng(1).integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8)
    source = pk.PyZtImage.create_from_data(WIDTH, HEIGHT, pk.EZtPixelFormatNamingConvention.BayerRG8, raw.tobytes())
    converter = pk.create_converter(pk.EZtConverterType.PixelFormat)
    converter.bayer_interpolation_method = pk.EZtBayerInterpolationMethod.BiLinear
    try:
        for name, code in CASES:
            converter.destination_pixel_format = getattr(pk.EZtPixelFormatNamingConvention, name)
            ours = np.frombuffer(converter.convert(source).get_image_data(), np.uint8).reshape(HEIGHT, WIDTH, 3)
            if not (ours[2:-2, 2:-2] == cv2.cvtColor(raw, code)[2:-2, 2:-2]).all():
                raise SystemExit(f"{name}: results differ from OpenCV inside the border")
            best_ours = best_cv = float("inf")
            for _ in range(rounds):
                best_ours = min(best_ours, seconds(lambda: converter.convert(source)))
                best_cv = min(best_cv, seconds(lambda: cv2.cvtColor(raw, code)))
            print(f"BayerRG8 -> {name} bilinear {WIDTH}x{HEIGHT}, one thread: ours {best_ours * 1e3:.2f} ms, "
                  f"OpenCV {best_cv * 1e3:.2f} ms, ratio {best_ours / best_cv:.2f} (goal <= 1)")
    finally:
        converter.release()


if __name__ == "__main__":
    main()
