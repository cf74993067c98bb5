"""Filters: the factory and filter information, the wrapper's life cycle and its views, argument and
setting conversions, the support table against apply_filter, and the seven adjustment filters against
numpy and scipy references on small seeded frames."""
import gc
import threading
import time

import numpy as np
import pytest
from scipy import ndimage

from ip_support import image, per_plane, pixels

RNG = np.random.default_rng(11)
FILTER_CLASSES = {
    "GammaCorrection": "PyZtGammaCorrectionFilter", "ColorTransformation": "PyZtColorTransformationFilter",
    "EdgeEnhancement": "PyZtEdgeEnhancementFilter", "BalanceRatio": "PyZtBalanceRatioFilter",
    "NoiseReduction": "PyZtNoiseReductionFilter", "FlatFieldCorrection": "PyZtFlatFieldCorrectionFilter",
    "ChromaSuppression": "PyZtChromaSuppressionFilter", "SNMeasurement": "PyZtSNMeasurementFilter",
    "GraphData": "PyZtGraphDataFilter", "ImageAveraging": "PyZtImageAveragingFilter",
    "DefectivePixelDetection": "PyZtDefectivePixelDetectionFilter", "LevelAdjustment": "PyZtLevelAdjustmentFilter",
}


@pytest.fixture
def make(pk):
    """create_filter by member name; every filter made is released after the test."""
    made = []

    def make(name):
        f = pk.create_filter(getattr(pk.EZtFilterType, name))
        made.append(f)
        return f
    yield make
    for f in made:
        f.release()


def rnd(x):
    """Half away from zero, as the library rounds."""
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def clamp(x, bits):
    return np.clip(rnd(x), 0, 2 ** bits - 1)


# ---- factory and information -----------------------------------------------------------------------------------

@pytest.mark.parametrize("name, cls", FILTER_CLASSES.items())
def test_factory_by_member_and_by_value(pk, make, name, cls):
    member = getattr(pk.EZtFilterType, name)
    a, b = make(name), pk.create_filter(member.value)
    try:
        assert type(a).__name__ == type(b).__name__ == cls and a is not b
        assert a.info.filter_type is member and a.info.filter_name == name
        assert pk.get_filter_info(member).filter_name == pk.get_filter_info(member.value).filter_name == name
    finally:
        b.release()


@pytest.mark.parametrize("arg, error", [(12, None), (13, ValueError), ("GammaCorrection", ValueError),
                                        (None, ValueError)])
def test_factory_refusals(pk, arg, error):
    if error is None:
        assert pk.create_filter(arg) is None and pk.create_filter(pk.EZtFilterType.Count) is None
    else:
        with pytest.raises(error):
            pk.create_filter(arg)


@pytest.mark.parametrize("arg, error, text", [("GammaCorrection", TypeError, "an integer is required"),
                                              (2 ** 40, OverflowError, None),
                                              ("ROI", TypeError, "an integer is required")])
def test_filter_info_refusals(pk, arg, error, text):
    if arg == "ROI":  # a member of another enumeration
        arg = pk.EZtROIMode.Manual
    with pytest.raises(error) as e:
        pk.get_filter_info(arg)
    assert text is None or str(e.value) == text


def test_information_lives_with_its_filter_only(pk, make):
    # Why: information handed out by a filter must not read the filter after its release.
    f = make("GammaCorrection")
    info, detached = f.info, pk.get_filter_info(0)
    assert f.info is info
    f.release()
    for call in (lambda: info.filter_type, lambda: info.filter_name, lambda: info.is_supported(0)):
        with pytest.raises(ValueError):
            call()
    assert detached.filter_name == "GammaCorrection" and detached.is_supported(pk.EZtPixelFormatNamingConvention.Mono8)
    del f
    gc.collect()
    with pytest.raises(ValueError):
        info.filter_name


def test_nodemap_is_cached_and_dies_with_the_filter(pk, make):
    # Why: the cached node map is a view of the library filter's node map, gone with it.
    f = make("GammaCorrection")
    nm = f.nodemap
    assert f.nodemap is nm
    nm.get_node("GammaValue").get().value = 2.5
    assert f.gamma_value == 2.5
    f.release()
    with pytest.raises(ValueError):
        f.nodemap
    with pytest.raises(ValueError):
        nm.get_node("GammaValue")


