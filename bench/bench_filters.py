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

The table look-ups (1) and the median (3) take the widest path the processor offers. After the run on the
processor's own level, each lower level it has is forced in a process of its own (through the private test
module's `sim_cap_cpu_level`), so every path they dispatch to is timed against OpenCV in this one run; a table of the
ratios per level closes the run. The paths: gamma and level tables by byte permutation (avx512vbmi), by word
permutations (avx512), and a plain loop (avx2 and below); the median on 64-byte vectors (avx512 and up),
32-byte ones (avx2) and 16-byte ones (baseline, ssse3, as every x86-64 processor has). OpenCV is capped
alike (OPENCV_CPU_DISABLE), to the best processor of the level: a forced level stands for such a processor.

Run: .venv/bin/python bench/bench_filters.py [level ...]   (the levels to force; by default every one)
"""
import json
import os
import subprocess
import sys

import cv2
import numpy as np

import pelkora as pk
from turns import in_turns, report

WIDTH, HEIGHT = 2448, 2048
GOAL = 1.0
PF = pk.EZtPixelFormatNamingConvention
# Each level with the processor flags it needs (as /proc/cpuinfo names them), lowest first.
LEVELS = (("baseline", ()), ("ssse3", ("ssse3",)), ("avx2", ("avx2",)), ("avx512", ("avx512f", "avx512bw")),
          ("avx512vbmi", ("avx512vbmi",)))
CHILD = "--forced"  # the argument of a child process that runs one forced level
# OpenCV's own features (as OPENCV_CPU_DISABLE names them), the level a processor has them from at the most
# and the processor flags each needs. A forced run caps OpenCV alike, so that both run as they would on the
# best processor of that level (an AVX2 one without AVX-512, say, where OpenCV takes its AVX2 code).
SKX = ("avx512f", "avx512cd", "avx512bw", "avx512dq", "avx512vl")
OPENCV_FEATURES = (
    ("SSSE3", "ssse3", ("ssse3",)), ("SSE4.1", "ssse3", ("sse4_1",)), ("SSE4.2", "ssse3", ("sse4_2",)),
    ("POPCNT", "ssse3", ("popcnt",)), ("AVX", "ssse3", ("avx",)), ("FP16", "ssse3", ("f16c",)),
    ("AVX2", "avx2", ("avx2",)), ("FMA3", "avx2", ("fma",)), ("AVX_VNNI", "avx2", ("avx_vnni",)),
    ("AVX512F", "avx512", ("avx512f",)), ("AVX512BW", "avx512", ("avx512bw",)), ("AVX512CD", "avx512", ("avx512cd",)),
    ("AVX512DQ", "avx512", ("avx512dq",)), ("AVX512VL", "avx512", ("avx512vl",)),
    ("AVX512-COMMON", "avx512", ("avx512f", "avx512cd")), ("AVX512-SKX", "avx512", SKX),
    ("AVX512-CLX", "avx512", SKX + ("avx512_vnni",)), ("AVX512VBMI", "avx512vbmi", ("avx512vbmi",)),
    ("AVX512-CNL", "avx512vbmi", SKX + ("avx512ifma", "avx512vbmi")),
    ("AVX512-ICL", "avx512vbmi", SKX + ("avx512ifma", "avx512vbmi", "avx512_vnni", "avx512_vbmi2", "avx512_bitalg",
                                        "avx512_vpopcntdq")))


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


def processor_flags():
    try:
        with open("/proc/cpuinfo") as f:
            return next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    except OSError:
        return []


def processor_levels():
    """The levels this processor has, lowest first (only "baseline" where the flags cannot be read)."""
    flags = processor_flags()
    levels = []
    for name, needs in LEVELS:
        if not all(flag in flags for flag in needs):
            break
        levels.append(name)
    return levels or ["baseline"]


def table_cases(rng, mono, image, view):
    """Gamma and level adjustment, the byte-table filters: {case: ratio}."""
    ratios = {}
    with pk.create_filter(pk.EZtFilterType.GammaCorrection) as gamma:
        gamma.gamma_value = 2.2
        table = np.floor(255 * (np.arange(256) / 255) ** (1 / 2.2) + 0.5).astype(np.uint8)
        out = np.empty_like(mono)
        view[:] = mono
        gamma.apply_filter(image)
        assert np.array_equal(view, cv2.LUT(mono, table))
        what = "gamma 2.2, Mono8, vs cv2.LUT"
        ratios[what] = in_place(gamma, image, view, mono, lambda: cv2.LUT(mono, table, dst=out), what)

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
        what = "level points, Mono8, vs cv2.LUT"
        ratios[what] = in_place(level, image, view, mono, lambda: cv2.LUT(mono, mono_table, dst=out), what)
        rgb = rng.integers(0, 256, (HEIGHT, WIDTH, 3), np.uint8)
        rgb_image, rgb_view = image_of(rgb, PF.RGB8)
        ramp3 = pk.PyZtImage.create_from_data(256, 1, PF.RGB8, np.repeat(np.arange(256, dtype=np.uint8), 3))
        level.apply_filter(ramp3)
        rgb_table = np.frombuffer(ramp3.get_image_data(), np.uint8).reshape(1, 256, 3).copy()
        rgb_out = np.empty_like(rgb)
        what = "level points per channel, RGB8, vs cv2.LUT"
        ratios[what] = in_place(level, rgb_image, rgb_view, rgb, lambda: cv2.LUT(rgb, rgb_table, dst=rgb_out), what)
        rgb_image.release()
    return ratios


def histogram_cases(rng, mono, cameras):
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


def median_cases(rng):
    """The 3 x 3 median: {case: ratio}."""
    ratios = {}
    with pk.create_filter(pk.EZtFilterType.NoiseReduction) as nr:
        nr.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple
        for name, channels, pixel_format in (("Mono8", 1, PF.Mono8), ("RGB8", 3, PF.RGB8), ("BGRa8", 4, PF.BGRa8)):
            shape = (HEIGHT, WIDTH) if channels == 1 else (HEIGHT, WIDTH, channels)
            frame = rng.integers(0, 256, shape, np.uint8)
            img, v = image_of(frame, pixel_format)
            what = f"3x3 median, {name}, vs cv2.medianBlur"
            ratios[what] = in_place(nr, img, v, frame, lambda: cv2.medianBlur(frame, 3), what)
            img.release()
    return ratios


def dispatched_cases(cameras=None):
    """Every case on the level in force; the histogram too when the cameras' frames are given. {case: ratio}"""
    cv2.setNumThreads(1)
    rng = np.random.default_rng(1)
    mono = rng.integers(0, 256, (HEIGHT, WIDTH), np.uint8)
    image, view = image_of(mono, PF.Mono8)
    ratios = table_cases(rng, mono, image, view)
    if cameras is not None:
        histogram_cases(rng, mono, cameras)
    ratios.update(median_cases(rng))
    image.release()
    return ratios


