"""The simulated camera's features are cached as a real camera's are: after every kind of write through the
remote node map, and as the streams lock and unlock the geometry, every cached value equals a fresh read; and
a write through one opener of a camera is what a read through any other opener finds once the write returned."""
import threading

import pytest

from test_tl_sim import lib, system, device  # noqa: F401

SKIPPED_COMMANDS = {"SimFireError"}  # its event is another test's business


def views(pk, nodemap):
    """Every node of the map with a value, as its typed wrapper."""
    kinds = (pk.PyIInteger, pk.PyIFloat, pk.PyIBoolean, pk.PyIEnumeration, pk.PyIString, pk.PyIRegister)
    out = {}
    for name in nodemap.get_nodes_name():
        w = nodemap.get_node(name).get()
        if isinstance(w, kinds):
            out[name] = w
    return out


def stale(pk, nodemap, what):
    """The readable nodes whose cached value differs from a fresh read."""
    found = []
    for name, w in views(pk, nodemap).items():
        if not nodemap.get_node(name).is_readable:
            continue
        cached, fresh = w.to_string(), w.to_string(False, True)
        if cached != fresh:
            found.append(f"after {what}: {name} cached {cached!r}, fresh {fresh!r}")
    return found


def another_value(pk, w):
    """A valid value other than the current one, or None when there is none."""
    if isinstance(w, pk.PyIBoolean):
        return not w.value
    if isinstance(w, pk.PyIEnumeration):
        others = [e for e in w.symbolics_list if e != w.to_string()]
        return others[0] if others else None
    if isinstance(w, pk.PyIInteger):
        v = w.value - w.inc if w.value - w.inc >= w.min else w.value + w.inc
        return v if w.min <= v <= w.max else None
    if isinstance(w, pk.PyIFloat):
        return (w.min + w.max) / 2 if w.value != (w.min + w.max) / 2 else w.min
    if isinstance(w, pk.PyIString):
        return "cached?"
    if isinstance(w, pk.PyIRegister):
        return bytes(range(1, 1 + w.length))
    return None


def write(pk, w, value):
    if isinstance(w, pk.PyIEnumeration):
        w.set_symbolic_value(value)
    elif isinstance(w, pk.PyIRegister):
        w.set_value(value)
    else:
        w.value = value


def fill_caches(pk, nodemap):
    for w in views(pk, nodemap).values():
        if w.node.is_readable:
            w.to_string()


def write_every_feature(pk, nodemap):
    """Writes every writable feature of the map once, with another valid value (commands executed);
    yields each feature's name after its write. TLParamsLocked goes last, as it locks the geometry."""
    for name in sorted(nodemap.get_nodes_name(), key=lambda n: n == "TLParamsLocked"):
        node = nodemap.get_node(name)
        if not (node.is_feature and node.is_writable):  # registers are written through their features
            continue
        w = node.get()
        if isinstance(w, pk.PyICommand):
            if name in SKIPPED_COMMANDS:
                continue
            w.execute()
        else:
            value = another_value(pk, w)
            if value is None or name.startswith("Sim"):
                continue
            write(pk, w, value)
        yield name


def test_no_cached_value_goes_stale_after_any_write(pk, device):
    """Why: a feature that changes another's value, limits or access must be wired as its invalidator, or
    a cached read shows the camera as it no longer is."""
    nodemap = device.remote_port.nodemap
    device.remote_port.nodemap.get_node("PixelFormat").get()  # first use builds the map
    fill_caches(pk, nodemap)
    problems = stale(pk, nodemap, "the first reads")
    written = 0
    for name in write_every_feature(pk, nodemap):
        written += 1
        problems += stale(pk, nodemap, f"writing {name}")
    assert written >= 20 and not problems


def test_a_read_only_monitor_sees_every_write_of_the_control_opener(pk, system, device):
    """Why: each opener's map kept its own cache, so a monitor opened read-only beside the control opener
    showed Width, PixelFormat, PayloadSize and the rest at their old values for ever."""
    monitor = system.create_first_device(pk.ETLDeviceAccessFlags.AccessReadOnly)
    try:
        control_map, monitor_map = device.remote_port.nodemap, monitor.remote_port.nodemap
        fill_caches(pk, control_map)
        fill_caches(pk, monitor_map)
        problems, written = [], []
        for name in write_every_feature(pk, control_map):
            written.append(name)
            problems += stale(pk, control_map, f"writing {name} (control)")
            problems += stale(pk, monitor_map, f"writing {name} (monitor)")
        assert len(written) >= 20 and not problems
        assert {"Width", "PixelFormat", "ChunkModeActive", "ExposureTime", "UserValue",
                "DeviceUserID"} <= set(written)
    finally:
        monitor.release()