def test_is_supported_conversions(pk):
    info = pk.get_filter_info(pk.EZtFilterType.GammaCorrection)
    assert info.is_supported(pk.EZtPixelFormatNamingConvention.Mono8)
    assert not info.is_supported(pk.EZtPixelFormatNamingConvention.Unknown) and not info.is_supported(4294967295)
    with pytest.raises(TypeError, match="an integer is required"):
        info.is_supported("Mono8")


# ---- life cycle --------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ["PyZtFilter", *FILTER_CLASSES.values()])
def test_empty_wrappers_refuse_use(pk, cls):
    f = getattr(pk, cls)(1, 2)
    for call in (lambda: f.info, lambda: f.nodemap, lambda: f.apply_filter(None),
                 lambda: f.copy_settings(None)):
        with pytest.raises(ValueError):
            call()
    if cls != "PyZtFilter":
        assert f.release() is None and f.__exit__(None, None, None) is None


def test_release_with_and_identity(pk, make):
    f = make("GammaCorrection")
    assert f.release() is None and f.release() is None
    with pytest.raises(ValueError):
        f.gamma_value
    with pytest.raises(ValueError):
        f.gamma_value = 1.0
    with pk.create_filter(0) as g:
        g.gamma_value = 1.5
    with pytest.raises(ValueError):
        g.gamma_value
    a, b = make("GammaCorrection"), make("GammaCorrection")
    assert a != b and a == a and len({a: 1, b: 2}) == 2


def test_subclass_release_override_runs_and_object_is_still_given_back(pk, ts):
    calls = []

    class Mine(pk.PyZtGammaCorrectionFilter):
        def release(self):
            calls.append(1)

    # The factory makes its own class; a subclass instance is empty, yet __exit__ goes through its release.
    m = Mine()
    with m:
        pass
    assert calls == [1]


def test_apply_filter_arguments(pk, make):
    f = make("GammaCorrection")
    img = image(pk, np.zeros((2, 4), np.uint8), "Mono8")
    assert f.apply_filter(img) is img
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtImage"):
        f.apply_filter(None)
    with pytest.raises(TypeError, match="Argument 'input_image' has incorrect type"):
        f.apply_filter(3)
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtFilter"):
        f.copy_settings(None)


@pytest.mark.parametrize("which", ["released", "constructed"])
def test_apply_filter_refuses_images_without_memory(pk, make, which):
    # Why: a released or empty image must not reach the library as an unset or memoryless image.
    f = make("GammaCorrection")
    img = image(pk, np.zeros((2, 4), np.uint8), "Mono8")
    if which == "released":
        img.release()
    else:
        img = pk.PyZtImage()
    with pytest.raises(ValueError) as e:
        f.apply_filter(img)
    assert str(e.value) == ""


def test_release_from_another_thread_while_filtering(pk):
    # Why: a release during a filtering call must wait for that call to leave, never free the filter under it.
    big = image(pk, RNG.integers(0, 256, (512, 512), np.uint8), "Mono8")
    for _ in range(5):
        f = pk.create_filter(pk.EZtFilterType.NoiseReduction)
        f.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple
        stop = threading.Event()

        def work():
            while not stop.is_set():
                try:
                    f.apply_filter(big)
                except ValueError:
                    return  # released meanwhile
        t = threading.Thread(target=work)
        t.start()
        time.sleep(0.01)
        f.release()
        stop.set()
        t.join()
        with pytest.raises(ValueError):
            f.apply_filter(big)


def test_copy_settings_between_filters(pk, make):
    a, b = make("GammaCorrection"), make("GammaCorrection")
    a.gamma_value = 3.0
    b.copy_settings(a)
    assert b.gamma_value == 3.0
    with pytest.raises(pk.PyZtError):
        b.copy_settings(make("EdgeEnhancement"))
    a.release()
    with pytest.raises(ValueError):
        b.copy_settings(a)


