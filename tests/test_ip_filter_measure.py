"""Measuring filters and their results: signal-to-noise figures, histograms and integration profiles with
their files, defective pixels, averaging and level adjustment, against numpy and scipy on seeded frames;
and the lifetimes of the results and views they hand out."""
import _thread
import csv
import gc
import struct
import threading
import time

import numpy as np
import pytest
from scipy.interpolate import PchipInterpolator

from ip_support import image, pixels
from test_ip_filter import make, rnd  # noqa: F401 (make is a fixture)

RNG = np.random.default_rng(5)


# ---- signal-to-noise measurement -----------------------------------------------------------------------------

def test_sn_figures_against_numpy(pk, make):
    f = make("SNMeasurement")
    f.frame_count = 4
    frames = [np.clip(100 + RNG.normal(0, 5, (6, 8)), 0, 255).astype(np.uint8) for _ in range(4)]
    for a in frames:
        f.apply_filter(image(pk, a, "Mono8"))
    r = f.retrieve_measurement_result(1000, pk.EZtTimeoutHandling.ThrowException)
    assert r.component_count == 1
    (item,) = list(r)  # iteration ends with IndexError at the last component
    stack = np.stack(frames).astype(float)
    assert item.pixel_component is pk.EZtPixelComponent.Mono8 and item.pixel_count == 48
    assert item.average == pytest.approx(stack.mean())
    assert item.temporal_standard_deviation == pytest.approx(stack.std(axis=0).mean())
    assert item.frame_standard_deviation == pytest.approx(stack.reshape(4, -1).std(axis=1).mean())


def test_sn_colour_components_and_region(pk, make):
    f = make("SNMeasurement")
    f.frame_count = 2
    f.roi_mode, f.offset_x, f.offset_y, f.width, f.height = 1, 2, 1, 4, 3
    frames = [RNG.integers(0, 256, (6, 8, 3), np.uint8) for _ in range(2)]
    for a in frames:
        f.apply_filter(image(pk, a, "RGB8", width=8))
    r = f.retrieve_measurement_result(1000, 1)
    roi = np.stack(frames)[:, 1:4, 2:6].astype(float)
    for k, item in enumerate(r):
        assert item.pixel_component.name == "RGB"[k] + "8" and item.pixel_count == 12
        assert item.average == pytest.approx(roi[..., k].mean())
    with pytest.raises(IndexError):
        r[3]
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        r[-1]
    with pytest.raises(TypeError):
        len(r)


def test_sn_bayer_sites(pk, make):
    f = make("SNMeasurement")
    f.frame_count = 3
    frames = [RNG.integers(0, 4096, (6, 8)).astype(np.uint16) for _ in range(3)]
    for a in frames:
        f.apply_filter(image(pk, a, "BayerRG12"))
    r = f.retrieve_measurement_result(1000, 1)
    stack = np.stack(frames).astype(float)
    sites = {"R12": stack[:, 0::2, 0::2], "G12": np.concatenate([stack[:, 0::2, 1::2], stack[:, 1::2, 0::2]], axis=1),
             "B12": stack[:, 1::2, 1::2]}
    assert r.component_count == 3
    for item in r:
        s = sites[item.pixel_component.name]
        assert item.pixel_count == s[0].size and item.average == pytest.approx(s.mean())
        assert item.temporal_standard_deviation == pytest.approx(s.std(axis=0).mean())
        assert item.frame_standard_deviation == pytest.approx(s.reshape(3, -1).std(axis=1).mean())


def test_sn_constant_frames_have_no_deviation(pk, make):
    f = make("SNMeasurement")
    f.frame_count = 3
    for _ in range(3):
        f.apply_filter(image(pk, np.full((6, 8), 77, np.uint8), "Mono8"))
    item = f.retrieve_measurement_result(100, 0)[0]
    assert (item.average, item.temporal_standard_deviation, item.frame_standard_deviation) == (77.0, 0.0, 0.0)


