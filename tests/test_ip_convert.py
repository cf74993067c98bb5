"""Converters: the factory, the wrapper's life cycle and checks, settings, and conversions checked against
numpy references and OpenCV on small frames."""
import cv2
import numpy as np
import pytest

from ip_support import image, pixels

PF_NAMES = ("BayerRG8", "BayerGR8", "BayerGB8", "BayerBG8")
RNG = np.random.default_rng(7)


@pytest.fixture
def PF(pk):
    return pk.EZtPixelFormatNamingConvention


@pytest.fixture
def pfc(pk):
    c = pk.create_converter(pk.EZtConverterType.PixelFormat)
    yield c
    c.release()


@pytest.fixture
def rev(pk):
    c = pk.create_converter(pk.EZtConverterType.Reverse)
    yield c
    c.release()


# ---- factory ---------------------------------------------------------------------------------------------------

def test_factory_makes_one_new_owning_converter_per_call(pk, ts):
    ts.sim_reset_counters()
    for arg, cls in [(pk.EZtConverterType.PixelFormat, pk.PyZtPixelFormatConverter), (0, pk.PyZtPixelFormatConverter),
                     (pk.EZtConverterType.Reverse, pk.PyZtReverseConverter), (1, pk.PyZtReverseConverter)]:
        a, b = pk.create_converter(arg), pk.create_converter(converter_type=arg)
        assert type(a) is cls and type(b) is cls and a != b
        a.release(), b.release()
    assert ts.sim_counters()["release"] == 8
    assert pk.create_converter(pk.EZtConverterType.Count) is None and pk.create_converter(2) is None
    for bad in ("PixelFormat", 3, -1, pk.EZtFilerType.Video):
        with pytest.raises(ValueError):
            pk.create_converter(bad)


@pytest.mark.parametrize("fault, message", [("sim_return_null", "NULL pointer dereferenced"),
                                            ("sim_return_other_kind", "Unexpected type in dynamic cast")])
def test_factory_refuses_a_missing_or_foreign_object_and_keeps_none(pk, ts, fault, message):
    # Why: the object of another kind that the factory made must be given back, not leaked.
    ts.sim_reset_counters()
    getattr(ts, fault)("CreateIZtConverter")
    with pytest.raises(pk.PyZtError, match=message):
        pk.create_converter(0)
    assert ts.sim_counters()["release"] == (1 if fault == "sim_return_other_kind" else 0)


# ---- life cycle and checks -------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ["PyZtPixelFormatConverter", "PyZtReverseConverter", "PyZtConverter"])
def test_an_empty_converter_refuses_everything_but_release(pk, cls):
    c = getattr(pk, cls)(1, 2, x=3)
    for name in ("info", "nodemap", "line_pitch_alignment"):
        with pytest.raises(ValueError):
            getattr(c, name)
    with pytest.raises(ValueError):
        c.convert(pk.PyZtImage())
    if cls != "PyZtConverter":
        assert c.release() is None and c.release() is None
        with c as entered:
            assert entered is c


def test_views_of_a_released_converter_never_reach_the_library(pk, pfc, PF):
    # Why: the information view and the node map kept raw pointers into the released converter.
    info, nodemap = pfc.info, pfc.nodemap
    node = nodemap.get_node("GammaValue")
    assert pfc.info is info and pfc.nodemap is nodemap and info.converter_name == "PixelFormatConverter"
    assert info.converter_type is pk.EZtConverterType.PixelFormat and info.is_supported(PF.BayerRG8)
    pfc.release()
    for use in (lambda: info.converter_name, lambda: info.is_supported(PF.Mono8), lambda: pfc.info,
                lambda: pfc.nodemap, lambda: nodemap.get_node("GammaValue"), lambda: node.get().value):
        with pytest.raises(ValueError) as e:
            use()
        assert e.value.args == ()