def test_failed_filter_leaves_image_unchanged(pk, make):
    f = make("ColorTransformation")
    a = RNG.integers(0, 256, (2, 4), np.uint8)
    img = image(pk, a, "Mono8")
    with pytest.raises(pk.PyZtError, match="not supported"):
        f.apply_filter(img)
    assert np.array_equal(pixels(img), a)


# ---- setting conversions -----------------------------------------------------------------------------------------

def test_balance_ratio_conversions(pk, make):
    f = make("BalanceRatio")
    S = pk.EZtBalanceRatioSelector
    f.set_balance_ratio(S.Red, 1.1)
    assert f.get_balance_ratio(S.Red) == 1.100000023841858
    f.set_balance_ratio(selector=S.Blue, value=0.5)
    assert f.get_balance_ratio(2) == f.get_balance_ratio(2.7) == 0.5
    f.set_offset_level_after_gain(S.Y, -5)
    assert f.get_offset_level_after_gain(3) == -5
    with pytest.raises(OverflowError):
        f.set_offset_level_after_gain(S.Y, 2 ** 31)
    with pytest.raises(TypeError, match="an integer is required"):
        f.get_balance_ratio(pk.EZtBalanceWhiteAuto.Once)
    with pytest.raises(TypeError, match=r"takes exactly 1 positional argument \(0 given\)"):
        f.get_balance_ratio()
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        f.set_balance_ratio(S.Red)
    with pytest.raises(pk.PyZtError, match="out of range"):
        f.get_balance_ratio(99)
    f.balance_white_auto = 1
    assert f.balance_white_auto is pk.EZtBalanceWhiteAuto.Once
    f.release()
    with pytest.raises(TypeError):
        f.set_balance_ratio(S.Red, "x")  # the value is converted before the filter is checked
    with pytest.raises(ValueError):
        f.get_balance_ratio("x")


@pytest.mark.parametrize("attr, value, expected", [
    ("gamma_value", 2, 2.0), ("strength", 0.5, 0.5), ("threshold", 2.9, 2), ("calibration_target_value", 2.9, 2),
    ("is_calibration_enabled", "no", True), ("is_calibration_enabled", None, False),
    ("noise_reduction_mode", 1, "Simple"), ("flat_field_correction_mode", 2, "Addition"),
    ("hue_correction", -90, -90.0), ("is_color_transformation_enabled", 1, True),
])
def test_property_conversions(pk, make, attr, value, expected):
    owner = {"gamma_value": "GammaCorrection", "strength": "EdgeEnhancement", "threshold": "EdgeEnhancement",
             "calibration_target_value": "FlatFieldCorrection", "noise_reduction_mode": "NoiseReduction",
             "flat_field_correction_mode": "FlatFieldCorrection", "hue_correction": "ColorTransformation",
             "is_color_transformation_enabled": "ColorTransformation"}.get(attr, "NoiseReduction")
    f = make(owner)
    setattr(f, attr, value)
    got = getattr(f, attr)
    assert (got.name if hasattr(got, "name") else got) == expected


@pytest.mark.parametrize("owner, attr, value, error, text", [
    ("EdgeEnhancement", "threshold", -1, OverflowError, "can't convert negative value to uint32_t"),
    ("EdgeEnhancement", "threshold", 2 ** 32, OverflowError, None),
    ("GammaCorrection", "gamma_value", "x", TypeError, None),
    ("NoiseReduction", "noise_reduction_mode", "ROI", TypeError, "an integer is required"),
    ("GammaCorrection", "gamma_value", 11.0, "PyZtError", "out of range"),
])
def test_property_refusals(pk, make, owner, attr, value, error, text):
    f = make(owner)
    if value == "ROI":  # a member of another enumeration
        value = pk.EZtROIMode.Manual
    error = pk.PyZtError if error == "PyZtError" else error
    with pytest.raises(error) as e:
        setattr(f, attr, value)
    assert text is None or text in str(e.value)
    with pytest.raises(NotImplementedError, match="__del__"):
        delattr(f, attr)