def test_sn_timeouts_and_arguments(pk, make):
    f = make("SNMeasurement")
    r = f.retrieve_measurement_result(10, pk.EZtTimeoutHandling.Return)
    with pytest.raises(ValueError):
        r.component_count  # no result: the SDK returned none
    with pytest.raises(pk.PyZtError, match="no result within 10 ms"):
        f.retrieve_measurement_result(timeout_handling=1, timeout_ms=10)
    with pytest.raises(OverflowError, match="can't convert negative value to uint32_t"):
        f.retrieve_measurement_result(-1, 0)
    with pytest.raises(TypeError, match="an integer is required"):
        f.retrieve_measurement_result(1, pk.EZtROIMode.Manual)
    f.width = 3.9
    assert f.width == 3
    with pytest.raises(OverflowError):
        f.width = -1
    f.release()
    with pytest.raises(OverflowError):
        f.retrieve_measurement_result(-1, 0)  # converted before the filter is checked
    for call in (f.clear_grabbed_image, lambda: f.retrieve_measurement_result(0, 0), lambda: f.frame_count):
        with pytest.raises(ValueError):
            call()


def test_sn_wait_lets_another_thread_feed_frames(pk, make):
    # Why: the wait must release the interpreter lock, or the feeding thread could never run.
    f = make("SNMeasurement")
    f.frame_count = 3
    img = image(pk, np.full((6, 8), 9, np.uint8), "Mono8")

    def feed():
        for _ in range(3):
            time.sleep(0.05)
            f.apply_filter(img)
    t = threading.Thread(target=feed)
    t.start()
    r = f.retrieve_measurement_result(5000, 1)
    t.join()
    assert r[0].average == 9.0


def test_sn_wait_yields_to_ctrl_c(pk, make):
    # Why: a long wait must end promptly on Ctrl-C instead of holding the program for its whole time-out.
    f = make("SNMeasurement")
    threading.Timer(0.2, _thread.interrupt_main).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        f.retrieve_measurement_result(20000, 1)
    assert time.monotonic() - start < 5


def test_sn_wait_ends_when_another_thread_releases(pk, make):
    f = make("SNMeasurement")
    threading.Timer(0.2, f.release).start()
    with pytest.raises((ValueError, pk.PyZtError)):
        f.retrieve_measurement_result(20000, 1)


def test_sn_result_dies_with_its_filter_items_live_on(pk, make):
    # Why: a result views the filter's result object; it must not read it after the filter is gone.
    f = make("SNMeasurement")
    f.frame_count = 1
    f.apply_filter(image(pk, np.full((2, 4), 5, np.uint8), "Mono8"))
    r = f.retrieve_measurement_result(100, 0)
    item = r[0]
    f.release()
    with pytest.raises(ValueError):
        r.component_count
    with pytest.raises(ValueError):
        r[0]
    assert item.average == 5.0 and pk.PyZtSNMeasurementResultItem().pixel_component is pk.EZtPixelComponent.Unknown


# ---- graph data ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt, bits", [("Mono8", 8), ("Mono10", 10), ("Mono12", 12)])
def test_histogram_and_integrations_against_numpy(pk, make, fmt, bits):
    a = RNG.integers(0, 2 ** bits, (6, 8)).astype(np.uint16 if bits > 8 else np.uint8)
    f = make("GraphData")
    results = {}
    for t in ("Histogram", "VerticalIntegration", "HorizontalIntegration"):
        f.graph_data_type = getattr(pk.EZtGraphDataType, t)
        img = image(pk, a, fmt)
        assert f.apply_filter(img) is img and np.array_equal(pixels(img, a.dtype), a)  # left unchanged
        g = f.get_list().get_data_at(0)
        dtype = np.uint32 if g.graph_data_bit_size == 32 else np.uint64
        values = np.frombuffer(g.get_graph_data(), dtype)
        assert g.get_graph_info_uint32(pk.EZtGraphDataInfoUint32.IndexOfMaximumValue) == values.argmax()
        assert g.get_graph_info_uint32(3) == min(values.max(), 2 ** 32 - 1)
        results[t] = values
    assert np.array_equal(results["Histogram"], np.bincount(a.ravel(), minlength=2 ** bits))
    assert np.array_equal(results["VerticalIntegration"], a.sum(axis=0))
    assert np.array_equal(results["HorizontalIntegration"], a.sum(axis=1))


