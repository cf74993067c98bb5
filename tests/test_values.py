"""Typed node views: construction, the order of checks, conversions, round trips, comparison, texts,
docstrings, library failures and views whose node map is gone."""
import copy
import enum
import math
import pickle

import pytest

from conftest import run_python
from values_fixtures import FIXTURE_PATH, FIXTURE_XML, nm, view  # noqa: F401  (fixtures)

FLAGS_MESSAGE = "Either verify or ignore_cache must be True. Otherwise, use .value property"
TYPED = ["PyIBoolean", "PyICommand", "PyIEnumEntry", "PyIEnumeration", "PyIFloat", "PyIInteger", "PyIRegister",
         "PyICategory", "PyIString"]


# ---- construction ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, name", [
    ("PyIInteger", "Width"), ("PyIFloat", "Gain"), ("PyIBoolean", "Flag"), ("PyICommand", "Start"),
    ("PyIString", "Label"), ("PyIRegister", "LUT"), ("PyIEnumeration", "PixelFormat"), ("PyICategory", "Root"),
    ("PyIPort", "Device"),
])
def test_construction_from_a_node_of_the_class_interface(pk, nm, cls, name):
    node = nm.get_node(name)
    assert getattr(pk, cls)(node=node).node == node


@pytest.mark.parametrize("cls, name", [
    ("PyIInteger", "Gain"), ("PyIFloat", "Flag"), ("PyIString", "Width"), ("PyIEnumeration", "Width"),
    ("PyIRegister", "Label"), ("PyICategory", "Width"), ("PyIPort", "Width"), ("PyIEnumEntry", "PixelFormat"),
])
def test_construction_from_a_node_of_another_interface_is_a_bare_value_error(pk, nm, cls, name):
    with pytest.raises(ValueError) as e:
        getattr(pk, cls)(nm.get_node(name))
    assert str(e.value) == ""


