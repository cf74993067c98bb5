"""The transport layer's module functions: library start and end, version, the system factory, and the
argument tables of the transport-layer classes."""
from types import SimpleNamespace

import pytest

from test_tl_sim import lib, system, device  # noqa: F401


@pytest.fixture
def fresh(pk, ts):
    """No session at the start; whatever the test started is ended after it."""
    pk.terminate()
    ts.sim_reset_counters()
    yield
    pk.terminate()


@pytest.mark.parametrize("calls, starts, ends", [
    (["initialize"], 1, 0),
    (["initialize", "initialize"], 1, 0),                       # the flag makes the second do nothing
    (["initialize", "terminate", "initialize"], 2, 1),
    (["terminate"], 0, 1),                                      # terminate always reaches the library
    (["terminate", "terminate"], 0, 2),
])
def test_initialize_terminate_counts(pk, ts, fresh, calls, starts, ends):
    for name in calls:
        assert getattr(pk, name)() is None
    counters = ts.sim_counters()
    assert (counters["initialize"], counters["terminate"]) == (starts, ends)


class Raises(tuple):
    """The PyZtError texts a call may raise (any one of them), or parts of them."""

    def __new__(cls, *texts):
        return super().__new__(cls, texts)


REFUSED_TEXT = "library not initialized [ErrNotInitialized -1002]"
ENDED_TEXT = "object belongs to an ended library session [ErrNotInitialized -1002]"
REFUSED, ENDED = Raises(REFUSED_TEXT), Raises(ENDED_TEXT)
CAMERA_READ = Raises("IPort::Read: " + ENDED_TEXT)
CAMERA_WRITE = Raises("IPort::Write: " + ENDED_TEXT)
# As a wait the end cut short; a stream that held frames at the end refuses as every other call does.
TERMINATED = Raises("IZtDataStream::RetrieveBuffer: aborted: library terminated [ErrAbort -1012]",
                    "IZtDataStream::RetrieveBuffer: " + REFUSED_TEXT)


def ignore(*args):
    pass


@pytest.fixture
def ended(lib):
    """A session's objects after terminate(): the first camera streaming, a buffer held, and the second camera
    idle, its Width and Gain read before the end."""
    s = lib.create_system()
    d = s.create_first_device()
    st = d.create_datastream()
    st.start_acquisition()
    d.acquisition_start()
    b = st.retrieve_buffer(5000)
    other = s.create_first_device()
    o = SimpleNamespace(pk=lib, system=s, device=d, stream=st, buffer=b, image=b.get_image(), info=d.info,
                        port=d.remote_port, features=d.remote_port.nodemap, local=d.local_port.nodemap,
                        other=other, idle=other.remote_port.nodemap, record=d.register_callback(ignore))
    width = o.idle.get_node("Width")
    assert (width.value, width.is_writable, width.get().max, o.idle.get_node("Gain").value) == (2448, True, 2448, 0.0)
    assert (o.features.get_node("Width").value, o.local.get_node("DeviceID").value) == (2048, "SIM-0001")
    lib.terminate()
    return o


