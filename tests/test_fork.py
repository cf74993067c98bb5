"""A child made by fork() works whatever the parent's threads were doing at that moment: threads making and
releasing big images, converting, filtering and saving, and an event thread delivering. Each child makes,
converts, filters and saves an image of its own and exits; one that does not end in time has inherited a
lock held for ever, and is killed. In a subprocess with a time limit of its own."""
import sys

import pytest

from conftest import run_python

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="fork() and pidfd are Linux's")

SCRIPT = r"""
import os, select, signal, sys, threading, time
import pelkora.pelkora as pk
import pelkora._testsupport as ts

FORKS, CHILD_LIMIT, RUN_LIMIT, IN_FLIGHT = {forks}, {child_limit}, {run_limit}, {in_flight}
MONO8, RGB8 = pk.EZtPixelFormatNamingConvention.Mono8, pk.EZtPixelFormatNamingConvention.RGB8
folder = sys.argv[1] if len(sys.argv) > 1 else "."
stop = threading.Event()
errors = []


def worker(step):
    def go():
        try:
            while not stop.is_set():
                step()
        except Exception as e:  # a worker's failure fails the run, not only its thread
            errors.append(repr(e))
    return go


def big_image():
    pk.PyZtImage.create_buffer(2048, 2048, MONO8).release()


conv = pk.create_converter(pk.EZtConverterType.PixelFormat)
conv.destination_pixel_format = RGB8
gamma = pk.create_filter(pk.EZtFilterType.GammaCorrection)
filer = pk.create_filer(pk.EZtFilerType.StillImage)


def convert_filter_save():
    src = pk.PyZtImage.create_buffer(2048, 2048, MONO8)
    conv.convert(src).release()
    gamma.apply_filter(src)
    src.release()
    small = pk.PyZtImage.create_buffer(64, 64, MONO8)
    filer.save(small, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "parent.bmp"))
    small.release()


events = ts.event_source("PyZtSystem")
delivered = []
events.register_callback(lambda record, data: delivered.append(1))
ts.start_events(events)


def post():
    ts.post(events, 5)
    del delivered[:]


threads = [threading.Thread(target=worker(s), daemon=True)
           for s in [big_image] * 6 + [convert_filter_save, post]]
for t in threads:
    t.start()


def child():
    # What a forked worker does first: a big image, a conversion, a filter and a file.
    try:
        img = pk.PyZtImage.create_buffer(2048, 2048, MONO8)
        c = pk.create_converter(pk.EZtConverterType.PixelFormat)
        c.destination_pixel_format = RGB8
        out = c.convert(img.get_roi_image(0, 0, 256, 256))
        pk.create_filter(pk.EZtFilterType.GammaCorrection).apply_filter(out)
        pk.create_filer(pk.EZtFilerType.StillImage).save(
            out, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "child%d.bmp" % os.getpid()))
        os._exit(0 if (out.width, out.height) == (256, 256) else 3)
    except BaseException:
        os._exit(2)


def wait_child(pid):
    # The child's exit, or None once the limit has passed (the child is then killed).
    fd = os.pidfd_open(pid)
    try:
        ready, _, _ = select.select([fd], [], [], CHILD_LIMIT)
    finally:
        os.close(fd)
    if not ready:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return None
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


start = time.monotonic()
done, running, failure = 0, [], None
# A few children at a time, each waited for in the order made: forks come faster than children end.
for n in range(FORKS + IN_FLIGHT):
    if n < FORKS and time.monotonic() - start < RUN_LIMIT and failure is None:
        pid = os.fork()
        if pid == 0:
            child()
        running.append((n + 1, pid))
    if running and (len(running) > IN_FLIGHT or n >= FORKS or failure or time.monotonic() - start >= RUN_LIMIT):
        at, pid = running.pop(0)
        code = wait_child(pid)
        if code is None:
            failure = failure or "HUNG at fork %d" % at
        elif code != 0:
            failure = failure or "FAILED at fork %d exit %d" % (at, code)
        else:
            done += 1
print(failure or "", flush=True)
stop.set()
for t in threads:
    t.join(30)
ts.stop_events(events)
print("errors", errors)
print("DONE", done, flush=True)
"""


def test_forked_children_work_beside_busy_threads(tmp_path):
    script = SCRIPT.format(forks=3000, child_limit=10, run_limit=20, in_flight=6)
    result = run_python("import sys; sys.argv[1:] = [%r]\n" % str(tmp_path) + script, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "HUNG" not in result.stdout and "FAILED" not in result.stdout, result.stdout
    assert "errors []" in result.stdout, result.stdout
    assert "DONE" in result.stdout