def test_the_streams_lock_flag_is_never_stale(pk, device):
    """Why: the streams set and clear TLParamsLocked themselves; the geometry must read as locked while a
    stream runs and as writable once the last one stopped, with the flag cached."""
    nodemap = device.remote_port.nodemap
    width, locked = nodemap.get_node("Width"), nodemap.get_node("TLParamsLocked").get()
    assert locked.value == 0 and width.is_writable and locked.is_value_cache_valid
    stream = device.create_datastream()
    for round_ in range(2):
        stream.start_acquisition()
        assert locked.value == 1 and not width.is_writable, round_
        assert stale(pk, nodemap, "the stream started") == []
        stream.stop_acquisition()
        assert locked.value == 0 and width.is_writable, round_
        assert stale(pk, nodemap, "the stream stopped") == []
    stream.start_acquisition()
    stream.release()                                      # a stream given back while it runs unlocks too
    assert locked.value == 0 and width.is_writable


def test_a_reopened_camera_caches_nothing_of_its_last_opening(pk, system):
    """Why: a released device object is reused by the next opening of its camera, node map and all; what
    another opener changed meanwhile must show."""
    first = system.create_first_device()
    width = first.remote_port.nodemap.get_node("Width").get()
    width.value = 64
    first.release()
    second = system.create_first_device()
    second.remote_port.nodemap.get_node("Width").get().value = 128
    second.release()
    third = system.create_first_device()
    assert third.remote_port.nodemap.get_node("Width").get().value == 128
    third.release()


# ---- one camera, two openers: what the control opener writes, the monitor reads ---------------------------

@pytest.fixture
def monitor(pk, system, device):
    """A read-only opener of the camera `device` holds for control."""
    m = system.create_first_device(pk.ETLDeviceAccessFlags.AccessReadOnly)
    yield m
    m.release()


def hold_monitor_lock_while_writing(pk, device, monitor, width, read_under_lock):
    """A thread holds the monitor's lock while the control opener writes Width; once the write has returned
    the thread reads Width through the monitor, still holding the lock or just after letting it go."""
    control_width = device.remote_port.nodemap.get_node("Width").get()
    monitor_width = monitor.remote_port.nodemap.get_node("Width").get()
    lock = monitor.remote_port.nodemap.lock
    monitor_width.value  # cached
    held, written, got = threading.Event(), threading.Event(), []

    def holder():
        lock.lock()
        try:
            held.set()
            written.wait(30)
            if read_under_lock:
                got.append(monitor_width.value)
        finally:
            lock.unlock()
        if not read_under_lock:
            got.append(monitor_width.value)

    t = threading.Thread(target=holder)
    t.start()
    held.wait(30)
    control_width.value = width
    written.set()
    t.join(30)
    return got


@pytest.mark.parametrize("read_under_lock", [True, False], ids=["under the lock", "after the lock"])
def test_a_read_after_a_write_returned_sees_it_whoever_held_the_monitors_lock(pk, device, monitor, read_under_lock):
    """Why: with a thread holding the monitor's lock, the write left the monitor's cache to a helper thread
    that waited for the lock; the holder's own read, under the lock or right after it, came first and found
    the old value."""
    widths = [320, 640, 160, 480] * 3
    got = [hold_monitor_lock_while_writing(pk, device, monitor, w, read_under_lock) for w in widths]
    assert got == [[w] for w in widths]


def test_a_monitors_callback_never_runs_under_the_control_maps_lock(pk, device, monitor):
    """Why: the writer took the monitor's free lock to drop its cache, and letting it go ran the monitor's
    OutsideLock callbacks on the writer's thread, inside the write, with the control map's lock held: a
    callback waiting for a thread that reads the control map waited for ever."""
    control = device.remote_port.nodemap
    monitor_width = monitor.remote_port.nodemap.get_node("Width")
    seen = []

    def on_width(node, data):
        reader = threading.Thread(target=lambda: seen.append(control.get_node("Width").get().value))
        reader.start()
        reader.join(10)
        seen.append(("reader done", not reader.is_alive(), threading.get_ident()))

    monitor_width.register_callback(on_width, None, pk.EGCCallbackType.OutsideLock)
    control.get_node("Width").get().value = 320
    assert monitor_width.get().value == 320  # the monitor's next use takes the write up, on this thread
    assert seen == [320, ("reader done", True, threading.get_ident())]


@pytest.mark.parametrize("op", ["INodeMap::GetLock", "INodeMap::GetNode"])
def test_a_write_through_one_opener_never_fails_for_the_others(pk, ts, device, monitor, op):
    """Why: dropping the monitor's cache went through calls that can fail, inside the control opener's write:
    the write was reported failed though the camera had taken it, the monitor stayed stale, and a failure
    armed for the test's own next call was taken by the library instead."""
    control_width = device.remote_port.nodemap.get_node("Width").get()
    monitor_map = monitor.remote_port.nodemap
    monitor_width = monitor_map.get_node("Width").get()
    monitor_width.value  # cached
    ts.fail_next(op, b"armed for the test")
    try:
        control_width.value = 320
        assert (control_width.value, monitor_width.value) == (320, 320)
        with pytest.raises(pk.PyZtError, match="^armed for the test$"):  # still armed for this call
            monitor_map.lock if op == "INodeMap::GetLock" else monitor_map.get_node("Width")
    finally:
        ts.clear_faults()
