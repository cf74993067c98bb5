"""A program that ends while library threads, callbacks and daemon threads are at work ends with its own status,
never a signal, and never waits without limit. The interpreter ends such a thread when it next asks for the
interpreter lock during finalisation; whatever it is doing at that moment, it must not touch Python on its way
out. Each program runs in a subprocess, several times, ending at a different moment each time, while its
threads wake again and again, so every moment of finalisation is met."""
import os
import subprocess
import sysconfig
import time

import pytest

from conftest import DATA, run_python
from exit_programs import MODULE, WORK, crashes, outcomes, program

PRELUDE = MODULE + r"""
import faulthandler
faulthandler.dump_traceback_later(50, exit=True)


def work():
    # What a callback does with a frame: work that lets the interpreter lock go, again and again, for longer
    # than the exit waits for a callback to finish.
    until = time.monotonic() + 0.5
    while time.monotonic() < until:
        with open(os.path.join(out, "frame.bin"), "wb") as f:
            f.write(b"x" * 4096)
        time.sleep(0.002)
"""

CASES = {
    # Why: the delivery's thread state was given back by a destructor without the interpreter lock, as the
    # interpreter unwound the thread inside the callback: "PyThreadState_Get: ... the GIL is released".
    "an event callback of a streaming camera": r"""
system, interface, device, nm = open_camera(pk, [("AcquisitionFrameRate", 1000.0)])
stream = device.create_datastream()
def on_event(record, data):
    work()
stream.register_callback(on_event)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
""",
    # Why: as above, for a node callback that the library fires on a thread of its own.
    "an outside-lock node callback on a library thread": r"""
import pelkora._testsupport as ts
xml = open(XML, "rb").read()
nm = ts.nodemap_from_xml(xml)
node = nm.get_node("Width")
def changed(n, data):
    work()
node.register_callback(changed, None, pk.EGCCallbackType.OutsideLock)
def changes():
    value = 32
    while True:
        value = 96 - value
        ts.join(ts.change_from_thread(nm, "Width", str(value), 0))
threading.Thread(target=changes, daemon=True).start()
""",
    # Why: the delivery waits for the node-map lock in slices, taking the interpreter lock back between them;
    # the exiting thread holds that node-map lock for good.
    "a delivery waiting for the node-map lock the exiting thread holds": r"""
import pelkora._testsupport as ts
xml = open(XML, "rb").read()
nm = ts.nodemap_from_xml(xml)
node = nm.get_node("Width")
entered = threading.Event()
def read(n, data):
    entered.set()
    while True:
        n.value
        time.sleep(0.001)
node.register_callback(read, None, pk.EGCCallbackType.OutsideLock)
handle = ts.change_from_thread(nm, "Width", "64", 0)
entered.wait(5)
nm.lock.lock()
""",
    # Why: a daemon thread that took the interpreter lock back at the end of a wait was unwound through frames
    # that released references without it (a segmentation fault in about half the runs).
    "daemon threads waiting for frames": r"""
system, interface, device, nm = open_camera(pk, [("Width", 256), ("Height", 128)])
stream = device.create_datastream()
stream.start_acquisition()
device.acquisition_start()

def grab_with(timeout):
    with stream.retrieve_buffer(timeout) as buffer:
        buffer.get_image().get_image_data()

def grab_without(timeout):
    stream.retrieve_buffer(timeout).release()

for step in (lambda: grab_with(1), lambda: grab_with(5000), lambda: grab_without(1), lambda: grab_without(5000)):
    forever(step)
""",
    # As above, at the end of a feature write (whose node-map lock is taken without the interpreter lock), a
    # conversion and a save.
    "daemon threads writing features, converting and saving": WORK + r"""

pattern, exposure = nm.get_node("TestPattern").get(), nm.get_node("ExposureTime").get()

def write():
    pattern.set_symbolic_value("GreyDiagonalRamp")
    exposure.value = 5000.0

for step in (write,) * 8 + (lambda: converter.convert(image).release(),
             lambda: filer.save(image, pk.EZtStillImageFileFormat.PNG, os.path.join(out, "still.png"))):
    forever(step)
""",
}

ENDINGS = [0.0, 0.02, 0.05, 0.1, 0.2, 0.35]


@pytest.mark.parametrize("case", CASES)
def test_a_program_ends_cleanly_while_threads_work(case):
    for end in ENDINGS:
        start = time.monotonic()
        r = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + PRELUDE + CASES[case]
                       + f"time.sleep({end})\nprint('exiting')\n", timeout=60)
        assert r.returncode == 0, f"ending after {end} s: status {r.returncode}\n{r.stderr[-3000:]}"
        assert r.stdout.split() == ["exiting"]
        assert time.monotonic() - start < 30


