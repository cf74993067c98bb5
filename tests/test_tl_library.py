"""The transport layer's module functions: library start and end, version, the system factory, and the
argument tables of the transport-layer classes."""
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
