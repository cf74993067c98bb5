"""PyLock, and the absence of deadlock between the interpreter lock and the node-map lock."""
import os
import pickle
import textwrap
import threading
import time

import pytest

from conftest import run_python
from sim_world import IMPORT
from nodemap_fixtures import FIXTURE, FIXTURE_PATH, nm  # noqa: F401  (fixture)


METHODS = {"try_lock": "Try to lock.", "lock": "Do lock.", "unlock": "Unlock."}


@pytest.mark.parametrize("name, summary", METHODS.items())
def test_docstrings(pk, name, summary):
    assert getattr(pk.PyLock, name).__doc__ == f"PyLock.{name}(self)\n\n        {summary}\n        "


def test_class_shape(pk):
    assert pk.PyLock.__doc__ == "\n    Class to access GenApi Lock mechanism.\n    "
    names = [k for k, v in pk.PyLock.__dict__.items() if type(v).__name__ == "function"
             and k not in ("__reduce__", "__setstate__")]
    assert names == list(METHODS)
    assert not hasattr(pk.PyLock, "__enter__") and not hasattr(pk.PyLock, "__exit__")
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(pk.PyLock())


@pytest.mark.parametrize("name", METHODS)
def test_unbound_lock_raises_bare_value_error(pk, name):
    with pytest.raises(ValueError) as e:
        getattr(pk.PyLock(1, x=2), name)()
    assert e.value.args == ()


@pytest.mark.parametrize("call, message", [
    (lambda lk: lk.lock(1), r"^lock\(\) takes exactly 0 positional arguments \(1 given\)$"),
    (lambda lk: lk.try_lock(x=1), r"^try_lock\(\) got an unexpected keyword argument 'x'$"),
])
def test_no_arguments(pk, call, message):
    with pytest.raises(TypeError, match=message):
        call(pk.PyLock())


def test_two_views_share_one_lock(nm):
    a, b = nm.lock, nm.lock
    a.lock()
    seen = []
    t = threading.Thread(target=lambda: seen.append(b.try_lock()))
    t.start()
    t.join()
    assert seen == [False]
    assert b.try_lock() is True  # the holder may take it again: the lock nests
    b.unlock()
    a.unlock()
    t = threading.Thread(target=lambda: seen.append(b.try_lock()) or b.unlock())
    t.start()
    t.join()
    assert seen == [False, True]


def test_unlock_without_holding_is_a_library_error(pk, nm):
    with pytest.raises(pk.PyZtError):
        nm.lock.unlock()


def test_unlock_inside_a_callback_leaves_the_library_hold_alone():
    # Why: inside an inside-lock callback the thread holds the lock through the library; giving that hold back
    # made the library's own unlock fail after the callback and aborted the process.
    code = f"""
        import threading
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({str(FIXTURE_PATH)!r}, "rb").read())
        node = nm.get_node("Height")
        seen = []
        def cb(n, data):
            try:
                nm.lock.unlock()
            except pk.PyZtError as e:
                seen.append(data)
        for kind in (pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock):
            node.register_callback(cb, kind.name, kind)
        node.value = 9
        node.deregister_callbacks()
        free = []
        t = threading.Thread(target=lambda: free.append(nm.lock.try_lock()) or nm.lock.unlock())
        t.start()
        t.join()
        print(seen, free, node.value)
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[0] == "['InsideLock', 'OutsideLock'] [True] 9"


def test_waiter_for_a_lock_whose_node_map_went_away():
    # Why: a thread waiting in lock() when the owner lets go must not receive a hold of a node map on its way
    # out; it gets the bare ValueError once the holder unlocks, and the node map is destroyed after both.
    code = f"""
        import faulthandler, threading, time
        faulthandler.dump_traceback_later(30, exit=True)
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({str(FIXTURE_PATH)!r}, "rb").read())
        holder, waiter_lock = nm.lock, nm.lock
        holder.lock()
        got = []
        def waiter():
            try:
                waiter_lock.lock()
                got.append("taken")
            except ValueError as e:
                got.append(e.args)
        t = threading.Thread(target=waiter)
        t.start()
        time.sleep(0.2)
        ts.release_nodemap(nm)
        holder.unlock()
        t.join()
        print(got)
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "[()]"


def test_gone_node_map(pk, ts, nm):
    lk = nm.lock
    ts.release_nodemap(nm)
    for name in METHODS:
        with pytest.raises(ValueError):
            getattr(lk, name)()


def test_hold_survives_the_owner_letting_go(ts, nm):
    # A hold keeps the node map until it is given back, so unlock() still finds its lock and the node map
    # is destroyed afterwards, not under the holder.
    lk = nm.lock
    lk.lock()
    ts.release_nodemap(nm)
    with pytest.raises(ValueError):
        nm.nodes_count
    lk.unlock()
    with pytest.raises(ValueError):
        lk.lock()


