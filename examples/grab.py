"""Grabs frames from the first camera and shows the first frame's pixel values through numpy.

Opens the first camera, sets a pixel format and an image size, streams a few hundred frames and reports
frame ids, sizes and the measured frame rate. Then it prints the first frame's statistics (min, max, mean,
standard deviation) over its real pixel values: 8-bit formats as uint8, 10-, 12- and 16-bit formats in
16-bit containers as uint16, and packed formats (Mono10p, Mono12p) after the converter has unpacked them.

    python examples/grab.py [--frames N] [--width W] [--height H] [--pixel-format NAME] [--fps F]
"""
import argparse
import sys
import time

import numpy as np

import pelkora as pk


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                epilog="The first simulated camera offers Mono8, Mono10, Mono12, Mono10p and "
                                       "Mono12p; the program lists the formats of the camera it opens when "
                                       "the one asked for is not among them.")
    p.add_argument("--frames", type=int, default=300, help="frames to grab (default 300)")
    p.add_argument("--width", type=int, default=640, help="image width in pixels (default 640)")
    p.add_argument("--height", type=int, default=480, help="image height in pixels (default 480)")
    p.add_argument("--pixel-format", default="Mono8", help="the camera's pixel format, by name (default Mono8)")
    p.add_argument("--fps", type=float, default=0.0,
                   help="camera frame rate; 0 (default) lets the camera run as fast as buffers come back")
    return p.parse_args()


def set_feature(nodemap, name, value):
    feature = nodemap.get_node(name).get()
    if isinstance(value, str):
        feature.set_symbolic_value(value)  # an enumeration, by entry name
    else:
        feature.value = value


def pixel_array(image):
    """The image's pixel values as a numpy array of shape (height, width) or (height, width, components).

    The memory view holds the raw bytes of the frame: a format of 8 bits per component is one byte per
    value, one of 10, 12 or 16 bits in a 16-bit container is two bytes per value (little-endian), and a
    packed format is a bit stream that numpy cannot index, so it goes through the converter first.
    """
    info = pk.get_pixel_format_info(image.pixel_format)
    bits = info.each_component_total_bit_count
    if bits not in (8, 16):
        return unpacked(image, info.name)
    dtype = np.uint8 if bits == 8 else np.dtype("<u2")
    # No copy: the array lies over the image memory, which stays valid only while the buffer is held.
    values = np.frombuffer(image.get_image_data(), dtype=dtype)
    components = info.each_pixel_total_component_count
    shape = (image.height, image.width) if components == 1 else (image.height, image.width, components)
    return values.reshape(shape)


def unpacked(image, name):
    """A packed mono image's values, unpacked by the converter into the 16-bit container of the same depth.

    The converter has no unpacked Bayer destination: docs/guide.md unpacks BayerRG12p in numpy instead.
    """
    target = name.removesuffix("Packed").removesuffix("p")  # Mono12p -> Mono12: same values, 16-bit words
    with pk.create_converter(pk.EZtConverterType.PixelFormat) as converter:
        converter.destination_pixel_format = pk.EZtPixelFormatNamingConvention[target]
        with converter.convert(image) as container:
            # A copy, because leaving the block gives the converted image's memory back.
            return pixel_array(container).copy()


def main():
    args = parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system:
            with system.create_first_device() as device:
                info = device.info
                print(f"camera: {info.display_name} (model {info.model}, serial {info.serial_number})")
                remote = device.remote_port.nodemap
                formats = remote.get_node("PixelFormat").get().symbolics_list
                if args.pixel_format not in formats:
                    sys.exit(f"grab.py: this camera has no pixel format {args.pixel_format}; "
                             f"it offers {', '.join(formats)}")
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


def show_progress(done, frames, elapsed):
    # Only on a terminal: a log file would collect every carriage-return update.
    if sys.stderr.isatty():
        rate = done / elapsed if elapsed > 0 else 0.0
        sys.stderr.write(f"\r{done}/{frames} frames, {rate:7.1f} fps")
        sys.stderr.flush()


def grab(device, frames):
    first = last = None
    with device.create_datastream() as stream:
        stream.start_acquisition()
        device.acquisition_start()
        try:
            start = time.perf_counter()
            for k in range(frames):
                with stream.retrieve_buffer(5000) as buffer:
                    image = buffer.get_image()
                    last = (buffer.info.frame_id, image.width, image.height, image.pixel_format.name,
                            len(image.get_image_data()))
                    if first is None:
                        # A copy: the buffer goes back to the stream, which writes the next frames into it.
                        first = (buffer.info.frame_id, image.pixel_format.name, pixel_array(image).copy())
                if k < 3:
                    print("frame id {}: {} x {} {}, {} bytes".format(*last))
                elif k % 25 == 0:
                    show_progress(k + 1, frames, time.perf_counter() - start)
            elapsed = time.perf_counter() - start
            if frames > 3:
                show_progress(frames, frames, elapsed)
                if sys.stderr.isatty():
                    sys.stderr.write("\n")  # ends the progress line before stdout writes again
                print("frame id {}: {} x {} {}, {} bytes (the last)".format(*last))
            print(f"grabbed {frames} frames in {elapsed:.3f} s: {frames / elapsed:.1f} frames per second")
        finally:
            device.acquisition_stop()
            stream.stop_acquisition()
    frame_id, name, pixels = first
    print(f"frame id {frame_id} ({name}) as {pixels.dtype} {pixels.shape}: min {pixels.min()}, max {pixels.max()}, "
          f"mean {pixels.mean():.2f}, std {pixels.std():.2f}")


if __name__ == "__main__":
    main()
