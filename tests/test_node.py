"""PyNode: description, links, context manager, comparison, liveness, and typed access (get() and value)."""
import pickle

import pytest

from nodemap_fixtures import nm  # noqa: F401  (fixture)


# ---- shape --------------------------------------------------------------------------------------------

METHOD_LINES = {
    "__enter__": "PyNode.__enter__(self)",
    "__exit__": "PyNode.__exit__(self, type, value, traceback)",
    "invalidate_node": "PyNode.invalidate_node(self)",
    "get_children": "PyNode.get_children(self, link_type=EGCLinkType.ReadingChildren) -> list",
    "get_parents": "PyNode.get_parents(self) -> list",
    "get_nodemap": "PyNode.get_nodemap(self) -> PyNodeMap",
    "get_property": "PyNode.get_property(self, unicode property_name) -> tuple",
    "impose_access_mode": "PyNode.impose_access_mode(self, access_mode)",
    "get": "PyNode.get(self)",
}


@pytest.mark.parametrize("name, line", METHOD_LINES.items(), ids=METHOD_LINES.keys())
def test_method_signature_lines(pk, name, line):
    assert getattr(pk.PyNode, name).__doc__.split("\n")[0] == line


def test_methods_bound_in_order(pk):
    methods = [k for k, v in pk.PyNode.__dict__.items() if type(v).__name__ == "function" and k not in ("__reduce__", "__setstate__")]
    assert methods[:len(METHOD_LINES)] == list(METHOD_LINES)
    assert pk.PyNode.__doc__ == "Class to access GenApi node."


PROPERTY_DOCS = [
    ("access_mode", "EGCAccessMode", "Access mode of this node.", "value"),
    ("is_readable", "bool", "Flag to indicate if the node value is readable (access_mode in [`EGCAccessMode.RO`, "
                            "`EGCAccessMode.RW`]).", "value"),
    ("name", "str", "Node name.", "value"),
    ("visibility", "EGCVisibility", "Node visibility.", "value"),
    ("children_name", "list", "List of the children name if any.", "list"),
    ("alias", "PyNode", "Node alias.", "value"),
    ("is_feature", "bool", "Flag to indicate if this node can be reached via category nodes from a category node "
                           "named `Root`", "flag"),
]


@pytest.mark.parametrize("name, typ, summary, returns", PROPERTY_DOCS, ids=[p[0] for p in PROPERTY_DOCS])
def test_property_docstrings(pk, name, typ, summary, returns):
    lines = [line.strip() for line in pk.PyNode.__dict__[name].__doc__.split("\n")]
    assert lines[:3] == [f"PyNode.{name}: {typ}", "", f"Property: {summary}"]
    assert f":getter: Returns the {returns}." in lines
    assert (":setter: Sets the value." in lines) == (name == "visibility")
    rtype = {"list": "list of str", "PyNode": "PyNode or None"}.get(typ, typ)
    assert lines[-2] == f":rtype: {rtype}"


def test_value_docstring_has_no_name_line(pk):
    doc = pk.PyNode.value.__doc__
    assert not doc.startswith("PyNode.value") and ":getter:" in doc and ":setter:" in doc


def test_get_children_default_is_taken_at_import(pk, nm):
    f = pk.PyNode.get_children
    assert f.__defaults__ == (pk.EGCLinkType.ReadingChildren,)
    saved = pk.EGCLinkType
    try:
        pk.EGCLinkType = None  # rebinding the name changes neither the default nor introspection
        assert f.__defaults__ == (saved.ReadingChildren,)
    finally:
        pk.EGCLinkType = saved
    node = nm.get_node("Width")
    assert pk.PyNode.get_children(node) == node.get_children(saved.ReadingChildren)
    with pytest.raises(TypeError, match=r"^get_children\(\) needs an argument$"):
        pk.PyNode.get_children()


# ---- empty and gone nodes ---------------------------------------------------------------------------------

ACCESS_TESTS = ["is_readable", "is_writable", "is_implemented", "is_available"]