def test_graph_data_of_bayer_and_colour(pk, make):
    a = RNG.integers(0, 256, (6, 8, 3), np.uint8)
    f = make("GraphData")
    f.apply_filter(image(pk, a, "RGB8", width=8))
    lst = f.get_list()
    assert lst.count == 3
    for k in range(3):
        g = lst.get_data_at(k)
        assert np.array_equal(np.frombuffer(g.get_graph_data(), np.uint32), np.bincount(a[..., k].ravel(), minlength=256))


def test_graph_data_files_read_by_csv_and_load(pk, make, tmp_path):
    a = RNG.integers(0, 256, (6, 8), np.uint8)
    f = make("GraphData")
    f.graph_data_type = pk.EZtGraphDataType.VerticalIntegration
    f.apply_filter(image(pk, a, "Mono8"))
    lst = f.get_list()
    assert lst.is_save_supported(1) and lst.is_save_supported(pk.EZtGraphDataFileFormat.TarvoRaw)
    lst.save(pk.EZtGraphDataFileFormat.CSV, str(tmp_path / "g.csv"))
    rows = list(csv.reader(open(tmp_path / "g.csv", newline="")))
    assert rows[0][0] == "index" and [int(r[1]) for r in rows[1:]] == list(a.sum(axis=0))
    raw = str(tmp_path / "g.raw")
    lst.save(pk.EZtGraphDataFileFormat.TarvoRaw, raw)
    loaded = pk.PyZtGraphDataList()
    with pytest.raises(ValueError):
        loaded.count
    loaded.load(raw)
    g = loaded.get_data_at(0)
    assert loaded.count == 1 and g.graph_data_type is pk.EZtGraphDataType.VerticalIntegration
    assert np.array_equal(np.frombuffer(g.get_graph_data(), np.uint64), a.sum(axis=0))
    assert open(raw, "rb").read(8) == b"ZTGRAPH1" and struct.unpack_from("<I", open(raw, "rb").read(), 8) == (1,)


@pytest.mark.parametrize("damage", ["truncated", "magic", "trailing", "huge count"])
def test_corrupt_graph_file_is_refused_and_list_kept(pk, make, tmp_path, damage):
    f = make("GraphData")
    f.apply_filter(image(pk, np.arange(48, dtype=np.uint8).reshape(6, 8), "Mono8"))
    raw = tmp_path / "g.raw"
    f.get_list().save(0, str(raw))
    data = bytearray(raw.read_bytes())
    if damage == "truncated":
        data = data[:-3]
    elif damage == "magic":
        data[0:8] = b"NOTGRAPH"
    elif damage == "trailing":
        data += b"\0"
    else:
        struct.pack_into("<I", data, 8, 0xFFFFFFFF)
    bad = tmp_path / "bad.raw"
    bad.write_bytes(bytes(data))
    lst = pk.PyZtGraphDataList()
    lst.load(str(raw))
    with pytest.raises(pk.PyZtError):
        lst.load(str(bad))
    assert lst.count == 1 and lst.get_data_at(0).count == 256  # a failed load keeps the previous contents


