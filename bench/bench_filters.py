"""Filters from Python on 2448 x 2048 frames against the OpenCV call a user would otherwise make, one thread
(cv2.setNumThreads(1)), in turns in one process; best and median of 31 rounds.

1. Gamma correction (2.2), in place, against cv2.LUT of the same table into a preallocated output, Mono8.
   Goal: no slower (ratio at most 1.0).
   Level adjustment by correction points likewise, Mono8 (one curve) and RGB8 (a curve per channel, against
   cv2.LUT of a three-channel table).
2. Histogram (graph-data filter: apply_filter and the values as numpy) against cv2.calcHist, Mono8: a frame
   of uniform noise, a camera-like one (smooth shading, a little noise: long runs of near values), and the
   simulated cameras' own frames (the colour camera's BayerRG8 frame converted to Mono8, the mono camera's
   Mono8 frame). Goal: no slower.
3. 3 x 3 noise reduction (Simple), in place, against cv2.medianBlur(ksize=3), Mono8, RGB8 and BGRa8.
   Goal: no slower.

The filters work in place: each of their rounds starts from the same input, copied in untimed.
Run: .venv/bin/python bench/bench_filters.py
"""
import cv2
import numpy as np

import pelkora as pk
from turns import in_turns, report

WIDTH, HEIGHT = 2448, 2048
GOAL = 1.0
PF = pk.EZtPixelFormatNamingConvention


def image_of(frame, pixel_format):
    image = pk.PyZtImage.create_from_data(frame.shape[1], frame.shape[0], pixel_format, frame.reshape(-1))
    view = np.frombuffer(image.get_image_data(), np.uint8).reshape(frame.shape)
    return image, view


def feature(nodemap, name, value):
    node = nodemap.get_node(name).get()
    node.set_symbolic_value(value) if isinstance(value, str) else setattr(node, "value", value)


def camera_frames():
    """One frame of each simulated camera at its full size, as Mono8 numpy arrays: {name: frame}."""
    frames = {}
    pk.initialize()
    try:
        with pk.create_system() as system, pk.create_converter(pk.EZtConverterType.PixelFormat) as converter:
            converter.destination_pixel_format = PF.Mono8
            system.update_interface_list()
            interface = system.get_interface(0)
            interface.update_device_list()
            for name, camera, pixel_format, (width, height) in (
                    ("colour camera, Mono8", "SIM-0002", "BayerRG8", (WIDTH, HEIGHT)),
                    ("mono camera", "SIM-0001", "Mono8", (2048, 2048))):
                with interface.create_device_by_id(camera) as device:
                    remote = device.remote_port.nodemap
                    for feature_name, value in (("PixelFormat", pixel_format), ("Width", width), ("Height", height)):
                        feature(remote, feature_name, value)
                    with device.create_datastream() as stream:
                        stream.start_acquisition()
                        device.acquisition_start()
                        with stream.retrieve_buffer(5000) as buffer, converter.convert(buffer.get_image()) as mono:
                            frames[name] = np.frombuffer(mono.get_image_data(), np.uint8).reshape(height, width).copy()
                        device.acquisition_stop()
                        stream.stop_acquisition()
    finally:
        pk.terminate()
    return frames


def in_place(filt, image, view, frame, peer, what):
    """Times filt.apply_filter(image) from `frame` each round against peer()."""
    t = in_turns({"ours": lambda: filt.apply_filter(image), "peer": peer},
                 setup=lambda name: np.copyto(view, frame) if name == "ours" else None)
    return report(what, t["ours"], t["peer"], GOAL)


