"""System, interfaces, devices, their information and ports on the simulated producer; the views' liveness;
events of the transport-layer modules."""
import gc
import hashlib
import threading

import pytest

from sim_world import open_serial
from test_genapi_model import REFERENCE_CALLS, REFERENCE_MISSING, Reference, plain, reference
from test_tl_sim import lib, system, device  # noqa: F401


def test_system_information(pk, system):
    info = system.info
    assert info is system.info
    assert (info.tl_id, info.vendor, info.model, info.version, info.tl_type, info.display_name) == (
        "PelkoraSim", "Pelkora", "Sim", "1.2.2", "Mixed", "Pelkora Simulated Producer")
    assert info.name == "libpelkora_sdk.so" and info.path_name.endswith("libpelkora_sdk.so")
    assert info.char_encoding is pk.ETLCharEncoding.EncodingUtf8
    assert (info.gentl_version_major, info.gentl_version_minor) == (1, 5)
    assert system.vendor is pk.EZtSystemVendor.Default


def test_interfaces_and_device_information(pk, system):
    assert system.interface_count == 0                  # nothing is scanned before the first update
    assert system.update_interface_list() is True
    assert system.interface_count == 2
    found = {}
    for k in range(system.interface_count):
        i = system.get_interface(k)
        assert i is not system.get_interface(k)
        i.update_device_list()
        found[i.info.interface_id] = (i.interface_type, i.info.tl_type, i.info.display_name,
                                      [i.get_device_info(n).device_id for n in range(i.device_count)])
    assert found == {
        "SimGEV0": (pk.EZtInterfaceType.GigEVision, "GEV", "Pelkora simulated GigE Vision interface",
                    ["SIM-0001", "SIM-0002"]),
        "SimU3V0": (pk.EZtInterfaceType.USB3Vision, "U3V", "Pelkora simulated USB3 Vision interface",
                    ["SIM-0003"]),
    }
    gev = system.get_interface(0)
    info = gev.get_device_info(0)
    assert info is not gev.get_device_info(0)
    assert (info.vendor, info.model, info.tl_type, info.display_name, info.serial_number, info.version,
            info.timestamp_frequency) == ("Pelkora", "SimCam-Mono", "GEV", "Pelkora SimCam-Mono (SIM-0001)",
                                          "SIM-0001", "1.0.0", 10 ** 9)
    assert info.access_status is pk.ETLDeviceAccessStatus.StatusReadWrite
    gev.update_device_list_timeout = 250
    assert gev.update_device_list_timeout == 250


@pytest.mark.parametrize("open_it", [
    lambda s, i: s.create_first_device(),
    lambda s, i: i.create_first_device(),
    lambda s, i: i.create_device_by_index(0),
    lambda s, i: i.create_device_by_id("SIM-0001"),
    lambda s, i: i.create_device_by_id("SIM-0001", 3),
])
def test_open_first_camera(pk, system, open_it):
    system.update_interface_list()
    i = system.get_interface(0)
    i.update_device_list()
    with open_it(system, i) as d:
        assert d.info.device_id == "SIM-0001" and d.info is d.info
        assert d.info.access_status is pk.ETLDeviceAccessStatus.StatusOpenReadWrite
        assert d.local_port is d.local_port and d.remote_port is d.remote_port
        assert d.local_port is not d.remote_port
        assert d.datastream_count == 1
        assert isinstance(d.interface, pk.PyZtInterface) and d.interface is d.interface
        assert d.interface.info.interface_id == "SimGEV0"
    with pytest.raises(ValueError):
        d.info


@pytest.mark.parametrize("first, second, allowed", [
    (3, 3, False), (3, 2, True), (2, 2, True), (4, 2, False), (2, 4, False), (3, 4, False),
])
def test_access_flags(pk, system, first, second, allowed):
    system.update_interface_list()
    i = system.get_interface(0)
    i.update_device_list()
    with i.create_device_by_index(0, first):
        assert i.is_device_available(0, second) is allowed
        if allowed:
            i.create_device_by_index(0, second).release()
        else:
            with pytest.raises(pk.PyZtError, match="in use"):
                i.create_device_by_index(0, second)