@pytest.mark.parametrize("cls", TYPED + ["PyIPort"])
def test_construction_argument_errors(pk, nm, cls):
    c, node = getattr(pk, cls), nm.get_node("Width")
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 1 positional argument \(0 given\)$"):
        c()
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 1 positional argument \(2 given\)$"):
        c(node, node)
    with pytest.raises(TypeError, match=r"^Argument 'node' has incorrect type \(expected pelkora.pelkora.PyNode, "
                                        r"got NoneType\)$"):
        c(None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'nod'"):
        c(nod=node)
    with pytest.raises(ValueError):
        c(pk.PyNode())


def test_value_base_ignores_its_arguments_and_wraps_nothing(pk, nm):
    for v in (pk.PyIValue(), pk.PyIValue(1, 2, 3), pk.PyIValue(nm.get_node("Width"))):
        with pytest.raises(ValueError):
            v.to_string()
        assert v == pk.PyIValue()


def test_failed_reinitialisation_keeps_the_old_node(view, nm):
    w = view("Width")
    w.value = 64
    with pytest.raises(ValueError):
        w.__init__(nm.get_node("Gain"))
    assert w.value == 64


def test_reinitialisation_takes_the_new_node_and_its_node_map(pk, ts, view):
    # the view must follow the new node's node map, not the one it was made on
    w = view("Width")
    other = ts.nodemap_from_xml(FIXTURE_XML)
    try:
        w.__init__(other.get_node("Plain"))
        assert w.value == 5
    finally:
        ts.release_nodemap(other)
    with pytest.raises(ValueError):
        w.value


# ---- the order of checks on a view of nothing ------------------------------------------------------------

def empty(pk, cls):
    return getattr(pk, cls).__new__(getattr(pk, cls))


@pytest.mark.parametrize("cls, action, error", [
    ("PyIInteger", lambda w: w.get_value(), AssertionError),
    ("PyIInteger", lambda w: w.get_value(True), ValueError),
    ("PyIInteger", lambda w: w.get_value(ignore_cache=True), ValueError),
    ("PyIInteger", lambda w: setattr(w, "value", "x"), TypeError),   # the value is converted first
    ("PyIInteger", lambda w: setattr(w, "value", 5), ValueError),
    ("PyIInteger", lambda w: setattr(w, "min", "x"), ValueError),    # liveness is checked first
    ("PyIInteger", lambda w: setattr(w, "max", "x"), ValueError),
    ("PyIInteger", lambda w: w.set_value("x"), TypeError),
    ("PyIFloat", lambda w: setattr(w, "value", "x"), TypeError),
    ("PyIFloat", lambda w: setattr(w, "max", "x"), ValueError),
    ("PyIBoolean", lambda w: w.get_value(), AssertionError),
    ("PyIString", lambda w: w.get_value(), AssertionError),
    ("PyIString", lambda w: setattr(w, "value", None), ValueError),
    ("PyIString", lambda w: setattr(w, "value", b"x"), TypeError),
    ("PyIString", lambda w: w.from_string(None), ValueError),
    ("PyIEnumeration", lambda w: w.get_int_value(), AssertionError),
    ("PyIEnumeration", lambda w: w.set_symbolic_value(None), AttributeError),
    ("PyIRegister", lambda w: w.get_value(), AssertionError),
    ("PyIRegister", lambda w: w.set_value(None), ValueError),
    ("PyICommand", lambda w: w.execute(), ValueError),
    ("PyICommand", lambda w: w.is_done(), ValueError),
    ("PyICategory", lambda w: w.feature_list, ValueError),
    ("PyIEnumEntry", lambda w: w.value, ValueError),
    ("PyIPort", lambda w: w.read(0, 4), ValueError),
    ("PyIPort", lambda w: w.node, ValueError),
])
def test_order_of_checks_on_a_view_of_nothing(pk, cls, action, error):
    with pytest.raises(error) as e:
        action(empty(pk, cls))
    if error is AssertionError:
        assert str(e.value) == FLAGS_MESSAGE
    if error is ValueError:
        assert str(e.value) == ""


# ---- conversions of the value setters ---------------------------------------------------------------------

class Color(enum.Enum):
    RED = 1


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("name, given, expected", [
    ("Plain", 7, 7), ("Plain", 2.9, 2), ("Plain", -2.9, -2), ("Plain", True, 1),
    ("Plain", "5", TypeError), ("Plain", None, TypeError), ("Plain", Color.RED, TypeError),
    ("Plain", 2 ** 63, OverflowError), ("Plain", -2 ** 63 - 1, OverflowError), ("Plain", NAN, ValueError),
    ("Plain", INF, OverflowError),
    ("Gain", 3, 3.0), ("Gain", 2.5, 2.5), ("Gain", True, 1.0), ("Gain", "1.5", TypeError), ("Gain", None, TypeError),
    ("Gain", Color.RED, TypeError), ("Gain", 2 ** 1024, OverflowError), ("Gain", NAN, "PyZtError"),
    ("Flag", "False", True), ("Flag", 1, True), ("Flag", None, False), ("Flag", 0, False), ("Flag", [], False),
    ("Flag", NAN, True), ("Flag", Color.RED, True),
    ("Label", "new", "new"), ("Label", "", ""), ("Label", b"abc", TypeError), ("Label", 5, TypeError),
    ("Label", None, AttributeError), ("Label", "much too long", "PyZtError"),
    ("PixelFormat", 1, 1), ("PixelFormat", 2.7, 2), ("PixelFormat", Color.RED, TypeError),
    ("PixelFormat", None, TypeError), ("PixelFormat", "1", TypeError), ("PixelFormat", 2 ** 63, OverflowError),
    ("PixelFormat", NAN, ValueError), ("PixelFormat", 3, "PyZtError"),
])
def test_value_setter_conversions(pk, view, name, given, expected):
    w = view(name)
    if expected == "PyZtError":
        expected = pk.PyZtError
    if isinstance(expected, type) and issubclass(expected, BaseException):
        before = w.value
        with pytest.raises(expected):
            w.value = given
        assert w.value == before
    else:
        w.value = given
        assert w.value == expected and type(w.value) is type(expected)


@pytest.mark.parametrize("value, message", [
    (b"abc", "Argument 'val' has incorrect type (expected str, got bytes)"),
    (type("Text", (str,), {})("x"), "Argument 'val' has incorrect type (expected str, got Text)"),
])
def test_string_setter_names_its_argument_val_and_set_value_names_it_value(view, value, message):
    w = view("Label")
    with pytest.raises(TypeError) as e:
        w.value = value
    assert str(e.value) == message
    with pytest.raises(TypeError) as e:
        w.set_value(value)
    assert str(e.value) == message.replace("'val'", "'value'")


def test_integer_conversion_messages(view):
    w = view("Plain")
    with pytest.raises(TypeError, match="^an integer is required$"):
        w.value = "5"
    with pytest.raises(TypeError, match="^an integer is required$"):
        w.set_value(None)


def test_a_flag_whose_truth_fails_raises_that_error(view):
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        view("Flag").value = Bad()
    with pytest.raises(ZeroDivisionError):
        view("Plain").get_value(Bad())


# ---- round trips -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, value, text", [
    ("Width", 64, "64"), ("Plain", -7, "-7"), ("Gain", 2.5, None), ("Flag", True, None), ("Label", "abc", "abc"),
])
def test_round_trips_through_value_and_the_typed_methods(view, name, value, text):
    w = view(name)
    w.set_value(value)
    assert w.value == value
    assert w.get_value(True) == value
    assert w.get_value(ignore_cache=True) == value
    assert w.get_value(verify=True, ignore_cache=True) == value
    w.set_value(value, False)
    w.value = value
    assert w.get_value(None, 1) == value
    if text is not None:
        assert w.to_string() == text
        assert w.to_string(True, True) == text


def test_text_conversions(view):
    w = view("Plain")
    w.from_string("42")
    assert w.value == 42 and w.to_string() == "42"
    w.from_string("-3", False)
    assert w.value == -3
    with pytest.raises(AttributeError):
        w.from_string(None)
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected str, got int\)$"):
        w.from_string(5)
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected str, got Text\)$"):
        w.from_string(type("Text", (str,), {})("3"))


