"""Grabs from the colour (Bayer) camera, converts frames to RGB8 and saves a PNG and an AVI clip.

The first frame shows the camera's colour bars: the program prints its mean colour and saves it as a PNG.
Then it records a clip of successive frames of the moving test ramp (each frame differs from the one
before by the frame counter) as a Motion JPEG AVI, and says which programs open the two files.

    python examples/convert_and_save.py [--out DIR] [--frames N] [--width W] [--height H]
"""
import argparse
import pathlib
import sys
import tempfile

import numpy as np

import pelkora as pk

CAMERA = "SIM-0002"  # the simulated colour camera: a BayerRG8 sensor


MAX_FRAMES = 100_000


def frame_count(text):
    n = int(text)
    if not 1 <= n <= MAX_FRAMES:
        raise argparse.ArgumentTypeError(f"{n} frames: a clip holds 1 to {MAX_FRAMES:,}")
    return n


def make_parser():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", help="output folder (default: a new folder under the system's temporary folder)")
    p.add_argument("--frames", type=frame_count, default=60, help="frames in the clip (default 60)")
    p.add_argument("--width", type=int, default=640, help="image width in pixels (default 640)")
    p.add_argument("--height", type=int, default=480, help="image height in pixels (default 480)")
    return p


def output_folder(parser, name):
    if name is None:
        return pathlib.Path(tempfile.mkdtemp(prefix="pelkora-"))
    out = pathlib.Path(name)
    try:
        out.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryFile(dir=out):  # a file written there, before any frame is grabbed
            pass
    except OSError as e:
        parser.error(f"argument --out: cannot write into the folder {out}: {e.strerror}")
    return out


def check_size(parser, remote, name, value):
    """Refuses a width or height the camera cannot take, naming its limits, before anything is written."""
    feature = remote.get_node(name).get()
    low, high, step = feature.min, feature.max, feature.inc
    if not low <= value <= high or (value - low) % step:
        parser.error(f"argument --{name.lower()}: {value} does not fit this camera: it takes {low} to {high} "
                     f"in steps of {step}")


def open_camera(system, serial):
    system.update_interface_list()
    for k in range(system.interface_count):
        interface = system.get_interface(k)
        interface.update_device_list()
        for n in range(interface.device_count):
            if interface.get_device_info(n).serial_number == serial:
                return interface.create_device_by_index(n)
    raise LookupError(f"camera {serial} not found")


def set_feature(nodemap, name, value):
    feature = nodemap.get_node(name).get()
    if isinstance(value, str):
        feature.set_symbolic_value(value)
    else:
        feature.value = value


def main():
    parser = make_parser()
    args = parser.parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system, open_camera(system, CAMERA) as device:
            remote = device.remote_port.nodemap
            set_feature(remote, "OffsetX", 0)
            set_feature(remote, "OffsetY", 0)
            check_size(parser, remote, "Width", args.width)
            check_size(parser, remote, "Height", args.height)
            for name, value in (("PixelFormat", "BayerRG8"), ("Width", args.width), ("Height", args.height),
                                ("AcquisitionFrameRateEnable", True),
                                ("AcquisitionFrameRate", 30.0)):
                set_feature(remote, name, value)
            print(f"camera: {device.info.display_name}, {args.width} x {args.height} BayerRG8")
            out = output_folder(parser, args.out)
            png, avi = out / "first_frame.png", out / "clip.avi"
            record(device, args.frames, png, avi)
    finally:
        pk.terminate()
    print(f"output folder: {out}")
    print(f"  {png.name}: open it with any image viewer or browser (or Pillow, OpenCV, GIMP)")
    print(f"  {avi.name}: play it with VLC, mpv or ffplay (Motion JPEG in AVI; ffprobe shows its streams)")


def grab_rgb(device, converter, frames):
    """Yields `frames` successive frames of the camera, each converted to an RGB8 image of its own."""
    with device.create_datastream() as stream:
        stream.start_acquisition()
        device.acquisition_start()
        try:
            for _ in range(frames):
                with stream.retrieve_buffer(5000) as buffer:
                    # The converted image owns its pixels: it stays valid after the buffer went back.
                    rgb = converter.convert(buffer.get_image())
                with rgb:
                    yield rgb
        finally:
            device.acquisition_stop()
            stream.stop_acquisition()


def record(device, frames, png, avi):
    remote = device.remote_port.nodemap
    with pk.create_converter(pk.EZtConverterType.PixelFormat) as converter, \
            pk.create_filer(pk.EZtFilerType.StillImage) as still, \
            pk.create_filer(pk.EZtFilerType.Video) as video:
        converter.destination_pixel_format = pk.EZtPixelFormatNamingConvention.RGB8
        converter.bayer_interpolation_method = pk.EZtBayerInterpolationMethod.BiLinear

        set_feature(remote, "TestPattern", "ColorBars")
        for rgb in grab_rgb(device, converter, 1):
            pixels = np.frombuffer(rgb.get_image_data(), np.uint8).reshape(rgb.height, rgb.width, 3)
            r, g, b = pixels.reshape(-1, 3).mean(axis=0)
            print(f"first frame as RGB8: mean colour R {r:.1f}, G {g:.1f}, B {b:.1f}")
            still.save(rgb, pk.EZtStillImageFileFormat.PNG, str(png))

        # Without a test pattern the camera sends a ramp that moves with the frame counter.
        set_feature(remote, "TestPattern", "Off")
        video.video_file_compression = pk.EZtVideoFileCompression.MotionJPEG
        video.fps = 30.0
        video.register_filename(str(avi))
        for k, rgb in enumerate(grab_rgb(device, converter, frames)):
            video.register_image(rgb, k)
            if k == 0:
                print(f"recording {avi.name}: {frames} frames (Ctrl-C ends it early with the frames recorded so far)")
        video.reset()  # closes the clip
    print(f"saved {png.name} and {avi.name} ({frames} successive frames)")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: on the way here the with blocks stopped the camera and finished the clip.
        print("interrupted: the clip holds the frames recorded so far", file=sys.stderr)
        sys.exit(130)  # what a shell reports for a program that SIGINT ended