@pytest.mark.parametrize("name", ["SIM-0001\x00x", "SIM-\udcff"])
def test_device_id_refused_not_changed(pk, system, name):
    """A NUL or an unencodable character would open another camera if silently dropped."""
    system.update_interface_list()
    with pytest.raises(ValueError):
        system.get_interface(0).create_device_by_id(name)


# Views and their owners: (make owner, view getter, how the owner goes) -> the view raises the bare ValueError.
VIEWS = [
    ("system", lambda o: o.info), ("system", lambda o: o.port), ("system", lambda o: o.port.info),
    ("system", lambda o: o.port.url_info), ("system", lambda o: o.port.nodemap),
    ("system", lambda o: o.get_interface(0)), ("system", lambda o: o.get_interface(0).info),
    ("system", lambda o: o.get_interface(0).port), ("system", lambda o: o.get_interface(0).get_device_info(0)),
    ("device", lambda o: o.info), ("device", lambda o: o.local_port), ("device", lambda o: o.remote_port),
    ("device", lambda o: o.remote_port.info), ("device", lambda o: o.remote_port.url_info),
    ("device", lambda o: o.remote_port.nodemap), ("device", lambda o: o.remote_port.nodemap.get_node("Width")),
    ("stream", lambda o: o.info), ("stream", lambda o: o.port), ("stream", lambda o: o.port.nodemap),
]

READ = {
    "PyZtSystemInfo": lambda v: v.tl_id, "PyZtPort": lambda v: v.url_count, "PyZtPortInfo": lambda v: v.vendor,
    "PyZtPortURLInfo": lambda v: v.url, "PyNodeMap": lambda v: v.nodes_count,
    "PyZtInterface": lambda v: v.device_count, "PyZtInterfaceInfo": lambda v: v.interface_id,
    "PyZtDeviceInfo": lambda v: v.vendor, "PyNode": lambda v: v.name, "PyZtDataStreamInfo": lambda v: v.payload_size,
}


def make_owner(pk, kind):
    """A released-to-be owner of `kind`, and the objects that must outlive it."""
    system = pk.create_system()
    system.update_interface_list()
    system.get_interface(0).update_device_list()
    if kind == "system":
        return system, []
    device = system.create_first_device()
    if kind == "device":
        return device, [system]
    return device.create_datastream(), [system, device]


@pytest.mark.parametrize("how", ["release", "with", "del"])
@pytest.mark.parametrize("owner, get", VIEWS)
def test_view_of_released_owner(pk, lib, owner, get, how):
    o, others = make_owner(pk, owner)
    view = get(o)
    read = READ[type(view).__name__]
    read(view)
    if how == "release":
        o.release()
    elif how == "with":
        with o:
            pass
    else:
        del o
        gc.collect()
    if how == "del" and isinstance(view, pk.PyZtInterface):
        read(view)                                      # an interface keeps its system alive
        return
    with pytest.raises(ValueError) as e:
        read(view)
    assert e.value.args == ()
    for other in reversed(others):
        other.release()


def test_with_block_releases_and_lets_the_error_through(pk, lib):
    with pytest.raises(KeyError):
        with pk.create_system() as s:
            raise KeyError
    with pytest.raises(ValueError):
        s.interface_count
    assert s.release() is None and s.release() is None


@pytest.mark.parametrize("cls", ["PyZtSystem", "PyZtInterface", "PyZtDevice", "PyZtDataStream", "PyZtStreamBuffer"])
def test_unbound_wrappers(pk, cls):
    w = getattr(pk, cls)()
    with pytest.raises(ValueError):
        w.info
    with pytest.raises(ValueError):
        w.start_event_acquisition()
    with w:
        pass
    if cls != "PyZtInterface":
        assert w.release() is None


