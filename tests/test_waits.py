"""Every wait that Python started ends when it should: a buffer wait sees its wake-up whenever it lands, a
wait for a node-map lock on any real map yields to Ctrl-C, and a thread holding a node-map lock never waits
without limit for a feature bag. Each case runs in a subprocess with a time limit."""
import pytest

# Each script starts on the first camera of a fresh session, small Mono8 frames on software trigger (no frame
# comes unasked), with its stream made.
from test_tl_threads import BUSY, run

# ---- a buffer wait and its wake-up --------------------------------------------------------------------------

# What wakes the wait, the waiter (a stream, or a data-stream list holding it) and a fragment of the error.
WAKE_UPS = {
    "stream stop": ("stream", "stream.stop_acquisition()", "ErrAbort -1012"),
    "stream release": ("stream", "stream.release()", "ErrAbort -1012"),
    "device release": ("stream", "device.release()", "ErrAbort -1012"),
    "system release": ("stream", "system.release()", "ErrAbort -1012"),
    "terminate": ("stream", "pk.terminate()", "ErrAbort -1012"),
    "device loss": ("stream", "device.local_port.nodemap.get_node('SimDeviceLost').get().execute()", "device lost"),
    "list stop": ("streams", "streams.stop_acquisition()", "ErrAbort -1012"),
    "list release": ("streams", "streams.release()", "ErrAbort -1012"),
    "list's stream stop": ("streams", "stream.stop_acquisition()", "ErrAbort -1012"),
    "list's device release": ("streams", "device.release()", "ErrAbort -1012"),
}


@pytest.mark.parametrize("waiter, wake, expected", WAKE_UPS.values(), ids=WAKE_UPS.keys())
def test_a_wake_up_between_two_slices_ends_the_wait(waiter, wake, expected):
    # Why: each 100 ms slice took the stream's wake-up count afresh, so a stop landing while the waiter was
    # between slices (here: waiting for the interpreter lock that this thread keeps) was never seen and the
    # wait ran for ever; a system's release and a list's streams' stops did not wake it at all.
    out = run(f"""
import os
sys.setswitchinterval(1.0)              # this thread keeps the interpreter lock while it spins below
streams = pk.PyZtDataStreamList()
streams.register(stream)
waiter = {waiter}
waiter.start_acquisition()
got = []
def grab():
    try:
        got.append(waiter.retrieve_buffer(0xFFFFFFFF))
    except Exception as e:
        got.append(type(e).__name__ + ": " + str(e))
t = threading.Thread(target=grab, daemon=True)
t.start()
time.sleep(0.05)
end = time.perf_counter() + 0.35         # over a slice's end: the waiter now waits for the interpreter lock
while time.perf_counter() < end:
    pass
start = time.monotonic()
{wake}
t.join(5)
print("stuck" if t.is_alive() else got[0])
print(time.monotonic() - start < 1.5)
os._exit(0)                               # a stuck waiter must not hold up the exit
""")
    assert out[0] != "stuck" and expected in out[0], out
    assert out[1] == "True", out


# A stop that lands before the wait begins: the stream is stopped with nothing queued, or stopped after a frame
# was queued, which the wait still hands out; for a list, every one of its streams is stopped.
STOPPED = {
    "stream": ("stream", "stream.stop_acquisition()", False),
    "stream, frame queued": ("stream", "trigger(); time.sleep(0.2); stream.stop_acquisition()", True),
    "list": ("streams", "streams.stop_acquisition()", False),
}


