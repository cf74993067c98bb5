"""Many Python threads and native change threads on one node map at once — reads, writes, callback
registrations, lock attempts — and the node map released under them: nothing may hang or crash, and every
call either works or raises. In a subprocess with a time limit, since a deadlock would hold the very
interpreter lock an in-process timeout needs."""
import time

import pytest

from conftest import DATA, run_python

SCRIPT = r"""
import faulthandler, random, threading, time
faulthandler.dump_traceback_later(100, exit=True)
import pelkora.pelkora as pk, pelkora._testsupport as ts

xml = open(XML, "rb").read()
expected = (ValueError, IndexError, pk.PyZtError)
callbacks = []
for round_ in range(10):
    nm = ts.nodemap_from_xml(xml)
    width = pk.PyIInteger(nm.get_node("Width"))
    node = nm.get_node("Width")
    lock = nm.lock
    stop = threading.Event()

    def on_change(n, data):
        callbacks.append(1)
        try:
            n.value  # a callable that uses the node map again, from whatever thread fired it
        except expected:
            pass

    def loop(body):
        def run():
            while not stop.is_set():
                try:
                    body()
                except expected:
                    pass
        return run

    def read():
        width.value
        node.name
        nm.get_nodes_name()

    def write():
        width.value = random.choice([16, 32, 64, 128])

    def register():
        kind = random.choice([pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock])
        record = node.register_callback(on_change, None, kind)
        time.sleep(0.001)
        node.deregister_callback(record)

    def try_lock():
        if lock.try_lock():
            lock.unlock()

    threads = [threading.Thread(target=loop(f)) for f in (read, read, write, register, try_lock)]
    for t in threads:
        t.start()
    for _ in range(3):
        ts.join(ts.change_from_thread(nm, "Width", "64", 5))
    time.sleep(0.02)
    ts.release_nodemap(nm)  # while the threads are still at work
    time.sleep(0.02)
    stop.set()
    for t in threads:
        t.join()
print("done", len(callbacks) > 0)
"""


def test_threads_and_a_release_under_them():
    result = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + SCRIPT, timeout=150)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["done", "True"]


EXIT_SCRIPT = r"""
import threading, time
import pelkora.pelkora as pk, pelkora._testsupport as ts

nm = ts.nodemap_from_xml(open(XML, "rb").read())
node = nm.get_node("Width")


def on_change(n, data):
    try:
        n.value
    except Exception:
        pass


records = [node.register_callback(on_change, None, t)
           for t in (pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock)]
width = pk.PyIInteger(node)


def spin():
    while True:
        try:
            width.value = 32
        except Exception:
            pass


threading.Thread(target=spin, daemon=True).start()
change = ts.change_from_thread(nm, "Width", "64", 50)
time.sleep(0.02)
print("exiting")
"""


def test_exit_with_a_daemon_thread_inside_the_module():
    # Why: the interpreter ends such a thread by unwinding its stack when it asks for the interpreter lock
    # during finalisation; a catch-all that swallowed that unwinding crashed the process now and then.
    for _ in range(12):
        result = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + EXIT_SCRIPT, timeout=60)
        assert result.returncode == 0, result.stderr[-3000:]
        assert result.stdout.split() == ["exiting"]


# ---- change threads and releases -----------------------------------------------------------------------------

PRELUDE = r"""
import faulthandler, threading, time
faulthandler.dump_traceback_later(50, exit=True)
import pelkora.pelkora as pk, pelkora._testsupport as ts
xml = open(XML, "rb").read()
before = ts.live_nodemaps()


def settled():
    # Node maps given back by a thread of their own go a moment later.
    deadline = time.monotonic() + 10
    while ts.live_nodemaps() > before and time.monotonic() < deadline:
        time.sleep(0.01)
    return ts.live_nodemaps() == before
"""

