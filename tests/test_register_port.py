"""Register, port and category views: byte access with every length, the buffer types, features of a
category, and their library failures."""
import pytest

from conftest import run_python
from values_fixtures import nm, view  # noqa: F401  (fixtures)


# ---- register ----------------------------------------------------------------------------------------------

def test_register_round_trip(view):
    r = view("LUT")
    assert (r.value, r.length, r.address) == (bytes(8), 8, 0x300)
    r.set_value(b"abcdefgh")
    assert r.value == b"abcdefgh" and r.get_value(True) == b"abcdefgh" and r.get_value(ignore_cache=True) == b"abcdefgh"
    r.value = b"12345678"
    assert r.value == b"12345678"
    assert r.get_length(True) == r.get_length(False) == 8
    assert r.get_address(None) == 0x300
    assert view("Device").read(0x300, 8) == b"12345678"


def test_a_register_too_long_for_any_buffer_is_a_memory_error_without_a_read(pk, ts, view):
    # the device is not read when there is nowhere to put the bytes
    ts.fail_next("IRegister::Get", b"still armed")
    with pytest.raises(MemoryError):
        view("HugeRegister").value
    with pytest.raises(MemoryError):
        view("HugeRegister").get_value(True)
    with pytest.raises(pk.PyZtError, match="^still armed$"):
        view("LUT").value


def test_a_register_of_length_zero_reads_empty(view):
    assert view("EmptyRegister").value == b""
    assert view("EmptyRegister").get_value(ignore_cache=True) == b""


@pytest.mark.parametrize("written, expected", [
    (b"ab", b"ab345678"),          # a shorter block goes to the library with its own count
    (b"", b"12345678"),
    (b"x" * 9, "PyZtError"),       # the library refuses a longer one
])
def test_register_writes_of_other_lengths(pk, view, written, expected):
    r = view("LUT")
    r.value = b"12345678"
    if expected == "PyZtError":
        with pytest.raises(pk.PyZtError):
            r.set_value(written)
        assert r.value == b"12345678"
    else:
        r.set_value(written)
        assert view("Device").read(0x300, 8) == expected


@pytest.mark.parametrize("value, via, message", [
    (bytearray(b"ab"), "value", "Expected bytes, got bytearray"),
    (memoryview(b"ab"), "value", "Expected bytes, got memoryview"),
    ("ab", "value", "Expected bytes, got str"),
    (None, "value", "object of type 'NoneType' has no len()"),
    (bytearray(b"ab"), "set_value", "Argument 'buffer' has incorrect type (expected bytes, got bytearray)"),
    (type("B", (bytes,), {})(b"ab"), "set_value", "Argument 'buffer' has incorrect type (expected bytes, got B)"),
    (None, "set_value", "object of type 'NoneType' has no len()"),
])
def test_register_buffer_types(view, value, via, message):
    r = view("LUT")
    with pytest.raises(TypeError) as e:
        if via == "value":
            r.value = value
        else:
            r.set_value(value)
    assert str(e.value) == message


@pytest.mark.parametrize("operation, std_kind, error", [
    ("IRegister::GetLength", None, "PyZtError"),
    ("IRegister::Get", None, "PyZtError"),
])
def test_register_read_failures(pk, ts, view, operation, std_kind, error):
    ts.fail_next(operation, b"boom", std_kind)
    with pytest.raises(pk.PyZtError, match="^boom$"):
        view("LUT").value


# ---- port ------------------------------------------------------------------------------------------------------

def test_port_round_trip(view):
    p = view("Device")
    p.write(b"\x01\x02\x03\x04", 0x1000)
    assert p.read(0x1000, 4) == b"\x01\x02\x03\x04"
    assert p.read(address=0x1000, length=2) == b"\x01\x02"


@pytest.mark.parametrize("length", [0, -4])
def test_port_read_needs_a_positive_length(view, length):
    with pytest.raises(ValueError, match=r"^length must be greater than 0\.$"):
        view("Device").read(0x1000, length)


def test_port_read_of_an_impossible_size_is_a_memory_error(view):
    with pytest.raises(MemoryError):
        view("Device").read(0, 2 ** 62)


@pytest.mark.parametrize("buffer, length, written", [
    (b"ABCDEFGH", 0, 8), (b"ABCDEFGH", -1, 8), (b"ABCDEFGH", 4, 4), (b"ABCDEFGH", 8, 8), (b"ABCDEFGH", 16, 8),
    (bytearray(b"ABCD"), 0, 4), (b"", 0, 0), (type("B", (bytes,), {})(b"ABCD"), 2, 2),
])
def test_port_write_lengths(view, buffer, length, written):
    p = view("Device")
    p.write(b"\0" * 16, 0x2000)
    p.write(buffer, 0x2000, length)
    assert p.read(0x2000, 16) == bytes(buffer[:written]) + bytes(16 - written)


@pytest.mark.parametrize("buffer, name", [("abcd", "str"), (memoryview(b"abcd"), "memoryview"), (None, "NoneType"),
                                          (1234, "int")])