def test_value_base_members(pk, view, nm):
    w = view("Width")
    assert w.access_mode is pk.EGCAccessMode.RW
    assert view("Locked").access_mode is pk.EGCAccessMode.RO
    w.value = 32
    assert w.is_value_cache_valid is True
    assert w.node is not w.node and w.node == w.node == nm.get_node("Width")


def test_integer_members(pk, view):
    w = view("Width")
    assert (w.min, w.max, w.inc, w.unit) == (16, 4096, 16, "px")
    assert w.inc_mode is pk.EGCIncMode.FixedIncrement
    assert w.representation is pk.EGCRepresentation.Linear
    w.min, w.max = 32, 1024
    assert (w.min, w.max) == (32, 1024)
    assert w.get_valid_values() == [] and w.get_valid_values(False) == []
    b = view("Binning")
    assert b.get_valid_values() == [1, 2, 4]       # bounded by its maximum 4
    assert b.get_valid_values(None) == [1, 2, 4, 8]


def test_float_members(pk, view):
    g = view("Gain")
    assert (g.min, g.max, g.has_inc, g.inc, g.unit, g.display_precision) == (0.0, 24.0, True, 0.5, "dB", 2)
    assert g.inc_mode is pk.EGCIncMode.FixedIncrement
    assert g.representation is pk.EGCRepresentation.Logarithmic
    assert g.display_notation is pk.EGCDisplayNotation.Fixed
    g.min, g.max = 1, 10.5
    assert (g.min, g.max) == (1.0, 10.5)
    assert view("Ratio").get_valid_values() == [0.25, 0.5, 1.0]
    assert view("Ratio").display_notation is pk.EGCDisplayNotation.Scientific


@pytest.mark.parametrize("name, attribute, target", [
    ("Width", "float_alias", "WidthFloat"),
    ("Plain", "float_alias", None),         # its cast alias is an integer
    ("Binning", "float_alias", None),       # no cast alias
    ("Gain", "int_alias", "GainRaw"), ("Gain", "enum_alias", None),
    ("Ratio", "enum_alias", "PixelFormat"), ("Ratio", "int_alias", None),
    ("WidthFloat", "int_alias", None),
])
def test_alias_look_ups(view, name, attribute, target):
    found = getattr(view(name), attribute)
    assert (found if found is None else found.name) == target


@pytest.mark.parametrize("name, attribute, std_kind, error", [
    ("Width", "float_alias", None, RuntimeError),         # a GenICam exception at a mapped step
    ("Width", "float_alias", "bad_cast", TypeError),
    ("Gain", "int_alias", "domain_error", ValueError),
    ("Ratio", "enum_alias", "overflow_error", OverflowError),
])
def test_alias_node_uses_the_standard_mapping(pk, ts, nm, view, name, attribute, std_kind, error):
    # the view's own node comes from elsewhere, so the armed failure hits the alias's node
    node = nm.get_node(name)
    cls = type(view(name))
    w = view(name, type("Sub", (cls,), {"node": property(lambda self: node)}))
    ts.fail_next("IValue::GetNode", b"boom", std_kind)
    with pytest.raises(error) as e:
        getattr(w, attribute)
    if std_kind is None:
        assert str(e.value) == "Unknown exception"


def test_alias_look_up_refuses_a_cast_alias_that_is_no_node(pk, view):
    class Odd(pk.PyIInteger):
        @property
        def node(self):
            return type("N", (), {"cast_alias": 5})()

    w = view("Width", Odd)
    with pytest.raises(TypeError, match=r"^Cannot convert int to pelkora.pelkora.PyNode$"):
        w.float_alias


def test_boolean_and_command(pk, view):
    f = view("Flag")
    f.value = "False"
    assert f.value is True and f.get_value(ignore_cache=True) is True
    f.set_value([])
    assert f.value is False
    c = view("Start")
    assert c.execute() is None and c.execute(None) is None and c.execute(verify=True) is None
    assert c.is_done() in (True, False) and c.is_done(False) in (True, False)
    assert not hasattr(c, "value")


@pytest.mark.parametrize("call, result, executed", [
    # Fire's target's maximum is below the command value: only a verified execute fails; once Fire has
    # executed, its target holds that value, and only a verified is_done fails to read it
    (lambda c: c.execute(), None, False), (lambda c: c.execute(None), None, False),
    (lambda c: c.execute(True), "PyZtError", False),
    (lambda c: c.is_done(), "PyZtError", True), (lambda c: c.is_done(None), False, True),
    (lambda c: c.is_done(False), False, True),
])
def test_command_passes_its_own_defaults(pk, nm, view, call, result, executed):
    c = view("Fire")
    if executed:
        c.execute()
    if result == "PyZtError":
        with pytest.raises(pk.PyZtError):
            call(c)
    else:
        assert call(c) is result


def test_string_members(view):
    s = view("Label")
    assert s.max_length == s.get_max_length() == s.get_max_length(True) == s.get_max_length(False) == 8


