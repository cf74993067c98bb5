"""The system and device lists: groups of wrappers driven together."""
import pickle

import pytest

from test_tl_sim import lib, system, device  # noqa: F401


def test_system_list_opens_from_the_system_that_has_a_camera(pk, lib):
    empty = pk.create_system(0, pk.EZtInterfaceType.CoaXPress)   # a producer without interfaces
    full = pk.create_system()
    systems = pk.PyZtSystemList()
    assert len(systems) == 0
    assert systems.register(empty) == 1 and systems.register(full) == 2
    assert list(systems) == [empty, full] and systems[-1] is full and systems[0:1] == [empty]
    with systems.create_first_device() as d:
        assert d.info.device_id == "SIM-0001"
    assert systems.release() is None
    assert len(systems) == 0
    with pytest.raises(ValueError):
        full.interface_count


def test_system_list_error_of_the_first_system_when_none_opens(pk, lib):
    systems = pk.PyZtSystemList()
    systems.register(pk.create_system(0, pk.EZtInterfaceType.CoaXPress))
    with pytest.raises(pk.PyZtError, match="no device found"):
        systems.create_first_device()
    systems.release()


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_system_list_lets_interrupts_through(pk, lib, interrupt):
    """Only an Exception moves on to the next system; an interrupt stops the walk."""
    class Failing(pk.PyZtSystem):
        def create_first_device(self, access_flags=None):
            raise interrupt

    systems = pk.PyZtSystemList()
    systems.register(Failing())
    systems.register(pk.create_system())
    with pytest.raises(interrupt):
        systems.create_first_device()
    systems.release()


@pytest.mark.parametrize("cls, element", [("PyZtSystemList", "PyZtSystem"), ("PyZtDeviceList", "PyZtDevice")])
def test_release_refuses_a_deregister_that_gives_no_element(pk, cls, element):
    """A deregister override returning something else makes release raise TypeError, not call into it."""
    class Odd(getattr(pk, cls)):
        def deregister(self, index):
            super().deregister(index)
            return "not an element"

    odd = Odd()
    odd.register(getattr(pk, element)())
    with pytest.raises(TypeError):
        odd.release()


def test_restored_elements_are_checked_when_used(pk):
    """A crafted pickle may put anything in the list; using such an element raises TypeError."""
    devices = pk.PyZtDeviceList()
    devices.__setstate__((["not a device"],))
    with pytest.raises(TypeError):
        devices.acquisition_start()
    systems = pk.PyZtSystemList()
    systems.__setstate__((["not a system"],))
    with pytest.raises(TypeError):
        systems.create_first_device()


def test_pickling(pk, system):
    assert len(pickle.loads(pickle.dumps(pk.PyZtDeviceList()))) == 0
    systems = pk.PyZtSystemList()
    systems.register(system)
    with pytest.raises(TypeError):
        pickle.dumps(systems)


def test_device_list_commands_in_order(pk, system):
    system.update_interface_list()
    gev, u3v = system.get_interface(0), system.get_interface(1)
    gev.update_device_list()
    a, b, c = gev.create_device_by_index(0), gev.create_device_by_index(1), u3v.create_first_device()
    devices = pk.PyZtDeviceList()
    for d in (a, b, c):
        devices.register(d)
    devices.acquisition_start()
    active = [d.remote_port.nodemap.get_node("SimAcquisitionActive").value for d in (a, b, c)]
    assert active == [True, True, True]
    devices.acquisition_stop()
    b.release()
    with pytest.raises(ValueError):
        devices.acquisition_start()
    assert a.remote_port.nodemap.get_node("SimAcquisitionActive").value is True
    assert c.remote_port.nodemap.get_node("SimAcquisitionActive").value is False
    a.acquisition_stop()
    assert devices.deregister(-1) is c and len(devices) == 2
    c.release()
    devices.register(a)                 # the same device twice: released once, found released the second time
    devices.release()
    assert len(devices) == 0


def test_uninitialised_list(pk):
    raw = pk.PyZtDeviceList.__new__(pk.PyZtDeviceList)
    for call, error, text in [
        (lambda: raw.register(pk.PyZtDevice()), AttributeError, "'NoneType' object has no attribute 'append'"),
        (lambda: raw.deregister(0), AttributeError, "'NoneType' object has no attribute 'pop'"),
        (lambda: len(raw), TypeError, "object of type 'NoneType' has no len()"),
        (lambda: raw[0], TypeError, "'NoneType' object is not subscriptable"),
        (lambda: iter(raw), TypeError, "'NoneType' object is not iterable"),
    ]:
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
            call()


@pytest.mark.parametrize("cls", ["PyZtSystemList", "PyZtDeviceList"])
@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, "__init__() takes exactly 0 positional arguments (1 given)"),
    ((1, 2), {}, "__init__() takes exactly 0 positional arguments (2 given)"),
    ((), {"x": 1}, "__init__() got an unexpected keyword argument 'x'"),
])
def test_list_construction_takes_no_arguments(pk, cls, args, kwargs, message):
    with pytest.raises(TypeError) as e:
        getattr(pk, cls)(*args, **kwargs)
    assert str(e.value) == message