def test_graph_data_lifetimes(pk, make, tmp_path):
    # Why: lists, graphs and memory views must never read freed memory once their filter or list is gone.
    f = make("GraphData")
    f.apply_filter(image(pk, np.full((2, 4), 3, np.uint8), "Mono8"))
    borrowed = f.get_list()
    g = borrowed.get_data_at(0)
    view = g.get_graph_data()
    raw = str(tmp_path / "g.raw")
    borrowed.save(0, raw)
    owner = f.get_list()
    owner.load(raw)  # the list object now owns a loaded list; the filter's own list is untouched
    assert f.get_list().count == 1 and owner.count == 1
    loaded_graph = owner.get_data_at(0)
    loaded_view = loaded_graph.get_graph_data()
    owner.load(raw)  # replaces (and gives back) the list the graph came from
    with pytest.raises(ValueError):
        loaded_graph.count
    f.release()
    for call in (lambda: borrowed.count, lambda: g.count, lambda: g.get_graph_data()):
        with pytest.raises(ValueError):
            call()
    assert np.frombuffer(view, np.uint32)[3] == 8 and np.frombuffer(loaded_view, np.uint32)[3] == 8
    with pytest.raises(TypeError):
        view[0] = 1  # read-only
    owner.__exit__(None, None, None)
    owner.__exit__(None, None, None)
    with pytest.raises(ValueError):
        owner.count
    del owner, f
    gc.collect()
    assert np.frombuffer(loaded_view, np.uint32).sum() == 8


def test_graph_data_arguments(pk, make, tmp_path):
    f = make("GraphData")
    f.apply_filter(image(pk, np.zeros((2, 4), np.uint8), "Mono8"))
    lst = f.get_list()
    with pytest.raises(TypeError, match="Argument 'filename' has incorrect type"):
        lst.save(pk.EZtGraphDataFileFormat.CSV, 5)
    with pytest.raises(AttributeError):
        lst.save(pk.EZtGraphDataFileFormat.CSV, None)
    with pytest.raises(ValueError):
        lst.save(1, str(tmp_path / "a\0b.csv"))  # a name with NUL is refused, never cut short
    with pytest.raises(OverflowError):
        lst.get_data_at(2 ** 31)
    with pytest.raises(pk.PyZtError):
        lst.get_data_at(-1)
    g = lst.get_data_at(0)
    with pytest.raises(pk.PyZtError):
        g.get_graph_info_float64(0)
    with g:
        pass
    with pytest.raises(ValueError):
        g.count
    g.__exit__(type=None, value=None, trackback=None)
    with pytest.raises(ValueError):
        pk.PyZtGraphData().count


# ---- defective pixels ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("area", ["AroundTheTargetPixel", "WholeImage"])
def test_planted_hot_and_dead_pixels_found_exactly(pk, make, area):
    a = np.full((16, 16), 100, np.uint8)
    planted = {(3, 2): 255, (10, 7): 0, (14, 13): 230}
    for (x, y), v in planted.items():
        a[y, x] = v
    f = make("DefectivePixelDetection")
    f.defective_pixel_detection_averaging_area = getattr(pk.EZtDefectivePixelDetectionAveragingArea, area)
    f.set_threshold(pk.EZtDefectivePixelDetectionThresholdTarget.Mono, 0.2)
    f.apply_filter(image(pk, a, "Mono8"))
    r = f.get_detection_result()
    assert r.detection_status is pk.EZtDefectivePixelDetectionStatus.Succeeded
    found = {(p.pos_x, p.pos_y): p for p in r.detected_pixels}
    assert set(found) == set(planted)
    for (x, y), p in found.items():
        if area == "WholeImage":
            reference = a.astype(float).mean()
        else:
            k = f.peripheral_area_size
            window = a[max(0, y - k):y + k + 1, max(0, x - k):x + k + 1].astype(float)
            reference = (window.sum() - a[y, x]) / (window.size - 1)
        assert p.evaluation_value == a[y, x] and p.reference_value == pytest.approx(reference)
        assert p.delta_ratio == pytest.approx((a[y, x] - reference) / 255)