# ---- texts -------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("written, read", [
    ("ab\0cd", "ab"),            # the library sees a C string
    ("a\ud800b", "ab"),          # a lone surrogate cannot be encoded: dropped
    ("é", "é"),
])
def test_texts_to_the_library(view, written, read):
    s = view("Label")
    s.value = written
    assert s.value == read
    s.from_string(written)
    assert s.get_value(True) == read


def test_library_texts_lose_bytes_that_are_not_utf8(view):
    view("Device").write(b"ab\xffcd\xc3\0junk", 0x200)
    assert view("UserID").value == "abcd"


# ---- comparison, hashing, pickling, properties -------------------------------------------------------------

def test_comparison(pk, nm, view):
    w, same = view("Width"), view("Width")
    assert w == same and not (w != same)
    assert nm.get_node("Width").get() == w
    assert w != view("Plain") and not (w == view("Plain"))
    assert (w == None) is False and (w != None) is True  # noqa: E711
    assert (view("Gain") == w) is False                   # any two values compare
    assert empty(pk, "PyIInteger") == empty(pk, "PyIFloat")
    for other in (5, "x", pk.PyNode()):
        with pytest.raises(TypeError, match=r"^Cannot convert [\w.]+ to pelkora.pelkora.PyIValue$"):
            w == other
        with pytest.raises(TypeError, match=r"^Cannot convert [\w.]+ to pelkora.pelkora.PyIValue$"):
            w != other
    with pytest.raises(TypeError):
        w < same


@pytest.mark.parametrize("cls", ["PyIValue"] + TYPED)
def test_views_are_unhashable_and_refuse_pickling(pk, cls):
    w = getattr(pk, cls).__new__(getattr(pk, cls))
    with pytest.raises(TypeError):
        hash(w)
    with pytest.raises(TypeError):
        {w}
    for refuse in (pickle.dumps, copy.copy):
        with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
            refuse(w)
    with pytest.raises(AttributeError):
        w.anything = 1


@pytest.mark.parametrize("cls, prop", [
    ("PyIInteger", "value"), ("PyIInteger", "min"), ("PyIInteger", "max"), ("PyIFloat", "value"),
    ("PyIFloat", "min"), ("PyIFloat", "max"), ("PyIBoolean", "value"), ("PyIString", "value"),
    ("PyIEnumeration", "value"), ("PyIRegister", "value"),
])
def test_deleting_a_settable_property(pk, cls, prop):
    with pytest.raises(NotImplementedError, match="^__del__$"):
        delattr(empty(pk, cls), prop)


@pytest.mark.parametrize("cls, prop", [
    ("PyIInteger", "inc"), ("PyIFloat", "inc"), ("PyIValue", "node"), ("PyIEnumEntry", "value"),
    ("PyIString", "max_length"), ("PyIRegister", "length"),
])
def test_read_only_properties(pk, cls, prop):
    w = empty(pk, cls)
    with pytest.raises(AttributeError):
        setattr(w, prop, 1)
    with pytest.raises(AttributeError):
        delattr(w, prop)


# ---- subclasses ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, name, method, assigned, received", [
    ("PyIInteger", "Plain", "set_value", 2.9, (2, True)),
    ("PyIFloat", "Gain", "set_value", 3, (3.0, True)),
    ("PyIBoolean", "Flag", "set_value", "x", (True, True)),
    ("PyIString", "Label", "set_value", "x", ("x", True)),
    ("PyIEnumeration", "PixelFormat", "set_int_value", 1.5, (1,)),   # verify left at its default
    ("PyIRegister", "LUT", "set_value", b"ab", (b"ab",)),
])
def test_value_setter_dispatches_to_a_subclass_write_method(pk, view, cls, name, method, assigned, received):
    calls = []
    sub = type("Sub", (getattr(pk, cls),), {method: lambda self, *args: calls.append(args) or "dropped"})
    w = view(name, sub)
    before = w.value
    w.value = assigned
    assert calls == [received] and w.value == before
    for args in calls:
        assert [type(a) for a in args] == [type(r) for r in received]


def test_value_getter_ignores_a_subclass_get_value(pk, view):
    sub = type("Sub", (pk.PyIInteger,), {"get_value": lambda self, *a: "overridden"})
    assert view("Plain", sub).value == 5


# ---- library failures ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, action", [
    ("Locked", lambda w: setattr(w, "value", 1)),            # read-only node
    ("Plain", lambda w: setattr(w, "value", 1000)),          # above the maximum
    ("Width", lambda w: setattr(w, "value", 17)),            # off the increment
    ("Vendor", lambda w: w.set_value("x")),
    ("Label", lambda w: w.from_string("far too long")),
    ("Gain", lambda w: w.set_value(-1.0)),
    ("Binning", lambda w: w.set_value(3)),                   # not a valid value
    ("Ratio", lambda w: w.inc),                              # no increment: the library's failure, unchanged
])
def test_access_mode_and_range_errors_are_pyzt_errors(pk, view, name, action):
    with pytest.raises(pk.PyZtError) as e:
        action(view(name))
    assert e.value.message and str(e.value) == e.value.message


