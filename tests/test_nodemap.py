"""PyNodeMap: look-up, listing, invalidation, polling, suppression, lock, comparison, liveness."""
import pickle

import pytest

from nodemap_fixtures import nm  # noqa: F401  (fixture)


def names_map(ts, *names):
    body = "".join(f'<Integer Name="{n}"><Value>1</Value></Integer>' for n in names)
    return ts.nodemap_from_xml(f"<RegisterDescription>{body}</RegisterDescription>")


# ---- shape --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("member, first_line", [
    ("get_node", "PyNodeMap.get_node(self, unicode node_name)"),
    ("get_nodes_name", "PyNodeMap.get_nodes_name(self, bool full_qualified=False) -> list"),
    ("invalidate_nodes", "PyNodeMap.invalidate_nodes(self)"),
    ("poll", "PyNodeMap.poll(self, int elapsed_time)"),
    ("set_suppress_callback_mode", "PyNodeMap.set_suppress_callback_mode(self, suppress_mode)"),
    ("nodes_count", "PyNodeMap.nodes_count: int"),
    ("device_name", "PyNodeMap.device_name: str"),
    ("lock", "PyNodeMap.lock: PyLock"),
])
def test_docstring_first_lines(pk, member, first_line):
    assert pk.PyNodeMap.__dict__[member].__doc__.split("\n")[0] == first_line


@pytest.mark.parametrize("member, summary", [
    ("get_node", "Get node."),
    ("get_nodes_name", "Get name of all nodes in the nodemap."),
    ("invalidate_nodes", "Invalidate all nodes."),
    ("poll", "Fire nodes which has a polling time."),
    ("set_suppress_callback_mode", "Set suppress callback mode."),
    ("nodes_count", "Property: Number of nodes."),
    ("device_name", "Property: Device name of the nodemap."),
    ("lock", "Property: The lock which guards the node map."),
])
def test_docstring_summaries(pk, member, summary):
    assert summary in pk.PyNodeMap.__dict__[member].__doc__


def test_binding_order_and_class_doc(pk):
    methods = [k for k, v in pk.PyNodeMap.__dict__.items() if type(v).__name__ == "function" and k not in ("__reduce__", "__setstate__")]
    assert methods == ["get_nodes_name", "get_node", "invalidate_nodes", "poll", "set_suppress_callback_mode"]
    assert pk.PyNodeMap.__doc__ == "\n    Class to access GenApi NodeMap.\n    "
    assert pk.PyNodeMap.get_nodes_name.__defaults__ == (False,)


# ---- unbound node maps ----------------------------------------------------------------------------------

UNBOUND_CALLS = {
    "get_node": lambda m: m.get_node("Width"),
    "get_nodes_name": lambda m: m.get_nodes_name(),
    "invalidate_nodes": lambda m: m.invalidate_nodes(),
    "poll": lambda m: m.poll(0),
    "set_suppress_callback_mode": lambda m: m.set_suppress_callback_mode(0),
    "nodes_count": lambda m: m.nodes_count,
    "device_name": lambda m: m.device_name,
    "lock": lambda m: m.lock,
}


@pytest.mark.parametrize("args", [(), (1,)], ids=["plain", "ignored-args"])
@pytest.mark.parametrize("call", UNBOUND_CALLS.values(), ids=UNBOUND_CALLS.keys())
def test_unbound_raises_bare_value_error(pk, args, call):
    m = pk.PyNodeMap(*args, x=2) if args else pk.PyNodeMap()
    with pytest.raises(ValueError) as e:
        call(m)
    assert e.value.args == ()


def test_gone_node_map_raises_bare_value_error(ts, nm):
    from_node = nm.get_node("Width").get_nodemap()  # every view of the node map shares its owner's fate
    ts.release_nodemap(nm)
    for view in (nm, from_node):
        for name, call in UNBOUND_CALLS.items():
            with pytest.raises(ValueError) as e:
                call(view)
            assert e.value.args == (), name