CHECKED_MEMBERS = {
    "name": lambda n: n.name,
    "access_mode": lambda n: n.access_mode,
    "visibility=": lambda n: setattr(n, "visibility", 1),
    "children_name": lambda n: n.children_name,
    "property_names": lambda n: n.property_names,
    "alias": lambda n: n.alias,
    "value": lambda n: n.value,
    "value=": lambda n: setattr(n, "value", 1),
    "invalidate_node": lambda n: n.invalidate_node(),
    "get_children": lambda n: n.get_children(),
    "get_children(x)": lambda n: n.get_children("x"),  # liveness before conversion
    "get_parents": lambda n: n.get_parents(),
    "get_nodemap": lambda n: n.get_nodemap(),
    "get_property": lambda n: n.get_property("Min"),
    "get_property(None)": lambda n: n.get_property(None),
    "impose_access_mode": lambda n: n.impose_access_mode("x"),
    "get": lambda n: n.get(),
}


@pytest.fixture(params=["empty", "gone"])
def dead_node(request, pk, ts, nm):
    if request.param == "empty":
        return pk.PyNode(1, key=2)
    node = nm.get_node("Width")
    ts.release_nodemap(nm)
    return node


@pytest.mark.parametrize("call", CHECKED_MEMBERS.values(), ids=CHECKED_MEMBERS.keys())
def test_unusable_node_raises_bare_value_error(dead_node, call):
    with pytest.raises(ValueError) as e:
        call(dead_node)
    assert e.value.args == ()


def test_unusable_node_answers_access_tests_false(dead_node):
    assert [getattr(dead_node, t) for t in ACCESS_TESTS] == [False] * 4


def test_unusable_node_as_context_manager(dead_node):
    with dead_node as n:
        assert n is dead_node
    assert dead_node.__exit__(None, None, None) is None


def test_get_property_type_test_comes_first(pk):
    with pytest.raises(TypeError, match=r"^Argument 'property_name' has incorrect type \(expected str, got bytes\)$"):
        pk.PyNode().get_property(b"Name")


@pytest.mark.parametrize("args", [(None, None), (None, None, None, None)])
def test_exit_takes_three_arguments(pk, args):
    with pytest.raises(TypeError):
        pk.PyNode().__exit__(*args)


def test_exit_by_keyword(nm):
    node = nm.get_node("Width")
    assert node.__exit__(type=None, value=None, traceback=None) is None
    assert node.name == "Width"  # the node stays usable


# ---- description -----------------------------------------------------------------------------------------

def test_description_properties(pk, nm):
    w = nm.get_node("Width")
    expected = {
        "access_mode": pk.EGCAccessMode.RW, "name": "Width", "name_full": "Std::Width",
        "namespace": pk.EGCNamespace.Standard, "visibility": pk.EGCVisibility.Beginner, "is_cachable": True,
        "access_mode_cacheable": pk.EGCYesNo.Yes, "caching_mode": pk.EGCCachingMode.WriteThrough,
        "polling_time": -1, "tooltip": "Width of the image.", "description": "Width of the image in pixels.",
        "display_name": "Image Width", "device_name": "Device", "children_name": ["WidthReg"],
        "parents_name": ["ImageFormat", "WidthFloat"], "event_id": "9001", "is_streamable": True,
        "docu_url": "https://example.invalid/Width", "is_deprecated": False,
        "principal_interface_type": pk.EGCInterfaceType.IInteger, "is_feature": True,
        "is_readable": True, "is_writable": True, "is_implemented": True, "is_available": True,
    }
    assert {k: getattr(w, k) for k in expected} == expected
    assert w.property_names[:3] == ["ToolTip", "Description", "DisplayName"]


def test_polling_time_and_deprecation(nm):
    assert nm.get_node("Polled").polling_time == 100
    assert nm.get_node("Info").is_deprecated is True


def test_not_available_node(nm):
    hidden = nm.get_node("Hidden")
    assert (hidden.is_implemented, hidden.is_available, hidden.is_readable, hidden.is_writable) == (
        True, False, False, False)


def test_aliases(nm):
    w = nm.get_node("Width")
    assert w.alias == nm.get_node("Height") and w.alias is not w.alias
    assert w.cast_alias == nm.get_node("WidthFloat")
    assert nm.get_node("Height").alias is None and nm.get_node("Height").cast_alias is None


NON_UTF8_TEXTS = {
    "description": lambda n: n.description,
    "tooltip": lambda n: n.tooltip,
    "display_name": lambda n: n.display_name,
    "event_id": lambda n: n.event_id,
    "docu_url": lambda n: n.docu_url,
    "get_property": lambda n: n.get_property("ToolTip")[0],
}


