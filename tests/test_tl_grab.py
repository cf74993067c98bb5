"""Data streams, stream buffers and images on the simulated cameras: frames with the simulated pixel
formula, time-outs, limits, memory views without copying and their lifetimes, and waits that yield."""
import _thread
import threading
import time

import numpy as np
import pytest

from conftest import run_python
from sim_world import open_serial
from test_tl_sim import configure, lib, system, device  # noqa: F401


def triggered_frame(device, stream, timeout=5000):
    device.remote_port.nodemap.get_node("TriggerSoftware").get().execute()
    return stream.retrieve_buffer(timeout)


def expected(pixel_format, width, height, n):
    x = np.arange(width)[None, :]
    y = np.arange(height)[:, None]
    if pixel_format == "Mono8":
        return ((x + y + n) % 256).astype(np.uint8).tobytes()
    if pixel_format == "Mono10p":
        values = ((x + y + n) % 1024).astype(np.uint16)
        bits = ((values[..., None] >> np.arange(10)) & 1).astype(np.uint8).reshape(height, -1)
        return np.packbits(bits, axis=1, bitorder="little").tobytes()
    if pixel_format == "RGB8":
        rgb = np.empty((height, width, 3), np.uint8)
        rgb[..., 0], rgb[..., 1], rgb[..., 2] = x & 255, y & 255, n & 255
        return rgb.tobytes()
    raise ValueError(pixel_format)


@pytest.mark.parametrize("serial, pixel_format, width, height, bits", [
    ("SIM-0001", "Mono8", 64, 8, 8),
    ("SIM-0001", "Mono10p", 64, 6, 10),     # packed: the view is width x height x 10 / 8 bytes
    ("SIM-0002", "RGB8", 32, 4, 24),
])
def test_frames_follow_the_formula(pk, system, serial, pixel_format, width, height, bits):
    with open_serial(system, serial) as d:
        configure(d, pixel_format, width, height, TriggerMode="On")
        with d.create_datastream() as s:
            s.start_acquisition()
            d.acquisition_start()
            for n in (1, 2):
                with triggered_frame(d, s) as b:
                    assert b.datastream is s and b.info.frame_id == n
                    assert (b.info.width, b.info.height) == (width, height)
                    assert b.info.pixel_format is getattr(pk.EZtPixelFormatNamingConvention, pixel_format)
                    image = b.get_image()
                    assert (image.width, image.height, image.is_releasable) == (width, height, False)
                    data = image.get_image_data()
                    assert data.nbytes == width * height * bits // 8 and not data.readonly
                    assert data.tobytes() == expected(pixel_format, width, height, n)
            d.acquisition_stop()
            s.stop_acquisition()


@pytest.fixture
def grabbing(system):
    """SIM-0001 at 64 x 8 Mono8 with software trigger, its stream started."""
    d = open_serial(system, "SIM-0001")
    configure(d, TriggerMode="On")
    s = d.create_datastream()
    s.start_acquisition()
    d.acquisition_start()
    yield d, s
    s.release()
    d.release()


def test_time_out_behaviours(pk, grabbing):
    d, s = grabbing
    start = time.monotonic()
    assert s.retrieve_buffer(100, pk.EZtTimeoutHandling.Return) is None
    assert s.retrieve_buffer(100, 0) is None
    assert time.monotonic() - start >= 0.19
    with pytest.raises(pk.PyZtError, match="timeout after 250 ms"):  # the whole wait, though it ran in slices
        s.retrieve_buffer(250)
    with pytest.raises(pk.PyZtError):
        s.retrieve_buffer(100, 7)           # an unknown handling goes to the library, which refuses it