def test_planted_pixels_on_bayer_sites(pk, make):
    a = np.full((8, 8), 60, np.uint8)
    a[1::2, 1::2] = 120  # blue sites brighter: a per-site reference must not call them defective
    planted = {(2, 2): 250, (3, 5): 10}  # a red site (x, y) and a blue one
    for (x, y), v in planted.items():
        a[y, x] = v
    f = make("DefectivePixelDetection")
    f.defective_pixel_detection_averaging_area = pk.EZtDefectivePixelDetectionAveragingArea.WholeImage
    f.apply_filter(image(pk, a, "BayerRG8"))
    found = {(p.pos_x, p.pos_y): p for p in f.get_detection_result().detected_pixels}
    assert set(found) == set(planted)
    for (x, y), p in found.items():
        reference = a[y % 2::2, x % 2::2].astype(float).mean()
        assert p.reference_value == pytest.approx(reference) and p.delta_ratio == pytest.approx((a[y, x] - reference) / 255)


def test_detection_limit_and_results_are_copies(pk, make):
    f = make("DefectivePixelDetection")
    assert f.get_detection_result().detection_status is pk.EZtDefectivePixelDetectionStatus.NotRun
    a = np.full((8, 8), 50, np.uint8)
    a[::3, ::3] = 255
    f.maximum_pixel_count = 2
    f.apply_filter(image(pk, a, "Mono8"))
    r1, r2 = f.get_detection_result(), f.get_detection_result()
    assert r1.detection_status is pk.EZtDefectivePixelDetectionStatus.TooManyDefectivePixelDetectedFailed
    assert len(r1.detected_pixels) == 2 and r1.detected_pixels is r1.detected_pixels
    r1.detected_pixels.append(None)
    assert len(r2.detected_pixels) == 2
    f.release()
    assert r2.detected_pixels[0].pos_x == 0  # a copy outlives its filter
    with pytest.raises(TypeError):
        f.set_threshold(0, "x")  # converted before the filter is checked


def test_detection_records_and_settings(pk, make):
    p = pk.PyZtDefectivePixelInformation(3, 4, 0.5, 0.25, 1.5)
    assert (p.pos_x, p.pos_y, p.evaluation_value, p.reference_value, p.delta_ratio) == (3, 4, 0.5, 0.25, 1.5)
    assert pk.PyZtDefectivePixelInformation(vdelta_ratio=2).delta_ratio == 2.0
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        pk.PyZtDefectivePixelInformation(-1)
    with pytest.raises(TypeError, match="at most"):
        pk.PyZtDefectivePixelInformation(1, 2, 3, 4, 5, 6)
    assert pk.PyZtDefectivePixelDetectionResult().detected_pixels == []
    f = make("DefectivePixelDetection")
    f.set_threshold(1, 0.3)
    assert f.get_threshold(pk.EZtDefectivePixelDetectionThresholdTarget.Red) == 0.3
    with pytest.raises(TypeError, match="an integer is required"):
        f.set_threshold(pk.EZtROIMode.Manual, 0.2)
    f.defective_pixel_detection_averaging_area = 1
    assert f.defective_pixel_detection_averaging_area is pk.EZtDefectivePixelDetectionAveragingArea.WholeImage
    with pytest.raises(OverflowError):
        f.maximum_pixel_count = -1


# ---- image averaging -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt, bits, out_bits", [("Mono8", 8, 0), ("Mono8", 8, 12), ("Mono12", 12, 0),
                                                 ("RGB8", 8, 0)])
def test_averaging_against_numpy(pk, make, fmt, bits, out_bits):
    shape = (4, 6, 3) if fmt == "RGB8" else (4, 6)
    frames = [RNG.integers(0, 2 ** bits, shape).astype(np.uint16 if bits > 8 else np.uint8) for _ in range(3)]
    f = make("ImageAveraging")
    for a in frames:
        f.apply_filter(image(pk, a, fmt, width=6))
    assert f.frame_count == 3
    out = f.get_averaged_image(out_bits)
    f.release()  # the averaged image owns its buffer
    target = out_bits or bits
    expect = rnd(np.stack(frames).astype(float).mean(axis=0) * 2 ** (target - bits))
    got = pixels(out, np.uint16 if target > 8 else np.uint8, 3 if fmt == "RGB8" else 1)
    assert out.is_releasable and np.array_equal(got, expect)


