"""PyZtImage.create_from_data of a 2448 x 2048 RGB8 frame from bytes, bytearray, a memoryview and a flat
numpy uint8 array, each against a memcpy of the same data into new memory (numpy's copy of the flat array,
which allocates as create_from_data does), in turns in one process; best and median of 31 rounds.

Goal: at most 2x the memcpy. Run: .venv/bin/python bench/bench_from_data.py
"""
import numpy as np

import pelkora as pk
from turns import in_turns, report

WIDTH, HEIGHT = 2448, 2048
GOAL = 2.0


def main():
    frame = np.random.default_rng(1).integers(0, 256, WIDTH * HEIGHT * 3, np.uint8)
    sources = {
        "bytes": frame.tobytes(),
        "bytearray": bytearray(frame.tobytes()),
        "memoryview": memoryview(frame.tobytes()),
        "numpy uint8 array": frame,
    }
    rgb8 = pk.EZtPixelFormatNamingConvention.RGB8
    for name, data in sources.items():
        def ours():
            pk.PyZtImage.create_from_data(WIDTH, HEIGHT, rgb8, data).release()

        t = in_turns({"ours": ours, "memcpy": frame.copy})
        report(f"create_from_data from {name}", t["ours"], t["memcpy"], GOAL)


if __name__ == "__main__":
    main()