def test_library_error_of_get_lock(pk, ts, nm):
    ts.fail_next("INodeMap::GetLock", b"no lock")
    with pytest.raises(pk.PyZtError, match="^no lock$"):
        nm.lock


# ---- no deadlock: a Python thread waiting for the node-map lock lets the others run ------------------------
# Each runs in a fresh interpreter with a time-out, since a deadlock would also hold up an in-process time-out.

WAITERS = {
    "value read": "node.value",
    "lock()": "lk.lock(); lk.unlock()",
    "value write": "node.value = 9",
    "get_nodes_name": "nm.get_nodes_name()",
}


def held_elsewhere(ms):
    """The start of a script in which a native thread holds the node-map lock until ts.let_go(handle), or
    for ms milliseconds at most: a waiter that wrongly keeps the interpreter lock then shows as a long
    stall or a late finish instead of a hang."""
    return f"""
        import faulthandler, os, signal, threading, time
        faulthandler.dump_traceback_later(30, exit=True)
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({str(FIXTURE_PATH)!r}, "rb").read())
        node, lk = nm.get_node("Height"), nm.lock
        height = pk.PyIInteger(node)
        handle = ts.change_from_thread(nm, "Height", "7", {ms})
    """


@pytest.mark.parametrize("wait", WAITERS.values(), ids=WAITERS.keys())
def test_waiting_for_the_node_map_lock_lets_python_run(wait):
    code = held_elsewhere(3000) + f"""
        started, done = threading.Event(), threading.Event()
        def waiter():
            started.set()
            {wait}
            done.set()
        t = threading.Thread(target=waiter)
        t.start()
        started.wait()
        # The longest stall of this thread while the waiter waits: with the interpreter lock held by the
        # waiter it would last until the native thread lets go on its own.
        start = last = time.monotonic()
        stall = 0.0
        while last - start < 0.5:
            now = time.monotonic()
            stall, last = max(stall, now - last), now
        assert not done.is_set(), "the waiter did not wait for the node-map lock"
        ts.let_go(handle)
        t.join()
        ts.join(handle)
        print("stall", stall, "value", node.value)
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    assert float(r.stdout.split()[1]) < 0.3, r.stdout


# ---- Ctrl-C ends a wait for the node-map lock ----------------------------------------------------------------

INTERRUPTED = {
    "lock()": "lk.lock()",
    "PyNode value read": "node.value",
    "typed value read": "height.value",
    "typed value write": "height.value = 9",
}


@pytest.mark.parametrize("wait", INTERRUPTED.values(), ids=INTERRUPTED.keys())
def test_ctrl_c_ends_a_wait_for_the_node_map_lock(wait):
    # Why: the wait used to ignore signals until the holder let go (never, if it never did), where
    # threading.Lock().acquire() raises KeyboardInterrupt at once.
    code = held_elsewhere(4000) + f"""
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            {wait}
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "interrupted"
        print(outcome, time.monotonic() - start)
        ts.let_go(handle)
        ts.join(handle)
        print(lk.try_lock())  # an interrupted wait leaves no hold behind
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    first, second = r.stdout.split("\n")[:2]
    assert first.split()[0] == "interrupted" and float(first.split()[1]) < 1.5, r.stdout
    assert second == "True"


# ---- a release made inside a callback ---------------------------------------------------------------------

RELEASE_IN_CALLBACK = {
    # where the callback runs: a value write of this thread, or the native thread of change_from_thread
    "python thread": "node.value = 9",
    "native thread": "ts.join(ts.change_from_thread(nm, 'Height', '9', 0))",
}


@pytest.mark.parametrize("change", RELEASE_IN_CALLBACK.values(), ids=RELEASE_IN_CALLBACK.keys())
def test_release_inside_a_callback_then_unlock_destroys_the_node_map(pk, ts, change):
    # Why: the give-back run by unlock() failed there (the thread still held the lock) and was dropped:
    # unlock() returned None and the node map was never destroyed.
    before = ts.live_nodemaps()
    nm = ts.nodemap_from_xml(FIXTURE)
    node, lk = nm.get_node("Height"), nm.lock
    seen = []

    def cb(n, data):
        lk.lock()
        ts.release_nodemap(nm)
        lk.unlock()
        seen.append(data)

    node.register_callback(cb, "called", pk.EGCCallbackType.InsideLock)
    exec(change)
    assert seen == ["called"]
    with pytest.raises(ValueError):
        nm.nodes_count
    deadline = time.monotonic() + 10
    while ts.live_nodemaps() > before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert ts.live_nodemaps() == before