def test_averaging_arguments(pk, make):
    f = make("ImageAveraging")
    assert f.get_averaged_image.__defaults__ == (0,)
    with pytest.raises(pk.PyZtError):
        f.get_averaged_image()  # no frames yet
    f.apply_filter(image(pk, np.zeros((2, 4), np.uint8), "Mono8"))
    a, b = f.get_averaged_image(), f.get_averaged_image(each_component_bits_count=8)
    assert a is not b
    a.release()
    assert b.width == 4
    with pytest.raises(pk.PyZtError):
        f.get_averaged_image(-1)
    with pytest.raises(OverflowError):
        f.get_averaged_image(2 ** 31)
    with pytest.raises(TypeError, match="at most"):
        f.get_averaged_image(0, 1)
    f.clear_image_data()
    assert f.frame_count == 0
    with pytest.raises(AttributeError):
        f.frame_count = 1


# ---- level adjustment ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("interpolation", ["Linear", "Curve"])
def test_manual_points_against_numpy_and_scipy(pk, make, interpolation):
    a = RNG.integers(0, 256, (6, 8), np.uint8)
    f = make("LevelAdjustment")
    pts = [(0.0, 0.0), (0.25, 0.5), (0.75, 0.625), (1.0, 1.0)]
    P = pk.PyZtLevelAdjustPointInfo
    f.set_level_adjustment_correction_points(pk.EZtPixelComponent.Mono, tuple(P(i, o) for i, o in pts))
    f.level_adjustment_mode = pk.EZtLevelAdjustmentMode.Manual_Points
    f.level_adjustment_correction_points_interpolation_mode = getattr(
        pk.EZtLevelAdjustmentCorrectionPointsInterpolationMode, interpolation)
    img = f.apply_filter(image(pk, a, "Mono8"))
    x, y = np.array(pts).T
    curve = np.interp if interpolation == "Linear" else (lambda v, x, y: PchipInterpolator(x, y)(v))
    table = np.clip(rnd(curve(np.arange(256) / 255, x, y) * 255), 0, 255)
    assert np.array_equal(pixels(img), table[a])
    got = f.get_level_adjustment_correction_points(16777216)
    assert [(p.input, p.output) for p in got] == pts


def test_automatic_range_adjustment(pk, make):
    a = RNG.integers(40, 200, (6, 8), np.uint8)
    f = make("LevelAdjustment")
    f.level_adjustment_mode = 2
    img = f.apply_filter(image(pk, a, "Mono8"))
    lo, hi = a.min(), a.max()
    assert np.array_equal(pixels(img), rnd((a.astype(float) - lo) * 255 / (hi - lo)))


def test_histogram_equalization(pk, make):
    a = RNG.integers(30, 90, (6, 8), np.uint8)
    f = make("LevelAdjustment")
    f.level_adjustment_mode = pk.EZtLevelAdjustmentMode.Auto_HistogramEqualization
    img = f.apply_filter(image(pk, a, "Mono8"))
    cdf = np.cumsum(np.bincount(a.ravel(), minlength=256))
    cmin = cdf[a.min()]
    assert np.array_equal(pixels(img), rnd((cdf[a] - cmin) / (a.size - cmin) * 255))


def test_colour_curves_then_mono_curve(pk, make):
    a = RNG.integers(0, 256, (4, 6, 3), np.uint8)
    f = make("LevelAdjustment")
    P, C = pk.PyZtLevelAdjustPointInfo, pk.EZtPixelComponent
    curves = {"R": [(0, 0), (1, 0.5)], "G": [(0, 0.25), (1, 1)], "B": [(0, 1), (1, 0)], "Mono": [(0, 0), (0.5, 0.75), (1, 1)]}
    for comp, pts in curves.items():
        f.set_level_adjustment_correction_points(getattr(C, comp), [P(i, o) for i, o in pts])
    f.level_adjustment_mode = pk.EZtLevelAdjustmentMode.Manual_Points
    img = f.apply_filter(image(pk, a, "RGB8", width=6))

    def table(pts):
        x, y = np.array(pts, float).T
        return np.clip(rnd(np.interp(np.arange(256) / 255, x, y) * 255), 0, 255).astype(int)
    mono = table(curves["Mono"])
    expect = np.stack([mono[table(curves[c])[a[..., k]]] for k, c in enumerate("RGB")], axis=2)
    assert np.array_equal(pixels(img, np.uint8, 3), expect)


