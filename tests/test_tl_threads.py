"""Transport-layer objects under threads, callbacks and releases from anywhere: each fault class that used to
crash, hang or lose data, and a threaded stress test whose results must equal a single-threaded run. What
could crash or hang runs in a subprocess with a time limit."""
import contextlib
import gc
import threading
import time
import weakref

import pytest

from conftest import run_python
from sim_world import IMPORT
from test_tl_sim import configure, lib, system, device  # noqa: F401

# Opens the first camera of a fresh session, small Mono8 frames on software trigger.
PRELUDE = """
import faulthandler, gc, sys, threading, time, _thread
faulthandler.dump_traceback_later(50, exit=True)
import pelkora.pelkora as pk, pelkora._testsupport as ts
pk.initialize()
system, interface, device, nm = open_camera(
    pk, (("PixelFormat", "Mono8"), ("Width", 64), ("Height", 8), ("TriggerMode", "On")))
stream = device.create_datastream()
"""


# A feature bag's refusal of a caller holding a node-map lock while a call on another thread is running.
BUSY = ("PyZtFeatureBag: a call on this object is running on another thread; a thread holding a node-map lock "
        "does not wait for it")


def run(body, timeout=60):
    r = run_python(IMPORT + PRELUDE + body, timeout=timeout)
    assert r.returncode == 0, r.stderr[-3000:]
    return r.stdout.split("\n")[:-1]


def test_feature_bag_released_during_a_store():
    # Why: the store ran without the interpreter lock on an unpinned bag; release() freed it under the store.
    out = run("""
bag = pk.create_featurebag()
lock = nm.lock
lock.lock()                      # the store waits for the node-map lock, without the interpreter lock
got = []
def store():
    try:
        got.append(bag.store_nodemap_to_bag(nm) > 0)
    except ValueError:
        got.append("released")
t = threading.Thread(target=store)
t.start()
time.sleep(0.3)
bag.release()                    # returns at once; the bag goes when the store leaves
lock.unlock()
t.join()
try:
    bag.save_to_string()
except ValueError:
    got.append("gone")
print(got)
""")
    assert out in (["[True, 'gone']"], ["['released', 'gone']"])


def test_feature_bag_calls_on_one_bag_are_serialised():
    # Why: a second call on a bag while a store runs without the interpreter lock must wait its turn, and
    # that wait ends on Ctrl-C; a thread holding the lock the store waits for is refused at once instead.
    out = run("""
bag = pk.create_featurebag()
lock = nm.lock
held, done = threading.Event(), threading.Event()
def hold():
    lock.lock()
    held.set()
    done.wait(10)
    lock.unlock()
holder = threading.Thread(target=hold)
holder.start()
held.wait()
t = threading.Thread(target=lambda: bag.store_nodemap_to_bag(nm))
t.start()
time.sleep(0.3)
threading.Timer(0.3, _thread.interrupt_main).start()
try:
    bag.save_to_string()          # waits for the store, which waits for the lock the holder keeps
    print("not interrupted")
except KeyboardInterrupt:
    print("interrupted")
done.set()
holder.join()
t.join()
lock.lock()
t = threading.Thread(target=lambda: bag.store_nodemap_to_bag(nm))
t.start()
time.sleep(0.3)
try:
    bag.save_to_string()          # the store waits for the lock this thread holds
    print("waited")
except RuntimeError as e:
    print(e)
lock.unlock()
t.join()
print(bag.save_to_string().count("Width") > 0)
""")
    assert out == ["interrupted", BUSY, "True"]


def test_a_busy_bag_refuses_the_holder_of_another_maps_lock_that_closes_a_wait_cycle():
    # Why: a holder of node-map lock L waited for a bag whose store waited for another map's lock M, taken
    # to be safe as L is not M; but the holder of M, inside M's callback, waited for L: three threads each
    # waited for the next, for ever. A holder of any node-map lock is refused at once.
    out = run("""
import os
bag = pk.create_featurebag()
M, L = nm.lock, device.local_port.nodemap.lock
width = nm.get_node("Width")
width.get().value = 32                  # before the callback: it would hold this thread up
l_held, in_callback, ask = threading.Event(), threading.Event(), threading.Event()
def on_width(node, data):               # thread A holds M here, then waits for L
    in_callback.set()
    L.lock()
    L.unlock()
width.register_callback(on_width, None, pk.EGCCallbackType.InsideLock)
got = []
def hold_l_and_ask():                   # thread C holds L and calls the busy bag
    L.lock()
    l_held.set()
    ask.wait(30)
    deadline = time.monotonic() + 20
    while not got and time.monotonic() < deadline:
        try:
            bag.save_to_string()        # answered while the store has not reached the bag yet
            time.sleep(0.05)
        except RuntimeError as e:
            got.append(str(e))
    L.unlock()
c = threading.Thread(target=hold_l_and_ask, daemon=True)
c.start()
l_held.wait(30)
a = threading.Thread(target=lambda: setattr(width.get(), "value", 64), daemon=True)
a.start()
in_callback.wait(30)
b = threading.Thread(target=lambda: bag.store_nodemap_to_bag(nm), daemon=True)   # waits for M, in the bag
b.start()
ask.set()
for t in (c, a, b):
    t.join(30)
    if t.is_alive():
        print("hung")
        sys.stdout.flush()
        os._exit(0)
print(got[0])
print(bag.save_to_string().count("Width\t64"))
""")
    assert out == [BUSY, "1"]