@pytest.mark.parametrize("call, exc, message", [
    # Argument conversion comes before the liveness check ...
    (lambda m: m.get_node(5), TypeError, "Argument 'node_name' has incorrect type (expected str, got int)"),
    (lambda m: m.poll("x"), TypeError, "an integer is required"),
    (lambda m: m.poll(2**31), OverflowError, None),
    # ... except for the enumeration of set_suppress_callback_mode, and the encoding of None.
    (lambda m: m.set_suppress_callback_mode("x"), ValueError, None),
    (lambda m: m.get_node(None), ValueError, None),
])
def test_unbound_order_of_checks(pk, call, exc, message):
    with pytest.raises(exc) as e:
        call(pk.PyNodeMap())
    if message:
        assert str(e.value) == message


# ---- members ---------------------------------------------------------------------------------------------

def test_get_node(pk, nm):
    a, b = nm.get_node("Width"), nm.get_node("Width")
    assert type(a) is pk.PyNode and a is not b and a == b
    assert nm.get_node("Std::Width") == a
    assert nm.get_node("NoSuchNode") is None
    assert nm.get_node("Width\0tail") == a  # the name ends at the first NUL


@pytest.mark.parametrize("arg, exc, message", [
    (type("S", (str,), {})("Width"), TypeError, "Argument 'node_name' has incorrect type (expected str, got S)"),
    (b"Width", TypeError, "Argument 'node_name' has incorrect type (expected str, got bytes)"),
    (None, AttributeError, None),
])
def test_get_node_argument_errors(nm, arg, exc, message):
    with pytest.raises(exc) as e:
        nm.get_node(arg)
    if message:
        assert str(e.value) == message


def test_get_nodes_name_sorted_by_code_point(ts):
    m = names_map(ts, "b", "A", "a")
    assert m.get_nodes_name() == ["A", "a", "b"]
    assert m.get_nodes_name(True) == ["Cust::A", "Cust::a", "Cust::b"]
    assert m.get_nodes_name(full_qualified=None) == ["A", "a", "b"]
    assert ts.nodemap_from_xml("<RegisterDescription/>").get_nodes_name() == []


def test_non_utf8_node_names_drop_bad_bytes(ts):
    m = ts.nodemap_from_xml(b'<RegisterDescription><Integer Name="N\xffa"><Value>1</Value></Integer>'
                            b'</RegisterDescription>')
    assert m.get_nodes_name() == ["Na"] and m.get_nodes_name(True) == ["Cust::Na"]


def test_counts_and_device_name(nm):
    names = nm.get_nodes_name()
    assert nm.nodes_count == len(names) and "Width" in names
    assert nm.device_name == "Device"


@pytest.mark.parametrize("elapsed", [0, -1, 2.9, True, 2**31 - 1, -2**31])
def test_poll_accepts_32_bit_integers(nm, elapsed):
    assert nm.poll(elapsed) is None


@pytest.mark.parametrize("elapsed, exc", [(2**31, OverflowError), (-2**31 - 1, OverflowError), ("1", TypeError),
                                          (None, TypeError)])
def test_poll_refuses(nm, elapsed, exc):
    with pytest.raises(exc):
        nm.poll(elapsed)


def test_invalidate_nodes(nm):
    assert nm.invalidate_nodes() is None


@pytest.mark.parametrize("mode", ["Once", 2, 0, 1, "Off"])
def test_set_suppress_callback_mode(pk, nm, mode):
    arg = getattr(pk.EGCCallbackSuppressMode, mode) if isinstance(mode, str) else mode
    assert nm.set_suppress_callback_mode(arg) is None


def test_set_suppress_callback_mode_refusals(pk, nm):
    with pytest.raises(TypeError, match="^an integer is required$"):
        nm.set_suppress_callback_mode(pk.EGCAccessMode.RO)
    # The value is passed on unchecked; the engine judges it.
    with pytest.raises(pk.PyZtError):
        nm.set_suppress_callback_mode(7)