def test_port_write_refuses_other_buffers(view, buffer, name):
    with pytest.raises(TypeError) as e:
        view("Device").write(buffer, 0)
    assert str(e.value) == f"buffer must be bytes or bytearray, not {name}"


def test_port_passes_unaligned_access_on(view):
    p = view("Device")
    p.write(b"xyz", 0x1001)
    assert p.read(0x1000, 4) == b"\0xyz"


@pytest.mark.parametrize("action, error", [
    (lambda p: p.read(1 << 20, 4), "PyZtError"),       # past the end of the port's memory
    (lambda p: p.write(b"abcd", (1 << 20) - 2), "PyZtError"),
    (lambda p: p.read(2 ** 63, 4), OverflowError),
    (lambda p: p.read("0", 4), TypeError),
])
def test_port_errors(pk, view, action, error):
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error):
        action(view("Device"))


def test_port_construction_and_identity(pk, nm, view):
    p = view("Device")
    assert p.node == p.node and p.node is not p.node and p.node.name == "Device"
    assert p != view("Device")          # identity
    assert hash(p) == hash(p)
    with pytest.raises(ValueError):
        pk.PyIPort(nm.get_node("Width"))
    with pytest.raises(ValueError):
        pk.PyIPort(pk.PyNode())
    with pytest.raises(TypeError):
        pk.PyIPort(None)
    assert not isinstance(p, pk.PyIValue)


@pytest.mark.parametrize("operation, action", [
    ("IPort::Read", lambda p: p.read(0, 4)),
    ("IPort::Write", lambda p: p.write(b"abcd", 0)),
])
def test_port_library_failures(pk, ts, view, operation, action):
    ts.fail_next(operation, b"port failed")
    with pytest.raises(pk.PyZtError, match="^port failed$"):
        action(view("Device"))


def test_port_write_copies_the_buffer_before_the_call(view):
    # the bytes the library sees are the bytearray's at the call, whatever happens to it later
    p, data = view("Device"), bytearray(b"1234")
    p.write(data, 0x3000)
    data[:] = b"zz"
    assert p.read(0x3000, 4) == b"1234"


# ---- category ------------------------------------------------------------------------------------------------

def test_category_features(view):
    root = view("Root")
    features = root.feature_list
    assert [f.name for f in features] == ["Width", "Gain", "PixelFormat"]
    assert features[0] is not root.feature_list[0] and features[0] == root.feature_list[0]
    assert view("EmptyCategory").feature_list == []


@pytest.mark.parametrize("operation, std_kind, error", [
    ("ICategory::GetFeatures", None, "PyZtError"),
    ("value_vector::at", "out_of_range", IndexError),
    ("value_vector::at", None, RuntimeError),
    ("IValue::GetNode", "invalid_argument", ValueError),
])
def test_category_failures(pk, ts, view, operation, std_kind, error):
    root = view("Root")
    ts.fail_next(operation, b"boom", std_kind)
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error):
        root.feature_list


# ---- a register longer than its port -------------------------------------------------------------------------

OVERSIZED_XML = """<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Oversized" VendorName="Pelkora" SchemaMajorVersion="1" SchemaMinorVersion="1">
  <Register Name="Block"><Address>0</Address><Length>1073741824</Length><pPort>Device</pPort></Register>
  <StringReg Name="Text"><Address>0</Address><Length>1073741824</Length><pPort>Device</pPort></StringReg>
  <Integer Name="DeviceLength"><Value>1073741824</Value></Integer>
  <Register Name="DeviceBlock"><Address>0</Address><pLength>DeviceLength</pLength><pPort>Device</pPort></Register>
  <StringReg Name="DeviceText"><Address>0</Address><pLength>DeviceLength</pLength><pPort>Device</pPort></StringReg>
  <Port Name="Device"/>
</RegisterDescription>
"""

OVERSIZED = {
    "register read": "pk.PyIRegister(node('Block')).value",
    "register read with flags": "pk.PyIRegister(node('Block')).get_value(True, True)",
    "node value of a register": "node('Block').value",
    "string register write": "pk.PyIString(node('Text')).value = 'x'",
    "string register read": "pk.PyIString(node('Text')).value",
    "register read, length from the device": "pk.PyIRegister(node('DeviceBlock')).value",
    "string register write, length from the device": "pk.PyIString(node('DeviceText')).value = 'x'",
}


@pytest.mark.parametrize("access", OVERSIZED.values(), ids=OVERSIZED.keys())
def test_a_register_longer_than_its_port_fails_before_allocating(access):
    # Why: a 1 GiB register behind the 1 MiB port was zero-filled in memory before the port refused the span
    # (a 4 GiB one near the machine's free memory had the process killed); the length may come from the device.
    code = f"""
        import resource
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml({OVERSIZED_XML!r})
        node = nm.get_node
        peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
        before = peak()
        try:
            {access}
            print("no error")
        except pk.PyZtError as e:
            print("outside the port" if "lies outside the port" in str(e) else str(e))
        print(peak() - before)
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    outcome, growth_mb = r.stdout.split("\n")[:2]
    assert outcome == "outside the port"
    assert int(growth_mb) < 256  # of 1024 (the address sanitizer's shadow of an unfilled buffer is 1/8)