def test_a_program_ends_while_a_callable_is_blocked_for_good():
    # Why: releasing the stream at exit waited for the delivery in progress, which waited for an event nobody
    # would set: the program never ended. (A callable defined in the main module keeps the stream alive at
    # exit through its globals; this one is defined apart, as a callback from a module of its own would be.)
    start = time.monotonic()
    r = run_python(PRELUDE + r"""
system, interface, device, nm = open_camera(pk, [("AcquisitionFrameRate", 200.0)])
stream = device.create_datastream()
blocker, entered = threading.Event(), threading.Event()
apart = {"blocker": blocker, "entered": entered}
exec("def on_event(record, data):\n    entered.set()\n    blocker.wait()\n", apart)
on_event = apart["on_event"]
stream.register_callback(on_event)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
entered.wait(10)
print("exiting")
""", timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split() == ["exiting"]
    assert time.monotonic() - start < 20


# Each program ends while its daemon threads are busy in the module, as often as the bench runs it against a peer
# busy without the module (bench/bench_exit.py); the fixed module ends every one of these runs cleanly.
@pytest.mark.parametrize("slow_handler", [None, 0.5], ids=["no exit handler", "a slow exit handler first"])
@pytest.mark.parametrize("name", ["busy", "save_xml_file", "spinning node callbacks"])
def test_busy_daemon_threads_never_crash_the_end(name, slow_handler):
    # Why: CPython 3.10 frees the interpreter under a thread still waiting for its lock as it finishes. Threads
    # of the module asked for it again once a hold-off after the exit hook ran out, and threads looping over
    # the module's calls kept waiting for it, so one of them met the freed interpreter (a segmentation fault in
    # about one run of five with the slow handler).
    runs = outcomes([program(name, slow_handler)], 12, parallel=6)[0]
    assert not crashes(runs), crashes(runs)[0][1][-2000:]
    assert all(status == 0 for status, _ in runs), [err[-2000:] for status, err in runs if status][0]


# Exit handlers registered before the module is imported (CPython runs them after any the module registers),
# each waiting for what daemon threads at work in the module hold or do: (what runs before the import, what
# runs after it). Each handler prints "ended" once it is through.
HANDLERS_BEFORE_THE_IMPORT = {
    "a handler that stops its workers and joins them": (r"""
import atexit, threading
stop, workers = threading.Event(), []
def end():
    stop.set()
    for w in workers:
        w.join()
    print("ended")
atexit.register(end)
""", r"""
system, interface, device, nm = open_camera(pk)
exposure = nm.get_node("ExposureTime").get()
def read():
    exposure.value
    at_work.release()
    while not stop.is_set():
        exposure.value
for _ in range(4):
    workers.append(threading.Thread(target=read, daemon=True))
    workers[-1].start()
all_at_work(4)
"""),
    "a handler taking the lock its workers hold around camera calls": (r"""
import atexit, threading
held = threading.Lock()
def end():
    with held:
        print("ended")
atexit.register(end)
""", r"""
system, interface, device, nm = open_camera(pk)
exposure = nm.get_node("ExposureTime").get()
def read():
    with held:
        exposure.value
for _ in range(4):
    forever(read)
all_at_work(4)
"""),
    "logging's shutdown while a daemon thread formats a feature": (r"""
import atexit, logging, os
logging.basicConfig(stream=open(os.devnull, "w"), level=logging.INFO)
atexit.register(print, "ended")  # runs after logging's shutdown
""", r"""
system, interface, device, nm = open_camera(pk)
exposure = nm.get_node("ExposureTime").get()
class Exposure:
    def __str__(self):
        return str(exposure.value)
log = logging.getLogger("camera")
for _ in range(4):
    forever(lambda: log.info("exposure %s", Exposure()))
all_at_work(4)
"""),
    "a thread pool saving images in its callbacks, never closed": (r"""
import atexit
from multiprocessing.pool import ThreadPool
atexit.register(print, "ended")  # runs after multiprocessing's, which joins the pool's threads
""", WORK + r"""
pool = ThreadPool(2)
def save(_):
    filer.save(image, pk.EZtStillImageFileFormat.PNG, os.path.join(out, "pooled.png"))
def feed():
    try:
        pool.apply_async(int, callback=save).wait()
        at_work.release()
        while True:
            pool.apply_async(int, callback=save).wait()
    except ValueError:  # the pool is ending
        pass
threading.Thread(target=feed, daemon=True).start()
all_at_work(1)
"""),
}


@pytest.mark.parametrize("case", HANDLERS_BEFORE_THE_IMPORT)
def test_exit_handlers_registered_before_the_import_run_as_without_the_module(case):
    # Why: the module's own exit handler, run first, stopped every daemon thread for good at its next call into
    # the module, still holding what it held: a handler waiting for one of them waited for ever.
    before, after = HANDLERS_BEFORE_THE_IMPORT[case]
    r = run_python(before + PRELUDE + after + "print('exiting')\n", timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split() == ["exiting", "ended"], r.stderr[-3000:]


# What a handler registered before the import ends while an event callback is in progress.
ENDS_OF_A_CALLBACK = {
    "stop_event_acquisition": "stream.stop_event_acquisition()",
    "the record's release": "record.release()",
    "a deregistration": "stream.deregister_callback(record)",
    "a stream's with block": "with stream:\n        pass",
}


@pytest.mark.parametrize("case", ENDS_OF_A_CALLBACK)
def test_an_exit_handler_waits_for_the_callback_in_progress(case):
    # Why: the module's exit handler, run before this one, had ended all waiting for callbacks: the call
    # returned while the callback still ran.
    r = run_python(r"""
import atexit
def end():
    ending.set()
    """ + ENDS_OF_A_CALLBACK[case] + r"""
    print("returned", returned)
atexit.register(end)
""" + PRELUDE + r"""
system, interface, device, nm = open_camera(pk, [("AcquisitionFrameRate", 200.0)])
stream = device.create_datastream()
entered, ending, returned = threading.Event(), threading.Event(), []
def on_event(record, data):
    entered.set()
    ending.wait()
    time.sleep(0.2)  # still at work as the handler's call begins
    returned.append(True)
record = stream.register_callback(on_event)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
entered.wait(10)
""", timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split() == ["returned", "[True]"], r.stderr[-3000:]


# Preloaded, makes every thread but the main one take 200 ms to make a thread state, and the process linger after
# the interpreter is gone as long as a slow exit handler of the C library would: it widens the moment between a
# delivery's start and its wait for the interpreter lock, and the time left to meet the interpreter's end there.
SLOW_THREAD_STATES = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
void* PyThreadState_New(void* interp) {
    void* (*made)(void*) = (void* (*)(void*))dlsym(RTLD_NEXT, "PyThreadState_New");
    if (syscall(SYS_gettid) != getpid()) usleep(200000);
    return made(interp);
}
__attribute__((destructor)) static void linger(void) { usleep(400000); }
"""


# What a program may do that the end must run and end through, each with the delivery's thread state made slowly:
# (code run once the camera streams, environment).
ENDS = {
    # Why: a delivery made its thread state before it counted as asking for the interpreter lock, so the end did
    # not wait for it: it made one in an interpreter already freed (a segmentation fault in new_threadstate).
    "a plain program": ("", {}),
    # Why: the end ran when the last reference to an object kept in sys.modules went, and a daemon thread that
    # keeps a copy of sys.modules between scans (as auto-reloaders and profilers do) kept it for good: the end
    # never ran, and the crash above came back.
    "a daemon thread keeping a copy of sys.modules": (r"""
def watch():
    while True:
        kept = list(sys.modules.values())
        time.sleep(0.01)
threading.Thread(target=watch, daemon=True).start()
time.sleep(0.05)
""", {}),
    # A program that drops the end's module from sys.modules gets it back.
    "a program dropping pelkora._end from sys.modules": ('sys.modules.pop("pelkora._end")\n', {}),
    # Why: tracemalloc's allocator takes the interpreter lock inside PyThreadState_New, where the interpreter
    # ended a counted delivery outside the module's guard: a catch-all of the library swallowed the unwinding
    # ("FATAL: exception not rethrown"), and had it not, the end would have waited for that count for ever.
    "under -X tracemalloc": ("", {"PYTHONTRACEMALLOC": "1"}),
}


@pytest.mark.skipif(not sysconfig.get_config_var("Py_ENABLE_SHARED"), reason="needs a shared libpython to delay")
@pytest.mark.parametrize("case", ENDS)
def test_a_delivery_making_its_thread_state_is_waited_for_at_the_end(tmp_path, case):
    code, env = ENDS[case]
    (tmp_path / "slow.c").write_text(SLOW_THREAD_STATES)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", tmp_path / "slow.so", tmp_path / "slow.c", "-ldl"], check=True)
    runs = outcomes([PRELUDE + r"""
system, interface, device, nm = open_camera(pk, [("AcquisitionFrameRate", 1000.0)])
stream = device.create_datastream()
entered = threading.Event()
on_event = lambda record, data: entered.set()  # held weakly: kept here
record = stream.register_callback(on_event)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
entered.wait(10)
""" + code + """
print("exiting")
"""], 3, parallel=3, env={**os.environ, **env, "LD_PRELOAD": " ".join(
        # After what is preloaded already: the sanitizer's runtime must come first.
        filter(None, [os.environ.get("LD_PRELOAD"), str(tmp_path / "slow.so")]))})[0]
    assert [status for status, _ in runs] == [0] * 3, [err[-2000:] for status, err in runs if status][0]


def test_the_end_ends_while_a_fork_hook_lets_the_interpreter_lock_go():
    # Why: a fork hook registered before the import runs while the module holds the lock that keeps making a
    # thread state apart from fork(); one that lets the interpreter lock go (as logging's does when another thread
    # holds logging's lock) as the program ends was ended there, outside the module, the lock still held. A
    # delivery counted as asking for the interpreter lock then waited for that lock, and the end for the delivery,
    # for ever.
    r = run_python(r"""
import os, threading, time
hooked = threading.Event()
def hook():
    hooked.set()
    time.sleep(2)  # the program ends meanwhile
os.register_at_fork(before=hook)
""" + PRELUDE + r"""
import pelkora._testsupport as ts
source = ts.event_source("PyZtSystem")
on_event = lambda record, data: None  # held weakly: kept here
record = source.register_callback(on_event)
ts.start_events(source)
threading.Thread(target=os.fork, daemon=True).start()
hooked.wait(10)
ts.post(source, 0)
# The delivery waits until the fork is over.
print("exiting", ts.wait_idle(source, 200))
""", timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split() == ["exiting", "False"], r.stderr[-3000:]


def test_deliveries_go_on_after_the_exit_handlers_ran_by_hand():
    # Why: running the exit handlers by hand closed the delivery gate for good: no event or node callback
    # was ever delivered again. Only the interpreter's finalising closes it.
    r = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + PRELUDE + r"""
import atexit
import pelkora._testsupport as ts
nm = ts.nodemap_from_xml(open(XML).read())
width = nm.get_node("Width")
changed = []
def on_change(n, data):
    changed.append(n.value)
width.register_callback(on_change)
system, interface, device, remote = open_camera(pk, [("AcquisitionFrameRate", 200.0)])
stream = device.create_datastream()
delivered = threading.Event()
def on_event(record, data):
    delivered.set()
stream.register_callback(on_event)
atexit._run_exitfuncs()
ts.join(ts.change_from_thread(nm, "Width", "96", 50))
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
print(changed, delivered.wait(10))
forever(lambda: width.value)
""", timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split() == ["[96]", "True"]


def test_a_child_forked_while_its_parent_ends_is_a_program_of_its_own():
    # Why: the child inherited the parent's end: once that end's budget ran out, a give-back made while one of
    # the child's own callbacks was at work stopped waiting, and its `with` block for a video filer returned
    # before the clip existed. The child now goes on once its parent has ended altogether.
    for _ in range(2):
        r = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + r"""
import atexit, os, tempfile, threading, time
ending, forked = threading.Event(), threading.Event()
atexit.register(lambda: (ending.set(), forked.wait(30)))
import pelkora as pk
import pelkora._testsupport as ts
pk.initialize()
out = tempfile.mkdtemp()
image = pk.PyZtImage.create_from_data(64, 48, pk.EZtPixelFormatNamingConvention.Mono8, bytes(64 * 48))

def forker():
    ending.wait()
    parent = os.getpid()
    try:
        pid = os.fork()
    except RuntimeError:  # an interpreter that forks no child once its exit began
        print("unforkable", flush=True)
        forked.set()
        return
    if pid:
        forked.set()
        return
    until = time.monotonic() + 30
    while os.getppid() == parent and time.monotonic() < until:
        time.sleep(0.01)
    nm = ts.nodemap_from_xml(open(XML).read())
    width, busy = nm.get_node("Width"), threading.Event()
    def slow(n, data):
        busy.set()
        time.sleep(2)
    width.register_callback(slow, None, pk.EGCCallbackType.OutsideLock)
    change = ts.change_from_thread(nm, "Width", "96", 0)
    busy.wait(10)
    path = os.path.join(out, "clip.avi")
    with pk.create_filer(pk.EZtFilerType.Video) as filer:
        filer.register_filename(path)
        for k in range(5):
            filer.register_image(image, k)
    os.write(1, f"child {os.getppid() != parent} {os.path.exists(path)}\n".encode())  # read with the parent's
    os._exit(0)

threading.Thread(target=forker, daemon=True).start()
""", timeout=60)
        assert r.returncode == 0, r.stderr[-3000:]
        if r.stdout.split() == ["unforkable"]:
            pytest.skip("this interpreter forks no child once its exit began")
        assert r.stdout.split() == ["child", "True", "True"], r.stderr[-3000:]
