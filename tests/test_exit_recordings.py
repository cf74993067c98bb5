"""A program's normal end keeps every clip still being recorded: the clip is finished with the frames it has
(index written, renamed to its name), whatever thread recorded it and whatever other threads and callbacks do
at the end, and whether the program returned or Ctrl-C ended it. Each program runs in a subprocess, several
times, with a time limit."""
import os
import signal
import struct

import pytest

from conftest import run_python
from sim_world import IMPORT

RUNS = 3
FRAMES = 7

PRELUDE = IMPORT + r"""
import faulthandler, os, signal, sys, threading, time
faulthandler.dump_traceback_later(50, exit=True)
import pelkora as pk
pk.initialize()
CLIP = os.path.join(OUT, "clip.avi")
FRAMES = 7
# Frames large enough that finishing the clip takes a moment, as a real one does.
picture = pk.PyZtImage.create_from_data(1024, 1024, pk.EZtPixelFormatNamingConvention.Mono8, bytes(1024 * 1024))


def record(filer, count=FRAMES):
    filer.register_filename(CLIP)
    for k in range(count):
        filer.register_image(picture, k)


def camera():
    system, interface, device, nm = open_camera(pk, [("Width", 64), ("Height", 32), ("AcquisitionFrameRate", 500.0)])
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    return system, interface, device, stream


def apart(source, **names):
    # A callable defined apart from the main module's globals, as one from a module of its own would be: the
    # stream it is registered with is freed at the end like any other object.
    exec(source, names)
    return names["callback"]
"""

CASES = {
    # Why: with any other thread alive at the end the interpreter frees none of the script's objects, so the
    # filer was never released, and the library's own clean-up at exit deleted the hidden file, frames and all.
    "the main thread's filer beside a sleeping daemon thread": r"""
def sleep():
    time.sleep(100)
threading.Thread(target=sleep, daemon=True).start()
filer = pk.create_filer(pk.EZtFilerType.Video)
record(filer)
""",
    "the main thread's filer beside a grabbing daemon thread": r"""
system, interface, device, stream = camera()
def grab():
    while True:
        with stream.retrieve_buffer(1000) as buffer:
            buffer.get_image().get_image_data()
threading.Thread(target=grab, daemon=True).start()
filer = pk.create_filer(pk.EZtFilerType.Video)
record(filer)
time.sleep(0.1)
""",
    "the main thread's filer beside a busy new-buffer callback": r"""
system, interface, device, stream = camera()
busy = threading.Event()
def on_buffer(record_, data):
    busy.set()
    until = time.monotonic() + 30
    while time.monotonic() < until:
        sum(range(1000))
stream.register_callback(on_buffer)
stream.start_event_acquisition()
filer = pk.create_filer(pk.EZtFilerType.Video)
record(filer)
busy.wait(10)
""",
    "a filer that a busy new-buffer callback records with": r"""
system, interface, device, stream = camera()
filer = pk.create_filer(pk.EZtFilerType.Video)
recorded = threading.Event()
def on_buffer(record_, data):
    if recorded.is_set():
        return
    record(filer)
    recorded.set()
    while True:
        sum(range(1000))
stream.register_callback(on_buffer)
stream.start_event_acquisition()
recorded.wait(10)
""",
    # Why: the release of the stream at the end waited the whole budget of the exit for the blocked delivery,
    # and the filer's finish then ran on a thread that nobody waited for: the process ended under it.
    "a blocked new-buffer callback and the stream freed before the filer": r"""
system, interface, device, stream = camera()
entered = threading.Event()
stream.register_callback(apart("def callback(record, data):\n    entered.set()\n    threading.Event().wait()\n",
                               entered=entered, threading=threading))
stream.start_event_acquisition()
entered.wait(10)
filer = pk.create_filer(pk.EZtFilerType.Video)
record(filer)
""",
    "a daemon thread's filer, the thread asleep": r"""
recorded = threading.Event()
def recording():
    filer = pk.create_filer(pk.EZtFilerType.Video)
    record(filer)
    recorded.set()
    time.sleep(100)
threading.Thread(target=recording, daemon=True).start()
recorded.wait(10)
""",
}


# How the program ends once the clip is recorded, and the status it ends with, as it would without pelkora.
ENDINGS = {
    "returning": ("", 0),
    # Why: CPython ends a program stopped by Ctrl-C by that signal once it has finished, and the C library's
    # exit handlers, where a clip no Python object finishes is finished, never ran: the clip stayed a hidden
    # file without its index.
    "an uncaught KeyboardInterrupt": ("raise KeyboardInterrupt\n", -signal.SIGINT),
    "Ctrl-C": ("os.kill(os.getpid(), signal.SIGINT)\nwhile True:\n    time.sleep(0.01)\n", -signal.SIGINT),
}


def avi_frames(path):
    """The frame chunks of a finished AVI file and whether its index is there."""
    with open(path, "rb") as f:
        data = f.read()
    frames, index = 0, False

    def walk(offset, end):
        nonlocal frames, index
        while offset + 8 <= end:
            tag, size = struct.unpack_from("<4sI", data, offset)
            if tag in (b"RIFF", b"LIST"):
                walk(offset + 12, offset + 8 + size)
            frames += tag == b"00db"
            index |= tag == b"idx1"
            offset += 8 + size + (size & 1)

    walk(0, len(data))
    return frames, index


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("case", CASES)
def test_a_normal_exit_finishes_every_open_clip(case, ending, tmp_path):
    end, status = ENDINGS[ending]
    for run in range(RUNS):
        folder = tmp_path / str(run)
        folder.mkdir()
        r = run_python(f"OUT = {str(folder)!r}\n" + PRELUDE + CASES[case] + "print('exiting', flush=True)\n" + end,
                       timeout=60)
        assert r.returncode == status, f"run {run}: status {r.returncode}\n{r.stderr[-3000:]}"
        assert r.stdout.split() == ["exiting"]
        assert sorted(os.listdir(folder)) == ["clip.avi"], f"run {run}: {r.stderr[-3000:]}"
        assert avi_frames(folder / "clip.avi") == (FRAMES, True)
