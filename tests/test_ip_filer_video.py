"""Video filer: settings, file and image registration, events across a rollover, AVI files checked by
ffprobe/ffmpeg and a RIFF walker, callbacks and their end with the filer, releases during register_image."""
import errno
import io
import os
import shutil
import struct
import subprocess
import threading
import time

import numpy as np
import pytest
from PIL import Image

from conftest import run_python
from ip_support import camera_picture, image, pillow_jpeg_psnr, psnr

RNG = np.random.default_rng(5)
FFPROBE = shutil.which("ffprobe")
needs_ffmpeg = pytest.mark.skipif(not FFPROBE or not shutil.which("ffmpeg"), reason="ffprobe/ffmpeg not installed")


@pytest.fixture
def vf(pk, ts):
    f = pk.create_filer(pk.EZtFilerType.Video)
    yield f
    ts.sim_clear_faults()
    f.release()


def frames(n, shape=(16, 24)):
    return [RNG.integers(0, 256, shape, dtype=np.uint8) for _ in range(n)]


class Events:
    """Collects the events of a filer as (type name, file name or error text)."""

    def __init__(self):
        self.seen = []

    def __call__(self, record, user_data):
        kind = record.callback_type.name.replace("TarvoIPVideoFiler", "")
        detail = record.data.get("filename") if kind != "Error" else record.error[1]
        self.seen.append((kind, detail))


def test_settings(pk, vf):
    vf.fps = 30
    assert vf.fps == 30.0 and type(vf.fps) is float
    vf.reverse_y = []
    assert vf.reverse_y is False
    vf.video_file_format = 1
    assert vf.video_file_format is pk.EZtVideoFileFormat.AVI2
    vf.video_file_compression = pk.EZtVideoFileCompression.MotionJPEG
    assert vf.video_file_compression is pk.EZtVideoFileCompression.MotionJPEG
    vf.maximum_frame_count_per_file, vf.quality = 7, 80
    assert (vf.maximum_frame_count_per_file, vf.quality) == (7, 80)
    with pytest.raises(AttributeError):
        vf.is_stopped = True
    with pytest.raises(NotImplementedError, match="__del__"):
        del vf.quality
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        vf.maximum_frame_count_per_file = -1
    with pytest.raises(TypeError):
        vf.fps = "30"
    for name, bad in (("video_file_format", 2), ("video_file_compression", 2), ("fps", 0.0), ("quality", 0)):
        before = getattr(vf, name)
        with pytest.raises(pk.PyZtError):  # WebM and VP8 are not made on this platform
            setattr(vf, name, bad)
        assert getattr(vf, name) == before


def test_arguments(pk, vf, tmp_path):
    img = image(pk, frames(1)[0], "Mono8")
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtImage"):
        vf.register_image(None, 0)
    img.release()
    with pytest.raises(OverflowError):  # converted while parsing, before the image is looked at
        vf.register_image(img, 2**31)
    with pytest.raises(ValueError) as e:  # Why: a released image handed an unset pointer to the library.
        vf.register_image(img, 0)
    assert e.value.args == ()
    with pytest.raises(AttributeError):
        vf.register_filename(None)
    for bad in ("a\0.avi", "a\udc80.avi"):  # Why: such names were cut or changed silently.
        with pytest.raises(ValueError):
            vf.register_filename(str(tmp_path / bad))
    assert vf.is_stopped


def test_callback_registration_through_the_filer(pk, vf):
    handler = Events()
    assert vf.get_registered_callbacks() == []
    only = vf.register_callback(handler)
    vf.deregister_callback(only)
    with pytest.raises(IndexError):  # also when it was the last record of any video filer
        vf.deregister_callback(only)
    cb, other = vf.register_callback(handler), vf.register_callback(handler, "data")
    assert vf.get_registered_callbacks() == [cb, other]
    vf.deregister_callback(cb)
    assert vf.get_registered_callbacks() == [other] and cb.is_released
    with pytest.raises(IndexError):
        vf.deregister_callback(cb)
    vf.deregister_callbacks()
    assert vf.get_registered_callbacks() == [] and other.is_released