def test_with_block_releases_and_results_outlive_the_converter(pk, PF):
    src = image(pk, np.arange(48, dtype=np.uint8).reshape(6, 8), "Mono8")
    with pk.create_converter(0) as c:
        c.destination_pixel_format = PF.Mono16
        out = c.convert(src)
    with pytest.raises(ValueError):
        c.gamma_value
    assert out.is_releasable and (pixels(out, np.uint16) == np.arange(48).reshape(6, 8) << 8).all()


def test_arguments_of_convert_and_copy_settings(pk, pfc, rev):
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtImage"):
        pfc.convert(None)
    with pytest.raises(TypeError, match="Argument 'src' has incorrect type"):
        pfc.convert(3)
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtConverter"):
        pfc.copy_settings(None)
    with pytest.raises(TypeError, match="Argument 'src' has incorrect type"):
        pfc.copy_settings(pk.PyZtImage())


@pytest.mark.parametrize("what", ["empty image", "released image", "empty source converter",
                                  "released source converter"])
def test_an_unusable_argument_is_the_bare_value_error(pk, pfc, PF, what):
    # Why: such arguments used to hand an unset pointer to the library.
    img = image(pk, np.zeros((2, 4), np.uint8), "Mono8")
    other = pk.create_converter(0)
    if what == "empty image":
        img = pk.PyZtImage()
    elif what == "released image":
        img.release()
    elif what == "empty source converter":
        other = pk.PyZtPixelFormatConverter()
    else:
        other.release()
    call = (lambda: pfc.convert(img)) if "image" in what else (lambda: pfc.copy_settings(other))
    with pytest.raises(ValueError) as e:
        call()
    assert e.value.args == ()


def test_equality_and_hash(pk, pfc, rev):
    assert pfc == pfc and not pfc != pfc and pfc != rev and pfc != None and not pfc == None  # noqa: E711
    with pytest.raises(TypeError, match="Cannot convert int to pelkora.pelkora.PyZtConverter"):
        pfc == 3
    with pytest.raises(TypeError):
        hash(pfc)
    with pytest.raises(TypeError):
        pfc < rev
    pfc.release(), rev.release()
    assert pfc == rev


# ---- settings ---------------------------------------------------------------------------------------------------

def test_settings_convert_their_values(pk, pfc, rev, PF):
    pfc.gamma_value = 1
    assert pfc.gamma_value == 1.0 and type(pfc.gamma_value) is float
    pfc.destination_pixel_format = PF.Mono16.value
    assert pfc.destination_pixel_format is PF.Mono16
    pfc.bayer_interpolation_method = 5
    assert pfc.bayer_interpolation_method is pk.EZtBayerInterpolationMethod.BiCubic
    pfc.reverse_y = "x"
    assert pfc.reverse_y is True
    rev.reverse_x, rev.rotation_mode = [1], pk.EZtRotationMode.Clockwise90
    assert rev.reverse_x is True and rev.rotation_mode is pk.EZtRotationMode.Clockwise90
    rev.rotation_mode = 2
    assert rev.rotation_mode is pk.EZtRotationMode.Counterclockwise90
    pfc.line_pitch_alignment = 64
    assert pfc.line_pitch_alignment == 64
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        pfc.line_pitch_alignment = -1
    with pytest.raises(TypeError):
        pfc.gamma_value = "1"
    with pytest.raises(NotImplementedError, match="__del__"):
        del pfc.gamma_value
    with pytest.raises(AttributeError):
        pfc.info = None