@pytest.mark.parametrize("read", NON_UTF8_TEXTS.values(), ids=NON_UTF8_TEXTS.keys())
def test_non_utf8_text_drops_bad_bytes(ts, read):
    m = ts.nodemap_from_xml(b'<RegisterDescription><Integer Name="N"><Description>a\xffb\xc3</Description>'
                            b'<ToolTip>a\xfeb</ToolTip><DisplayName>a\x80b</DisplayName><EventID>a\xffb</EventID>'
                            b'<DocuURL>a\xc3b</DocuURL><Value>1</Value></Integer>'
                            b'<String Name="S"><Value>a\xffb</Value></String></RegisterDescription>')
    assert read(m.get_node("N")) == "ab"
    assert m.get_node("S").value == "ab"


@pytest.mark.parametrize("value, expected", [(2, "Guru"), ("Expert", "Expert"), (True, "Expert")])
def test_visibility_setter(pk, nm, value, expected):
    node = nm.get_node("Width")
    node.visibility = getattr(pk.EGCVisibility, value) if isinstance(value, str) else value
    assert node.visibility == getattr(pk.EGCVisibility, expected)
    assert nm.get_node("Width").visibility == getattr(pk.EGCVisibility, expected)  # GenApi's view, not ours


@pytest.mark.parametrize("value, exc", [("x", TypeError), (None, TypeError), (2**31, OverflowError)])
def test_visibility_setter_refuses(nm, value, exc):
    with pytest.raises(exc):
        nm.get_node("Height").visibility = value


def test_property_deletion_refused(nm):
    node = nm.get_node("Height")
    for name in ("visibility", "value", "name"):
        with pytest.raises((NotImplementedError, AttributeError)) as e:
            delattr(node, name)
        if name != "name":
            assert e.type is NotImplementedError and str(e.value) == "__del__"


# ---- links and operations --------------------------------------------------------------------------------

def test_children_and_parents(pk, nm):
    w = nm.get_node("Width")
    reading = [n.name for n in w.get_children()]
    assert reading == ["WidthReg"] == w.children_name
    assert [n.name for n in w.get_children(1)] == reading
    assert [n.name for n in w.get_children(link_type=pk.EGCLinkType.ReadingChildren)] == reading
    assert [n.name for n in w.get_parents()] == ["ImageFormat", "WidthFloat"]
    assert w.get_children()[0] is not w.get_children()[0]


@pytest.mark.parametrize("arg", ["x", None, "EGCAccessMode.RO"])
def test_get_children_refuses_non_integers(pk, nm, arg):
    if arg == "EGCAccessMode.RO":  # a member of another enumeration has no integer value of its own
        arg = pk.EGCAccessMode.RO
    with pytest.raises(TypeError, match="^an integer is required$"):
        nm.get_node("Width").get_children(arg)


def test_get_property(nm):
    w = nm.get_node("Width")
    assert w.get_property("Min") == ("16", "")
    assert w.get_property("NoSuchProperty") == ("", "")
    with pytest.raises(AttributeError):
        w.get_property(None)
    with pytest.raises(TypeError):
        w.get_property(type("S", (str,), {})("Min"))


def test_impose_access_mode(pk, nm):
    node = nm.get_node("Height")
    node.impose_access_mode(pk.EGCAccessMode.RO)
    assert nm.get_node("Height").access_mode == pk.EGCAccessMode.RO and not node.is_writable
    node.impose_access_mode(access_mode=1)
    assert node.access_mode == pk.EGCAccessMode.NA


def test_invalidate_node_and_get_nodemap(pk, nm):
    node = nm.get_node("Width")
    assert node.invalidate_node() is None
    m = node.get_nodemap()
    assert type(m) is pk.PyNodeMap and m == nm and m is not node.get_nodemap()


# ---- comparison ------------------------------------------------------------------------------------------

def test_equality(pk, nm):
    a, b = nm.get_node("Width"), nm.get_node("Width")
    assert a == b and not (a != b) and a is not b
    assert a != nm.get_node("Height")
    assert (a == None) is False and (a != None) is True  # noqa: E711
    assert pk.PyNode() == pk.PyNode()


@pytest.mark.parametrize("op", [lambda a: a == 3, lambda a: 3 != a])
def test_equality_with_other_types(nm, op):
    with pytest.raises(TypeError, match=r"^Cannot convert int to pelkora\.pelkora\.PyNode$"):
        op(nm.get_node("Width"))