@pytest.mark.parametrize("operation, action", [
    ("IInteger::GetValue", lambda v: v("Plain").value),
    ("IInteger::SetValue", lambda v: setattr(v("Plain"), "value", 1)),
    ("IInteger::GetMin", lambda v: v("Plain").min),
    ("IFloat::ImposeMax", lambda v: setattr(v("Gain"), "max", 3)),
    ("IValue::ToString", lambda v: v("Gain").to_string()),
    ("IValue::GetNode", lambda v: v("Gain").node),
    ("IBase::GetAccessMode", lambda v: v("Gain").access_mode),
    ("ICommand::Execute", lambda v: v("Start").execute()),
    ("IString::GetMaxLength", lambda v: v("Label").get_max_length()),
    ("IFloat::GetListOfValidValues", lambda v: v("Ratio").get_valid_values()),
    ("IValue::FromString", lambda v: v("Plain").from_string("1")),
    ("IValue::IsValueCacheValid", lambda v: v("Plain").is_value_cache_valid),
    ("IInteger::ImposeMin", lambda v: setattr(v("Plain"), "min", 0)),
    ("IInteger::GetUnit", lambda v: v("Width").unit),
    ("IFloat::HasInc", lambda v: v("Gain").has_inc),
    ("IFloat::GetDisplayPrecision", lambda v: v("Gain").display_precision),
    ("IBoolean::SetValue", lambda v: setattr(v("Flag"), "value", True)),
    ("ICommand::IsDone", lambda v: v("Start").is_done()),
    ("IString::GetValue", lambda v: v("Label").value),
    ("IRegister::GetAddress", lambda v: v("LUT").get_address()),
    ("IRegister::Set", lambda v: v("LUT").set_value(b"ab")),
    ("IEnumeration::SetIntValue", lambda v: v("PixelFormat").set_int_value(1)),
    ("IEnumeration::GetIntValue", lambda v: v("PixelFormat").value),
])
def test_library_exceptions_become_pyzt_errors_with_the_description(pk, ts, view, operation, action):
    ts.fail_next(operation, b"inj\xffected")
    with pytest.raises(pk.PyZtError) as e:
        action(view)
    assert e.value.message == "injected"


@pytest.mark.parametrize("operation, std_kind, error", [
    ("int64_autovector_t::at", "out_of_range", IndexError),
    ("int64_autovector_t::at", "bad_alloc", MemoryError),
    ("int64_autovector_t::at", None, RuntimeError),          # a GenICam exception at a mapped step
    ("IInteger::GetListOfValidValues", "out_of_range", "PyZtError"),   # the call itself is guarded
])
def test_list_element_access_uses_the_standard_mapping(pk, ts, view, operation, std_kind, error):
    ts.fail_next(operation, b"boom", std_kind)
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error) as e:
        view("Binning").get_valid_values()
    if std_kind is None:
        assert str(e.value) == "Unknown exception"


def test_double_list_element_access_uses_the_standard_mapping(ts, view):
    ts.fail_next("double_autovector_t::at", b"", "overflow_error")
    with pytest.raises(OverflowError):
        view("Ratio").get_valid_values()


@pytest.mark.parametrize("operation, raw, read", [
    ("IInteger::GetRepresentation", 7, lambda v: v("Width").representation),
    ("IInteger::GetIncMode", 9, lambda v: v("Width").inc_mode),
    ("IFloat::GetRepresentation", 7, lambda v: v("Gain").representation),
    ("IBase::GetAccessMode", 42, lambda v: v("Gain").access_mode),
    ("IFloat::GetIncMode", 9, lambda v: v("Gain").inc_mode),
    ("IFloat::GetDisplayNotation", 4, lambda v: v("Gain").display_notation),
])
def test_library_values_the_enumeration_lacks_raise_its_value_error(ts, view, operation, raw, read):
    ts.return_next_raw(operation, raw)
    with pytest.raises(ValueError, match=f"{raw} is not a valid"):
        read(view)


def test_result_enumerations_are_looked_up_at_each_read_before_the_library_call(pk, ts, view, monkeypatch):
    # a rebound enumeration shows at once; a missing one fails before the library is asked
    w = view("Width")
    monkeypatch.setattr(pk, "EGCRepresentation", lambda v: ("shown", v))
    assert w.representation == ("shown", 0)
    monkeypatch.delattr(pk, "EGCRepresentation")
    ts.fail_next("IInteger::GetRepresentation", b"still armed")
    with pytest.raises(NameError, match="EGCRepresentation"):
        w.representation
    monkeypatch.undo()
    with pytest.raises(pk.PyZtError, match="^still armed$"):
        w.representation


def test_undefined_display_notation_is_a_member(pk, ts, view):
    ts.return_next_raw("IFloat::GetDisplayNotation", 3)
    assert view("Gain").display_notation is pk.EGCDisplayNotation.UndefinedEDisplayNotation


# ---- views whose node map is gone ---------------------------------------------------------------------------