def test_a_busy_bag_refuses_a_lock_holder_whatever_its_call_does():
    # Why: a holder of one map's lock waited for a bag whose store waited for another map's lock, and one
    # whose load ran that map's callbacks was refused with another message: what the call in progress waits
    # for, through other threads, cannot be told, so a holder of any node-map lock is refused at once, with
    # the one message that states the rule.
    out = run("""
from sim_world import call_busy_bag
bag = pk.create_featurebag()
other = device.local_port.nodemap.lock
other.lock()
print(call_busy_bag(bag, nm))           # the store waits for another map's lock than `other`
other.unlock()

width = nm.get_node("Width")
inside, go = threading.Event(), threading.Event()
def on_width(node, data):
    inside.set()
    go.wait(30)
width.get().value = 32                  # before the callback: it would hold this thread up
width.register_callback(on_width, None, pk.EGCCallbackType.InsideLock)
t = threading.Thread(target=lambda: bag.load(nm))   # writes Width back: its callback runs inside the load
t.start()
inside.wait(30)
other.lock()
try:
    bag.save_to_string()
    print("waited")
except RuntimeError as e:
    print(e)
other.unlock()
go.set()
t.join()
print(width.get().value)
""")
    assert out == [BUSY, BUSY, "64"]


def test_a_child_forked_under_a_node_map_lock_waits_for_its_own_busy_bag():
    # Why: the thread's count of node-map locks held went into the child, where that lock is the parent's
    # and closed: every call on a bag of the child's own, busy on another thread, was refused.
    out = run("""
import os
nm.lock.lock()                              # held by this thread across the fork
pid = os.fork()
if pid == 0:
    from sim_world import call_busy_bag
    system2, interface2, device2, nm2 = open_camera(pk)
    os._exit(0 if call_busy_bag(pk.create_featurebag(), nm2) is True else 1)
_, status = os.waitpid(pid, 0)
nm.lock.unlock()
print(os.waitstatus_to_exitcode(status))
""")
    assert out == ["0"]


def test_feature_bag_reentered_from_its_own_load():
    # Why: a node callback run by the bag's own load would wait for the load to leave the bag.
    out = run("""
bag = pk.create_featurebag()
bag.store_nodemap_to_bag(nm)
width = nm.get_node("Width")
width.get().value = 128
seen = []
def on_width(node, data):
    try:
        bag.save_to_string()
        seen.append("ran")
    except RuntimeError as e:
        seen.append(str(e))
width.register_callback(on_width)
bag.load(nm)
print(sorted(set(seen)), width.get().value)
""")
    assert out == ["['PyZtFeatureBag: a call on this object is already running on this thread'] 64"]


def test_event_callbacks_stopping_each_other():
    # Why: each stop joined the other's event thread from inside a delivery; both waited for ever and a
    # later release hung the main thread.
    out = run("""
meet = threading.Barrier(2, timeout=10)
stopped = []
def on_device(record, data):
    meet.wait()
    stream.stop_event_acquisition()
    stopped.append("device")
def on_stream(record, data):
    meet.wait()
    device.stop_event_acquisition()
    stopped.append("stream")
device.register_callback(on_device)
stream.register_callback(on_stream)
device.start_event_acquisition()
stream.start_event_acquisition()
ts.sim_fire(device, 2, -1001, "x")
ts.sim_fire(stream, 3, -1001, "x")
deadline = time.monotonic() + 10
while len(stopped) < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
stream.release()
device.release()
print(sorted(stopped))
""")
    assert out == ["['device', 'stream']"]