def record(pk, vf, tmp_path, names, count, **settings):
    for k, v in settings.items():
        setattr(vf, k, v)
    paths = [str(tmp_path / n) for n in names]
    for p in paths:
        vf.register_filename(p)
    shots = frames(count)
    for k, a in enumerate(shots):
        vf.register_image(image(pk, a, "Mono8"), k)
    vf.reset()
    return paths, shots


def test_events_open_close_across_a_rollover_and_a_refusal_when_names_run_out(pk, vf, tmp_path):
    handler = Events()
    vf.register_callback(handler)
    vf.maximum_frame_count_per_file = 2
    paths = [str(tmp_path / n) for n in ("a.avi", "b.avi", "c.avi")]
    for p in paths[:2]:
        vf.register_filename(p)
    shots = frames(6)
    for k in range(4):
        vf.register_image(image(pk, shots[k], "Mono8"), k)
    with pytest.raises(pk.PyZtError, match="no file name left"):
        vf.register_image(image(pk, shots[4], "Mono8"), 4)
    assert vf.is_stopped
    # Why: the refused frame stopped the filer until a reset, which forgot the names; the name registered
    # next takes it, as the message advises.
    vf.register_filename(paths[2])
    assert not vf.is_stopped
    for k in (4, 5):
        vf.register_image(image(pk, shots[k], "Mono8"), k)
    vf.reset()
    assert handler.seen == [(kind, p) for p in paths for kind in ("Open", "Close")]
    for p, first in zip(paths, (0, 2, 4)):
        assert frame_chunks(p) == [a.tobytes() for a in shots[first:first + 2]]


def test_a_frame_before_any_file_name_is_refused_and_the_filer_stays_ready(pk, vf, tmp_path):
    # Why: the refusal stopped the filer until a reset.
    handler = Events()
    vf.register_callback(handler)
    shots = frames(2)
    with pytest.raises(pk.PyZtError, match="^IZtVideoFiler::RegisterImage: no file name was registered$"):
        vf.register_image(image(pk, shots[0], "Mono8"), 0)
    path = str(tmp_path / "a.avi")
    vf.register_filename(path)
    for k, a in enumerate(shots):
        vf.register_image(image(pk, a, "Mono8"), k)
    vf.reset()
    assert handler.seen == [("Open", path), ("Close", path)]
    assert frame_chunks(path) == [a.tobytes() for a in shots]


def test_an_avi1_file_at_its_limit_says_why_and_names_the_remedies(pk, vf, tmp_path):
    # Why: an AVI 1.0 file at its size limit ended the recording with "no file name left" alone.
    vf.nodemap.get_node("RiffChunkSizeLimit").get().value = 65536  # the 1 GiB limit, made small
    img = image(pk, np.zeros((48, 64), np.uint8), "Mono8")
    vf.register_filename(str(tmp_path / "a.avi"))
    with pytest.raises(pk.PyZtError) as e:
        for k in range(100):
            vf.register_image(img, k)
    assert str(e.value) == ("IZtVideoFiler::RegisterImage: no file name left: the AVI 1.0 limit of 64 KiB was reached; "
                            "set the video file format to AVI2, or register more file names, to record on")
    # Either remedy records on: 30 frames are more than a file of this limit holds.
    for video_format, names in ((pk.EZtVideoFileFormat.AVI2, ["b.avi"]), (pk.EZtVideoFileFormat.AVI1, ["c.avi", "d.avi"])):
        vf.reset()
        vf.video_file_format = video_format
        for n in names:
            vf.register_filename(str(tmp_path / n))
        for k in range(30):
            vf.register_image(img, k)
    vf.reset()
    assert sorted(os.listdir(tmp_path)) == ["a.avi", "b.avi", "c.avi", "d.avi"]


