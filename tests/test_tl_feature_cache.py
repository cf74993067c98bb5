"""The simulated camera's features are cached as a real camera's are: after every kind of write through the
remote node map, and as the streams lock and unlock the geometry, every cached value equals a fresh read."""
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
