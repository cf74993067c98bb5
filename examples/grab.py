"""Grabs frames from a camera and shows the first frame's pixel values through numpy.

Opens the first camera (or the one --camera names), sets a pixel format and an image size, streams a few
hundred frames and reports frame ids, sizes and the measured frame rate. Then it prints the first frame's
statistics (min, max, mean, standard deviation) over its real pixel values: 8-bit formats as uint8, 10-, 12-
and 16-bit formats in 16-bit containers as uint16, packed mono formats (Mono10p, Mono12p) after the
converter has unpacked them and a packed Bayer format (BayerRG12p) unpacked in numpy.

    python examples/grab.py [--camera SERIAL] [--frames N] [--width W] [--height H] [--pixel-format NAME]
                            [--fps F]
"""
import argparse
import math
import sys
import time

import numpy as np

import pelkora as pk


MAX_FRAMES = 1_000_000


def frame_count(text):
    n = int(text)
    if not 1 <= n <= MAX_FRAMES:
        raise argparse.ArgumentTypeError(f"{n} frames: grab 1 to {MAX_FRAMES:,}")
    return n


def frame_rate(text):
    fps = float(text)
    if not math.isfinite(fps) or fps < 0:
        raise argparse.ArgumentTypeError(f"{text}: a frame rate is a number of frames per second, 0 or more")
    return fps


def make_parser():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                epilog="The simulated cameras are SIM-0001 (Mono8, Mono10, Mono12, Mono10p, Mono12p; "
                                       "2048 x 2048), SIM-0002 (BayerRG8, BayerRG12p, RGB8, BGR8; 2448 x 2048) "
                                       "and SIM-0003 (Mono8, Mono16, YCbCr422_8; 640 x 480). The program names "
                                       "the formats and sizes of the camera it opens when the ones asked for "
                                       "do not fit it.")
    p.add_argument("--camera", metavar="SERIAL", help="the camera's serial number (default: the first camera)")
    p.add_argument("--frames", type=frame_count, default=300, help="frames to grab (default 300)")
    p.add_argument("--width", type=int, default=640, help="image width in pixels (default 640)")
    p.add_argument("--height", type=int, default=480, help="image height in pixels (default 480)")
    p.add_argument("--pixel-format", help="the camera's pixel format, by name (default: the one it has)")
    p.add_argument("--fps", type=frame_rate, default=0.0,
                   help="camera frame rate; 0 (default) lets the camera run as fast as buffers come back")
    return p


def set_feature(nodemap, name, value):
    feature = nodemap.get_node(name).get()
    if isinstance(value, str):
        feature.set_symbolic_value(value)  # an enumeration, by entry name
    else:
        feature.value = value


def pixel_array(image):
    """The image's pixel values as a numpy array of shape (height, width) or (height, width, values).

    The memory view holds the raw bytes of the frame: a format of 8 bits per component is one byte per
    value, one of 10, 12 or 16 bits in a 16-bit container is two bytes per value (little-endian), and a
    packed format is a bit stream that numpy cannot index, so it is unpacked first. A pixel holds as many
    values as its bits hold components: three for RGB8, two for YCbCr422_8 (Y, then Cb or Cr by turns).
    """
    info = pk.get_pixel_format_info(image.pixel_format)
    bits = info.each_component_total_bit_count
    if bits not in (8, 16):
        return unpacked(image, info)
    dtype = np.uint8 if bits == 8 else np.dtype("<u2")
    # No copy: the array lies over the image memory, which stays valid only while the buffer is held.
    values = np.frombuffer(image.get_image_data(), dtype=dtype)
    per_pixel = info.each_pixel_total_bit_count // bits
    shape = (image.height, image.width) if per_pixel == 1 else (image.height, image.width, per_pixel)
    return values.reshape(shape)


def unpacked(image, info):
    """A packed image's values, in 16-bit words.

    A packed mono image goes through the converter, into the 16-bit container of the same depth. The
    converter has no unpacked Bayer destination (it demosaics), so a packed Bayer image is unpacked here:
    its memory is a bit stream, least significant bit first, `bits` bits per pixel.
    """
    if info.is_bayer:
        bits = info.each_component_total_bit_count
        count = image.width * image.height
        stream = np.unpackbits(np.frombuffer(image.get_image_data(), np.uint8), bitorder="little")
        weights = (1 << np.arange(bits)).astype(np.uint16)
        return (stream[:count * bits].reshape(count, bits) @ weights).reshape(image.height, image.width)
    target = info.name.removesuffix("Packed").removesuffix("p")  # Mono12p -> Mono12: same values, 16-bit words
    with pk.create_converter(pk.EZtConverterType.PixelFormat) as converter:
        converter.destination_pixel_format = pk.EZtPixelFormatNamingConvention[target]
        with converter.convert(image) as container:
            # A copy, because leaving the block gives the converted image's memory back.
            return pixel_array(container).copy()


def open_camera(system, serial, parser):
    """The camera of that serial number, or the first one; an unknown serial ends the program with a usage message."""
    if serial is None:
        return system.create_first_device()
    present = []
    system.update_interface_list()
    for k in range(system.interface_count):
        interface = system.get_interface(k)
        interface.update_device_list()
        for n in range(interface.device_count):
            present.append(interface.get_device_info(n).serial_number)
            if present[-1] == serial:
                return interface.create_device_by_index(n)
    parser.error(f"argument --camera: no camera {serial}; present: {', '.join(present) or 'none'}")


def check_size(parser, remote, name, value):
    """Refuses a width or height the camera cannot take, naming its limits, before anything is written."""
    feature = remote.get_node(name).get()
    low, high, step = feature.min, feature.max, feature.inc
    if not low <= value <= high or (value - low) % step:
        parser.error(f"argument --{name.lower()}: {value} does not fit this camera: it takes {low} to {high} "
                     f"in steps of {step}")


def main():
    parser = make_parser()
    args = parser.parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system:
            with open_camera(system, args.camera, parser) as device:
                info = device.info
                print(f"camera: {info.display_name} (model {info.model}, serial {info.serial_number})")
                remote = device.remote_port.nodemap
                pixel_format = remote.get_node("PixelFormat").get()
                formats = pixel_format.symbolics_list
                if args.pixel_format is None:
                    args.pixel_format = pixel_format.to_string()
                elif args.pixel_format not in formats:
                    parser.error(f"argument --pixel-format: this camera has no pixel format {args.pixel_format}; "
                                 f"it offers {', '.join(formats)}")
                # The offsets go to 0 first, so the whole sensor is open to the size asked for.
                set_feature(remote, "OffsetX", 0)
                set_feature(remote, "OffsetY", 0)
                check_size(parser, remote, "Width", args.width)
                check_size(parser, remote, "Height", args.height)
                rate = remote.get_node("AcquisitionFrameRate").get()
                if args.fps and not rate.min <= args.fps <= rate.max:
                    parser.error(f"argument --fps: {args.fps:g} does not fit this camera: it takes {rate.min:g} "
                                 f"to {rate.max:g} frames per second, or 0 to run free")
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
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: on the way here the with blocks stopped the camera and gave it back.
        # On a terminal the progress line may still be open.
        print("\ninterrupted" if sys.stderr.isatty() else "interrupted", file=sys.stderr)
        sys.exit(130)  # what a shell reports for a program that SIGINT ended