CHANGE_CASES = {
    # Why: the change thread did not pin the node map, so a release on another thread freed it under the
    # thread's start and run (segfault; heap-use-after-free under the address sanitizer).
    "release under a change thread": r"""
def on_change(n, data):
    try:
        n.value
    except ValueError:
        pass


def changes(nm):
    while True:
        try:
            ts.join(ts.change_from_thread(nm, "Width", "64", 0))
        except ValueError:
            return

for i in range(200):
    nm = ts.nodemap_from_xml(xml)
    node = nm.get_node("Width")  # a node view's callbacks end with it
    node.register_callback(on_change, None, pk.EGCCallbackType.OutsideLock)
    t = threading.Thread(target=changes, args=(nm,))
    t.start()
    time.sleep(0.0005 * (i % 5))
    ts.release_nodemap(nm)
    t.join()
print("settled", settled())
""",
    # Why: with the lock held by the calling thread, the thread it started could never take the lock, and
    # the "did not take the lock" path joined it: change_from_thread never returned.
    "change thread while this thread holds the lock": r"""
nm = ts.nodemap_from_xml(xml)
nm.lock.lock()
try:
    ts.change_from_thread(nm, "Width", "64", 0)
except RuntimeError as e:
    print(e)
nm.lock.unlock()
ts.join(ts.change_from_thread(nm, "Width", "64", 0))
print(pk.PyIInteger(nm.get_node("Width")).value)
""",
    # Why: the release killed the cell, then the engine refused the destroy inside its own callback: the
    # error reached Python, but the map was dead to every view, could not be released again, and leaked.
    "release from a callback on a native thread": r"""
nm = ts.nodemap_from_xml(xml)
outcome = []

def release(n, data):
    try:
        outcome.append(ts.release_nodemap(nm))
    except Exception as e:
        outcome.append(repr(e))

node = nm.get_node("Width")  # a node view's callbacks end with it
node.register_callback(release, None, pk.EGCCallbackType.InsideLock)
ts.join(ts.change_from_thread(nm, "Width", "32", 0))
print(outcome, settled())
""",
}

CHANGE_EXPECTED = {
    "release under a change thread": "settled True",
    "change thread while this thread holds the lock": "the change thread did not take the node-map lock\n64",
    "release from a callback on a native thread": "[None] True",
}


@pytest.mark.parametrize("case", CHANGE_CASES)
def test_change_threads_and_releases(case):
    r = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + PRELUDE + CHANGE_CASES[case], timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.strip() == CHANGE_EXPECTED[case]


# ---- exit with deliveries that are blocked -------------------------------------------------------------------

BLOCKED = {
    "callable waiting on an event, on a daemon thread": r"""
blocker = threading.Event()
nm = ts.nodemap_from_xml(xml)
width = pk.PyIInteger(nm.get_node("Width"))


def block(n, data):  # callables are held weakly: this one lives in the module
    blocker.wait()

node = nm.get_node("Width")  # a node view's callbacks end with it
node.register_callback(block, None, pk.EGCCallbackType.InsideLock)
threading.Thread(target=lambda: setattr(width, "value", 64), daemon=True).start()
""",
    "outside-lock callable on a native thread that blocks": r"""
blocker = threading.Event()
nm = ts.nodemap_from_xml(xml)
def block(n, data):
    blocker.wait()

node = nm.get_node("Width")
node.register_callback(block, None, pk.EGCCallbackType.OutsideLock)
handle = ts.change_from_thread(nm, "Width", "64", 0)
""",
    "exit holding the lock a delivery waits for": r"""
nm = ts.nodemap_from_xml(xml)
node = nm.get_node("Width")
def read(n, data):
    entered.set()
    time.sleep(0.3)  # by now the main thread holds the lock this read waits for
    n.value

entered = threading.Event()
node.register_callback(read, None, pk.EGCCallbackType.OutsideLock)
handle = ts.change_from_thread(nm, "Width", "64", 0)
entered.wait(5)
nm.lock.lock()
""",
}


@pytest.mark.parametrize("script", BLOCKED.values(), ids=BLOCKED.keys())
def test_exit_abandons_blocked_deliveries(script):
    # Why: the step at exit that waits for deliveries in flight waited without limit, so a delivery blocked
    # for good held the interpreter's exit forever; a blocked daemon thread does not, nor may a delivery.
    for _ in range(3):
        start = time.monotonic()
        r = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + PRELUDE + script
                       + "time.sleep(0.2)\nprint('exiting')\n", timeout=30)
        assert r.returncode == 0, r.stderr[-3000:]
        assert r.stdout.split() == ["exiting"]
        assert time.monotonic() - start < 15