def test_counters_and_frame_limit(pk, system):
    with open_serial(system, "SIM-0001") as d:
        configure(d, TriggerMode="On")
        with d.create_datastream() as s:
            s.buffer_count = 4
            assert s.buffer_count == 4
            s.start_acquisition(2)
            d.acquisition_start()
            for _ in range(3):
                d.remote_port.nodemap.get_node("TriggerSoftware").get().execute()
            ids = []
            for _ in range(2):
                with s.retrieve_buffer(2000) as b:
                    ids.append(b.info.frame_id)
            assert ids == [1, 2]
            assert s.retrieve_buffer(200, pk.EZtTimeoutHandling.Return) is None
            info = s.info
            assert info is s.info and info.num_delivered == 2 and info.num_announced == 4
            assert s.is_grabbing and info.is_grabbing and info.datastream_id == "Stream0"
            d.acquisition_stop()
            s.stop_acquisition()
            assert not s.is_grabbing


def test_buffer_views_die_with_the_buffer(pk, grabbing):
    """The image, chunk node map, information and port of a released buffer raise the bare ValueError
    instead of reading a buffer that is back in the queue; the memory view stays readable."""
    d, s = grabbing
    b = triggered_frame(d, s)
    views = [b.get_image(), b.info, b.port]
    data = views[0].get_image_data()
    first = data.tobytes()
    b.release()
    assert b.release() is None
    for read in (lambda: views[0].width, lambda: views[0].get_image_data(), lambda: views[1].frame_id,
                 lambda: views[2].url_count, lambda: b.datastream, lambda: b.get_image()):
        with pytest.raises(ValueError) as e:
            read()
        assert e.value.args == ()
    assert len(data.tobytes()) == len(first)            # the memory is still there to read


def test_chunk_nodemap(pk, system):
    with open_serial(system, "SIM-0001") as d:
        configure(d, TriggerMode="On", ChunkModeActive=True)
        with d.create_datastream() as s:
            s.start_acquisition()
            d.acquisition_start()
            b = triggered_frame(d, s)
            chunks = b.get_chunk_nodemap()
            assert chunks.get_node("ChunkFrameID").value == 1 and b.info.has_chunk_data
            b.release()
            with pytest.raises(ValueError):
                chunks.get_node("ChunkFrameID")
            d.acquisition_stop()
            s.stop_acquisition()


def test_ctrl_c_interrupts_a_long_wait(pk, grabbing):
    """retrieve_buffer waits in short slices, so a KeyboardInterrupt arrives promptly and is not swallowed."""
    d, s = grabbing
    threading.Timer(0.3, _thread.interrupt_main).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        s.retrieve_buffer(20000)
    assert time.monotonic() - start < 3


def test_release_from_another_thread_wakes_the_wait(pk, grabbing):
    d, s = grabbing
    threading.Timer(0.3, s.release).start()
    start = time.monotonic()
    with pytest.raises(pk.PyZtError):
        s.retrieve_buffer(20000)
    assert time.monotonic() - start < 3


def test_other_threads_run_during_a_wait(pk, grabbing):
    d, s = grabbing
    threading.Timer(0.2, lambda: d.remote_port.nodemap.get_node("TriggerSoftware").get().execute()).start()
    with s.retrieve_buffer(5000) as b:
        assert b.info.frame_id == 1


@pytest.mark.parametrize("fmt, init, width, height, size, first", [
    ("Mono8", "FilledWith0", 4, 2, 8, 0),
    ("Mono8", "FilledWith1", 4, 2, 8, 255),
    ("Mono10p", "FilledWith0", 8, 2, 20, 0),
    ("RGB8", "FilledWith0", 3, 2, 18, 0),
])
def test_owning_images(pk, fmt, init, width, height, size, first):
    image = pk.PyZtImage.create_buffer(width, height, getattr(pk.EZtPixelFormatNamingConvention, fmt),
                                       getattr(pk.EZtMemoryInitialization, init))
    assert image.is_releasable and image.pixel_format.name == fmt
    data = image.get_image_data()
    assert data.nbytes == size and data[0] == first
    data[0] = 7
    copy = image.clone()
    assert copy.is_same_image(image) and copy.get_image_data()[0] == 7
    image.release()
    assert not image.is_releasable
    with pytest.raises(ValueError):
        image.width
    assert data[0] == 7                                  # the view keeps its memory after the release
    with copy:
        pass
    with pytest.raises(ValueError):
        copy.get_image_data()