def test_port_urls_and_xml(pk, device, tmp_path):
    port = device.remote_port
    assert port.info is port.info and port.url_info is port.url_info and port.nodemap is port.nodemap
    assert (port.info.module, port.info.vendor, port.info.is_little_endian) == ("Device", "Pelkora", True)
    assert port.url_count == 2 and port.url_index == 0
    url = port.url_info
    assert url.scheme is pk.ETLURLSchemeID.Local
    assert url.filename == port.xml_filename == "Pelkora_Device.xml"
    assert (url.schema_ver_major, url.schema_ver_minor) == (1, 1)
    assert url.file_register_address == 0x10000
    target = tmp_path / "device.xml"
    port.save_xml_file(str(target))
    data = target.read_bytes()
    assert len(data) == url.filesize and hashlib.sha1(data).digest() == url.sha1_hash
    port.url_index = 1
    assert port.url_info.sha1_hash == b""                # the second URL carries no hash
    assert port.url_info.url == "file:///sim/Pelkora_Device.xml"
    assert port.url_info.scheme is pk.ETLURLSchemeID.File


# What a node answers about itself, asked of the camera's map and of the reference's: the module's attribute ->
# the reference's call.
NODE_ANSWERS = {"name": lambda r: r.name, "is_streamable": lambda r: r.is_streamable(),
                **{a: REFERENCE_CALLS[a] for a in (
                    "display_name", "tooltip", "description", "visibility", "is_feature", "access_mode",
                    "caching_mode", "access_mode_cacheable", "principal_interface_type", "children_name",
                    "parents_name")}}
UNORDERED = ("parents_name",)  # an order GenApi leaves open; the reference's is its own


def differences(nodemap, xml):
    """Loads `xml` (bytes) into the reference over a zeroed memory and lists every answer of a node that differs
    from the node map's, as (node, attribute, the map's answer, the reference's)."""
    ref = Reference(xml).nm
    names = nodemap.get_nodes_name()
    assert names == sorted(n.node.name for n in ref.nodes)
    found = []
    for name in names:
        mine, theirs = nodemap.get_node(name), ref.get_node(name).node
        for attr, call in NODE_ANSWERS.items():
            a, b = plain(getattr(mine, attr)), plain(call(theirs))
            if attr in UNORDERED:
                a, b = sorted(a), sorted(b)
            if a != b:
                found.append((name, attr, a, b))
    return found


@pytest.mark.skipif(reference is None, reason=str(REFERENCE_MISSING))
@pytest.mark.parametrize("serial", ["SIM-0001", "SIM-0002", "SIM-0003"])
def test_camera_description_loads_in_reference(system, tmp_path, serial):
    """A camera's saved description is one another GenICam tool takes, and tells it what the camera's map tells."""
    with open_serial(system, serial) as d:
        target = tmp_path / "camera.xml"
        d.remote_port.save_xml_file(str(target))
        assert differences(d.remote_port.nodemap, target.read_bytes()) == []


@pytest.mark.parametrize("name", ["a\x00b.xml", "\udcff.xml"])
def test_save_xml_file_refuses_changed_names(pk, device, tmp_path, name):
    """A NUL or an unencodable character would write another file if silently dropped."""
    with pytest.raises(ValueError):
        device.remote_port.save_xml_file(str(tmp_path / name))
    assert list(tmp_path.iterdir()) == []


def test_port_info_cint_unbinds_until_read_again(pk, device):
    info = device.local_port.info
    info.__cint__()
    with pytest.raises(ValueError):
        info.vendor
    assert device.local_port.info.vendor == "Pelkora"