@pytest.mark.parametrize("name, use", [
    ("Width", lambda w: w.value), ("Width", lambda w: w.get_value(True)), ("Width", lambda w: w.to_string()),
    ("Width", lambda w: w.node), ("Width", lambda w: w.access_mode), ("Width", lambda w: w.min),
    ("Width", lambda w: setattr(w, "min", 16)), ("Width", lambda w: setattr(w, "value", 16)),
    ("Width", lambda w: w.float_alias), ("Gain", lambda w: w.get_valid_values()),
    ("Flag", lambda w: w.value), ("Start", lambda w: w.execute()), ("Label", lambda w: w.set_value("x")),
    ("LUT", lambda w: w.value), ("PixelFormat", lambda w: w[0]), ("PixelFormat", lambda w: list(w)),
    ("PixelFormat", lambda w: w.entries), ("PixelFormat", lambda w: w.current_entry),
    ("Root", lambda w: w.feature_list), ("Device", lambda w: w.read(0, 4)), ("Device", lambda w: w.node),
])
def test_views_after_their_node_map_is_gone(ts, nm, view, name, use):
    w = view(name)
    ts.release_nodemap(nm)
    with pytest.raises(ValueError) as e:
        use(w)
    assert str(e.value) == ""


def test_construction_from_a_node_whose_node_map_is_gone(pk, ts, nm):
    node = nm.get_node("Width")
    ts.release_nodemap(nm)
    with pytest.raises(ValueError):
        pk.PyIInteger(node)


def test_nodes_handed_out_follow_the_node_map(ts, nm, view):
    node = view("Width").node
    entry = view("PixelFormat")[0]
    ts.release_nodemap(nm)
    for n in (node, entry):
        with pytest.raises(ValueError):
            n.name