# ---- a hold on the node map of an object released meanwhile ------------------------------------------------

# The guide's pattern around a camera released meanwhile (on this thread, or on another as a handler for a
# lost camera does); then the camera is opened again and a feature bag busy on another thread is called.
HELD_AROUND_A_RELEASE = {
    "this thread": ("device.release()", "ValueError ()"),
    "another thread": ("t = threading.Thread(target=device.release); t.start(); t.join()", "None"),
}


@pytest.mark.parametrize("release, unlocked", HELD_AROUND_A_RELEASE.values(), ids=HELD_AROUND_A_RELEASE.keys())
def test_a_release_leaves_no_hold_behind(release, unlocked):
    # Why: unlock() reached the lock through `features`, a view of the released device, and raised the bare
    # ValueError: the hold kept the camera ("is in use") and left the thread a lock holder for good, refused
    # by every busy feature bag.
    code = IMPORT + f"""
from sim_world import call_busy_bag, open_serial
import faulthandler, threading
faulthandler.dump_traceback_later(50, exit=True)
import pelkora.pelkora as pk
pk.initialize()
system, interface, device, features = open_camera(pk)
serial = device.info.serial_number
features.lock.lock()
try:
    {release}
finally:
    try:
        print(features.lock.unlock())
    except ValueError as e:
        print("ValueError", e.args)
device = open_serial(system, serial)
print(call_busy_bag(pk.create_featurebag(), device.remote_port.nodemap))
"""
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split("\n")[:-1] == [unlocked, "True"]


# The start of a race's script: the camera opened, the process on one CPU, where the interpreter switches
# threads at the worst moments most often.
ONE_CPU = IMPORT + """
from sim_world import open_serial
import faulthandler, os, sys, threading, time
faulthandler.dump_traceback_later(100, exit=True)
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import pelkora.pelkora as pk, pelkora._testsupport as ts
pk.initialize()
system, interface, device, features = open_camera(pk)
serial = device.info.serial_number
"""

# Races between the camera's release on another thread and a thread holding its node-map lock, each as a
# round run many times on one CPU. Every round starts with this thread holding the lock, and ends with the
# camera opened again (refused, "in use", while a hold or a wait keeps it) and this thread holding nothing.
RACES = {
    # Why: `features.lock` raised the bare ValueError to the holder when the release came between its check of
    # the view and its pin of the owner: the hold was never given back.
    "unlock through a view": """
t = threading.Thread(target=device.release)
t.start()
for _ in range(n % 1000):
    pass
features.lock.unlock()
t.join()
""",
    # Why: the holder's own release returned at once when the other thread's had taken the object already,
    # without giving back its holds; so did a converter's.
    "two releases": """
conv = pk.create_converter(pk.EZtConverterType.PixelFormat)
conv.nodemap.lock.lock()
for o in (device, conv):
    t = threading.Thread(target=o.release)
    t.start()
    o.release()
    t.join()
""",
    # Why: a thread waiting in lock() pinned the owner: the camera stayed in use after release() returned,
    # until the waiter's next slice, or for as long as it held the lock the release had just given back.
    "a waiter in lock()": """
got = []
def waiter(lk=features.lock):
    try:
        lk.lock()
        got.append("taken")
    except ValueError as e:
        got.append(e.args)
t = threading.Thread(target=waiter)
t.start()
inside = waiter.__code__.co_firstlineno + 2  # the line of lk.lock()
while t.is_alive() and getattr(sys._current_frames().get(t.ident), "f_lineno", 0) != inside:
    time.sleep(0.001)
device.release()
opened = open_serial(system, serial)
t.join()
assert got == [()], got
""",
}


@pytest.mark.parametrize("rounds, race", [(20000, RACES["unlock through a view"]), (2000, RACES["two releases"]),
                                          (50, RACES["a waiter in lock()"])], ids=RACES.keys())