def main():
    cv2.setNumThreads(1)
    cameras = camera_frames()
    rng = np.random.default_rng(1)
    mono = rng.integers(0, 256, (HEIGHT, WIDTH), np.uint8)
    image, view = image_of(mono, PF.Mono8)

    with pk.create_filter(pk.EZtFilterType.GammaCorrection) as gamma:
        gamma.gamma_value = 2.2
        table = np.floor(255 * (np.arange(256) / 255) ** (1 / 2.2) + 0.5).astype(np.uint8)
        out = np.empty_like(mono)
        view[:] = mono
        gamma.apply_filter(image)
        assert np.array_equal(view, cv2.LUT(mono, table))
        in_place(gamma, image, view, mono, lambda: cv2.LUT(mono, table, dst=out), "gamma 2.2, Mono8, vs cv2.LUT")

    with pk.create_filter(pk.EZtFilterType.LevelAdjustment) as level:
        level.level_adjustment_mode = pk.EZtLevelAdjustmentMode.Manual_Points
        points = {pk.EZtPixelComponent.Mono: [(0.0, 0.1), (0.5, 0.7), (1.0, 0.9)],
                  pk.EZtPixelComponent.R: [(0.0, 0.2), (1.0, 1.0)], pk.EZtPixelComponent.B: [(0.0, 0.0), (1.0, 0.8)]}
        for component, pts in points.items():
            level.set_level_adjustment_correction_points(component, tuple(pk.PyZtLevelAdjustPointInfo(*p) for p in pts))
        # The filter's own result as the table: cv2.LUT then does the same work.
        probe = pk.PyZtImage.create_from_data(256, 1, PF.Mono8, np.arange(256, dtype=np.uint8))
        level.apply_filter(probe)
        mono_table = np.frombuffer(probe.get_image_data(), np.uint8).copy()
        view[:] = mono
        in_place(level, image, view, mono, lambda: cv2.LUT(mono, mono_table, dst=out),
                 "level points, Mono8, vs cv2.LUT")
        rgb = rng.integers(0, 256, (HEIGHT, WIDTH, 3), np.uint8)
        rgb_image, rgb_view = image_of(rgb, PF.RGB8)
        ramp3 = pk.PyZtImage.create_from_data(256, 1, PF.RGB8, np.repeat(np.arange(256, dtype=np.uint8), 3))
        level.apply_filter(ramp3)
        rgb_table = np.frombuffer(ramp3.get_image_data(), np.uint8).reshape(1, 256, 3).copy()
        rgb_out = np.empty_like(rgb)
        in_place(level, rgb_image, rgb_view, rgb, lambda: cv2.LUT(rgb, rgb_table, dst=rgb_out),
                 "level points per channel, RGB8, vs cv2.LUT")
        rgb_image.release()

    with pk.create_filter(pk.EZtFilterType.GraphData) as gd:
        lst = gd.get_list()
        y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
        camera = ((x * 200 // WIDTH + y * 40 // HEIGHT) + rng.integers(0, 4, (HEIGHT, WIDTH))).astype(np.uint8)
        for name, frame in (("noise", mono), ("camera-like", camera), *cameras.items()):
            target, _ = image_of(frame, PF.Mono8)

            def ours():
                gd.apply_filter(target)
                return np.frombuffer(lst.get_data_at(0).get_graph_data(), np.uint32)

            assert np.array_equal(ours(), cv2.calcHist([frame], [0], None, [256], [0, 256]).ravel())
            t = in_turns({"ours": ours, "peer": lambda: cv2.calcHist([frame], [0], None, [256], [0, 256])})
            report(f"histogram, Mono8 {name}, vs cv2.calcHist", t["ours"], t["peer"], GOAL)
            target.release()

    with pk.create_filter(pk.EZtFilterType.NoiseReduction) as nr:
        nr.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple
        for name, channels, pixel_format in (("Mono8", 1, PF.Mono8), ("RGB8", 3, PF.RGB8), ("BGRa8", 4, PF.BGRa8)):
            shape = (HEIGHT, WIDTH) if channels == 1 else (HEIGHT, WIDTH, channels)
            frame = rng.integers(0, 256, shape, np.uint8)
            img, v = image_of(frame, pixel_format)
            in_place(nr, img, v, frame, lambda: cv2.medianBlur(frame, 3), f"3x3 median, {name}, vs cv2.medianBlur")
            img.release()
    image.release()


if __name__ == "__main__":
    main()