@pytest.mark.parametrize("name, good, bad, shown", [
    ("gamma_value", 2.0, 0.0, "0"),
    ("gamma_value", 2.0, float("inf"), "inf"),
    ("destination_pixel_format", "RGB16", "Mono10p", "Mono10p not supported"),
    ("destination_pixel_format", "RGB16", 4294967295, "Unknown not supported"),
    ("bayer_interpolation_method", 7, 8, "8"),
    ("line_pitch_alignment", 8, 0, "0"),
])
def test_a_refused_setting_leaves_the_old_one(pk, pfc, PF, name, good, bad, shown):
    good = getattr(PF, good) if isinstance(good, str) else good
    bad = getattr(PF, bad) if isinstance(bad, str) else bad
    setattr(pfc, name, good)
    before = getattr(pfc, name)
    with pytest.raises(pk.PyZtError, match=shown):
        setattr(pfc, name, bad)
    assert getattr(pfc, name) == before


def test_unchecked_values_reach_the_library(pk, rev, PF, pfc):
    # Members and plain integers pass the same value; the library, not the wrapper, refuses what it does not know.
    with pytest.raises(pk.PyZtError, match="7"):
        rev.rotation_mode = 7
    assert rev.rotation_mode is pk.EZtRotationMode.Off
    errors = []
    for value in (PF.Unknown, 4294967295):
        with pytest.raises(pk.PyZtError) as e:
            pfc.destination_pixel_format = value
        errors.append(str(e.value))
    assert errors[0] == errors[1]


def test_copy_settings_copies_between_converters_of_one_kind(pk, pfc, rev, PF):
    other = pk.create_converter(0)
    other.destination_pixel_format, other.gamma_value, other.reverse_y = PF.Mono16, 2.5, True
    pfc.copy_settings(other)
    assert (pfc.destination_pixel_format, pfc.gamma_value, pfc.reverse_y) == (PF.Mono16, 2.5, True)
    with pytest.raises(pk.PyZtError):
        pfc.copy_settings(rev)
    other.release()


def test_node_map_and_typed_settings_are_one(pk, pfc, PF):
    pfc.gamma_value = 2.0
    node = pfc.nodemap.get_node("GammaValue").get()
    assert node.value == 2.0
    node.value = 0.5
    assert pfc.gamma_value == 0.5


# ---- conversions ---------------------------------------------------------------------------------------------