def test_point_lists_and_values(pk, make):
    f = make("LevelAdjustment")
    P = pk.PyZtLevelAdjustPointInfo
    mono = pk.EZtPixelComponent.Mono
    f.set_level_adjustment_correction_points(mono, [])
    assert f.get_level_adjustment_correction_points(mono) == []
    with pytest.raises(TypeError, match="point_info_list must be list or tuple, not generator"):
        f.set_level_adjustment_correction_points(mono, (p for p in [P(0, 0), P(1, 1)]))
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtLevelAdjustPointInfo"):
        f.set_level_adjustment_correction_points(mono, [P(0, 0), None])
    with pytest.raises(pk.PyZtError):
        f.set_level_adjustment_correction_points(mono, [P(0, 0), P(2, 1)])  # outside 0 to 1
    assert P() == P(0, 0) and P(output=0.5).output == 0.5 and P(0.25, 0.5) == P(0.25, 0.5)
    assert P(0.25, 0.5) != (0.25, 0.5) and not (P(0, 0) == None)  # noqa: E711
    nan = P(float("nan"), 0)
    assert nan != nan
    with pytest.raises(TypeError):
        hash(P())
    with pytest.raises(AttributeError):
        P().input = 1.0
    with pytest.raises(TypeError, match="at most"):
        P(1, 2, 3)
    with pytest.raises(TypeError):
        P("a")


def test_points_read_from_a_snapshot(pk, make):
    # Why: a subclass whose `input` empties the list while it is read must not make the filter read past it.
    f = make("LevelAdjustment")
    points = []

    class Shrinking(pk.PyZtLevelAdjustPointInfo):
        @property
        def input(self):
            points.clear()
            return 0.0

    points.extend([Shrinking(0, 0), pk.PyZtLevelAdjustPointInfo(1, 1)])
    f.set_level_adjustment_correction_points(pk.EZtPixelComponent.Mono, points)
    got = f.get_level_adjustment_correction_points(pk.EZtPixelComponent.Mono)
    assert [(p.input, p.output) for p in got] == [(0.0, 0.0), (1.0, 1.0)]


# ---- views of a filter that is destroyed without release -------------------------------------------------------

def _sn_result(pk, f):
    f.frame_count = 1
    f.apply_filter(image(pk, np.full((2, 4), 1, np.uint8), "Mono8"))
    return f.retrieve_measurement_result(100, 0), lambda r: r.component_count


def _graph(pk, f):
    f.apply_filter(image(pk, np.full((2, 4), 1, np.uint8), "Mono8"))
    return f.get_list().get_data_at(0), lambda g: g.count


@pytest.mark.parametrize("name, view", [
    ("GammaCorrection", lambda pk, f: (f.info, lambda i: i.filter_name)),
    ("GammaCorrection", lambda pk, f: (f.nodemap, lambda nm: nm.get_node("GammaValue"))),
    ("SNMeasurement", _sn_result),
    ("GraphData", lambda pk, f: (f.get_list(), lambda lst: lst.count)),
    ("GraphData", _graph),
])
def test_views_of_a_destroyed_filter_refuse_use(pk, name, view):
    # Why: views keep no reference to their filter; once it is gone they must fail, not read freed memory.
    f = pk.create_filter(getattr(pk.EZtFilterType, name))
    v, use = view(pk, f)
    use(v)
    del f
    gc.collect()
    with pytest.raises(ValueError):
        use(v)