@pytest.mark.parametrize("op", [hash, lambda a: a < a, pickle.dumps])
def test_unhashable_unordered_unpicklable(nm, op):
    with pytest.raises(TypeError):
        op(nm.get_node("Width"))


def test_subclass(pk, nm):
    class Sub(pk.PyNode):
        pass

    assert Sub() == pk.PyNode() and Sub().is_readable is False
    with pytest.raises(AttributeError):
        pk.PyNode().extra = 1  # no instance dictionary


# ---- typed access: get() ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name, cls", [
    ("Width", "PyIInteger"), ("ReverseX", "PyIBoolean"), ("AcquisitionStart", "PyICommand"), ("Gain", "PyIFloat"),
    ("UserLabel", "PyIString"), ("LUTBlock", "PyIRegister"), ("Root", "PyICategory"),
    ("PixelFormat", "PyIEnumeration"), ("EnumEntry_PixelFormat_Mono8", "PyIEnumEntry"), ("Device", "PyIPort"),
    ("Info", None),
])
def test_get_returns_typed_wrapper(pk, nm, name, cls):
    node = nm.get_node(name)
    got = node.get()
    if cls is None:
        assert got is None
    else:
        assert type(got) is getattr(pk, cls) and got is not node.get()
        if cls != "PyIPort":  # a port compares by identity
            assert got == getattr(pk, cls)(node)


# ---- typed access: value -----------------------------------------------------------------------------------

@pytest.mark.parametrize("name, expected", [
    ("Height", 480), ("ReverseX", False), ("Gain", 1.5), ("UserLabel", "cam"), ("LUTBlock", b"\0\0\0\0"),
    ("EmptyRegister", b""), ("PixelFormat", 0), ("EnumEntry_PixelFormat_RGB8", 5),
])
def test_value_read(nm, name, expected):
    value = nm.get_node(name).value
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("name, kind", [("AcquisitionStart", "ICommand"), ("Root", "ICategory"), ("Device", "IPort"),
                                        ("Info", "IValue")])
def test_value_not_readable(nm, name, kind):
    with pytest.raises(ValueError, match=rf"^Type EGCInterfaceType\.{kind} has no readable value\.$"):
        nm.get_node(name).value


@pytest.mark.parametrize("name, kind", [("EnumEntry_PixelFormat_Mono8", "IEnumEntry"), ("Root", "ICategory"),
                                        ("Device", "IPort"), ("Info", "IValue")])
def test_value_not_writable(nm, name, kind):
    with pytest.raises(ValueError, match=rf"^Type EGCInterfaceType\.{kind} has no writable value\.$"):
        nm.get_node(name).value = 1


class IndexOnly:
    def __index__(self):
        return 5


class Raising:
    def __bool__(self):
        raise KeyError("bool")

    def __eq__(self, other):
        raise KeyError("eq")


@pytest.mark.parametrize("name, value, expected", [
    ("Height", 3.9, 3), ("Height", True, 1), ("Height", 2048, 2048),
    ("Gain", 2, 2.0), ("Gain", True, 1.0), ("Gain", 7.25, 7.25),
    ("ReverseX", None, False), ("ReverseX", [0], True), ("ReverseX", 0.0, False),
    ("UserLabel", "abc", "abc"), ("UserLabel", "a\0b", "a"), ("UserLabel", "x\udcffy", "xy"),
    ("LUTBlock", bytearray(b"\1\2\3\4"), b"\1\2\3\4"), ("LUTBlock", b"\5\6\7\x08", b"\5\6\7\x08"),
    ("PixelFormat", 5, 5), ("PixelFormat", 1.7, 1), ("PixelFormat", True, 1),
    ("Gain", IndexOnly(), 5.0),  # a real number through __float__ or, failing that, __index__
])
def test_value_round_trip(nm, name, value, expected):
    node = nm.get_node(name)
    node.value = value
    got = nm.get_node(name).value
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("name, value, exc, message", [
    ("Height", "3", TypeError, "an integer is required"),
    ("Height", 2**63, OverflowError, None),
    ("Height", None, TypeError, "an integer is required"),
    ("Gain", "2", TypeError, None),
    ("UserLabel", 5, TypeError, "Expected unicode, got int"),
    ("UserLabel", type("S", (str,), {})("x"), TypeError, "Expected unicode, got S"),
    ("UserLabel", None, AttributeError, None),
    ("LUTBlock", [0, 1, 2, 3], TypeError, None),
    ("LUTBlock", None, TypeError, None),
    ("LUTBlock", memoryview(b"1234"), TypeError, None),
    ("PixelFormat", "EGCAccessMode.RO", TypeError, "an integer is required"),
    ("Height", float("nan"), ValueError, "cannot convert float NaN to integer"),
    ("Height", "index-only", TypeError, "an integer is required"),  # integers go through __int__ only
    ("Gain", None, TypeError, None),
    ("ReverseX", "bool-raises", KeyError, None),
    ("AcquisitionStart", "eq-raises", KeyError, None),
])
def test_value_write_conversion_errors(pk, nm, name, value, exc, message):
    value = {"EGCAccessMode.RO": pk.EGCAccessMode.RO, "index-only": IndexOnly(), "bool-raises": Raising(),
             "eq-raises": Raising()}.get(value, value) if isinstance(value, str) else value
    with pytest.raises(exc) as e:
        nm.get_node(name).value = value
    if message:
        assert str(e.value) == message