def forced(level):
    """Runs the dispatched cases in a process of their own on `level`; its lines are printed as they come."""
    order = [name for name, _ in LEVELS]
    flags = processor_flags()
    above = [name for name, least, needs in OPENCV_FEATURES
             if order.index(least) > order.index(level) and all(flag in flags for flag in needs)]
    env = dict(os.environ, OPENCV_CPU_DISABLE=",".join(above))
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), CHILD, level], env=env, stdout=subprocess.PIPE,
                             text=True)
    ratios = {}
    for line in child.stdout:
        if line.startswith("{"):
            ratios = json.loads(line)
        else:
            print(line, end="", flush=True)
    if child.wait() != 0:
        raise SystemExit(f"the run on {level} failed")
    return ratios


def main():
    if sys.argv[1:2] == [CHILD]:
        import pelkora._testsupport as ts
        ts.sim_cap_cpu_level(sys.argv[2])
        print(json.dumps(dispatched_cases()))
        return
    levels = processor_levels()
    wanted = sys.argv[1:] or levels
    unknown = [name for name in wanted if name not in levels]
    if unknown:
        raise SystemExit(f"levels this processor lacks or that do not exist: {', '.join(unknown)}; "
                         f"it has {', '.join(levels)}")
    own = levels[-1]
    print(f"--- {own} (the processor's own level)")
    per_level = {own: dispatched_cases(camera_frames())}
    for level in reversed(wanted):
        if level not in per_level:
            print(f"--- {level} (forced)", flush=True)
            per_level[level] = forced(level)
    order = [name for name, _ in LEVELS if name in per_level]
    print("\nratio of medians (ours / OpenCV) per level; goal <= 1.0")
    print(f"{'':44}" + "".join(f"{name:>12}" for name in order))
    for case in per_level[own]:
        print(f"{case:44}" + "".join(f"{per_level[name][case]:12.2f}" for name in order))


if __name__ == "__main__":
    main()