# What a session's end leaves working and what it refuses, as docs/guide.md lists it under "Lifetimes":
# (what, call, what it answers or the PyZtError text it raises). Change the two together.
ENDED_TABLE = [
    ("create_system", lambda o: o.pk.create_system(), REFUSED),
    ("a camera's call", lambda o: o.device.datastream_count, REFUSED),
    ("a stream's wait", lambda o: o.stream.retrieve_buffer(0), TERMINATED),
    ("information", lambda o: o.info.model, REFUSED),
    ("a port", lambda o: o.port.xml_filename, REFUSED),
    ("an event registration", lambda o: o.device.register_callback(ignore), REFUSED),
    ("a new session's refusal", lambda o: (o.pk.initialize(), o.device.datastream_count), ENDED),
    ("deregister_callback", lambda o: o.device.deregister_callback(o.record), None),
    ("get_registered_callbacks", lambda o: o.device.get_registered_callbacks() == [o.record], True),
    ("an object's maker", lambda o: type(o.stream.device).__name__, "PyZtDevice"),
    ("a buffer's image", lambda o: (o.image.width, len(o.image.get_image_data())), (2048, 2048 * 2048)),
    ("release", lambda o: [x.release() for x in (o.buffer, o.stream, o.device, o.system)], [None] * 4),
    ("get_nodes_name", lambda o: "Width" in o.features.get_nodes_name(), True),
    ("get_node and get", lambda o: type(o.features.get_node("Gain").get()).__name__, "PyIFloat"),
    ("what a node tells", lambda o: (o.features.get_node("Gain").principal_interface_type.name,
                                     o.features.get_node("PixelFormat").get().symbolics_list[0],
                                     o.features.get_node("AcquisitionStop").get().is_done()),
     ("IFloat", "Mono8", True)),
    ("fixed limits", lambda o: o.features.get_node("ExposureTime").get().max, 1000000.0),
    ("the lock", lambda o: (o.features.lock.lock(), o.features.lock.unlock(), o.features.lock.try_lock(),
                            o.features.lock.unlock()), (None, None, True, None)),
    ("poll", lambda o: o.features.poll(10), None),
    ("a node callback", lambda o: type(o.features.get_node("Gain").register_callback(ignore)).__name__,
     "PyZtRegisteredCallback"),
    ("a cached value, access and limit", lambda o: (o.idle.get_node("Width").value,
                                                    o.idle.get_node("Width").is_writable,
                                                    o.idle.get_node("Width").get().max), (2448, True, 2448)),
    ("a cached value in a new session", lambda o: (o.pk.initialize(), o.idle.get_node("Gain").value), (None, 0.0)),
    ("a value not read before", lambda o: o.idle.get_node("ExposureTime").value, CAMERA_READ),
    ("a value after invalidate_nodes", lambda o: (o.idle.invalidate_nodes(), o.idle.get_node("Gain").value),
     CAMERA_READ),
    ("a value the end's stream stop unlocked", lambda o: o.features.get_node("Width").value, CAMERA_READ),
    ("a transport-layer value", lambda o: o.local.get_node("DeviceID").value, CAMERA_READ),
    ("an access that follows other features", lambda o: o.features.get_node("Height").is_writable, CAMERA_READ),
    ("a limit that follows other features", lambda o: o.idle.get_node("Height").get().max, CAMERA_READ),
    ("a write", lambda o: setattr(o.features.get_node("Gain"), "value", 6.0), CAMERA_WRITE),
    ("execute", lambda o: o.features.get_node("AcquisitionStop").get().execute(), CAMERA_WRITE),
]


@pytest.mark.parametrize("call, expected", [c[1:] for c in ENDED_TABLE], ids=[c[0] for c in ENDED_TABLE])
def test_what_a_session_end_leaves(pk, ended, call, expected):
    if isinstance(expected, Raises):
        with pytest.raises(pk.PyZtError) as e:
            call(ended)
        assert any(text in str(e.value) for text in expected), e.value
    else:
        assert call(ended) == expected


def test_initialized_flag_is_not_visible(pk):
    assert not hasattr(pk, "_initialized")


def test_version(pk, fresh):
    assert pk.get_version(False) == 0x01020002 == 16908290
    for number in (None, 0, False):
        assert pk.get_version(number) == 0x01020002
    text = pk.get_version()
    assert isinstance(text, str) and text.startswith("1.2.2")


@pytest.mark.parametrize("args", [
    lambda pk: (),
    lambda pk: (0, -1),
    lambda pk: (pk.EZtSystemVendor.Default, pk.EZtInterfaceType.All),
])
def test_create_system_arguments(pk, lib, args):
    with pk.create_system(*args(pk)) as s:
        assert s.vendor is pk.EZtSystemVendor.Default
        assert s.info.tl_id == "PelkoraSim"


@pytest.mark.parametrize("args, error", [
    (lambda pk: ("x",), TypeError),
    (lambda pk: (pk.ETLDeviceAccessFlags.AccessControl,), TypeError),  # a member of another enumeration
    (lambda pk: (2 ** 31,), OverflowError),
    (lambda pk: (3,), "PyZtError"),                                    # no producer installed for vendor 3
    (lambda pk: (0, 0), "PyZtError"),                                  # no interface type at all
])
def test_create_system_refusals(pk, lib, args, error):
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error):
        pk.create_system(*args(pk))