@pytest.mark.parametrize("call, hold", [
    ("stream.stop_event_acquisition()", "given back"),
    ("stream.deregister_callbacks()", "given back"),
    ("stream.release()", "given back"),
    ("device.release()", "ended"),  # the release of the map's owner ends this thread's hold
])
def test_waits_under_the_node_map_lock(call, hold):
    # Why: the call waited for a delivery that waited for the node-map lock the calling thread held.
    out = run(f"""
entered = threading.Event()
read = []
def on_stream(record, data):
    entered.set()
    try:
        read.append(nm.get_node("Width").get().value)
    except Exception as e:
        read.append(type(e).__name__)
stream.register_callback(on_stream)
stream.start_event_acquisition()
lock = nm.lock
lock.lock()
ts.sim_fire(stream, 3, -1001, "x")
assert entered.wait(10)
{call}
try:
    lock.unlock()
    print("given back")
except ValueError:
    print("ended")
deadline = time.monotonic() + 10
while not read and time.monotonic() < deadline:
    time.sleep(0.01)
print(len(read))
""")
    assert out == [hold, "1"]


def test_interface_records_go_with_their_system(pk, lib):
    # Why: the interface's destruction deregistered through a check that refuses once the system is gone,
    # so every record and its user data stayed for ever.
    class Data:
        pass

    refs = []
    for _ in range(20):
        with pk.create_system() as s:
            s.update_interface_list()
            i = s.get_interface(0)
            data = Data()
            refs.append(weakref.ref(data))
            i.register_callback(lambda record, user: None, data)
        del i, data
    gc.collect()
    assert [r for r in refs if r() is not None] == []


def test_records_made_through_an_event_view_go_with_the_object(pk, ts, device):
    # Why: a registration made through a callback's record.module was never deregistered by anyone.
    class Data:
        pass

    made = threading.Event()
    refs = []

    def on_device(record, user):
        data = Data()
        refs.append(weakref.ref(data))
        record.module.register_callback(lambda r, u: None, data)
        made.set()

    device.register_callback(on_device)
    ts.sim_fire(device, 2, -1001, "x", post=False)
    assert made.wait(5)
    device.release()
    gc.collect()
    assert refs and [r for r in refs if r() is not None] == []


def test_interface_destruction_calls_deregister_callbacks_without_arguments(pk):
    # Why: a subclass overriding deregister_callbacks(self) received a positional False and failed silently.
    calls = []

    class Interface(pk.PyZtInterface):
        def deregister_callbacks(self):
            calls.append("called")

    Interface()
    gc.collect()
    assert calls == ["called"]


def test_ended_session_ports_refuse(pk, lib):
    # Why: after terminate() the old remote node map still wrote the camera another session had opened.
    d = lib.create_system().create_first_device()
    old = d.remote_port.nodemap
    width = old.get_node("Width").get()
    before = width.value
    pk.terminate()
    pk.initialize()
    with lib.create_system() as s, s.create_first_device() as again:
        for use in (lambda: setattr(width, "value", before + 64),
                    lambda: old.get_node("AcquisitionStart").get().execute()):
            with pytest.raises(pk.PyZtError, match="ended library session"):
                use()
        assert again.remote_port.nodemap.get_node("Width").get().value == before


@pytest.mark.parametrize("owner", ["stream", "list"])
def test_release_from_another_thread_ends_a_wait(owner):
    # Why: a list released by another thread left its retrieve waiting its whole time-out; and the abort's
    # text lacked the library's prefix and code.
    out = run(f"""
streams = pk.PyZtDataStreamList()
streams.register(stream)
stream.start_acquisition()
waiter = streams if "{owner}" == "list" else stream
got = []
def wait():
    try:
        waiter.retrieve_buffer(30000)
    except pk.PyZtError as e:
        got.append(str(e))
t = threading.Thread(target=wait)
t.start()
time.sleep(0.3)
start = time.monotonic()
waiter.release()
t.join(10)
print(time.monotonic() - start < 2)
print(got)
""")
    where = "CIZtDataStreamPtrArray" if owner == "list" else "IZtDataStream"
    assert out == ["True", f"['{where}::RetrieveBuffer: aborted: object released [ErrAbort -1012]']"]


@pytest.mark.parametrize("owner", ["system", "device", "stream"])
def test_two_threads_releasing_one_wrapper_give_the_object_back_once(owner):
    # Why: the first release let the interpreter lock go while the wrapper still held the object, so the
    # second gave it back again, after the first had freed it.
    make = {"system": "pk.create_system()", "device": "system.create_first_device()",
            "stream": "device.create_datastream()"}[owner]
    out = run(f"""
stream.release(); device.release()
device = system.create_first_device()
before = ts.sim_counters()["release"]
for _ in range(200):
    obj = {make}
    both = threading.Barrier(2)
    def release():
        both.wait()
        obj.release()
    threads = [threading.Thread(target=release) for _ in range(2)]
    [t.start() for t in threads]
    [t.join() for t in threads]
print(ts.sim_counters()["release"] - before)
""")
    assert out == ["200"]