@pytest.mark.parametrize("args, error, message", [
    ((0, 1, "Mono8"), ValueError, "width and height must be greater than 0."),
    ((1, 0, "Mono8"), ValueError, "width and height must be greater than 0."),
    ((1, 1, 17301505), ValueError, "pixel_format must be an instance of EZtPixelFormatNamingConvention."),
    ((1, 1, "Unknown"), ValueError, "Unsupported pixel_format."),
    ((1, 1, "Mono8", 1), ValueError, "initialize_memory must be an instance of EZtMemoryInitialization."),
    ((70000, 1, "Mono8"), "PyZtError", None),
])
def test_create_buffer_arguments(pk, args, error, message):
    args = tuple(getattr(pk.EZtPixelFormatNamingConvention, a) if isinstance(a, str) else a for a in args)
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error) as e:
        pk.PyZtImage.create_buffer(*args)
    if message:
        assert str(e.value) == message


def test_views_outlive_image_buffer_and_stream():
    """Memory views kept past their image, buffer, stream and device stay readable (in a subprocess, so
    a read of freed memory fails this test rather than the run)."""
    result = run_python("""
        import gc
        import pelkora as pk
        pk.initialize()
        s = pk.create_system()
        d = s.create_first_device()
        nm = d.remote_port.nodemap
        nm.get_node("Width").value = 64
        nm.get_node("Height").value = 8
        nm.get_node("TriggerMode").get().set_symbolic_value("On")
        st = d.create_datastream()
        st.start_acquisition()
        d.acquisition_start()
        nm.get_node("TriggerSoftware").get().execute()
        b = st.retrieve_buffer(5000)
        view = b.get_image().get_image_data()
        owned = pk.PyZtImage.create_buffer(8, 8, pk.EZtPixelFormatNamingConvention.Mono8,
                                           pk.EZtMemoryInitialization.FilledWith1).get_image_data()
        d.acquisition_stop()
        del b, st, d, s, nm
        gc.collect()
        pk.terminate()
        print(len(view.tobytes()), sum(owned.tobytes()) == 64 * 255)
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["512", "True"]


@pytest.fixture
def two_streams(system):
    """Both streams of the two-stream camera, in a data-stream list, triggered frames."""
    d = open_serial(system, "SIM-0003")
    configure(d, TriggerMode="On")
    streams = [d.create_datastream(0), d.create_datastream(1)]
    yield d, streams
    for s in streams:
        s.release()
    d.release()


def test_data_stream_list_retrieves_from_both(pk, two_streams):
    d, (a, b) = two_streams
    streams = pk.PyZtDataStreamList()
    assert streams.is_grabbing_any is False and len(streams) == 0
    assert streams.register(a) == 1 and streams.register(b) == 2
    assert list(streams) == [a, b] and streams[-1] is b
    streams.start_acquisition()
    d.acquisition_start()
    assert streams.is_grabbing_any and streams.is_grabbing_all
    d.remote_port.nodemap.get_node("TriggerSoftware").get().execute()
    got = []
    for _ in range(2):
        with streams.retrieve_buffer(2000) as buffer:
            got.append((buffer.datastream, buffer.info.frame_id))
    assert sorted(got, key=lambda g: g[0] is b) == [(a, 1), (b, 1)]
    assert streams.retrieve_buffer(100, pk.EZtTimeoutHandling.Return) is None
    d.acquisition_stop()
    streams.stop_acquisition()
    assert streams.deregister(-1) is b and len(streams) == 1


@pytest.mark.parametrize("index", [2, -3, 2 ** 31 - 1])
def test_data_stream_list_index_out_of_range(pk, two_streams, index):
    """Negative indexes count from the end; one out of range changes neither the list nor the array."""
    d, (a, b) = two_streams
    streams = pk.PyZtDataStreamList()
    streams.register(a)
    streams.register(b)
    with pytest.raises(IndexError, match="pop index out of range"):
        streams.deregister(index)
    assert streams.deregister(-2) is a and list(streams) == [b]
    streams.start_acquisition()
    assert streams.is_grabbing_all
    streams.stop_acquisition()


@pytest.mark.parametrize("use", [
    lambda s: s.start_acquisition(), lambda s: s.stop_acquisition(), lambda s: s.retrieve_buffer(10),
    lambda s: s.is_grabbing_any, lambda s: s.is_grabbing_all,
])
def test_data_stream_list_refuses_a_released_stream(pk, two_streams, use):
    """A registered stream released on its own makes the list raise the bare ValueError, never reach it."""
    d, (a, b) = two_streams
    streams = pk.PyZtDataStreamList()
    streams.register(a)
    streams.register(b)
    b.release()
    with pytest.raises(ValueError) as e:
        use(streams)
    assert e.value.args == ()
    streams.deregister(1)


def test_data_stream_list_release_and_destruction(pk, two_streams):
    d, (a, b) = two_streams
    streams = pk.PyZtDataStreamList()
    streams.register(a)
    with pytest.raises(TypeError, match="item must be an instance of PyZtDataStream, not NoneType"):
        streams.register(None)
    streams.release()
    with pytest.raises(ValueError):
        a.info
    streams.register(b)
    del streams                                          # dropping the list releases what it holds
    with pytest.raises(ValueError):
        b.info


def test_camera_opened_again_in_one_session(pk, system):
    """Regression: a stream opened again after a release must announce its buffers again and deliver."""
    for _ in range(2):
        with system.create_first_device() as d:
            configure(d)
            with d.create_datastream() as s:
                s.start_acquisition()
                d.acquisition_start()
                with s.retrieve_buffer(2000) as b:
                    assert b.info.frame_id == 1
                d.acquisition_stop()
                s.stop_acquisition()


def test_newest_only_keeps_up_with_a_camera_left_running(pk, system):
    # Why: the newest frame was picked only at retrieve, so the buffers filled during a pause, the camera
    # lost every later frame, and the first retrieve handed out frame 8 of 100 with 92 underruns.
    with open_serial(system, "SIM-0001") as d:
        configure(d, AcquisitionFrameRate=1000.0)
        with d.create_datastream() as s:
            s.port.nodemap.get_node("StreamBufferHandlingMode").get().set_symbolic_value("NewestOnly")
            s.start_acquisition()
            d.acquisition_start()
            deadline = time.monotonic() + 10
            while s.info.num_started < 5 * s.buffer_count and time.monotonic() < deadline:
                time.sleep(0.01)                       # the camera fills every buffer several times over
            d.acquisition_stop()
            s.stop_acquisition()                       # the frame counts hold still from here
            started = s.info.num_started
            assert started >= 5 * s.buffer_count and s.info.num_await_delivery == 1
            with s.retrieve_buffer(1000) as b:
                assert started - 2 <= b.info.frame_id <= started
            assert s.info.num_underrun == 0


def test_each_run_delivers_only_its_own_frames(pk, system):
    """A frame belongs to the run it was made for: restarting both streams of the two-stream camera with
    another Width between stop and start never hands a run a frame of the previous run's geometry, nor a
    frame cut to fit, and its frame IDs count from 1. Stream 0 (NewestOnly, read only once stopped) keeps the
    free-running camera busy, so frames are always on their way across the restarts."""
    with open_serial(system, "SIM-0003") as d:
        remote = configure(d, "Mono16", 640, 480, AcquisitionFrameRateEnable=False)
        with d.create_datastream(0) as s0, d.create_datastream(1) as s1:
            s0.port.nodemap.get_node("StreamBufferHandlingMode").get().set_symbolic_value("NewestOnly")
            d.acquisition_start()
            deadline = time.monotonic() + 20
            runs = 0
            while runs < 200 and time.monotonic() < deadline:
                width = (640, 320)[runs % 2]
                remote.get_node("Width").get().value = width
                s0.start_acquisition()
                s1.start_acquisition()

                def check(b, n):
                    got = (b.info.frame_id, b.info.width, b.info.height, b.info.size_filled, b.info.is_incomplete)
                    assert got == (n, width, 480, width * 480 * 2, False), f"run {runs}"
                    row = np.frombuffer(b.get_image().get_image_data(), np.uint16)[:width]
                    assert row[0] == n and row[-1] == width - 1 + n, f"run {runs}"

                for n in (1, 2, 3):
                    with s1.retrieve_buffer(5000) as b:
                        check(b, n)
                s1.stop_acquisition()
                s0.stop_acquisition()
                with s0.retrieve_buffer(0) as b:               # the newest frame of the run, kept by the stop
                    check(b, b.info.frame_id)
                runs += 1
            d.acquisition_stop()
            assert runs >= 20


BARS = np.array([(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
                 (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)], np.uint8)

# The converters' reverse settings: the reverse converter's (reverse_x, reverse_y, rotation_mode), the
# pixel-format converter's reverse_y, and what they do to the picture together.
REVERSALS = [
    ((False, False, 0), False, lambda a: a),
    ((False, False, 0), True, lambda a: a[::-1]),
    ((True, False, 0), False, lambda a: a[:, ::-1]),
    ((False, True, 0), False, lambda a: a[::-1]),
    ((True, True, 0), True, lambda a: a[:, ::-1]),
    ((False, False, 1), False, lambda a: np.rot90(a, -1)),
    ((True, False, 2), False, lambda a: np.rot90(a[:, ::-1], 1)),
]


def inside(picture, reach=2):
    """The pixels whose neighbours up to `reach` away have their colour: demosaicking is exact there."""
    h, w = picture.shape[:2]
    padded = np.pad(picture, ((reach, reach), (reach, reach), (0, 0)), mode="edge")
    same = np.ones((h, w), bool)
    for dy in range(2 * reach + 1):
        for dx in range(2 * reach + 1):
            same &= np.all(padded[dy:dy + h, dx:dx + w] == picture, axis=-1)
    return same


@pytest.mark.parametrize("pixel_format", ["BayerRG8", "BayerRG12p", "RGB8", "BGR8"])
@pytest.mark.parametrize("reverse_x", [False, True])
def test_color_bars_keep_their_colours_through_every_reversal(pk, system, pixel_format, reverse_x):
    """The colour camera's bars, mirrored by the camera or not, then reversed by the converters, come out as
    the bars in RGB8: the pixel format the camera reports describes the data it sends."""
    PF = pk.EZtPixelFormatNamingConvention
    fmt = getattr(PF, pixel_format)
    width, height = 64, 16
    picture = np.repeat(np.repeat(BARS, width // 8, 0)[None], height, 0)      # height x width x 3
    if reverse_x:
        picture = picture[:, ::-1]
    with open_serial(system, "SIM-0002") as d:
        configure(d, pixel_format, width, height, TriggerMode="On", TestPattern="ColorBars", ReverseX=reverse_x)
        with d.create_datastream() as s:
            s.start_acquisition()
            d.acquisition_start()
            with triggered_frame(d, s) as b:
                assert b.info.pixel_format is fmt
                frame = pk.PyZtImage.create_from_data(width, height, fmt, bytes(b.get_image().get_image_data()))
            d.acquisition_stop()
            s.stop_acquisition()
    pfc = pk.create_converter(pk.EZtConverterType.PixelFormat)
    rev = pk.create_converter(pk.EZtConverterType.Reverse)
    try:
        pfc.destination_pixel_format = PF.RGB8
        for (rx, ry, mode), pfc_ry, turn in REVERSALS:
            rev.reverse_x, rev.reverse_y, rev.rotation_mode = rx, ry, mode
            pfc.reverse_y = pfc_ry
            # The reverse converter moves whole bytes: a packed mosaic is converted first.
            if rev.info.is_supported(fmt):
                out = pfc.convert(rev.convert(frame))
            else:
                out = rev.convert(pfc.convert(frame))
            want = turn(picture)
            got = np.frombuffer(out.get_image_data(), np.uint8).reshape(want.shape)
            mask = inside(want)
            assert mask.sum() >= want.shape[0] * want.shape[1] // 4
            error = np.abs(got.astype(int) - want)[mask]
            assert error.max() <= 2, ((rx, ry, mode), pfc_ry, error.mean())
    finally:
        pfc.release()
        rev.release()