def test_a_read_waiting_for_the_node_map_lock_does_not_stop_other_threads():
    # the read must wait for the lock without the interpreter lock, or the counter cannot advance
    result = run_python(f"""
        import faulthandler, threading, time, pathlib
        faulthandler.dump_traceback_later(30, exit=True)
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(pathlib.Path({str(FIXTURE_PATH)!r}).read_bytes())
        w = pk.PyIInteger(nm.get_node("Plain"))
        change = ts.change_from_thread(nm, "Plain", "7", 700)   # holds the node-map lock for 700 ms
        got, ticks = [], []
        reader = threading.Thread(target=lambda: got.append(w.get_value(ignore_cache=True)))
        reader.start()
        while reader.is_alive():
            ticks.append(1)
            time.sleep(0.01)
        ts.join(change)
        print(got, len(ticks) > 10)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["[7]", "True"]


# ---- docstrings and bindings --------------------------------------------------------------------------------

SIGNATURES = [
    ("PyIValue.to_string", "PyIValue.to_string(self, bool verify=False, bool ignore_cache=False) -> unicode",
     "Get the string representation of the value."),
    ("PyIValue.from_string", "PyIValue.from_string(self, unicode value, bool verify=True)",
     "Set the value from string."),
    ("PyIBoolean.set_value", "PyIBoolean.set_value(self, bool value, bool verify=True)", "Set the node value."),
    ("PyIBoolean.get_value", "PyIBoolean.get_value(self, bool verify=False, bool ignore_cache=False) -> bool", None),
    ("PyICommand.execute", "PyICommand.execute(self, bool verify=False)", "Execute the command node."),
    ("PyICommand.is_done", "PyICommand.is_done(self, bool verify=True) -> bool",
     "Check if the execution has been completed."),
    ("PyIEnumeration.set_symbolic_value", "PyIEnumeration.set_symbolic_value(self, unicode value, bool verify=True)",
     "Set the value of the enumeration using the symbolic value."),
    ("PyIEnumeration.set_entry_value",
     "PyIEnumeration.set_entry_value(self, PyIEnumEntry enum_entry, bool verify=True)",
     "Set the value of the enumeration using the entry object."),
    ("PyIEnumeration.set_int_value", "PyIEnumeration.set_int_value(self, int64_t value, bool verify=True)",
     "Set the value of the enumeration using the numeric value."),
    ("PyIEnumeration.get_int_value",
     "PyIEnumeration.get_int_value(self, bool verify=False, bool ignore_cache=False) -> int64_t",
     "Get the current numeric value of the enumeration node. Use this function"),
    ("PyIEnumeration._get_entry_by_index", "PyIEnumeration._get_entry_by_index(self, int index)", ""),
    ("PyIEnumeration._get_entry_by_symbol", "PyIEnumeration._get_entry_by_symbol(self, const char *name)", ""),
    ("PyIFloat.set_value", "PyIFloat.set_value(self, double value, bool verify=True)", "Set the node value."),
    ("PyIFloat.get_value", "PyIFloat.get_value(self, bool verify=False, bool ignore_cache=False) -> double", None),
    ("PyIFloat.get_valid_values", "PyIFloat.get_valid_values(self, bool bounded=True) -> list",
     "Get valid values if the valid values are defined."),
    ("PyIInteger.set_value", "PyIInteger.set_value(self, int64_t value, bool verify=True)", "Set the node value."),
    ("PyIInteger.get_value", "PyIInteger.get_value(self, bool verify=False, bool ignore_cache=False) -> int64_t",
     None),
    ("PyIInteger.get_valid_values", "PyIInteger.get_valid_values(self, bool bounded=True) -> list",
     "Get valid values if the valid values are defined."),
    ("PyIRegister.set_value", "PyIRegister.set_value(self, bytes buffer, bool verify=True)", "Set the node value."),
    ("PyIRegister.get_value", "PyIRegister.get_value(self, bool verify=False, bool ignore_cache=False) -> bytes",
     None),
    ("PyIRegister.get_length", "PyIRegister.get_length(self, bool verify=False) -> int64_t",
     "Retrieves the Length of the register."),
    ("PyIRegister.get_address", "PyIRegister.get_address(self, bool verify=False) -> int64_t",
     "Retrieves the Address of the register."),
    ("PyIString.set_value", "PyIString.set_value(self, unicode value, bool verify=True)", "Set the node value."),
    ("PyIString.get_value", "PyIString.get_value(self, bool verify=False, bool ignore_cache=False) -> unicode", None),
    ("PyIString.get_max_length", "PyIString.get_max_length(self, bool verify=False) -> int64_t",
     "Retrieves the maximum length of the string in bytes."),
    ("PyIPort.read", "PyIPort.read(self, int64_t address, int64_t length) -> bytes",
     "Reads length bytes from address of this Port"),
    ("PyIPort.write", "PyIPort.write(self, buffer, int64_t address, int64_t length=0)",
     "Writes length bytes to address of this Port"),
]


def member(pk, dotted):
    cls, name = dotted.split(".")
    return getattr(pk, cls).__dict__[name]


@pytest.mark.parametrize("dotted, signature, summary", SIGNATURES)
def test_method_docstrings(pk, dotted, signature, summary):
    fn = member(pk, dotted)
    lines = fn.__doc__.splitlines()
    assert lines[0] == signature
    if " -> " in signature and summary != "":   # a declared result is named again in the description
        declared = signature.rsplit(" -> ", 1)[1]
        rtype = {"int64_t": "int", "double": "float", "unicode": "str"}.get(declared, declared)
        assert f":rtype: {rtype}" in [s.strip() for s in lines]
    assert fn.__qualname__ == dotted and fn.__module__ == "pelkora.pelkora"
    if summary is None:   # the summary every read with flags shares
        assert [s.strip() for s in lines[2:4]] == ["Get the node value. Use this function only either `verify` or",
                                                  "`ignore_cache` is True. Otherwise, use .value property."]
    elif summary == "":
        assert len(lines) == 1
    else:
        assert lines[1] == "" and lines[2].strip() == summary


PROPERTIES = [
    ("PyIValue.access_mode", "EGCAccessMode", "Access mode of this node value."),
    ("PyIValue.is_value_cache_valid", "bool", "Flag to indicate if the cache is valid."),
    ("PyIValue.node", "PyNode", "Node independent from the type of the interface."),
    ("PyIInteger.value", "int", "The current node value."),
    ("PyIInteger.min", "int", "The minimum allowed value."),
    ("PyIInteger.max", "int", "The maximum allowed value."),
    ("PyIInteger.inc", "int", "Constant increment if any."),
    ("PyIInteger.inc_mode", "EGCIncMode", "Increment mode."),
    ("PyIInteger.representation", "EGCRepresentation", "Recommended representation for the node."),
    ("PyIInteger.unit", "str", "The physical unit name."),
    ("PyIInteger.float_alias", "PyNode", "Node alias which has Float interface type if applicable."),
    ("PyIFloat.value", "float", "The current node value."),
    ("PyIFloat.has_inc", "bool", "Flag to indicate if this node has a constant increment."),
    ("PyIFloat.display_notation", "EGCDisplayNotation", "The way the float should be converted to a string."),
    ("PyIFloat.display_precision", "int", "The precision to be used when converting the float to a"),
    ("PyIFloat.int_alias", "PyNode", "Node alias which has Integer interface type if applicable."),
    ("PyIFloat.enum_alias", "PyNode", "Node alias which has Enumeration interface type if applicable."),
    ("PyIBoolean.value", "bool", "The current node value."),
    ("PyIString.value", "str", "The current node value."),
    ("PyIString.max_length", "int", "Maximum length of the string value."),
    ("PyIEnumeration.value", "int", "Integer value of the current enumeration."),
    ("PyIEnumeration.current_entry", "PyNode", "Current value (enumeration entry) of this Enumeration."),
    ("PyIEnumeration.entries", "list", "List of the enumeration entries."),
    ("PyIEnumeration.entries_count", "int", "Number of enumeration entries."),
    ("PyIEnumeration.symbolics_list", "list", "List of the enumeration entries symbolic value."),
    ("PyIEnumEntry.value", "int", "Integer value of this enumeration entry."),
    ("PyIEnumEntry.symbolic_value", "str", "Symbolic (String) value of this enumeration entry."),
    ("PyIEnumEntry.numeric_value", "float", "Float value of this enumeration entry."),
    ("PyIEnumEntry.is_self_clearing", "bool", "Flag to indicate if this enumeration entry is self clearing."),
    ("PyIRegister.value", "bytes", "The current node value."),
    ("PyIRegister.length", "int", "Length of the register data."),
    ("PyIRegister.address", "int", "Address of the register."),
    ("PyICategory.feature_list", "list", "List of the features within this node."),
    ("PyIPort.node", "PyNode", "Node independent from the type of the interface."),
]


@pytest.mark.parametrize("dotted, kind, summary", PROPERTIES)
def test_property_docstrings(pk, dotted, kind, summary):
    lines = member(pk, dotted).__doc__.splitlines()
    assert lines[:3] == [f"{dotted}: {kind}", "", f"Property: {summary}"]


def test_max_length_getter_line(pk):
    assert ":getter: Returns the maximum length." in pk.PyIString.max_length.__doc__.splitlines()


@pytest.mark.parametrize("cls, lines", [
    ("PyIValue", ["", "    Base class for node value class.", "    "]),
    ("PyIInteger", ["PyIInteger(PyNode node)", "", "    Class to access node value which has interface type of "
                    "IInteger.", "    "]),
    ("PyIEnumeration", ["PyIEnumeration(PyNode node)", "",
                        "    Class to access node value which has interface type of IEnumeration.",
                        "    The enumeration entries are iterable either through the symbolic value or",
                        "    the numeric value.", "    "]),
    ("PyIPort", ["PyIPort(PyNode node)", "", "    Class to access node value which has interface type of IPort.",
                 "    "]),
])
def test_class_docstrings(pk, cls, lines):
    assert getattr(pk, cls).__doc__.split("\n") == lines


@pytest.mark.parametrize("cls", ["PyIBoolean", "PyICommand", "PyIEnumEntry", "PyIFloat", "PyIRegister",
                                 "PyICategory", "PyIString"])
def test_typed_class_docstrings_name_their_interface(pk, cls):
    assert getattr(pk, cls).__doc__ == (f"{cls}(PyNode node)\n\n    Class to access node value which has interface "
                                        f"type of I{cls[3:]}.\n    ")


BINDING_ORDER = {
    "PyIValue": ["to_string", "from_string"],
    "PyIBoolean": ["set_value", "get_value"],
    "PyICommand": ["execute", "is_done"],
    "PyIEnumEntry": [],
    "PyIEnumeration": ["set_symbolic_value", "set_entry_value", "set_int_value", "get_int_value",
                       "_get_entry_by_index", "_get_entry_by_symbol"],
    "PyIFloat": ["set_value", "get_value", "get_valid_values"],
    "PyIInteger": ["set_value", "get_value", "get_valid_values"],
    "PyIRegister": ["set_value", "get_value", "get_length", "get_address"],
    "PyICategory": [],
    "PyIString": ["set_value", "get_value", "get_max_length"],
    "PyIPort": ["read", "write"],
}


@pytest.mark.parametrize("cls, names", BINDING_ORDER.items())
def test_binding_order(pk, cls, names):
    function_type = type(pk.PyIValue.to_string)
    bound = [k for k, v in vars(getattr(pk, cls)).items() if type(v) is function_type and not k.startswith("__")]
    assert bound == names


@pytest.mark.parametrize("dotted, defaults", [
    ("PyIValue.to_string", (False, False)), ("PyIValue.from_string", (True,)),
    ("PyIBoolean.get_value", (False, False)), ("PyIBoolean.set_value", (True,)),
    ("PyICommand.execute", (False,)), ("PyICommand.is_done", (True,)),
    ("PyIEnumeration.get_int_value", (False, False)), ("PyIEnumeration.set_int_value", (True,)),
    ("PyIEnumeration.set_entry_value", (True,)), ("PyIEnumeration.set_symbolic_value", (True,)),
    ("PyIEnumeration._get_entry_by_index", None), ("PyIEnumeration._get_entry_by_symbol", None),
    ("PyIFloat.get_valid_values", (True,)), ("PyIInteger.get_valid_values", (True,)),
    ("PyIRegister.get_length", (False,)), ("PyIRegister.get_address", (False,)),
    ("PyIString.get_max_length", (False,)), ("PyIPort.write", (0,)), ("PyIPort.read", None),
])
def test_defaults(pk, dotted, defaults):
    assert member(pk, dotted).__defaults__ == defaults


def test_operation_tables(pk, ts):
    assert ts.operation_table(pk.PyIInteger) == ["_null_check", "_equal", "to_string", "from_string", "_null",
                                                 "set_value", "get_value", "get_valid_values"]
    assert ts.operation_table(pk.PyIPort) == ["_null", "read", "write"]


def test_nan_reaches_the_float_check(pk, view):
    # the library refuses NaN: it must not be silently written
    g = view("Gain")
    with pytest.raises(pk.PyZtError):
        g.value = math.nan
    assert g.value == 1.5