def riff_chunks(data, offset=0, end=None):
    """(fourcc, list type or None, offset, size) of each chunk, recursively."""
    end = len(data) if end is None else end
    while offset + 8 <= end:
        fourcc, size = struct.unpack_from("<4sI", data, offset)
        kind = data[offset + 8:offset + 12] if fourcc in (b"RIFF", b"LIST") else None
        yield fourcc, kind, offset, size
        if kind:
            yield from riff_chunks(data, offset + 12, offset + 8 + size)
        offset += 8 + size + (size & 1)


def frame_chunks(path):
    """The uncompressed frames of an AVI file, as its chunks hold them (rows top-down, 4-byte multiples here)."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[o + 8:o + 8 + n] for tag, _, o, n in riff_chunks(data) if tag == b"00db"]


@needs_ffmpeg
@pytest.mark.parametrize("compression, codec", [(0, "rawvideo"), (1, "mjpeg")])
def test_avi_files_play_back_as_written(pk, vf, tmp_path, compression, codec):
    (path,), shots = record(pk, vf, tmp_path, ["clip.avi"], 6, video_file_compression=compression, fps=25)
    probe = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames,r_frame_rate", "-of",
                            "default=noprint_wrappers=1", path], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=") for line in probe.split())
    assert fields == {"codec_name": codec, "width": "24", "height": "16", "nb_read_frames": "6",
                      "r_frame_rate": "25/1"}
    # Grey frames are stored with a grey palette, whose entries decode exactly to RGB.
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
    got = np.frombuffer(decoded, np.uint8).reshape(6, 16, 24, 3)[..., 0]
    if compression == 0:
        assert (got == np.array(shots)).all()
    else:
        mse = np.mean((got.astype(float) - np.array(shots, float)) ** 2)
        assert 10 * np.log10(255 ** 2 / max(mse, 1e-9)) > 20


@pytest.mark.parametrize("quality", [75, 90, 95])
def test_motion_jpeg_frames_are_as_good_as_a_standard_encoder(pk, vf, tmp_path, quality):
    """Why: the fast DCT left frames 1.2-6.6 dB below a standard encoder at the same quality and subsampling."""
    a = camera_picture(96, 128)
    path = tmp_path / "clip.avi"
    vf.video_file_compression, vf.quality = pk.EZtVideoFileCompression.MotionJPEG, quality
    vf.register_filename(str(path))
    vf.register_image(image(pk, a, "RGB8"), 0)
    vf.reset()
    data = path.read_bytes()
    ((offset, size),) = [(o, n) for tag, _, o, n in riff_chunks(data) if tag == b"00dc"]
    with Image.open(io.BytesIO(data[offset + 8:offset + 8 + size])) as im:
        frame = np.asarray(im)
    assert abs(psnr(frame, a) - pillow_jpeg_psnr(a, quality)) <= 0.2


def test_avi1_has_idx1_and_avi2_has_opendml_indexes(pk, vf, tmp_path):
    (avi1,), _ = record(pk, vf, tmp_path, ["one.avi"], 3, video_file_format=0)
    tags = [c[0] for c in riff_chunks((tmp_path / "one.avi").read_bytes())]
    assert b"idx1" in tags and b"indx" not in tags and tags.count(b"RIFF") == 1
    vf.video_file_format = 1
    vf.nodemap.get_node("RiffChunkSizeLimit").get().value = 65536
    vf.register_filename(str(tmp_path / "big.avi"))
    for k, a in enumerate(frames(24, (64, 64))):  # 96 KiB of frames: beyond one 64 KiB RIFF chunk
        vf.register_image(image(pk, a, "Mono8"), k)
    vf.reset()
    chunks = list(riff_chunks((tmp_path / "big.avi").read_bytes()))
    kinds = [c[1] for c in chunks if c[0] == b"RIFF"]
    tags = [c[0] for c in chunks]
    assert kinds[0] == b"AVI " and b"AVIX" in kinds and b"indx" in tags and b"ix00" in tags and b"dmlh" in tags


def test_a_failed_write_reports_an_error_and_keeps_the_registered_file(pk, ts, vf, tmp_path):
    handler = Events()
    vf.register_callback(handler)
    path = tmp_path / "clip.avi"
    path.write_bytes(b"older")
    vf.register_filename(str(path))
    ts.sim_fail_next_file_write(errno.ENOSPC)
    with pytest.raises(pk.PyZtError):
        vf.register_image(image(pk, frames(1)[0], "Mono8"), 0)
    assert vf.is_stopped and handler.seen[-1][0] == "Error" and path.read_bytes() == b"older"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["clip.avi"]


def test_settings_answer_while_a_clip_is_finishing(pk, ts, vf, tmp_path):
    # Why: the filer flushed a finishing clip to the disk with its lock held, so a settings read on another
    # thread waited for the flush of the whole clip (seconds for a large clip on a slow disk).
    path = tmp_path / "clip.avi"
    vf.register_filename(str(path))
    shot = frames(1)[0]
    vf.register_image(image(pk, shot, "Mono8"), 0)
    ts.sim_hold_step("video file finish", True)  # a slow disk
    finishing = threading.Thread(target=vf.reset)
    finishing.start()
    seen = []

    def settings():
        seen.extend((vf.fps, vf.nodemap.get_node("FPS").value, vf.is_stopped))
        vf.quality = 50
        try:
            vf.fps = 10
        except pk.PyZtError as e:
            seen.append(str(e))

    reader = threading.Thread(target=settings)
    try:
        deadline = time.monotonic() + 30
        while ts.sim_threads_held("video file finish") == 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        reader.start()
        reader.join(30)
        answered, on_disk = not reader.is_alive(), path.exists()
    finally:
        ts.sim_hold_step("video file finish", False)
        finishing.join(30)
        if reader.ident:
            reader.join(30)
    assert answered and not on_disk
    assert seen == [30.0, 30.0, False, f"IZtVideoFiler::SetFPS: refused while '{path}' is open"]
    assert vf.quality == 50 and frame_chunks(path) == [shot.tobytes()]


# What the main thread calls while another thread finishes a.avi, rolling over to b.avi.
WAITING_CALLS = {
    "register_image": "vf.register_image(picture(2), 2)",
    "register_filename": "vf.register_filename(os.path.join(folder, 'c.avi'))",
    "reset": "vf.reset()",
}


@pytest.mark.parametrize("call", WAITING_CALLS.values(), ids=WAITING_CALLS.keys())
def test_ctrl_c_ends_a_wait_for_another_threads_finish(tmp_path, call):
    # Why: a call that records waited for another thread's finish of a clip (index, flush, rename) without
    # looking for signals, so Ctrl-C reached the program only once the finish ended, seconds later for a
    # large clip on a slow disk.
    r = run_python(f"""
        import faulthandler, os, signal, threading, time
        faulthandler.dump_traceback_later(60, exit=True)
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        folder = {str(tmp_path)!r}
        def picture(k):
            return pk.PyZtImage.create_from_data(24, 16, pk.EZtPixelFormatNamingConvention.Mono8, bytes([k + 1]) * 384)
        def until(fact):
            deadline = time.monotonic() + 30
            while not fact() and time.monotonic() < deadline:
                time.sleep(0.001)
        vf = pk.create_filer(pk.EZtFilerType.Video)
        vf.maximum_frame_count_per_file = 1
        for name in ("a.avi", "b.avi"):
            vf.register_filename(os.path.join(folder, name))
        vf.register_image(picture(0), 0)
        ts.sim_hold_step("video file finish", True)  # a slow disk
        finishing = threading.Thread(target=vf.register_image, args=(picture(1), 1))
        finishing.start()
        until(lambda: ts.sim_threads_held("video file finish"))
        answered = threading.Event()
        def interrupt():
            until(lambda: ts.sim_threads_held("video file finish wait"))  # the main thread waits for the finish
            os.kill(os.getpid(), signal.SIGINT)
            answered.wait(5)  # a wait that ignores the signal answers once the finish ends
            ts.sim_hold_step("video file finish", False)
        threading.Thread(target=interrupt).start()
        try:
            {call}
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "interrupted"
        finishing_then = ts.sim_threads_held("video file finish")
        answered.set()
        finishing.join()
        print(outcome, finishing_then, os.path.exists(os.path.join(folder, "b.avi")))
        vf.register_filename(os.path.join(folder, "c.avi"))  # refused had the interrupted call registered it
        vf.reset()
        print(sorted(os.listdir(folder)))
    """)
    assert r.returncode == 0, r.stderr
    # Interrupted while the finish was still held, the call did nothing: b.avi still open, c.avi free.
    assert r.stdout.splitlines() == ["interrupted 1 False", "['a.avi', 'b.avi']"], r.stdout
    assert frame_chunks(tmp_path / "a.avi") == [bytes([1]) * 384]  # the finished clip is whole
    assert frame_chunks(tmp_path / "b.avi") == [bytes([2]) * 384]


# ---- callbacks and releases ------------------------------------------------------------------------------------------

def test_the_event_view_borrows_and_equals_the_filer(pk, vf, tmp_path):
    seen = []

    def on(record, user_data):
        view = record.module
        seen.append((view == vf, type(view) is pk.PyZtVideoFiler, view.info.filer_name))
        view.release()  # a borrowed wrapper gives nothing back

    cb = vf.register_callback(on)
    record(pk, vf, tmp_path, ["a.avi"], 1)
    assert seen == [(True, True, "VideoFiler")] * 2 and vf.fps == 30.0 and not cb.is_released


def test_release_ends_every_registration_on_the_library_filer(pk, ts, tmp_path):
    # Why: records registered through a borrowed wrapper inside a callback outlived the library filer.
    vf = pk.create_filer(1)
    inner = []

    def later(record, user_data):
        pass

    def on(record, user_data):
        if not inner:
            inner.append(record.module.register_callback(later))

    ts.sim_reset_counters()
    outer = vf.register_callback(on)
    vf.register_filename(str(tmp_path / "a.avi"))
    vf.register_image(image(pk, frames(1)[0], "Mono8"), 0)
    assert vf.get_registered_callbacks(check_all=True) == [outer, inner[0]]
    vf.release()
    counters = ts.sim_counters()
    assert outer.is_released and inner[0].is_released
    assert counters["destroy"] == 2 and counters["release"] == 1


@pytest.mark.parametrize("event", ["Open", "Close"])
def test_a_callback_may_release_the_filer_busy_in_register_image(pk, ts, tmp_path, event):
    # Why: the library filer used to be given back under the register_image that fired the event.
    vf = pk.create_filer(1)
    vf.maximum_frame_count_per_file = 1
    for n in ("a.avi", "b.avi"):
        vf.register_filename(str(tmp_path / n))

    def on(record, user_data):
        if record.callback_type.name.endswith(event):
            vf.release()

    vf.register_callback(on)
    ts.sim_reset_counters()
    img = image(pk, frames(1)[0], "Mono8")
    outcomes = []
    for k in range(3):
        try:
            vf.register_image(img, k)
            outcomes.append("ok")
        except pk.PyZtError as e:
            outcomes.append(str(e))
        except ValueError:
            outcomes.append("released")
    # The call that fired the event completes (or stops with "filer released"); the filer is given back once,
    # after it left, and is released for every later call.
    assert outcomes[-1] == "released" and all(o in ("ok", "released") or "filer released" in o for o in outcomes)
    assert ts.sim_counters()["release"] == 1
    with pytest.raises(ValueError):
        vf.fps


def test_another_thread_may_release_the_filer_busy_in_register_image(pk, ts, tmp_path):
    # Why: a release from another thread during register_image (interpreter lock released) freed the filer
    # under the call; now the release completes and the library filer goes when the call has left.
    vf = pk.create_filer(1)
    vf.register_filename(str(tmp_path / "a.avi"))
    released = threading.Event()
    threads = []

    def on(record, user_data):
        if not threads:
            t = threading.Thread(target=lambda: (vf.release(), released.set()))
            threads.append(t)
            t.start()
            time.sleep(0.2)  # the other thread runs its release meanwhile, up to this delivery's end

    vf.register_callback(on)
    ts.sim_reset_counters()
    try:
        vf.register_image(image(pk, frames(1)[0], "Mono8"), 0)
    except pk.PyZtError as e:
        assert "released" in str(e)
    threads[0].join(10)
    assert released.is_set() and ts.sim_counters()["release"] == 1
    with pytest.raises(ValueError):
        vf.register_image(image(pk, frames(1)[0], "Mono8"), 1)


def test_a_second_release_waits_for_the_first_to_finish_the_clip(tmp_path):
    # Why: a release that found the filer taken by another thread's release returned at once, while that one
    # was still finishing the open clip: the program went on to a file not yet written.
    # Each round: one thread's release finishes a clip on a slow disk; this thread releases the filer too, and
    # a Ctrl-C ends its wait, or the disk goes on once the wait has begun.
    code = f"""
