"""TIFF save of a 2448 x 2048 RGB8 image, uncompressed, by the still-image filer against Pillow saving the
same pixels to a file in the same folder, in turns in one process; best and median of 31 rounds.

Goal: at most 1.0x Pillow's time. Run: .venv/bin/python bench/bench_tiff.py [folder for the files]
"""
import contextlib
import os
import sys
import tempfile

import numpy as np
from PIL import Image

import pelkora as pk
from turns import in_turns, report

WIDTH, HEIGHT = 2448, 2048
GOAL = 1.0


def picture():
    """Smooth areas and fine texture, as a camera gives."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    noise = np.random.default_rng(1).integers(0, 8, (HEIGHT, WIDTH), np.uint8)
    planes = [x * 255 // WIDTH, y * 255 // HEIGHT, ((x // 64 + y // 64) & 1) * 128]
    return np.stack([(p + noise).astype(np.uint8) for p in planes], -1)


@contextlib.contextmanager
def saving(folder):
    """The picture as numpy pixels, as our image and as Pillow's; a scratch folder inside `folder`; a
    still-image filer."""
    pixels = picture()
    image = pk.PyZtImage.create_from_data(WIDTH, HEIGHT, pk.EZtPixelFormatNamingConvention.RGB8, pixels.reshape(-1))
    with tempfile.TemporaryDirectory(dir=folder) as tmp, pk.create_filer(pk.EZtFilerType.StillImage) as filer:
        yield pixels, image, Image.fromarray(pixels, "RGB"), tmp, filer
    image.release()


def main():
    with saving(sys.argv[1] if len(sys.argv) > 1 else None) as (pixels, image, theirs, tmp, filer):
        ours_path, pillow_path = os.path.join(tmp, "ours.tif"), os.path.join(tmp, "pillow.tif")
        tiff = pk.EZtStillImageFileFormat.TIFF
        t = in_turns({"ours": lambda: filer.save(image, tiff, ours_path),
                      "Pillow": lambda: theirs.save(pillow_path, "TIFF", compression=None)})
        assert (np.asarray(Image.open(ours_path)) == pixels).all()
        report("TIFF save, RGB8, uncompressed, vs Pillow", t["ours"], t["Pillow"], GOAL)


if __name__ == "__main__":
    main()
