"""Grabs from the colour (Bayer) camera, converts the first frame to RGB8 and prints its mean colour, saves it
as a PNG and a short clip as an AVI video into an output folder, and says which programs open them.

    python examples/convert_and_save.py [--out DIR] [--frames N] [--width W] [--height H]
"""
import argparse
import pathlib
import tempfile

import numpy as np

import pelkora as pk

CAMERA = "SIM-0002"  # the simulated colour camera: a BayerRG8 sensor


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", help="output folder (default: a new folder under the system's temporary folder)")
    p.add_argument("--frames", type=int, default=60, help="frames in the clip (default 60)")
    p.add_argument("--width", type=int, default=640)
    p.add_argument("--height", type=int, default=480)
    return p.parse_args()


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
    args = parse_args()
    out = pathlib.Path(args.out) if args.out else pathlib.Path(tempfile.mkdtemp(prefix="pelkora-"))
    out.mkdir(parents=True, exist_ok=True)
    png, avi = out / "first_frame.png", out / "clip.avi"
    pk.initialize()
    try:
        with pk.create_system() as system, open_camera(system, CAMERA) as device:
            remote = device.remote_port.nodemap
            for name, value in (("PixelFormat", "BayerRG8"), ("Width", args.width), ("Height", args.height),
                                ("TestPattern", "ColorBars"), ("AcquisitionFrameRateEnable", True),
                                ("AcquisitionFrameRate", 30.0)):
                set_feature(remote, name, value)
            print(f"camera: {device.info.display_name}, {args.width} x {args.height} BayerRG8")
            record(device, args.frames, png, avi)
    finally:
        pk.terminate()
    print(f"output folder: {out}")
    print(f"  {png.name}: open it with any image viewer or browser (or Pillow, OpenCV, GIMP)")
    print(f"  {avi.name}: play it with VLC, mpv or ffplay (Motion JPEG in AVI; ffprobe shows its streams)")


def record(device, frames, png, avi):
    with pk.create_converter(pk.EZtConverterType.PixelFormat) as converter, \
            pk.create_filer(pk.EZtFilerType.StillImage) as still, \
            pk.create_filer(pk.EZtFilerType.Video) as video, \
            device.create_datastream() as stream:
        converter.destination_pixel_format = pk.EZtPixelFormatNamingConvention.RGB8
        converter.bayer_interpolation_method = pk.EZtBayerInterpolationMethod.BiLinear
        video.video_file_compression = pk.EZtVideoFileCompression.MotionJPEG
        video.fps = 30.0
        video.register_filename(str(avi))
        stream.start_acquisition()
        device.acquisition_start()
        try:
            for k in range(frames):
                with stream.retrieve_buffer(5000) as buffer:
                    # The converted image owns its pixels: it stays valid after the buffer went back.
                    rgb = converter.convert(buffer.get_image())
                if k == 0:
                    pixels = np.frombuffer(rgb.get_image_data(), np.uint8).reshape(rgb.height, rgb.width, 3)
                    r, g, b = pixels.reshape(-1, 3).mean(axis=0)
                    print(f"first frame as RGB8: mean colour R {r:.1f}, G {g:.1f}, B {b:.1f}")
                    still.save(rgb, pk.EZtStillImageFileFormat.PNG, str(png))
                video.register_image(rgb, k)
                rgb.release()
        finally:
            device.acquisition_stop()
            stream.stop_acquisition()
        video.reset()  # closes the clip
    print(f"saved {png.name} and {avi.name} ({frames} frames)")


if __name__ == "__main__":
    main()