def test_register_length_beyond_its_bytes_is_refused(nm):
    # A bytes subclass can claim more bytes than it holds; GenApi must never read past them.
    class Liar(bytes):
        def __len__(self):
            return 64

    with pytest.raises(ValueError):
        nm.get_node("LUTBlock").value = Liar(b"\1\2\3\4")
    assert nm.get_node("LUTBlock").value == b"\0\0\0\0"


def test_register_length_no_buffer_can_have_is_memory_error(ts):
    # Why: a length past what a bytes object can hold is an allocation failure, not the bytes type's limit.
    m = ts.nodemap_from_xml('<RegisterDescription><Register Name="R"><Address>0</Address>'
                            '<Length>0x7fffffffffffffff</Length><pPort>Device</pPort></Register><Port Name="Device"/>'
                            '</RegisterDescription>')
    with pytest.raises(MemoryError):
        m.get_node("R").value


@pytest.mark.parametrize("value, runs", [(0, False), (0.0, False), (False, False), (1, True), (True, True),
                                         (None, True), ("", True)])
def test_command_value_runs_unless_zero(nm, value, runs):
    nm.get_node("AcquisitionStart").value = value
    assert nm.get_node("StartReg").value == (1 if runs else 0)


@pytest.mark.parametrize("name, value", [("Locked", 4), ("Height", 5000), ("Width", 17)])
def test_value_write_refused_by_genapi(pk, nm, name, value):
    with pytest.raises(pk.PyZtError):
        nm.get_node(name).value = value


@pytest.mark.parametrize("op, call", [
    ("IInteger::GetValue", lambda n: n.get_node("Height").value),
    ("IInteger::SetValue", lambda n: setattr(n.get_node("Height"), "value", 5)),
    ("IRegister::GetLength", lambda n: n.get_node("LUTBlock").value),
    ("IRegister::Get", lambda n: n.get_node("LUTBlock").value),
    ("ICommand::Execute", lambda n: setattr(n.get_node("AcquisitionStart"), "value", 1)),
    ("INode::GetPrincipalInterfaceType", lambda n: n.get_node("Height").get()),
    ("INode::GetChildren", lambda n: n.get_node("Width").get_children()),
    ("INode::GetProperty", lambda n: n.get_node("Width").get_property("Min")),
    ("IBase::GetAccessMode", lambda n: n.get_node("Width").is_readable),
    ("INode::ImposeVisibility", lambda n: setattr(n.get_node("Width"), "visibility", 0)),
])
def test_library_errors_become_pyzt_error(pk, ts, nm, op, call):
    ts.fail_next(op, b"injected")
    with pytest.raises(pk.PyZtError, match="^injected$"):
        call(nm)


@pytest.mark.parametrize("op, call", [
    ("INode::GetPrincipalInterfaceType", lambda n: n.get_node("Height").value),
    ("IBase::GetAccessMode", lambda n: n.get_node("Height").access_mode),
    ("INode::GetVisibility", lambda n: n.get_node("Height").visibility),
    ("INode::GetNameSpace", lambda n: n.get_node("Height").namespace),
    ("INode::GetCachingMode", lambda n: n.get_node("Height").caching_mode),
    ("INode::IsAccessModeCacheable", lambda n: n.get_node("Height").access_mode_cacheable),
    ("INode::GetPrincipalInterfaceType", lambda n: n.get_node("Height").principal_interface_type),
    ("INode::GetPrincipalInterfaceType", lambda n: n.get_node("Height").get()),
    ("INode::GetPrincipalInterfaceType", lambda n: setattr(n.get_node("Height"), "value", 1)),
])
def test_library_values_no_member_has(ts, nm, op, call):
    ts.return_next_raw(op, 99)
    with pytest.raises(ValueError, match="99 is not a valid"):
        call(nm)


