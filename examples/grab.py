"""Grabs frames from the first camera: opens it, sets a pixel format and an image size, streams a few
hundred frames and reports frame ids, sizes and the measured frame rate, then shows the first frame's pixel
statistics through numpy, viewing the image memory without copying it.

    python examples/grab.py [--frames N] [--width W] [--height H] [--pixel-format NAME] [--fps F]
"""
import argparse
import sys
import time

import numpy as np

import pelkora as pk


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--frames", type=int, default=300, help="frames to grab (default 300)")
    p.add_argument("--width", type=int, default=640)
    p.add_argument("--height", type=int, default=480)
    p.add_argument("--pixel-format", default="Mono8")
    p.add_argument("--fps", type=float, default=0.0,
                   help="camera frame rate; 0 (default) lets the camera run as fast as buffers come back")
    return p.parse_args()


def set_feature(nodemap, name, value):
    feature = nodemap.get_node(name).get()
    if isinstance(value, str):
        feature.set_symbolic_value(value)  # an enumeration, by entry name
    else:
        feature.value = value


def main():
    args = parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system:
            with system.create_first_device() as device:
                info = device.info
                print(f"camera: {info.display_name} (model {info.model}, serial {info.serial_number})")
                remote = device.remote_port.nodemap
                set_feature(remote, "PixelFormat", args.pixel_format)
                set_feature(remote, "Width", args.width)
                set_feature(remote, "Height", args.height)
                if args.fps > 0:
                    set_feature(remote, "AcquisitionFrameRateEnable", True)
                    set_feature(remote, "AcquisitionFrameRate", args.fps)
                else:
                    set_feature(remote, "AcquisitionFrameRateEnable", False)
                grab(device, args.frames)
    finally:
        pk.terminate()


def grab(device, frames):
    first = None
    with device.create_datastream() as stream:
        stream.start_acquisition()
        device.acquisition_start()
        try:
            start = time.perf_counter()
            for k in range(frames):
                with stream.retrieve_buffer(5000) as buffer:
                    binfo = buffer.info
                    image = buffer.get_image()
                    data = image.get_image_data()
                    if first is None:
                        # A copy: the view shows the buffer's memory, which the stream reuses after release.
                        first = (np.frombuffer(data, dtype=np.uint8).copy(), image.width, image.height,
                                 image.pixel_format.name)
                    if k < 3 or k == frames - 1:
                        print(f"frame id {binfo.frame_id}: {image.width} x {image.height} "
                              f"{image.pixel_format.name}, {len(data)} bytes")
                elapsed = time.perf_counter() - start
                if k % 25 == 0 or k == frames - 1:
                    rate = (k + 1) / elapsed if elapsed > 0 else 0.0
                    sys.stderr.write(f"\r{k + 1}/{frames} frames, {rate:7.1f} fps")
                    sys.stderr.flush()
            sys.stderr.write("\n")
            elapsed = time.perf_counter() - start
            print(f"grabbed {frames} frames in {elapsed:.3f} s: {frames / elapsed:.1f} frames per second")
        finally:
            device.acquisition_stop()
            stream.stop_acquisition()
    pixels, width, height, name = first
    if name == "Mono8":
        pixels = pixels.reshape(height, width)
    print(f"first frame ({name}): min {pixels.min()}, max {pixels.max()}, mean {pixels.mean():.2f}, "
          f"std {pixels.std():.2f}")


if __name__ == "__main__":
    main()
