"""Shared fixtures of the transport-layer tests (no tests here): a library session on the simulated producer,
between tests, and the objects most tests start from."""
import gc

import pytest


@pytest.fixture
def lib(pk, ts):
    """The library started on a fresh simulated world; everything a test left open is dropped after it."""
    pk.initialize()
    ts.sim_reset_counters()
    yield pk
    gc.collect()
    ts.sim_clear_faults()
    pk.terminate()
    ts.sim_reset()


@pytest.fixture
def system(lib):
    s = lib.create_system()
    yield s
    s.release()


@pytest.fixture
def device(system):
    d = system.create_first_device()
    yield d
    d.release()


def feature(nodemap, name, value):
    """Sets a camera feature: an enumeration by entry name, anything else by value."""
    f = nodemap.get_node(name).get()
    if isinstance(value, str):
        f.set_symbolic_value(value)
    else:
        f.value = value


def configure(device, pixel_format="Mono8", width=64, height=8, **more):
    """A small image and triggered frames (no timing), unless `more` says otherwise."""
    remote = device.remote_port.nodemap
    feature(remote, "PixelFormat", pixel_format)
    feature(remote, "Width", width)
    feature(remote, "Height", height)
    for name, value in more.items():
        feature(remote, name, value)
    return remote