def test_chroma_suppression_values(pk, make):
    f = make("ChromaSuppression")
    P = pk.EZtChromaSuppressionPartSelector
    f.set_suppression_value(P.LowLuminancePart, 200)
    assert f.get_suppression_value(P.LowLuminancePart) == 200
    with pytest.raises(pk.PyZtError, match="300"):
        f.set_threshold_value(P.HighLuminancePart, 300)  # the library names the refused value
    with pytest.raises(OverflowError, match="can't convert negative value to uint32_t"):
        f.set_suppression_value(P.LowLuminancePart, -1)


# ---- support table -------------------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def formats(pk):
    """Every pixel format of which an image can be made (8 x 2 pixels)."""
    made = []
    for pf in pk.EZtPixelFormatNamingConvention:
        try:
            made.append(pk.PyZtImage.create_buffer(8, 2, pf, pk.EZtMemoryInitialization.FilledWith0))
        except (pk.PyZtError, ValueError):  # a format without a fixed size (Unknown, ...) has no image
            pass
    return made


@pytest.mark.parametrize("name", FILTER_CLASSES)
def test_support_table_agrees_with_apply_filter(pk, name, formats):
    info = pk.get_filter_info(getattr(pk.EZtFilterType, name))
    assert len(formats) > 150
    for img in formats:
        with pk.create_filter(getattr(pk.EZtFilterType, name)) as f:
            try:
                f.apply_filter(img)
                works = True
            except pk.PyZtError as e:
                assert "not supported" in str(e)
                works = False
        assert works == info.is_supported(img.pixel_format), img.pixel_format.name


# ---- numeric references of the adjustment filters ------------------------------------------------------------------

def frame(fmt_bits, shape=(6, 8)):
    return RNG.integers(0, 2 ** fmt_bits, shape).astype(np.uint16 if fmt_bits > 8 else np.uint8)


@pytest.mark.parametrize("fmt, bits, gamma", [("Mono8", 8, 2.2), ("Mono12", 12, 0.45), ("Mono16", 16, 1.0),
                                              ("BayerRG10", 10, 1.8), ("RGB8", 8, 0.7)])
def test_gamma_against_numpy(pk, make, fmt, bits, gamma):
    shape = (6, 8, 3) if fmt.startswith("RGB") else (6, 8)
    a = frame(bits, shape)
    img = image(pk, a, fmt, width=8)
    f = make("GammaCorrection")
    f.gamma_value = gamma
    f.apply_filter(img)
    m = 2 ** bits - 1
    expect = clamp(m * (a / m) ** (1 / gamma), bits)
    got = pixels(img, a.dtype, 3 if len(shape) == 3 else 1)
    assert np.array_equal(got, expect)


NEIGHBOURHOOD_CASES = [("Mono8", 8), ("Mono12", 12), ("BayerGR8", 8), ("BayerBG10", 10), ("RGB8", 8)]


def sampled(pk, fmt, bits):
    a = frame(bits, (6, 8, 3) if fmt.startswith("RGB") else (6, 8))
    return a, image(pk, a, fmt, width=8)


@pytest.mark.parametrize("fmt, bits", NEIGHBOURHOOD_CASES)
def test_median_noise_reduction_against_scipy(pk, make, fmt, bits):
    a, img = sampled(pk, fmt, bits)
    f = make("NoiseReduction")
    f.noise_reduction_mode = pk.EZtNoiseReductionMode.Simple
    f.apply_filter(img)
    expect = per_plane(a, fmt, lambda p: ndimage.median_filter(p, size=3, mode="mirror"))
    assert np.array_equal(pixels(img, a.dtype, 3 if a.ndim == 3 else 1), expect)


@pytest.mark.parametrize("fmt, bits", NEIGHBOURHOOD_CASES)
def test_edge_enhancement_against_box_filter(pk, make, fmt, bits):
    a, img = sampled(pk, fmt, bits)
    f = make("EdgeEnhancement")
    f.strength, f.threshold = 1.5, 4

    def enhance(p):
        q = np.pad(p.astype(np.int64), 1, mode="reflect")  # numpy's "reflect" is reflect-101
        h, w = p.shape
        d9 = 9 * p.astype(np.int64) - sum(q[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3))
        return np.where(np.abs(d9) > 9 * 4, clamp(p + 1.5 * d9 / 9, bits), p)
    f.apply_filter(img)
    assert np.array_equal(pixels(img, a.dtype, 3 if a.ndim == 3 else 1), per_plane(a, fmt, enhance))