@pytest.mark.parametrize("waiter, stop, frame", STOPPED.values(), ids=STOPPED.keys())
def test_a_wait_on_a_stopped_stream_ends_at_once(waiter, stop, frame):
    # Why: a grab loop whose stop landed between two retrieves started a wait that no frame could end, for
    # ever with 0xFFFFFFFF; the stopped stream now refuses it at once, after what it had queued.
    out = run(f"""
import os
streams = pk.PyZtDataStreamList()
streams.register(stream)
waiter = {waiter}
waiter.start_acquisition()
device.acquisition_start()
def trigger():
    nm.get_node("TriggerSoftware").get().execute()
{stop}
got = []
for _ in range(2):
    try:
        with waiter.retrieve_buffer(0xFFFFFFFF) as b:
            got.append("frame")
    except Exception as e:
        got.append(type(e).__name__ + ": " + str(e))
print(got)
os._exit(0)
""", timeout=20)
    got = eval(out[0])
    if frame:
        assert got[0] == "frame", out
    assert "ErrAbort -1012" in got[-1] and "acquisition stopped" in got[-1], out


# ---- Ctrl-C while another thread holds a real node map's lock ----------------------------------------------

# A real node map, the name of one of its nodes.
MAPS = {
    "camera remote map": ("nm", "Width"),
    "device map": ("device.local_port.nodemap", "SimDeviceLost"),
    "system map": ("system.port.nodemap", None),
    "stream map": ("stream.port.nodemap", None),
    "filter map": ("(f := pk.create_filter(pk.EZtFilterType.GraphData)).nodemap", None),
}
# What the main thread does while another thread holds the lock.
BLOCKED = {
    "get_node": "m.get_node(name)",
    "node names": "m.get_nodes_name()",
    "read": "node.value",
    "write": "node.value = node.value",
    "bag store": "pk.create_featurebag().store_nodemap_to_bag(m)",
}
CASES = [(m, b) for m in MAPS for b in BLOCKED if MAPS[m][1] or b in ("get_node", "node names", "bag store")]


@pytest.mark.parametrize("where, what", CASES, ids=[f"{m}, {b}" for m, b in CASES])
def test_ctrl_c_ends_a_wait_for_a_real_node_map_lock(where, what):
    # Why: only the private test module's maps waited for their lock in slices; on every real map a call
    # blocked inside the library's lock and Ctrl-C did nothing until the holder let go.
    expr, name = MAPS[where]
    out = run(f"""
import os, signal
m = {expr}
name = {name!r} or m.get_nodes_name()[0]
node = m.get_node(name)
lk = m.lock
held, done = threading.Event(), threading.Event()
def hold():
    lk.lock()
    held.set()
    done.wait(3.0)
    lk.unlock()
t = threading.Thread(target=hold)
t.start()
held.wait()
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    {BLOCKED[what]}
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
print(outcome, time.monotonic() - start)
done.set()
t.join()
print(lk.try_lock())  # an interrupted wait leaves no hold behind
""")
    assert out[0].split()[0] == "interrupted" and float(out[0].split()[1]) < 1.5, out
    assert out[1] == "True", out


# ---- a feature bag called under a node-map lock ------------------------------------------------------------


def test_a_bag_called_from_inside_another_bags_load_does_not_deadlock():
    # Why: a node callback of bag X's load (holding the node-map lock) called bag Y while another thread was
    # inside Y.store_nodemap_to_bag waiting for that lock: each waited for the other for ever.
    out = run("""
x, y = pk.create_featurebag(), pk.create_featurebag()
width = nm.get_node("Width")
x.store_nodemap_to_bag(nm)
width.value = 128                          # x's load writes Width back: its callback runs
got = []
def cb(n, data):
    if got:
        return
    t = threading.Thread(target=lambda: got.append(("store", y.store_nodemap_to_bag(nm) > 0)))
    t.start()
    time.sleep(0.3)                        # the store is inside y now, waiting for this thread's lock
    start = time.monotonic()
    try:
        y.save_to_string()
        got.append("answered")
    except RuntimeError as e:
        got.append(str(e))
    got.append(time.monotonic() - start < 0.5)
    got.append(t)
width.register_callback(cb, None, pk.EGCCallbackType.InsideLock)
x.load(nm)
got[2].join(10)
print(got[0])
print(got[1])
print(got[3])
""")
    assert out[0] == BUSY
    assert out[1] == "True"
    assert out[2] == "('store', True)"
