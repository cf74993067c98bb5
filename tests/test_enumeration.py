"""Enumeration and entry views: subscription by value and by name, iteration, setting by value, name and
entry, the current entry, and the library failures of the entry look-ups."""
import pytest

from values_fixtures import nm, view  # noqa: F401  (fixtures)


def names(nodes):
    return [n.name.rsplit("_", 1)[-1] for n in nodes]


# ---- subscription and iteration ---------------------------------------------------------------------------

@pytest.mark.parametrize("key, entry", [
    (0, "Mono8"), (1, "Mono10"), (5, "RGB8"), (True, "Mono10"),
    ("Mono12", "Mono12"), ("RGB8", "RGB8"), ("Mono8\0tail", "Mono8"), ("Mon\ud800o8", "Mono8"),
    (b"Mono8", None), (1.0, None), (1.5, None), (None, None), ([0], None),
])
def test_subscription(view, key, entry):
    found = view("PixelFormat")[key]
    assert (found if found is None else names([found])[0]) == entry


@pytest.mark.parametrize("key, error", [(3, IndexError), (-1, IndexError), (2 ** 31, OverflowError),
                                        (-2 ** 31 - 1, OverflowError)])
def test_subscription_by_a_value_no_entry_has(view, key, error):
    with pytest.raises(error) as e:
        view("PixelFormat")[key]
    if error is IndexError:
        assert str(e.value) == ""


def test_subscription_by_a_name_no_entry_has(pk, view):
    with pytest.raises(pk.PyZtError) as e:
        view("PixelFormat")["Nope"]
    assert e.value.message == "Invalid symbolic value"


def test_iteration_walks_the_values_from_zero(pk, view):
    assert names(view("PixelFormat")) == ["Mono8", "Mono10", "Mono12"]   # stops before the gap at 3
    assert list(view("TriggerMode")) == []                                 # its values begin at 1
    assert names(view("TriggerMode").entries) == ["Off", "On"]
    with pytest.raises(TypeError):
        len(view("PixelFormat"))


def test_each_hand_out_is_a_new_node(view):
    e = view("PixelFormat")
    assert e[0] is not e[0] and e[0] == e[0] == e["Mono8"] == e.entries[0]


def test_entry_lists(view):
    e = view("PixelFormat")
    assert e.entries_count == 4
    assert names(e.entries) == ["Mono8", "Mono10", "Mono12", "RGB8"]
    assert e.symbolics_list == ["Mono8", "Mono10", "Mono12", "RGB8"]


# ---- setting and reading ------------------------------------------------------------------------------------

def test_set_and_get_by_value(view):
    e = view("PixelFormat")
    e.set_int_value(5)
    assert e.value == 5 and e.get_int_value(True) == 5 and e.get_int_value(ignore_cache=True) == 5
    e.value = 1.9
    assert e.value == 1
    assert names([e.current_entry]) == ["Mono10"]
    with pytest.raises(AssertionError, match="^Either verify or ignore_cache must be True. Otherwise, use .value "
                                             "property$"):
        e.get_int_value()


def test_set_by_name(pk, view):
    e = view("PixelFormat")
    e.set_symbolic_value("RGB8")
    assert e.value == 5
    e.set_symbolic_value("Mono10", False)
    assert e.value == 1
    with pytest.raises(pk.PyZtError, match="^Invalid symbolic value$"):
        e.set_symbolic_value("Nope")
    assert e.value == 1
    with pytest.raises(AttributeError):
        e.set_symbolic_value(None)
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected str, got bytes\)$"):
        e.set_symbolic_value(b"On")


def test_set_by_entry(pk, nm, view):
    e = view("PixelFormat")
    e.set_entry_value(pk.PyIEnumEntry(e["RGB8"]))
    assert e.value == 5
    e.set_entry_value(pk.PyIEnumEntry(nm.get_node("EnumEntry_TriggerMode_Off")))   # another enumeration's entry
    assert e.value == 1
    with pytest.raises(AttributeError):
        e.set_entry_value(None)
    with pytest.raises(TypeError, match=r"^Argument 'enum_entry' has incorrect type \(expected "
                                        r"pelkora.pelkora.PyIEnumEntry, got pelkora.pelkora.PyNode\)$"):
        e.set_entry_value(e[0])