def test_dark_frame_subtraction(pk, make):
    dark = RNG.integers(0, 20, (6, 8)).astype(np.uint8)
    a = RNG.integers(0, 256, (6, 8)).astype(np.uint8)
    nr = make("NoiseReduction")
    nr.is_calibration_enabled = True
    nr.apply_filter(image(pk, dark, "Mono8"))
    nr.is_calibration_enabled = False
    nr.noise_reduction_mode = pk.EZtNoiseReductionMode.SubtractingLightShieldingImage
    img = nr.apply_filter(image(pk, a, "Mono8"))
    assert np.array_equal(pixels(img), np.clip(a.astype(int) - dark, 0, 255))


@pytest.mark.parametrize("mode, target", [("Multiplication", 150), ("Addition", 150), ("Multiplication", 0)])
def test_flat_field_against_numpy(pk, make, mode, target):
    flats = [RNG.integers(100, 200, (6, 8)).astype(np.uint8) for _ in range(2)]
    a = RNG.integers(0, 256, (6, 8)).astype(np.uint8)
    ff = make("FlatFieldCorrection")
    ff.is_calibration_enabled = True
    for flat in flats:  # the flat frame is their mean
        ff.apply_filter(image(pk, flat, "Mono8"))
    ff.is_calibration_enabled = False
    ff.flat_field_correction_mode = getattr(pk.EZtFlatFieldCorrectionMode, mode)
    ff.calibration_target_value = target
    img = ff.apply_filter(image(pk, a, "Mono8"))
    f = np.mean(flats, axis=0)
    t = target or f.mean()
    a = a.astype(float)
    expect = a * t / f if mode == "Multiplication" else a + (t - f)
    assert np.array_equal(pixels(img), clamp(expect, 8))


def test_balance_ratio_and_colour_matrix_on_rgb(pk, make):
    a = frame(8, (6, 8, 3))
    br = make("BalanceRatio")
    S = pk.EZtBalanceRatioSelector
    for sel, ratio, before, after in [(S.Red, 1.5, -10, 3), (S.Green, 1.0, 0, 0), (S.Blue, 0.5, 4, -2)]:
        br.set_balance_ratio(sel, ratio)
        br.set_offset_level_before_gain(sel, before)
        br.set_offset_level_after_gain(sel, after)
    img = br.apply_filter(image(pk, a, "RGB8", width=8))
    coef = np.array([(1.5, -10, 3), (1.0, 0, 0), (0.5, 4, -2)])
    expect = clamp((a + coef[:, 1]) * coef[:, 0] + coef[:, 2], 8)
    assert np.array_equal(pixels(img, np.uint8, 3), expect)

    ct = make("ColorTransformation")
    ct.is_color_transformation_enabled = True
    # Dyadic gains: every product is exact, so ties round the same way here and in the library.
    m = np.array([[0.75, 0.25, 0.0, 5], [0.125, 0.625, 0.25, -3], [0.0, 0.25, 0.75, 0]])
    for k, v in enumerate(m.ravel()):
        ct.set_color_transformation_value(k, v)
    img = ct.apply_filter(image(pk, a, "RGB8", width=8))
    expect = clamp(a @ m[:, :3].T + m[:, 3], 8)
    assert np.array_equal(pixels(img, np.uint8, 3), expect)


def test_balance_ratio_on_bayer_sites(pk, make):
    a = frame(8)
    f = make("BalanceRatio")
    S = pk.EZtBalanceRatioSelector
    for sel, ratio in [(S.Red, 1.25), (S.Green, 0.5), (S.Blue, 2.0)]:
        f.set_balance_ratio(sel, ratio)
    img = f.apply_filter(image(pk, a, "BayerRG8"))
    gains = np.array([[1.25, 0.5], [0.5, 2.0]])  # R G / G B
    assert np.array_equal(pixels(img), clamp(a * np.tile(gains, (3, 4)), 8))