def test_lock_is_new_every_read(pk, nm):
    a, b = nm.lock, nm.lock
    assert type(a) is pk.PyLock and a is not b


# ---- comparison ------------------------------------------------------------------------------------------

def test_equality(pk, nm):
    node = nm.get_node("Width")
    assert node.get_nodemap() == node.get_nodemap() == nm
    assert node.get_nodemap() is not node.get_nodemap()
    assert (nm == None) is False and (nm != None) is True  # noqa: E711
    assert pk.PyNodeMap() == pk.PyNodeMap()
    assert nm != pk.PyNodeMap()


@pytest.mark.parametrize("op", [lambda a: a == 5, lambda a: 5 == a, lambda a: a != "x"])
def test_equality_with_other_types(nm, op):
    with pytest.raises(TypeError) as e:
        op(nm)
    assert str(e.value) in ("Cannot convert int to pelkora.pelkora.PyNodeMap",
                            "Cannot convert str to pelkora.pelkora.PyNodeMap")


@pytest.mark.parametrize("op", [hash, lambda a: a < a, lambda a: a >= a, pickle.dumps])
def test_unhashable_unordered_unpicklable(nm, op):
    with pytest.raises(TypeError):
        op(nm)


def test_comparison_after_release(ts, nm):
    # Comparison makes no liveness check.
    other = nm.get_node("Width").get_nodemap()
    ts.release_nodemap(nm)
    assert nm == other


# ---- library failures --------------------------------------------------------------------------------------

@pytest.mark.parametrize("op, call", [
    ("INodeMap::GetNode", lambda m: m.get_node("Width")),
    ("INodeMap::GetNodes", lambda m: m.get_nodes_name()),
    ("INode::GetName", lambda m: m.get_nodes_name()),
    ("INodeMap::GetNumNodes", lambda m: m.nodes_count),
    ("INodeMap::GetDeviceName", lambda m: m.device_name),
    ("INodeMap::InvalidateNodes", lambda m: m.invalidate_nodes()),
    ("INodeMap::Poll", lambda m: m.poll(1)),
    ("INodeMap::GetLock", lambda m: m.lock),
    ("INodeMap::SetCallbackSuppressMode", lambda m: m.set_suppress_callback_mode(0)),
])
def test_library_errors_become_pyzt_error(pk, ts, nm, op, call):
    ts.fail_next(op, b"broken \xff here")
    with pytest.raises(pk.PyZtError) as e:
        call(nm)
    assert e.value.message == "broken  here"  # undecodable bytes are dropped


@pytest.mark.parametrize("kind, exc", [("out_of_range", IndexError), ("bad_alloc", MemoryError),
                                       ("invalid_argument", ValueError), ("runtime_error", RuntimeError),
                                       ("bad_typeid", TypeError), ("domain_error", ValueError),
                                       ("ios_base::failure", OSError), ("overflow_error", OverflowError),
                                       ("underflow_error", ArithmeticError), ("int", RuntimeError)])
def test_node_list_element_access_uses_standard_mapping(ts, nm, kind, exc):
    ts.fail_next("node_vector::at", std_kind=kind)
    with pytest.raises(exc):
        nm.get_nodes_name()


def test_genicam_error_at_element_access_is_unknown_exception(ts, nm):
    ts.fail_next("node_vector::at", b"x")
    with pytest.raises(RuntimeError, match="^Unknown exception$"):
        nm.get_nodes_name()


def test_descriptions_using_elements_the_engine_lacks_are_refused(pk, ts):
    # Why: <pIndex> was dropped at load, so every selector value read and wrote the one register.
    xml = ('<RegisterDescription><Port Name="Device"/><Integer Name="Sel"><Value>0</Value></Integer>'
           '<IntReg Name="R"><Address>0</Address><pIndex Offset="4">Sel</pIndex><Length>4</Length>'
           '<pPort>Device</pPort></IntReg></RegisterDescription>')
    with pytest.raises(pk.PyZtError, match="R: <pIndex> is not supported"):
        ts.nodemap_from_xml(xml)