def test_stream_list_does_not_trust_its_python_list():
    # Why: an object put into the list's own Python list (reachable through gc.get_referents) was read as a
    # data stream.
    out = run("""
streams = pk.PyZtDataStreamList()
streams.register(stream)
stream.start_acquisition()
device.acquisition_start()
inner = next(o for o in gc.get_referents(streams) if type(o) is list)
inner[0] = 42
inner.append(object())
nm.get_node("TriggerSoftware").get().execute()
buffer = streams.retrieve_buffer(5000)
print(buffer.datastream, streams.is_grabbing_any)
buffer.release()
try:
    streams.release()
except TypeError as e:
    print("refused", e)
print(stream.is_grabbing)
""")
    assert out == ["None True", "refused Cannot convert int to pelkora.pelkora.PyZtDataStream", "True"]


@contextlib.contextmanager
def one_buffer_grab(device):
    """A stream of one buffer, started, with its first frame retrieved: (stream, buffer, trigger)."""
    configure(device, TriggerMode="On")
    trigger = device.remote_port.nodemap.get_node("TriggerSoftware").get()
    with device.create_datastream() as s:
        s.buffer_count = 1
        s.start_acquisition()
        device.acquisition_start()
        trigger.execute()
        yield s, s.retrieve_buffer(5000), trigger


def test_failed_buffer_release_keeps_the_buffer(pk, ts, device):
    # Why: the wrapper was emptied before the library's Release; after a failure the buffer was lost to the
    # stream for good.
    with one_buffer_grab(device) as (s, b, trigger):
        ts.sim_fail_next("IZtStreamBuffer::Release", "refused")
        with pytest.raises(pk.PyZtError, match="refused"):
            b.release()
        assert b.datastream is s and b.info.frame_id == 1
        b.release()
        trigger.execute()
        assert s.retrieve_buffer(5000).info.frame_id == 2   # the only buffer went back to the queue


def test_failed_give_back_at_destruction_is_reported(pk, ts, device, capfd, monkeypatch):
    # Why: when release() failed inside a deallocation, the destructor's own give-back of the buffer
    # swallowed a second failure without a word.
    with one_buffer_grab(device) as (s, b, trigger):
        seen = []

        def hook(u):  # the release() failure; the destructor's give-back then fails too
            seen.append(str(u.exc_value))
            ts.sim_fail_next("IZtStreamBuffer::Release", "refused again")

        monkeypatch.setattr("sys.unraisablehook", hook)
        ts.sim_fail_next("IZtStreamBuffer::Release", "refused")
        del b
        gc.collect()
        assert len(seen) == 1 and "refused" in seen[0]
        err = capfd.readouterr().err
        assert "pelkora: a library object could not be given back: " in err and "refused again" in err


def test_orphan_stream_stays_refused_after_a_reopen(pk, system):
    # Why: the next open of the camera reused the released device object, and its orphan stream started.
    system.update_interface_list()
    interface = system.get_interface(0)
    interface.update_device_list()
    d = interface.create_first_device()
    orphan = d.create_datastream()
    d.release()
    with pytest.raises(pk.PyZtError, match="used after release"):
        orphan.start_acquisition()
    with interface.create_first_device() as again, again.create_datastream() as s:
        with pytest.raises(pk.PyZtError, match="used after release"):
            orphan.start_acquisition()
        s.start_acquisition()
        assert s.is_grabbing and not orphan.is_grabbing
        assert again.remote_port.nodemap.get_node("TLParamsLocked").get().value == 1


def test_frame_larger_than_its_buffer(pk, device):
    # Why: a geometry grown after the buffers were made gave images claiming more than their buffer held,
    # and clone() read past the allocation.
    remote = configure(device, width=64, height=8, TriggerMode="On")
    with device.create_datastream() as s:
        s.start_acquisition()
        device.acquisition_start()
        remote.get_node("TLParamsLocked").get().value = 0
        remote.get_node("Width").get().value = 128
        remote.get_node("Height").get().value = 16
        remote.get_node("TriggerSoftware").get().execute()
        with s.retrieve_buffer(5000) as b:
            image = b.get_image()
            assert b.info.is_data_larger_than_buffer is True
            assert (b.info.width, b.info.height) == (128, 16)
            assert image.width * image.height <= b.info.buffer_size
            assert image.clone().height == image.height