@pytest.mark.parametrize("t_low, s_low, t_high, s_high", [(255, 255, 255, 0), (100, 128, 160, 64), (0, 0, 0, 255)])
def test_chroma_suppression_against_numpy(pk, make, t_low, s_low, t_high, s_high):
    a = frame(8, (6, 8, 3))
    f = make("ChromaSuppression")
    P = pk.EZtChromaSuppressionPartSelector
    f.set_threshold_value(P.LowLuminancePart, t_low)
    f.set_suppression_value(P.LowLuminancePart, s_low)
    f.set_threshold_value(P.HighLuminancePart, t_high)
    f.set_suppression_value(P.HighLuminancePart, s_high)
    img = f.apply_filter(image(pk, a, "RGB8", width=8))
    y = a @ np.array([0.299, 0.587, 0.114])
    y8 = rnd(y)
    k = np.where(y8 <= t_low, 1 - s_low / 255, np.where(y8 >= t_high, 1 - s_high / 255, 1.0))[..., None]
    assert np.array_equal(pixels(img, np.uint8, 3), clamp(y[..., None] + k * (a - y[..., None]), 8))


# ---- samples with bits above their depth -----------------------------------------------------------------------

def _pixels_after(pk, f, img):
    f.apply_filter(img)
    return bytes(img.get_image_data())


def _graph_after(pk, f, img):
    f.apply_filter(img)
    lst = f.get_list()
    return [bytes(lst.get_data_at(k).get_graph_data()) for k in range(lst.count)]


def _average_after(pk, f, img):
    f.apply_filter(img)
    f.apply_filter(img)
    return bytes(f.get_averaged_image().get_image_data())


def _converted(dst):
    def run(pk, c, img):
        c.destination_pixel_format = getattr(pk.EZtPixelFormatNamingConvention, dst)
        return bytes(c.convert(img).get_image_data())
    return run


STRAY_CASES = {
    "median": ("NoiseReduction", lambda pk, f: setattr(f, "noise_reduction_mode", 1), _pixels_after),
    "gamma": ("GammaCorrection", lambda pk, f: setattr(f, "gamma_value", 2.0), _pixels_after),
    "edge enhancement": ("EdgeEnhancement", lambda pk, f: None, _pixels_after),
    "histogram": ("GraphData", lambda pk, f: None, _graph_after),
    "averaging": ("ImageAveraging", lambda pk, f: None, _average_after),
    "converter to Mono16": (None, None, _converted("Mono16")),
    "converter to Mono8": (None, None, _converted("Mono8")),
    "converter to RGB16": (None, None, _converted("RGB16")),
}


@pytest.mark.parametrize("fmt, channels", [("Mono12", 1), ("BayerRG12", 1), ("RGB10", 3), ("Mono14", 1)])
@pytest.mark.parametrize("case", STRAY_CASES)
def test_a_sample_with_bits_above_its_depth_counts_as_the_maximum(pk, make, fmt, channels, case):
    """Why: the median took such a sample as the maximum and every other filter and the converter as its low
    bits (0 for 0xF000 in Mono12): one rule now, a sample never reads darker than what was written."""
    name, setup, result = STRAY_CASES[case]
    if name and not pk.get_filter_info(getattr(pk.EZtFilterType, name)).is_supported(
            getattr(pk.EZtPixelFormatNamingConvention, fmt)):
        pytest.skip(f"{name} does not take {fmt}")
    bits = int(fmt[-2:])
    shape = (6, 8, channels) if channels > 1 else (6, 8)
    a = RNG.integers(0, 2 ** bits, shape).astype(np.uint16)
    stray = a.copy()
    top = a.copy()
    for y, x in ((0, 0), (2, 3), (5, 7), (3, 4)):
        stray[y, x] = (stray[y, x] & (2 ** bits - 1)) | (0xFFFF << bits & 0xFFFF) if (y + x) % 2 else 0xF000
        top[y, x] = 2 ** bits - 1
    got = []
    for samples in (stray, top):
        obj = make(name) if name else pk.create_converter(pk.EZtConverterType.PixelFormat)
        if setup:
            setup(pk, obj)
        got.append(result(pk, obj, image(pk, samples, fmt)))
    assert got[0] == got[1]