def bayer_planes(raw, pattern):
    """The colour of each site of a Bayer mosaic: 0 red, 1 green, 2 blue."""
    tile = {"RG": [[0, 1], [1, 2]], "GR": [[1, 0], [2, 1]], "GB": [[1, 2], [0, 1]], "BG": [[2, 1], [1, 0]]}[pattern]
    h, w = raw.shape
    return np.tile(np.array(tile), (h // 2, w // 2))


def ref_off(raw, pattern):
    colour = bayer_planes(raw, pattern)
    out = np.zeros(raw.shape + (3,), raw.dtype)
    for c in range(3):
        out[..., c] = np.where(colour == c, raw, 0)
    return out


def ref_nearest(raw, pattern):
    # Each 2 x 2 cell gives all its pixels its red and blue, and each pixel the green of its own row.
    colour = bayer_planes(raw, pattern)
    h, w = raw.shape
    out = np.zeros((h, w, 3), raw.dtype)
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            cell, kinds = raw[y:y + 2, x:x + 2], colour[y:y + 2, x:x + 2]
            out[y:y + 2, x:x + 2, 0] = cell[kinds == 0][0]
            out[y:y + 2, x:x + 2, 2] = cell[kinds == 2][0]
            for r in range(2):
                out[y + r, x:x + 2, 1] = cell[r][kinds[r] == 1][0]
    return out


def ref_nearest2(raw, pattern):
    # The 2 x 2 window whose top-left is the pixel (mirrored past the last row and column); green of its own row.
    padded = np.pad(raw, ((0, 1), (0, 1)), mode="reflect")
    colour = bayer_planes(np.pad(raw, ((0, 2), (0, 2))), pattern)[:padded.shape[0], :padded.shape[1]]
    h, w = raw.shape
    out = np.zeros((h, w, 3), raw.dtype)
    for y in range(h):
        for x in range(w):
            win, kinds = padded[y:y + 2, x:x + 2], colour[y:y + 2, x:x + 2]
            out[y, x] = win[kinds == 0][0], win[0][kinds[0] == 1][0], win[kinds == 2][0]
    return out


# Malvar-He-Cutler 5 x 5 kernels, in eighths: green at red or blue; red or blue at a green site with that colour
# left and right (its transpose: above and below); red at blue and blue at red.
MHC_G = np.array([[0, 0, -1, 0, 0], [0, 0, 2, 0, 0], [-1, 2, 4, 2, -1], [0, 0, 2, 0, 0], [0, 0, -1, 0, 0]])
MHC_ROW = np.array([[0, 0, .5, 0, 0], [0, -1, 0, -1, 0], [-1, 4, 5, 4, -1], [0, -1, 0, -1, 0], [0, 0, .5, 0, 0]])
MHC_DIAG = np.array([[0, 0, -1.5, 0, 0], [0, 2, 0, 2, 0], [-1.5, 0, 6, 0, -1.5], [0, 2, 0, 2, 0], [0, 0, -1.5, 0, 0]])


def ref_mhc(raw, pattern):
    from scipy.ndimage import correlate
    f = raw.astype(float)
    g, row, col, diag = (correlate(f, k, mode="mirror") / 8 for k in (MHC_G, MHC_ROW, MHC_ROW.T, MHC_DIAG))
    colour = bayer_planes(raw, pattern)
    red_row = (colour == 0).any(axis=1)[:, None]
    green = colour == 1
    r = np.where(colour == 0, f, np.where(green, np.where(red_row, row, col), diag))
    b = np.where(colour == 2, f, np.where(green, np.where(red_row, col, row), diag))
    out = np.stack([r, np.where(green, f, g), b], -1)
    return np.clip(np.sign(out) * np.floor(np.abs(out) + 0.5), 0, 255).astype(raw.dtype)


def keys(t, a=-0.5):
    t = np.abs(t)
    return np.where(t <= 1, (a + 2) * t**3 - (a + 3) * t**2 + 1, np.where(t < 2, a * (t**3 - 5 * t**2 + 8 * t - 4), 0))


def mirror(p, n):
    """A position mirrored into [0, n) about the first and last pixel (reflect-101)."""
    period = 2 * (n - 1)
    p %= period
    return p if p < n else period - p


def cubic_plane(raw, y0, x0):
    # Keys cubic upsampling of the sub-grid at (y0 + 2i, x0 + 2j), mirrored at the mosaic's borders.
    h, w = raw.shape
    out = np.zeros((h, w))
    for y in range(h):
        for x in range(w):
            u, v = (y - y0) / 2, (x - x0) / 2
            iu, iv = int(np.floor(u)), int(np.floor(v))
            rows = [mirror(y0 + 2 * (iu + d), h) for d in range(-1, 3)]
            cols = [mirror(x0 + 2 * (iv + d), w) for d in range(-1, 3)]
            wy, wx = keys(u - (iu + np.arange(-1, 3))), keys(v - (iv + np.arange(-1, 3)))
            out[y, x] = wy @ raw[np.ix_(rows, cols)].astype(float) @ wx
    return out


def ref_bicubic(raw, pattern):
    tile = bayer_planes(np.zeros((2, 2)), pattern)
    at = {c: list(zip(*np.nonzero(tile == c))) for c in range(3)}
    r, b = (cubic_plane(raw, *at[c][0]) for c in (0, 2))
    g = (cubic_plane(raw, *at[1][0]) + cubic_plane(raw, *at[1][1])) / 2  # the mean of both greens' estimates
    return np.clip(np.floor(np.stack([r, g, b], -1) + 0.5), 0, 255).astype(raw.dtype)


def ref_mono(raw, pattern):
    return np.repeat(raw[..., None], 3, axis=2)


@pytest.mark.parametrize("fmt", PF_NAMES)
@pytest.mark.parametrize("method, reference", [(0, ref_off), (1, ref_nearest), (2, ref_nearest2), (4, ref_mhc),
                                                (5, ref_bicubic), (6, ref_mono)])
@pytest.mark.parametrize("size", [(6, 8), (12, 16)])
def test_bayer_methods_against_numpy(pk, pfc, PF, fmt, method, reference, size):
    raw = RNG.integers(0, 256, size, dtype=np.uint8)
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = PF.RGB8, method
    out = pfc.convert(image(pk, raw, fmt))
    assert (pixels(out, channels=3) == reference(raw, fmt[5:7])).all()


# OpenCV names a pattern from its second row: GenICam BayerRG (RGGB) is OpenCV's BayerBG.
OPENCV = {"BayerRG8": cv2.COLOR_BayerBG2RGB, "BayerGR8": cv2.COLOR_BayerGB2RGB, "BayerGB8": cv2.COLOR_BayerGR2RGB,
          "BayerBG8": cv2.COLOR_BayerRG2RGB}


@pytest.mark.parametrize("fmt", PF_NAMES)
def test_bilinear_equals_opencv_with_mirrored_borders(pk, pfc, PF, fmt):
    raw = RNG.integers(0, 256, (16, 24), dtype=np.uint8)
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = PF.RGB8, pk.EZtBayerInterpolationMethod.BiLinear
    ours = pixels(pfc.convert(image(pk, raw, fmt)), channels=3)
    theirs = cv2.cvtColor(raw, OPENCV[fmt])
    assert (ours[2:-2, 2:-2] == theirs[2:-2, 2:-2]).all()
    # At the border the mosaic is mirrored about the edge pixel (reflect-101), which keeps each site's colour.
    theirs = cv2.cvtColor(np.pad(raw, 2, mode="reflect"), OPENCV[fmt])[2:-2, 2:-2]
    assert (ours == theirs).all()


@pytest.mark.parametrize("method", [1, 2, 3, 4, 5, 7])
@pytest.mark.parametrize("fmt", PF_NAMES)
def test_a_flat_colour_stays_flat_at_every_border(pk, pfc, PF, method, fmt):
    rgb = (200, 120, 50)
    raw = np.choose(bayer_planes(np.zeros((6, 10)), fmt[5:7]), rgb).astype(np.uint8)
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = PF.RGB8, method
    assert (pixels(pfc.convert(image(pk, raw, fmt)), channels=3) == rgb).all()


@pytest.mark.parametrize("method", [1, 2, 3, 4, 5, 7])
@pytest.mark.parametrize("fmt", PF_NAMES + ("BayerGB16",))
@pytest.mark.parametrize("shape", [(7, 1), (1, 7), (2, 1), (1, 2), (1, 1)])
@pytest.mark.parametrize("dst", ["RGB8", "BGR8", "RGB16"])
def test_a_flat_colour_one_pixel_wide_or_high_stays_flat(pk, pfc, PF, method, fmt, shape, dst):
    """Why: the margin mirrored the one column (row) onto the other parity's sites, so colours came from the
    wrong sites. The colours the image has keep their values; one it has nowhere takes the green, and a single
    pixel gives its sample in every channel."""
    rgb = (200, 120, 50)
    planes = bayer_planes(np.zeros((2 * shape[0], 2 * shape[1])), fmt[5:7])[:shape[0], :shape[1]]
    raw = np.choose(planes, rgb).astype(np.uint16 if fmt.endswith("16") else np.uint8)
    present = set(planes.ravel())
    expect = [int(raw[0, 0])] * 3 if shape == (1, 1) else [rgb[c] if c in present else rgb[1] for c in range(3)]
    if dst == "BGR8":
        expect = expect[::-1]
    if fmt.endswith("16") and dst != "RGB16":
        expect = [v >> 8 for v in expect]
    elif dst == "RGB16" and not fmt.endswith("16"):
        expect = [v << 8 for v in expect]
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = getattr(PF, dst), method
    out = pixels(pfc.convert(image(pk, raw, fmt)), np.uint16 if dst == "RGB16" else np.uint8, 3)
    assert (out == expect).all()


@pytest.mark.parametrize("method", [3, 4])
def test_bilinear_methods_are_exact_on_linear_ramps(pk, pfc, PF, method):
    y, x = np.mgrid[0:12, 0:16]
    ramp = (4 * x + 3 * y + 10).astype(np.uint8)
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = PF.RGB8, method
    out = pixels(pfc.convert(image(pk, ramp, "BayerRG8")), channels=3).astype(int)
    assert (out[2:-2, 2:-2] == ramp[2:-2, 2:-2, None]).all()


def luma(rgb):
    """0.299 R + 0.587 G + 0.114 B rounded half up, in exact integer arithmetic."""
    return (rgb.astype(np.int64) @ np.array([299, 587, 114]) + 500) // 1000


@pytest.mark.parametrize("src_fmt, make, dst_fmt, dtype, channels, reference", [
    ("Mono8", lambda: RNG.integers(0, 256, (4, 6), dtype=np.uint8), "RGB8", np.uint8, 3,
     lambda a: np.repeat(a[..., None], 3, 2)),
    ("Mono8", lambda: RNG.integers(0, 256, (4, 6), dtype=np.uint8), "Mono16", np.uint16, 1,
     lambda a: a.astype(np.uint16) << 8),
    ("Mono16", lambda: RNG.integers(0, 65536, (4, 6), dtype=np.uint16), "Mono8", np.uint8, 1, lambda a: a >> 8),
    ("RGB8", lambda: RNG.integers(0, 256, (4, 6, 3), dtype=np.uint8), "BGR8", np.uint8, 3, lambda a: a[..., ::-1]),
    ("RGB8", lambda: RNG.integers(0, 256, (4, 6, 3), dtype=np.uint8), "Mono8", np.uint8, 1, luma),
    ("BGR8", lambda: RNG.integers(0, 256, (4, 6, 3), dtype=np.uint8), "RGBa8", np.uint8, 4,
     lambda a: np.dstack([a[..., ::-1], np.full(a.shape[:2], 255)])),
    ("RGB16", lambda: RNG.integers(0, 65536, (4, 6, 3), dtype=np.uint16), "RGB8", np.uint8, 3, lambda a: a >> 8),
])
def test_colour_model_and_depth_against_numpy(pk, pfc, PF, src_fmt, make, dst_fmt, dtype, channels, reference):
    a = make()
    pfc.destination_pixel_format = getattr(PF, dst_fmt)
    out = pfc.convert(image(pk, a, src_fmt))
    assert out.pixel_format is getattr(PF, dst_fmt)
    assert (pixels(out, dtype, channels) == reference(a)).all()


def test_packed_source_to_mono16_is_its_samples_shifted(pk, pfc, PF):
    samples = RNG.integers(0, 4096, (4, 8), dtype=np.uint16)
    flat = samples.reshape(-1, 2)  # Mono12p: two samples in three bytes, least significant bits first
    packed = np.stack([flat[:, 0] & 0xFF, (flat[:, 0] >> 8) | ((flat[:, 1] & 0xF) << 4), flat[:, 1] >> 4], 1)
    pfc.destination_pixel_format = PF.Mono16
    out = pfc.convert(image(pk, packed.astype(np.uint8).reshape(4, 12), "Mono12p", width=8))
    assert (pixels(out, np.uint16) == samples << 4).all()


def test_gamma_and_reverse_y(pk, pfc, PF):
    a = np.arange(256, dtype=np.uint8).reshape(16, 16)
    pfc.destination_pixel_format, pfc.gamma_value, pfc.reverse_y = PF.Mono8, 2.0, True
    expected = np.floor(255 * (a / 255) ** 0.5 + 0.5).astype(np.uint8)[::-1]
    assert (pixels(pfc.convert(image(pk, a, "Mono8"))) == expected).all()


def test_each_conversion_owns_a_fresh_buffer_and_leaves_the_source(pk, pfc, PF):
    raw = RNG.integers(0, 256, (6, 8), dtype=np.uint8)
    src = image(pk, raw, "BayerRG8")
    a, b = pfc.convert(src), pfc.convert(src)
    before = pixels(b, channels=3).copy()
    view = a.get_image_data()
    view[:] = bytes(len(view))
    a.release()
    assert a is not b and (pixels(b, channels=3) == before).all() and (pixels(src) == raw).all()


def test_alignment_pads_the_lines_of_results(pk, pfc, PF):
    pfc.destination_pixel_format, pfc.line_pitch_alignment = PF.Mono8, 16
    out = pfc.convert(image(pk, np.ones((3, 5), np.uint8), "Mono8"))
    assert out.line_pitch == 16


def test_is_supported_agrees_with_convert_for_every_format(pk, pfc, rev, PF):
    # Whatever the converter answers for a format, convert behaves the same way on an image of it.
    checked = 0
    for fmt in PF:
        try:
            src = pk.PyZtImage.create_buffer(8, 4, fmt, pk.EZtMemoryInitialization.FilledWith0)
        except (ValueError, pk.PyZtError):
            continue
        for c in (pfc, rev):
            try:
                c.convert(src)
                accepted = True
            except pk.PyZtError:
                accepted = False
            assert c.info.is_supported(fmt) == accepted, (fmt, type(c).__name__)
            checked += 1
    assert checked > 300


# ---- the reverse converter -------------------------------------------------------------------------------------

@pytest.mark.parametrize("rx, ry, mode, fn, renamed", [
    (True, False, 0, lambda a: np.flip(a, 1), "BayerGR8"),
    (False, True, 0, lambda a: np.flip(a, 0), "BayerGB8"),
    (True, True, 0, lambda a: np.flip(a, (0, 1)), "BayerBG8"),
    (False, False, 1, lambda a: np.rot90(a, -1), "BayerGR8"),
    (False, False, 2, lambda a: np.rot90(a, 1), "BayerGB8"),
    (True, False, 1, lambda a: np.rot90(np.flip(a, 1), -1), "BayerBG8"),
])
def test_flips_and_rotations_against_numpy_with_the_bayer_renaming(pk, rev, PF, rx, ry, mode, fn, renamed):
    raw = RNG.integers(0, 256, (6, 8), dtype=np.uint8)
    rev.reverse_x, rev.reverse_y, rev.rotation_mode = rx, ry, mode
    out = rev.convert(image(pk, raw, "BayerRG8"))
    assert out.pixel_format is getattr(PF, renamed) and (pixels(out) == fn(raw)).all()
    rgb = RNG.integers(0, 256, (6, 8, 3), dtype=np.uint8)
    out = rev.convert(image(pk, rgb, "RGB8"))
    assert out.pixel_format is PF.RGB8 and (pixels(out, channels=3) == fn(rgb)).all()


@pytest.mark.parametrize("cls", ["PyZtPixelFormatConverter", "PyZtReverseConverter"])
def test_destruction_runs_an_overriding_release_and_reports_its_error(pk, monkeypatch, cls):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append((u.exc_type, u.err_msg, str(u.object))))

    class Failing(getattr(pk, cls)):
        def release(self):
            raise RuntimeError("boom")

    c = Failing()
    with pytest.raises(RuntimeError):
        c.__exit__(None, None, None)
    del c
    assert len(seen) == 1 and seen[0][0] is RuntimeError and f"pelkora.pelkora.{cls}.__dealloc__" in str(seen[0][1:])


# ---- every source kind to every destination --------------------------------------------------------------------

DESTINATIONS = {  # name: (depth, layout)
    "Mono8": (8, "mono"), "Mono10": (10, "mono"), "Mono12": (12, "mono"), "Mono16": (16, "mono"),
    "RGB8": (8, "rgb"), "BGR8": (8, "bgr"), "RGBa8": (8, "rgba"), "BGRa8": (8, "bgra"), "RGB16": (16, "rgb"),
    "BGR16": (16, "bgr"), "RGB8_Planar": (8, "planar"),
}
SOURCES = {  # name: (depth, kind, dtype, sample shape)
    "Mono8": (8, "mono", np.uint8, ()), "Mono12": (12, "mono", np.uint16, ()), "Mono16": (16, "mono", np.uint16, ()),
    "RGB8": (8, "rgb", np.uint8, (3,)), "BGR8": (8, "bgr", np.uint8, (3,)), "RGB16": (16, "rgb", np.uint16, (3,)),
    "BayerRG8": (8, "bayer", np.uint8, ()), "BayerGB16": (16, "bayer", np.uint16, ()),
}


def reference(src, kind, depth, pattern, dst):
    """The converter's steps in numpy: demosaic (nearest neighbour), colour model, depth shift, layout."""
    a = src.astype(np.int64)
    if kind == "bayer":
        a = ref_nearest(src, pattern).astype(np.int64)
    elif kind == "bgr":
        a = a[..., ::-1]
    dst_depth, layout = DESTINATIONS[dst]
    if layout == "mono" and a.ndim == 3:
        a = luma(a)
    elif layout != "mono" and a.ndim == 2:
        a = np.repeat(a[..., None], 3, 2)
    a = a << (dst_depth - depth) if dst_depth >= depth else a >> (depth - dst_depth)
    if layout in ("bgr", "bgra"):
        a = a[..., ::-1]
    if layout in ("rgba", "bgra"):
        a = np.dstack([a, np.full(a.shape[:2], 2**dst_depth - 1)])
    if layout == "planar":
        a = np.moveaxis(a, 2, 0)
    return a.astype(np.uint8 if dst_depth == 8 else np.uint16)


@pytest.mark.parametrize("dst", DESTINATIONS)
@pytest.mark.parametrize("src_name", SOURCES)
def test_every_source_kind_to_every_destination(pk, pfc, PF, src_name, dst):
    depth, kind, dtype, sample = SOURCES[src_name]
    src = RNG.integers(0, 2**depth, (4, 6) + sample, dtype=np.int64).astype(dtype)
    pfc.destination_pixel_format, pfc.bayer_interpolation_method = getattr(PF, dst), 1
    out = pfc.convert(image(pk, src, src_name))
    expected = reference(src, kind, depth, src_name[5:7], dst)
    got = np.frombuffer(out.get_image_data(), expected.dtype).reshape(expected.shape)
    assert out.pixel_format is getattr(PF, dst) and (got == expected).all()


def test_release_while_other_threads_use_the_node_map_and_settings(pk):
    # Node-map calls run without the interpreter lock with the converter's cell pinned: a release meanwhile makes
    # every later use the bare ValueError and gives the converter back after the calls in progress have left.
    import threading
    for _ in range(20):
        c = pk.create_converter(0)
        gamma = c.nodemap.get_node("GammaValue").get()
        errors, go = [], threading.Event()

        def use():
            go.wait()
            for k in range(200):
                try:
                    gamma.value = 1.0 + (k % 5) / 10
                    c.gamma_value
                except ValueError:
                    return
                except Exception as e:  # anything else is a fault
                    errors.append(e)
                    return

        threads = [threading.Thread(target=use) for _ in range(3)]
        for t in threads:
            t.start()
        go.set()
        c.release()
        for t in threads:
            t.join(10)
        assert not errors and not any(t.is_alive() for t in threads)
        with pytest.raises(ValueError):
            gamma.value
