"""The filters that pick their code by the processor's instruction sets (the byte tables of gamma and level
adjustment, the 3 x 3 median): every level the private test module caps the kernels at gives the bytes of the default path, on
random frames of odd widths with every border, and the default path gives numpy's and scipy's results.

Each level runs in an interpreter of its own, since the library reads the variable when it loads. A level
above the processor's runs the processor's own, so every level can be asked for on any machine."""
import hashlib
import json
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from scipy import ndimage

from ip_support import image, per_plane, pixels

LEVELS = ("baseline", "ssse3", "avx2", "avx512", "avx512vbmi")
# Widths on both sides of the vector steps (16, 32, 64 bytes) and of the median's pieces, heights on both
# sides of its blocks of 16 lines; the largest frame is past the size from which the tables take pairs.
SIZES = ((1, 1), (1, 6), (7, 1), (5, 3), (19, 35), (131, 17), (1037, 5), (257, 260))
GAMMA = ("Mono8", "BayerRG8", "RGB8", "BGRa8")
MEDIAN = ("Mono8", "BayerRG8", "RGB8", "BGRa8", "Mono12", "BayerGB16", "BGRa10")
LEVEL_CURVES = ("Mono8", "RGB8", "BGRa8")
GAMMA_VALUE = 2.2


def depth(fmt):
    return int("".join(ch for ch in fmt if ch.isdigit()))


def channels(fmt):
    return 4 if "a" in fmt[3:] else 3 if fmt.startswith(("RGB", "BGR")) else 1


def frames():
    """(case, format, samples) of every filter's formats and sizes, the same in every interpreter."""
    rng = np.random.default_rng(29)
    for what, formats in (("gamma", GAMMA), ("median", MEDIAN), ("levels", LEVEL_CURVES)):
        for fmt in formats:
            for width, height in SIZES:
                shape = (height, width, channels(fmt)) if channels(fmt) > 1 else (height, width)
                a = rng.integers(0, 2 ** depth(fmt), shape).astype(np.uint8 if depth(fmt) == 8 else np.uint16)
                yield f"{what} {fmt} {width}x{height}", fmt, a


def digest(a):
    return hashlib.sha256(np.ascontiguousarray(a).tobytes()).hexdigest()


def filtered():
    """{case: digest of the filtered samples} as this interpreter's library computes them."""
    import pelkora.pelkora as pk
    gamma = pk.create_filter(pk.EZtFilterType.GammaCorrection)
    gamma.gamma_value = GAMMA_VALUE
    median = pk.create_filter(pk.EZtFilterType.NoiseReduction)
    median.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple
    levels = pk.create_filter(pk.EZtFilterType.LevelAdjustment)
    levels.level_adjustment_mode = pk.EZtLevelAdjustmentMode.Manual_Points
    curves = {pk.EZtPixelComponent.Mono: [(0.0, 0.1), (0.5, 0.7), (1.0, 0.9)],
              pk.EZtPixelComponent.R: [(0.0, 0.2), (1.0, 1.0)], pk.EZtPixelComponent.B: [(0.0, 0.0), (0.3, 0.8)]}
    for component, points in curves.items():
        levels.set_level_adjustment_correction_points(component,
                                                      tuple(pk.PyZtLevelAdjustPointInfo(*p) for p in points))
    filters = {"gamma": gamma, "median": median, "levels": levels}
    out = {}
    for case, fmt, a in frames():
        img = image(pk, a, fmt, width=a.shape[1])
        filters[case.split()[0]].apply_filter(img)
        out[case] = digest(pixels(img, a.dtype, channels(fmt)))
        img.release()
    for f in filters.values():
        f.release()
    return out


def run(level):
    """filtered() in a fresh interpreter on `level` (None: the processor's own)."""
    cap = f"ts.sim_cap_cpu_level({level!r}); " if level else ""
    code = f"import json, pelkora._testsupport as ts, test_ip_filter_paths as t; {cap}print(json.dumps(t.filtered()))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          cwd=pathlib.Path(__file__).parent)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def default():
    return run(None)


@pytest.mark.parametrize("level", LEVELS)
def test_each_level_gives_the_default_bytes(default, level):
    got = run(level)
    assert [case for case in default if got[case] != default[case]] == []


def test_default_path_against_numpy_and_scipy(default):
    table = np.floor(255 * (np.arange(256) / 255) ** (1 / GAMMA_VALUE) + 0.5).astype(np.uint8)
    for case, fmt, a in frames():
        if case.startswith("gamma"):
            expect = table[a]
            if channels(fmt) == 4:
                expect[..., 3] = a[..., 3]
        elif case.startswith("median"):
            expect = per_plane(a, fmt, lambda p: ndimage.median_filter(p, size=3, mode="mirror"))
        else:
            continue  # level curves: the other tests of the filter check the values
        assert default[case] == digest(expect), case