def test_is_device_lost(pk, ts, device, monkeypatch):
    waits = []
    monkeypatch.setattr(pk, "sleep", waits.append)
    assert device.is_device_lost is False
    ts.sim_lose("SIM-0001")
    assert device.is_device_lost is True
    assert waits == [0.1, 0.1]
    device.release()
    with pytest.raises(ValueError):
        device.is_device_lost
    assert waits == [0.1, 0.1]                           # a released device is refused before the wait


def test_list_updated_event_only_with_event_acquisition(pk, ts, system):
    seen = []
    arrived = threading.Event()

    def on_event(record, data):
        seen.append((record.callback_type, type(record.module).__name__, data))
        arrived.set()

    record = system.register_callback(on_event, "x")
    assert system.get_registered_callbacks() == [record]
    system.update_interface_list()                        # no event acquisition yet: dropped
    ts.sim_unplug_interface("SimU3V0")
    system.start_event_acquisition()
    assert system.update_interface_list() is True
    assert arrived.wait(5)
    system.stop_event_acquisition()
    assert seen == [(pk.EZtCallbackType.GenTLInterfaceListUpdated, "PyZtSystem", "x")]
    ts.sim_plug_interface("SimU3V0")


def test_error_event_on_a_device(pk, ts, device):
    arrived = threading.Event()
    seen = []

    def on_event(record, data):
        seen.append((record.callback_type, record.error if hasattr(record, "error") else None))
        arrived.set()

    device.register_callback(on_event)
    device.start_event_acquisition()
    ts.sim_fire(device, 2, -1001, "boom")
    assert arrived.wait(5)
    device.stop_event_acquisition()
    assert seen[0][0] == pk.EZtCallbackType.GenTLDeviceError


def test_node_callbacks_end_with_their_device(pk, system):
    """Releasing a device drops every node callback of the process (documented), and a node map view of a
    released module never reaches the engine again."""
    system.update_interface_list()
    other = system.get_interface(1).create_first_device()
    d = system.create_first_device()
    width = other.remote_port.nodemap.get_node("Width")
    width.register_callback(lambda node, data: None)
    assert len(width.get_registered_callbacks()) == 1
    d.release()
    assert width.get_registered_callbacks() == []
    own = other.remote_port.nodemap.get_node("Height")
    own.register_callback(lambda node, data: None)
    other.release()
    with pytest.raises(ValueError):
        own.get_registered_callbacks()


def test_release_from_inside_a_callback(pk, ts, device):
    """A callback that releases the object firing it neither deadlocks nor crashes."""
    done = threading.Event()

    def on_event(record, data):
        device.release()
        done.set()

    device.register_callback(on_event)
    device.start_event_acquisition()
    ts.sim_fire(device, 2, -1001, "x")
    assert done.wait(5)
    with pytest.raises(ValueError):
        device.info


def test_borrowed_views_in_callbacks(pk, ts, system):
    """The wrapper a callback receives owns nothing: it opens nothing, and its release leaves it usable."""
    system.update_interface_list()
    device = system.get_interface(0).create_first_device()
    seen = {}
    done = threading.Event()

    def on_system(record, data):
        s = record.module
        try:
            s.create_first_device()
            opened = "opened"
        except pk.PyZtError as e:
            opened = str(e)
        seen["system"] = (type(s).__name__, s.info.tl_id, s.interface_count, s.vendor, opened)

    def on_device(record, data):
        d = record.module
        d.release()
        seen["device"] = (type(d).__name__, d.info.device_id, d.interface)
        done.set()

    system.register_callback(on_system)
    device.register_callback(on_device)
    ts.sim_fire(system, 0, -1001, "x", post=False)
    ts.sim_fire(device, 2, -1001, "x", post=False)
    assert done.wait(5)
    assert seen == {"system": ("PyZtSystem", "PelkoraSim", 2, pk.EZtSystemVendor.Default, "NULL pointer dereferenced"),
                    "device": ("PyZtDevice", "SIM-0001", None)}
    assert device.info.device_id == "SIM-0001"          # the owner was not released by the view
    device.release()