def test_a_release_racing_a_holder(rounds, race):
    code = ONE_CPU + f"""
for n in range({rounds}):
    features.lock.lock()
    opened = None
{textwrap.indent(race, "    ")}
    assert not ts.holds_a_node_map_lock(), n
    device = opened or open_serial(system, serial)
    features = device.remote_port.nodemap
print("done")
"""
    r = run_python(code, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "done\n"


# Two threads release one camera or data stream at once, many rounds on one CPU; this thread holds the object's
# node-map lock in every other round. Right after each release() returns, on either thread, a view of the object
# raises the bare ValueError; on this thread, the hold is given back (unlock() raises the bare ValueError) and
# the object opens again. Each row: the object, a node map of it, how it is opened again.
TWO_RELEASES = {
    "camera": ("device", "obj.remote_port.nodemap", "open_serial(system, serial)"),
    "data stream": ("device.create_datastream()", "obj.port.nodemap", "device.create_datastream()"),
}


@pytest.mark.parametrize("make, view, reopen", TWO_RELEASES.values(), ids=TWO_RELEASES.keys())
def test_two_releases_at_once(make, view, reopen):
    # Why: the release that found the object taken by the other thread's returned at once, while that one was
    # still giving it back: its views still answered, the camera or stream could not be opened again, and
    # unlock() raised PyZtError ("holds no lock") instead of the bare ValueError.
    code = ONE_CPU + f"""
faults = []
def gone(call):
    try:
        call()
    except ValueError as e:
        return e.args == ()
    except Exception:
        pass
    return False
def check(fact, ok):
    if not ok:
        faults.append(fact)
obj = {make}
for n in range(2000):
    nm = {view}
    lk, hold = nm.lock, n % 2 == 0
    if hold:
        lk.lock()
    def other():
        obj.release()
        check("a view answers after the other release", gone(lambda: nm.nodes_count))
    t = threading.Thread(target=other)
    t.start()
    for _ in range(n % 500):
        pass
    obj.release()
    check("a view answers", gone(lambda: nm.nodes_count))
    if hold:
        check("unlock() is not the bare ValueError", gone(lk.unlock))
        check("a node-map lock is held", not ts.holds_a_node_map_lock())
    try:
        opened = {reopen}
    except pk.PyZtError:
        check("cannot be opened again", False)
        t.join()
        opened = {reopen}
    t.join()
    obj = opened
print(len(faults), sorted(set(faults)))
"""
    r = run_python(code, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "0 []\n"


# Which object's node map is held, and how its owner is released.
TL_NODE_MAPS = {
    "system": ("system.port.nodemap", "system.release()"),
    "interface": ("interface.port.nodemap", "system.release()"),
    "device": ("device.local_port.nodemap", "device.release()"),
    "stream": ("stream.port.nodemap", "stream.release()"),
}


@pytest.mark.parametrize("where", ["this thread", "another thread"])
@pytest.mark.parametrize("view, release", TL_NODE_MAPS.values(), ids=TL_NODE_MAPS.keys())
def test_a_release_ends_the_hold_of_every_transport_layer_node_map(view, release, where):
    code = IMPORT + f"""
import faulthandler, threading
faulthandler.dump_traceback_later(50, exit=True)
import pelkora.pelkora as pk, pelkora._testsupport as ts
pk.initialize()
system, interface, device, features = open_camera(pk)
stream = device.create_datastream()
nm = {view}
before = ts.sim_counters()["release"]
nm.lock.lock()
if {where == "this thread"}:
    {release}
else:
    t = threading.Thread(target=lambda: {release})
    t.start()
    t.join()
try:
    nm.lock.unlock()
except ValueError:
    pass
print(ts.sim_counters()["release"] > before, ts.holds_a_node_map_lock())
"""
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.split("\n")[:-1] == ["True False"]


# Image-processing objects whose node map is held while they are released.
IP_OBJECTS = {
    "converter": "pk.create_converter(pk.EZtConverterType.PixelFormat)",
    "filter": "pk.create_filter(pk.EZtFilterType.GammaCorrection)",
    "filer": "pk.create_filer(pk.EZtFilerType.StillImage)",
}


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="memory growth is not measured under the address sanitizer")
@pytest.mark.parametrize("create", IP_OBJECTS.values(), ids=IP_OBJECTS.keys())
def test_a_hold_keeps_no_released_object_alive(create):
    # Why: `conv.nodemap.lock.lock(); conv.release(); conv.nodemap.lock.unlock()` left the node map held
    # (the unlock cannot reach it through a released converter): 130 MB more after 1,000 rounds.
    code = f"""
import resource, threading
import pelkora.pelkora as pk, pelkora._testsupport as ts
def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() // 1024
def round_here():
    o = {create}
    o.nodemap.lock.lock()
    o.release()
    try:
        o.nodemap.lock.unlock()
    except ValueError:
        pass
def round_elsewhere():
    o = {create}
    nm = o.nodemap
    nm.lock.lock()
    t = threading.Thread(target=o.release)
    t.start()
    t.join()
    nm.lock.unlock()
for n in range(200):
    round_here()
    round_elsewhere()
maps, before = ts.live_nodemaps(), rss_kb()
for n in range(10000):
    round_here()
for n in range(500):
    round_elsewhere()
print(ts.live_nodemaps() - maps, (rss_kb() - before) // 1024)
"""
    r = run_python(code, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    maps, grown_mb = map(int, r.stdout.split())
    assert maps == 0 and grown_mb < 16, r.stdout
