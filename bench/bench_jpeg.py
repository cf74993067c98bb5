"""JPEG save of a 2448 x 2048 image by the still-image filer against Pillow saving the same pixels at the same
quality and chroma subsampling (4:2:0 below quality 90, 4:4:4 from 90), in turns in one process; best and
median of 31 rounds per pixel kind and quality. RGB8: a camera-like picture; Mono8: its luminance. Then a
Mono8 Motion JPEG frame at quality 90: the video filer's register_image (the frame encoded and appended to
an AVI file) against Pillow's save of the same pixels.

Goal: at most 1.1x Pillow's time, and 1.0x for the Motion JPEG frame. Run: .venv/bin/python bench/bench_jpeg.py [folder for the files]
"""
import itertools
import os
import sys

import numpy as np
from PIL import Image

import pelkora as pk
from bench_tiff import HEIGHT, WIDTH, saving
from turns import in_turns, report

GOAL = 1.1
MOTION_GOAL = 1.0


def grey_of(pixels):
    """The luminance of an RGB8 picture (BT.601 weights), as a Mono8 camera would see the scene."""
    luma = pixels @ np.array([0.299, 0.587, 0.114])
    return np.clip(luma + 0.5, 0, 255).astype(np.uint8)


def main():
    with saving(sys.argv[1] if len(sys.argv) > 1 else None) as (pixels, image, theirs, tmp, filer):
        grey = grey_of(pixels)
        grey_image = pk.PyZtImage.create_from_data(WIDTH, HEIGHT, pk.EZtPixelFormatNamingConvention.Mono8,
                                                   grey.reshape(-1))
        kinds = (("RGB8", image, theirs), ("Mono8", grey_image, Image.fromarray(grey, "L")))
        ours_path, pillow_path = os.path.join(tmp, "ours.jpg"), os.path.join(tmp, "pillow.jpg")
        for kind, ours, peer in kinds:
            for quality in (75, 90, 95):
                filer.quality = quality
                subsampling = 0 if quality >= 90 else 2
                t = in_turns({"ours": lambda: filer.save(ours, pk.EZtStillImageFileFormat.JPEG, ours_path),
                              "Pillow": lambda: peer.save(pillow_path, "JPEG", quality=quality,
                                                          subsampling=subsampling)})
                report(f"JPEG save, {kind}, quality {quality}, vs Pillow", t["ours"], t["Pillow"], GOAL)
        peer = kinds[1][2]
        with pk.create_filer(pk.EZtFilerType.Video) as video:
            video.video_file_compression = pk.EZtVideoFileCompression.MotionJPEG
            video.quality = 90
            video.register_filename(os.path.join(tmp, "ours.avi"))
            frame_no = itertools.count()
            t = in_turns({"ours": lambda: video.register_image(grey_image, next(frame_no)),
                          "Pillow": lambda: peer.save(pillow_path, "JPEG", quality=90)})
            report("MJPEG frame, Mono8, quality 90, vs Pillow", t["ours"], t["Pillow"], MOTION_GOAL)
            video.reset()
        grey_image.release()


if __name__ == "__main__":
    main()
