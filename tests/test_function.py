"""The function type, the argument parser and the binder, on the callables that exist."""
import pickle
import warnings

import pytest

from nodemap_fixtures import nm  # noqa: F401  (fixture)


def test_function_attributes(pk):
    f = pk.PyZtBase.__exit__
    assert (f.__name__, f.__qualname__, f.__module__) == ("__exit__", "PyZtBase.__exit__", "pelkora.pelkora")
    assert f.__doc__ == "PyZtBase.__exit__(self, type, value, traceback)"
    assert f.__code__.co_varnames[:f.__code__.co_argcount] == ("self", "type", "value", "traceback")
    assert f.__defaults__ is None and f.__kwdefaults__ is None and f.__closure__ is None
    assert f.__globals__ is vars(pk)
    assert pk.PyZtError.__init__.__code__.co_varnames[:2] == ("self", "message")
    assert pickle.loads(pickle.dumps(pk.pelkora_version)) is pk.pelkora_version  # pickled by name


def test_methods_bind_and_check_their_instance(pk):
    base = pk.PyZtBase()
    assert base.__enter__() is base
    assert pk.PyZtBase.__enter__(base) is base
    assert pk.PyZtBase.__enter__(pk.PyZtBaseModule()) is not None  # a subclass instance is fine
    with pytest.raises(TypeError, match=r"^__enter__\(\) needs an argument$"):
        pk.PyZtBase.__enter__()
    with pytest.raises(TypeError, match="doesn't apply to a 'int' object"):
        pk.PyZtBase.__enter__(5)