def test_defaults_and_signatures(pk):
    assert pk.create_system.__defaults__ == (pk.EZtSystemVendor.Default, pk.EZtInterfaceType.All)
    assert pk.PyZtDataStream.retrieve_buffer.__defaults__ == (5000, pk.EZtTimeoutHandling.ThrowException)
    assert pk.PyZtDataStream.start_acquisition.__defaults__ == (-1, pk.ETLAcqStartFlags.Default)
    assert pk.PyZtSystem.create_first_device.__defaults__ == (pk.ETLDeviceAccessFlags.AccessControl,)
    assert pk.PyZtDevice.create_datastream.__defaults__ == (0,)
    assert pk.get_version.__defaults__ == (True,)
    assert pk.create_system.__doc__.startswith(
        "create_system(system_vendor=EZtSystemVendor.Default, interface_type=EZtInterfaceType.All) -> PyZtSystem")
    assert pk.PyZtDataStream.start_acquisition.__doc__.startswith(
        "PyZtDataStream.start_acquisition(self, uint64_t num_to_acquire=-1, start_flags=ETLAcqStartFlags.Default)")
    assert pk.PyZtSystemInfo.tl_id.__doc__.startswith("PyZtSystemInfo.tl_id: str")
    assert pk.sleep.__module__ == "time" and pk.sleep.__name__ == "sleep"


# One table for the argument conversions of the transport-layer members: (call, error, message or None).
ARGUMENT_TABLE = [
    (lambda pk, s, d: pk.initialize(1), TypeError, "initialize() takes no arguments (1 given)"),
    (lambda pk, s, d: s.get_interface(-1), OverflowError, "can't convert negative value to size_t"),
    (lambda pk, s, d: s.get_interface("x"), TypeError, "an integer is required"),
    (lambda pk, s, d: s.create_first_device("x"), TypeError, "an integer is required"),
    (lambda pk, s, d: s.create_first_device(pk.EZtSystemVendor.Default), TypeError, "an integer is required"),
    (lambda pk, s, d: d.create_datastream(-1), OverflowError, "can't convert negative value to size_t"),
    (lambda pk, s, d: d.create_datastream().start_acquisition(-1), OverflowError,
     "can't convert negative value to uint64_t"),
    (lambda pk, s, d: d.create_datastream().retrieve_buffer(-1), OverflowError,
     "can't convert negative value to uint32_t"),
    (lambda pk, s, d: d.create_datastream().retrieve_buffer(2 ** 32), OverflowError, None),
    (lambda pk, s, d: setattr(d.create_datastream(), "buffer_count", -1), OverflowError,
     "can't convert negative value to size_t"),
    (lambda pk, s, d: delattr(d.create_datastream(), "buffer_count"), NotImplementedError, "__del__"),
    (lambda pk, s, d: setattr(d.remote_port, "url_index", -1), OverflowError,
     "can't convert negative value to uint32_t"),
    (lambda pk, s, d: delattr(d.remote_port, "url_index"), NotImplementedError, "__del__"),
    (lambda pk, s, d: d.remote_port.save_xml_file(b"x.xml"), TypeError,
     "Argument 'filename' has incorrect type (expected str, got bytes)"),
    (lambda pk, s, d: d.remote_port.save_xml_file(None), AttributeError, None),
    (lambda pk, s, d: s.get_interface(0).create_device_by_id(b"SIM-0001"), TypeError,
     "Argument 'device_id' has incorrect type (expected str, got bytes)"),
    (lambda pk, s, d: s.get_interface(0).is_device_available(0), TypeError, None),
    (lambda pk, s, d: setattr(s.get_interface(0), "update_device_list_timeout", -1), OverflowError,
     "can't convert negative value to uint64_t"),
    (lambda pk, s, d: d.register_callback(None), TypeError, "TypeError: Argument 'callback_func' has incorrect type"),
    (lambda pk, s, d: pk.PyZtSystemList().register(None), TypeError,
     "item must be an instance of PyZtSystem, not NoneType"),
    (lambda pk, s, d: pk.PyZtDeviceList().register("x"), TypeError,
     "Argument 'item' has incorrect type (expected pelkora.pelkora.PyZtDevice, got str)"),
    (lambda pk, s, d: pk.PyZtDeviceList().deregister(0), IndexError, None),
    (lambda pk, s, d: pk.PyZtDeviceList().deregister(2 ** 31), OverflowError, None),
    (lambda pk, s, d: pk.PyZtSystemList().create_first_device(), ValueError,
     "This method is not available as PyZtSystemList is empty."),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_TABLE)
def test_argument_table(pk, system, device, call, error, message):
    system.update_interface_list()
    with pytest.raises(error) as e:
        call(pk, system, device)
    if message is not None:
        assert str(e.value) == message