def test_a_write_asks_for_the_type_once_per_view(pk, ts, nm):
    # Why: every `value =` asked GenApi for the node's type in a call of its own before the write's call,
    # crossing the interpreter lock twice where the getter crosses it once.
    node = nm.get_node("Height")
    node.value = 5
    ts.fail_next("INode::GetPrincipalInterfaceType", b"asked again")
    node.value = 6
    assert node.value == 6
    with pytest.raises(pk.PyZtError, match="^asked again$"):  # the armed failure is still there
        nm.get_node("Height").principal_interface_type


@pytest.mark.parametrize("raw, call, outcome", [
    (0, lambda n: n.get(), None),  # IValue
    (1, lambda n: n.get(), None),  # IBase
    (4, lambda n: setattr(n, "value", 0), None),  # a command left alone never needs its interface
    (4, lambda n: setattr(n, "value", 1), "NULL pointer dereferenced"),
    (3, lambda n: n.value, "NULL pointer dereferenced"),
    (7, lambda n: setattr(n, "value", b"12"), "NULL pointer dereferenced"),  # converted, then cast
    (7, lambda n: setattr(n, "value", "12"), TypeError),
    (2, lambda n: n.get(), ValueError),  # the typed class refuses a node without its interface
])
def test_dispatch_follows_the_reported_interface_type(pk, ts, nm, raw, call, outcome):
    ts.return_next_raw("INode::GetPrincipalInterfaceType", raw)
    node = nm.get_node("Gain" if raw == 2 else "Height")
    if outcome is None:
        assert call(node) is None
    elif isinstance(outcome, str):
        with pytest.raises(pk.PyZtError, match=f"^{outcome}$"):
            call(node)
    else:
        with pytest.raises(outcome):
            call(node)


def test_dispatch_follows_a_rebound_interface_type_enumeration(pk, nm):
    # Why: the dispatch reads EGCInterfaceType through the module at each access; a table made at import
    # must not hide a program's rebinding of it.
    import enum
    names = [m.name for m in pk.EGCInterfaceType]
    values = {m.name: m.value for m in pk.EGCInterfaceType}
    values["IInteger"], values["IFloat"] = values["IFloat"], values["IInteger"]
    swapped = enum.Enum("EGCInterfaceType", [(n, values[n]) for n in names])
    original = pk.EGCInterfaceType
    pk.EGCInterfaceType = swapped
    try:
        width = nm.get_node("Width")  # an integer node, now reported as the swapped IFloat member
        with pytest.raises(ValueError):
            width.get()  # PyIFloat refuses a node without its interface
        with pytest.raises(pk.PyZtError, match="^NULL pointer dereferenced$"):
            width.value
    finally:
        pk.EGCInterfaceType = original
    assert type(nm.get_node("Width").get()) is pk.PyIInteger and nm.get_node("Height").value == 480


NODE_LISTS = {
    "get_parents": lambda n: n.get_parents(),
    "get_children": lambda n: n.get_children(),
    "children_name": lambda n: n.children_name,
    "parents_name": lambda n: n.parents_name,
}


@pytest.mark.parametrize("kind, exc", [("out_of_range", IndexError), ("bad_alloc", MemoryError),
                                       ("bad_cast", TypeError), ("ios_base::failure", OSError),
                                       ("range_error", ArithmeticError), ("int", RuntimeError)])
@pytest.mark.parametrize("call", NODE_LISTS.values(), ids=NODE_LISTS.keys())
def test_node_list_element_access_uses_standard_mapping(ts, nm, call, kind, exc):
    ts.fail_next("node_vector::at", std_kind=kind)
    with pytest.raises(exc):
        call(nm.get_node("Width"))


@pytest.mark.parametrize("call", NODE_LISTS.values(), ids=NODE_LISTS.keys())
def test_genicam_error_at_node_list_element_is_unknown_exception(ts, nm, call):
    ts.fail_next("node_vector::at", b"x")
    with pytest.raises(RuntimeError, match="^Unknown exception$"):
        call(nm.get_node("Width"))