def test_start_is_one_step_against_geometry_writes(pk, device):
    # Why: the payload size was read and the parameters locked in two steps; a write between them left
    # buffers smaller than every frame.
    remote = configure(device, width=64, height=8, TriggerMode="On")
    width = remote.get_node("Width").get()
    stop = threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            try:
                width.value = 64 + 64 * (k % 2)
            except pk.PyZtError:
                pass
            k += 1

    t = threading.Thread(target=writer)
    t.start()
    try:
        with device.create_datastream() as s:
            device.acquisition_start()
            for _ in range(30):
                s.start_acquisition()
                remote.get_node("TriggerSoftware").get().execute()
                with s.retrieve_buffer(5000) as b:
                    assert not b.info.is_data_larger_than_buffer
                    assert b.info.width * b.info.height == b.info.buffer_size
                s.stop_acquisition()
    finally:
        stop.set()
        t.join()


STRESS = """
import numpy as np
x, y = np.arange(64)[None, :], np.arange(8)[:, None]
def frame(n):
    return ((x + y + n) % 256).astype(np.uint8).tobytes()

errors, results = [], {"bag": 0, "frames": 0, "events": 0}
stop = threading.Event()
trigger = nm.get_node("TriggerSoftware").get()
stream.buffer_count = 4
stream.register_callback(lambda record, data: results.__setitem__("events", results["events"] + 1))
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
bag = pk.create_featurebag()        # the single-threaded results every thread must see
count = bag.store_nodemap_to_bag(nm)
text = bag.save_to_string()

def bag_user(k):
    while not stop.is_set():
        try:
            if k % 2:
                assert bag.store_nodemap_to_bag(nm) == count
            else:
                bag.store_string_to_bag(text)
            assert bag.save_to_string() == text
            results["bag"] += 1
        except ValueError:           # released by the main thread near the end
            return
        except Exception as e:
            errors.append(repr(e))
            return

def grabber():
    while not stop.is_set():
        try:
            if not quiet.is_set():
                trigger.execute()
            with stream.retrieve_buffer(2000) as b:
                assert bytes(b.get_image().get_image_data()) == frame(b.info.frame_id)
            results["frames"] += 1
        except (ValueError, pk.PyZtError) as e:
            if stream_released.is_set():
                return
            if "underrun" not in str(e) and "Timeout" not in type(e).__name__ and "timeout" not in str(e):
                errors.append(repr(e))
                return

stream_released, quiet = threading.Event(), threading.Event()
threads = [threading.Thread(target=bag_user, args=(k,)) for k in range(3)]
threads += [threading.Thread(target=grabber) for _ in range(2)]
for t in threads:
    t.start()
time.sleep(1.5)
# Ctrl-C ends a wait of the main thread on the shared stream while the other threads wait on it too.
quiet.set()
time.sleep(0.3)
threading.Timer(0.2, _thread.interrupt_main).start()
try:
    stream.retrieve_buffer(30000)
    interrupted = False
except KeyboardInterrupt:
    interrupted = True
bag.release()
stream_released.set()
stream.release()
stop.set()
for t in threads:
    t.join(10)
print(errors, interrupted, results["bag"] > 0, results["frames"] > 0, [t.is_alive() for t in threads])
"""


def test_threads_sharing_a_bag_and_a_stream():
    # Why: several threads on one feature bag and one stream, with releases, callbacks and Ctrl-C, must each
    # see exactly what a single thread would.
    out = run(STRESS, timeout=90)
    assert out == ["[] True True True [False, False, False, False, False]"]


@pytest.mark.parametrize("owner, kind", [("system", 0), ("interface", 1), ("device", 2), ("stream", 3)])
def test_a_callback_stops_its_own_event_acquisition(owner, kind):
    # Why: the stop raised "event acquisition cannot be stopped from its own event thread" (without the
    # operation or the code); it must end the event thread after the delivery, and a later start must work.
    out = run(f"""
obj = {owner}
seen = []
delivered = threading.Event()
def on_event(record, data):
    if seen:
        seen.append("started again")
    else:
        try:
            obj.stop_event_acquisition()
            seen.append("stopped")
        except Exception as e:
            seen.append(str(e))
    delivered.set()
obj.register_callback(on_event)
obj.start_event_acquisition()
ts.sim_fire(obj, {kind}, -1001, "x")
assert delivered.wait(10)
delivered.clear()
obj.start_event_acquisition()
ts.sim_fire(obj, {kind}, -1001, "x")
assert delivered.wait(10)
obj.stop_event_acquisition()
print(seen)
""")
    assert out == ["['stopped', 'started again']"]