import faulthandler, os, signal, sys, threading, time
faulthandler.dump_traceback_later(50, exit=True)
sys.path.insert(0, {os.path.dirname(__file__)!r})
import numpy as np
import pelkora.pelkora as pk, pelkora._testsupport as ts
from ip_support import image
STEP = "video file finish"
main = threading.get_ident()
for path, then in ((r"{tmp_path / 'a.avi'}", lambda: os.kill(os.getpid(), signal.SIGINT)),
                   (r"{tmp_path / 'b.avi'}", lambda: ts.sim_hold_step(STEP, False))):
    vf = pk.create_filer(pk.EZtFilerType.Video)
    vf.register_filename(path)
    vf.register_image(image(pk, np.zeros((16, 24), np.uint8), "Mono8"), 0)
    ts.sim_hold_step(STEP, True)
    first = threading.Thread(target=vf.release)
    first.start()
    while ts.sim_threads_held(STEP) == 0:
        time.sleep(0.001)
    def second():
        vf.release()
    left = threading.Event()
    def watch():  # `then` once this thread waits in its release; not at all once it has left it
        while not left.is_set() and getattr(sys._current_frames().get(main), "f_code", None) is not second.__code__:
            time.sleep(0.001)
        if not left.is_set():
            then()
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        second()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "interrupted"
    print(outcome, ts.sim_threads_held(STEP), os.path.exists(path))
    left.set()
    watcher.join()
    ts.sim_hold_step(STEP, False)
    first.join()
"""
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split("\n")[:2] == ["interrupted 1 False", "returned 0 True"]


def test_an_image_released_by_another_thread_stays_valid_for_the_call(pk, tmp_path):
    # Why: image.release() on another thread used to free the image that register_image was reading.
    vf = pk.create_filer(1)
    vf.register_filename(str(tmp_path / "a.avi"))
    img = image(pk, frames(1, (480, 640))[0], "Mono8")
    t = threading.Thread(target=img.release)

    def on(record, user_data):
        if not t.is_alive() and t.ident is None:
            t.start()
            time.sleep(0.05)

    vf.register_callback(on)
    vf.register_image(img, 0)
    t.join(10)
    vf.reset()
    vf.release()
    assert (tmp_path / "a.avi").stat().st_size > 480 * 640