@pytest.mark.parametrize("call,message", [
    (lambda b: b.__exit__(None, None), r"__exit__\(\) takes exactly 3 positional arguments \(2 given\)"),
    (lambda b: b.__exit__(None, None, None, None), r"__exit__\(\) takes exactly 3 positional arguments \(4 given\)"),
    (lambda b: b.__exit__(None, None, None, other=1), r"__exit__\(\) got an unexpected keyword argument 'other'"),
    (lambda b: b.__exit__(None, None, None, type=1), r"__exit__\(\) got multiple values for keyword argument 'type'"),
    (lambda b: b.__exit__(None, value=None), r"__exit__\(\) takes exactly 3 positional arguments \(2 given\)"),
    (lambda b: b.__enter__(1), r"__enter__\(\) takes exactly 0 positional arguments \(1 given\)"),
])
def test_argument_count_messages(pk, call, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        call(pk.PyZtBase())


def unbound_value(pk):
    return pk.PyIInteger.__new__(pk.PyIInteger)  # argument checks come before any use of the object


# Every shape of the count message: a fixed count says "exactly", a range "at least" when short (the
# count given is the position of the first missing parameter) and "at most" when over.
@pytest.mark.parametrize("call,message", [
    (lambda pk: pk.PyIValue.to_string(unbound_value(pk), 1, 2, 3),
     r"to_string\(\) takes at most 2 positional arguments \(3 given\)"),
    (lambda pk: pk.PyIValue.from_string(unbound_value(pk)),
     r"from_string\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda pk: pk.PyIValue.from_string(unbound_value(pk), verify=True),
     r"from_string\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda pk: pk.PyIValue.from_string(unbound_value(pk), "1", True, 3),
     r"from_string\(\) takes at most 2 positional arguments \(3 given\)"),
    (lambda pk: pk.__pyx_unpickle_PyZtDeviceList(pk.PyZtDeviceList, __pyx_state=None),
     r"__pyx_unpickle_PyZtDeviceList\(\) takes exactly 3 positional arguments \(1 given\)"),
    (lambda pk: pk.PyIValue.to_string(verify=True), r"to_string\(\) needs an argument"),
    (lambda pk: pk.pelkora_version(1, x=2), r"pelkora_version\(\) takes no keyword arguments"),
])
def test_argument_count_shapes(pk, call, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        call(pk)


def test_keywords_are_accepted_by_name(pk):
    assert pk.PyZtBase().__exit__(traceback=None, value=None, type=None) is None


def test_defaults_setter_only_changes_introspection(pk):
    f = pk.__pyx_unpickle_PyZtSystemList
    with pytest.warns(RuntimeWarning):
        f.__defaults__ = (1,)
    assert f.__defaults__ == (1,)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f.__defaults__ = None
    with pytest.raises(TypeError, match=r"^__defaults__ must be set to a tuple object$"):
        f.__defaults__ = [1]


def test_enumeration_default_is_kept_from_import(pk, nm, monkeypatch):
    f = pk.PyNode.get_children
    node = nm.get_node("Width")
    expected = node.get_children(pk.EGCLinkType.ReadingChildren)
    assert node.get_children(pk.EGCLinkType.ParentNodes) != expected  # the two defaults tell apart
    # A class without the member: a second look-up of EGCLinkType.ReadingChildren would fail here.
    monkeypatch.setattr(pk, "EGCLinkType", __import__("enum").Enum)
    shown = f.__defaults__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f.__defaults__ = (pk.EGCAccessMode.RO,)
        try:
            assert node.get_children() == expected  # neither the shown default nor the name is consulted
        finally:
            f.__defaults__ = shown


class Indexable:
    def __init__(self, v):
        self.v = v

    def __int__(self):
        return self.v


# kind, value, expected result or (exception, message regex)
CONVERSIONS = [
    ("int32", 7, 7), ("int32", True, 1), ("int32", 3.9, 3), ("int32", -3.9, -3), ("int32", Indexable(9), 9),
    ("int32", 2**31, (OverflowError, "value too large to convert to int")),
    ("int32", -2**31 - 1, (OverflowError, "value too large to convert to int")),
    ("int32", "3", (TypeError, "an integer is required")),
    ("int32", None, (TypeError, "an integer is required")),
    ("int64", 2**63 - 1, 2**63 - 1), ("int64", 2**63, (OverflowError, None)),
    ("uint32", 2**32 - 1, 2**32 - 1), ("uint32", 2**32, (OverflowError, None)),
    ("uint32", -1, (OverflowError, "can't convert negative value to uint32_t")),
    ("uint64", 2**64 - 1, 2**64 - 1), ("uint64", -1, (OverflowError, "can't convert negative value to uint64_t")),
    ("size_t", -1, (OverflowError, "can't convert negative value to size_t")),
    ("double", 2, 2.0), ("double", 1.5, 1.5), ("double", "x", (TypeError, None)),
    ("bool", None, False), ("bool", [], False), ("bool", [0], True), ("bool", "x", True),
    ("unicode", "text", "text"), ("unicode", None, None),
    ("unicode", b"x", (TypeError, r"Argument 'value' has incorrect type \(expected str, got bytes\)")),
    ("bytes", b"a\x00b", b"a\x00b"),
    ("bytes", bytearray(b"x"), (TypeError, r"Argument 'value' has incorrect type \(expected bytes, got bytearray\)")),
    ("charp", b"abc", b"abc"), ("charp", bytearray(b"ab"), b"ab"),
    ("charp", "abc", (TypeError, "expected bytes, str found")),
]


@pytest.mark.parametrize("kind,value,expected", CONVERSIONS)
def test_conversions(ts, kind, value, expected):
    if isinstance(expected, tuple):
        exc, message = expected
        with pytest.raises(exc) as info:
            ts.convert(kind, value)
        if message:
            assert __import__("re").fullmatch(message, str(info.value))
    else:
        assert ts.convert(kind, value) == expected


def test_str_subclass_is_refused_as_unicode(ts):
    class Text(str):
        pass
    with pytest.raises(TypeError, match=r"expected str, got Text"):
        ts.convert("unicode", Text("x"))


def test_instance_parameters(pk, ts):
    node = pk.PyNode()
    assert ts.convert("instance", node, "PyNode") is node

    class SubNode(pk.PyNode):
        pass
    assert isinstance(ts.convert("instance", SubNode(), "PyNode"), SubNode)
    for wrong in (None, 5, pk.PyNodeMap()):
        with pytest.raises(TypeError, match=r"expected pelkora\.pelkora\.PyNode, got "):
            ts.convert("instance", wrong, "PyNode")


# An enumeration argument: the member's value, an int, or anything with __int__; another enumeration's member
# has no __int__ and is refused.
ENUM_CASES = [
    ("enum32", "EGCVisibility", lambda pk: pk.EGCVisibility.Guru, 2),
    ("enum32", "EGCVisibility", lambda pk: 2, 2),
    ("enum32", "EGCVisibility", lambda pk: 99, 99),
    ("enum32", "EGCVisibility", lambda pk: 2.7, 2),
    ("enum32", "EGCVisibility", lambda pk: True, 1),
    ("enum32", "EGCVisibility", lambda pk: pk.EGCAccessMode.RO, (TypeError, "an integer is required")),
    ("enum32", "EGCVisibility", lambda pk: 2**31, (OverflowError, None)),
    ("enum_pixel", "EZtPixelFormatNamingConvention", lambda pk: 0xFFFFFFFF, 0xFFFFFFFF),
    ("enum_pixel", "EZtPixelFormatNamingConvention", lambda pk: 2**32 + 5, 5),
    ("enum_member", "EGCVisibility", lambda pk: pk.EGCVisibility.Guru, 2),
    ("enum_member", "EGCVisibility", lambda pk: 2, (ValueError, r"^value must be an instance of EGCVisibility\.$")),
    ("enum_through", "EGCVisibility", lambda pk: 2, 2),
    ("enum_through", "EGCVisibility", lambda pk: pk.EGCVisibility.Beginner, 0),
    ("enum_through", "EGCVisibility", lambda pk: 99, (ValueError, None)),
]


@pytest.mark.parametrize("kind,enum,make,expected", ENUM_CASES)
def test_enumeration_arguments(pk, ts, kind, enum, make, expected):
    if isinstance(expected, tuple):
        with pytest.raises(expected[0], match=expected[1]):
            ts.convert(kind, make(pk), enum)
    else:
        assert ts.convert(kind, make(pk), enum) == expected


def test_enumeration_is_looked_up_at_call_time(pk, ts, monkeypatch):
    member = pk.EGCVisibility.Guru
    monkeypatch.setattr(pk, "EGCVisibility", pk.EGCAccessMode)
    with pytest.raises(TypeError, match="an integer is required"):
        ts.convert("enum32", member, "EGCVisibility")
    # A missing name, without deleting one: the namespace keeps its binding order for other tests.
    with pytest.raises(NameError, match=r"^name 'EGCNoSuchEnumeration' is not defined$"):
        ts.convert("enum32", 1, "EGCNoSuchEnumeration")
