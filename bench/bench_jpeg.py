"""JPEG save of a 2448 x 2048 RGB8 image by the still-image filer against Pillow saving the same pixels at the
same quality and chroma subsampling (4:2:0 below quality 90, 4:4:4 from 90), in turns in one process; best
and median of 31 rounds per quality.

Goal: at most 1.1x Pillow's time. Run: .venv/bin/python bench/bench_jpeg.py [folder for the files]
"""
import os
import sys

import pelkora as pk
from bench_tiff import saving
from turns import in_turns, report

GOAL = 1.1


def main():
    with saving(sys.argv[1] if len(sys.argv) > 1 else None) as (_, image, theirs, tmp, filer):
        ours_path, pillow_path = os.path.join(tmp, "ours.jpg"), os.path.join(tmp, "pillow.jpg")
        for quality in (75, 90, 95):
            filer.quality = quality
            subsampling = 0 if quality >= 90 else 2
            t = in_turns({"ours": lambda: filer.save(image, pk.EZtStillImageFileFormat.JPEG, ours_path),
                          "Pillow": lambda: theirs.save(pillow_path, "JPEG", quality=quality,
                                                        subsampling=subsampling)})
            report(f"JPEG save, RGB8, quality {quality}, vs Pillow", t["ours"], t["Pillow"], GOAL)


if __name__ == "__main__":
    main()