def test_a_value_no_entry_has(pk, view):
    t = view("TriggerMode")   # its register starts at 0, which no entry has
    assert t.current_entry is None
    assert t.value == 0
    with pytest.raises(pk.PyZtError):
        t.value = 3
    t.value = 2
    assert names([t.current_entry]) == ["On"]


def test_entry_members(pk, view):
    e = view("PixelFormat")
    mono8 = pk.PyIEnumEntry(e[0])
    assert (mono8.value, mono8.symbolic_value, mono8.numeric_value, mono8.is_self_clearing) == (0, "Mono8", 8.0,
                                                                                              False)
    on = pk.PyIEnumEntry(view("TriggerMode")["On"])
    assert (on.value, on.numeric_value, on.is_self_clearing) == (2, 2.0, True)
    with pytest.raises(AttributeError):
        on.value = 1
    assert on.node == view("TriggerMode")["On"]


# ---- subclasses ------------------------------------------------------------------------------------------------

def test_a_subclass_look_up_serves_subscription_and_set_symbolic_value(pk, view):
    class Renamed(pk.PyIEnumeration):
        def _get_entry_by_symbol(self, name):
            return super()._get_entry_by_symbol(b"RGB8" if name == b"Colour" else name)

        def _get_entry_by_index(self, index):
            if index > 1:
                raise IndexError
            return super()._get_entry_by_index(1 - index)

    e = view("PixelFormat", Renamed)
    assert names([e["Colour"]]) == ["RGB8"]
    e.set_symbolic_value("Colour")
    assert e.value == 5
    assert names(e) == ["Mono10", "Mono8"]


# ---- library failures --------------------------------------------------------------------------------------

@pytest.mark.parametrize("operation, std_kind, read, error", [
    ("IEnumeration::GetEntries", None, lambda e: e.entries, "PyZtError"),
    ("IEnumeration::GetEntries", None, lambda e: e.entries_count, "PyZtError"),
    ("IEnumeration::GetSymbolics", None, lambda e: e.symbolics_list, "PyZtError"),
    ("IEnumeration::GetEntry", None, lambda e: e[0], "PyZtError"),
    ("IEnumeration::GetEntryByName", None, lambda e: e["Mono8"], "PyZtError"),
    ("IEnumeration::GetCurrentEntry", None, lambda e: e.current_entry, "PyZtError"),
    ("node_vector::at", "bad_alloc", lambda e: e.entries, MemoryError),
    ("node_vector::at", None, lambda e: e.entries, RuntimeError),
    ("IValue::GetNode", None, lambda e: e.current_entry, RuntimeError),      # the entry's node is a mapped step
    ("IValue::GetNode", "domain_error", lambda e: e[0], ValueError),
    ("IValue::GetNode", "bad_cast", lambda e: e["Mono8"], TypeError),
])
def test_look_up_failures(pk, ts, view, operation, std_kind, read, error):
    e = view("PixelFormat")
    ts.fail_next(operation, b"boom", std_kind)
    with pytest.raises(pk.PyZtError if error == "PyZtError" else error) as raised:
        read(e)
    if error is RuntimeError:
        assert str(raised.value) == "Unknown exception"


@pytest.mark.parametrize("operation, prop", [
    ("IEnumEntry::GetValue", "value"), ("IEnumEntry::GetSymbolic", "symbolic_value"),
    ("IEnumEntry::GetNumericValue", "numeric_value"), ("IEnumEntry::IsSelfClearing", "is_self_clearing"),
])
def test_entry_library_failures(pk, ts, view, operation, prop):
    entry = pk.PyIEnumEntry(view("PixelFormat")[0])
    ts.fail_next(operation, b"boom")
    with pytest.raises(pk.PyZtError, match="^boom$"):
        getattr(entry, prop)
