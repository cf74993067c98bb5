"""The module's exception and the translation of every kind of library exception."""
import pytest

GENICAM_KINDS = ["GenericException", "LogicalErrorException", "BadAllocException", "InvalidArgumentException",
                 "OutOfRangeException", "PropertyException", "AccessException", "ReadOnlyException",
                 "TimeoutException", "RuntimeException", "DynamicCastException"]

# kind, exception under the standard mapping, expected text (None: the text given)
STANDARD_KINDS = [
    ("bad_alloc", MemoryError, "std::bad_alloc"),
    ("bad_cast", TypeError, "std::bad_cast"),
    ("bad_typeid", TypeError, "std::bad_typeid"),
    ("domain_error", ValueError, None),
    ("invalid_argument", ValueError, None),
    ("ios_base::failure", OSError, None),
    ("out_of_range", IndexError, None),
    ("overflow_error", OverflowError, None),
    ("range_error", ArithmeticError, None),
    ("underflow_error", ArithmeticError, None),
    ("runtime_error", RuntimeError, None),
    ("logic_error", RuntimeError, None),
]


def test_pyzterror_class(pk):
    assert pk.PyZtError.__bases__ == (Exception,)
    assert pk.PyZtError.__module__ == "pelkora.pelkora"
    assert pk.PyZtError.__doc__ == "\n    This class propagates exceptions raised by the Tarvo and GenICam.\n    "
    assert pk.PyZtError.__init__.__doc__ == "PyZtError.__init__(self, message)"
    assert pk.PyZtError.__str__.__doc__ == "PyZtError.__str__(self)"
    e = pk.PyZtError(5)
    assert e.message == 5 and e.args == (5,)
    with pytest.raises(TypeError):
        str(e)  # __str__ hands back the message unconverted
    by_keyword = pk.PyZtError(message="m")
    assert by_keyword.args == () and str(by_keyword) == "m"
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 2 positional arguments \(1 given\)$"):
        pk.PyZtError()


@pytest.mark.parametrize("kind", GENICAM_KINDS)
@pytest.mark.parametrize("description,message", [(b"Node 'Width': out of range", "Node 'Width': out of range"),
                                                 (b"", ""), (b"bad \xff\xfe bytes \xc3\xa9", "bad  bytes \u00e9")])
def test_genicam_exception_becomes_pyzterror(pk, ts, kind, description, message):
    with pytest.raises(pk.PyZtError) as info:
        ts.throw_error(kind, description)
    assert info.value.message == message and str(info.value) == message


@pytest.mark.parametrize("kind,mapped,text", STANDARD_KINDS)
def test_standard_exception_in_a_guarded_call_and_under_the_standard_mapping(pk, ts, kind, mapped, text):
    expected = text or "what \u00e9"
    with pytest.raises(pk.PyZtError) as info:
        ts.throw_error(kind, b"what \xc3\xa9\xff")
    assert expected in info.value.message
    with pytest.raises(mapped) as info:
        ts.throw_error(kind, b"what \xc3\xa9\xff", True)
    assert type(info.value) is mapped and expected in str(info.value)


def test_unknown_exceptions(pk, ts):
    with pytest.raises(pk.PyZtError, match=r"^Unknown exception$"):
        ts.throw_error("int", b"")
    for kind in ("int", "GenericException"):  # a GenICam exception is unknown to the standard mapping
        with pytest.raises(RuntimeError) as info:
            ts.throw_error(kind, b"x", True)
        assert type(info.value) is RuntimeError and str(info.value) == "Unknown exception"


def test_pyzterror_is_looked_up_at_each_failure(pk, ts, monkeypatch):
    class Replacement(Exception):
        pass
    monkeypatch.setattr(pk, "PyZtError", Replacement)
    with pytest.raises(Replacement, match="^boom$"):
        ts.throw_error("GenericException", b"boom")

    def not_an_exception(message):
        return 42
    monkeypatch.setattr(pk, "PyZtError", not_an_exception)
    with pytest.raises(TypeError):
        ts.throw_error("GenericException", b"boom")

    monkeypatch.delattr(pk, "PyZtError")
    with pytest.raises(NameError, match=r"^name 'PyZtError' is not defined$"):
        ts.throw_error("GenericException", b"boom")
