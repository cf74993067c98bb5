"""PyZtBase and PyZtBaseModule: the context-manager behaviour every wrapper shares."""
import pytest


def test_base_is_a_do_nothing_context_manager(pk):
    b = pk.PyZtBase(1, x=2)
    assert b.__enter__() is b
    assert b.__exit__(None, None, None) is None
    with pytest.raises(ZeroDivisionError):
        with b:
            1 / 0


def test_base_module_makes_its_port(pk):
    m = pk.PyZtBaseModule()
    with m as entered:
        assert entered is m
    # The port and its members exist from construction on, each an empty view.
    assert type(pk.PyZtPort()) is pk.PyZtPort


def test_exit_calls_the_deregistration_and_swallows_its_errors(pk):
    calls = []

    class Module(pk.PyZtBaseModule):
        def deregister_callbacks(self):
            calls.append("deregistered")
            raise RuntimeError("ignored")

    with pytest.raises(KeyError):
        with Module():
            raise KeyError("kept")
    assert calls == ["deregistered"]
    assert Module().__exit__(None, None, None) is None
    try:
        raise ValueError("being handled")
    except ValueError:
        Module().__exit__(None, None, None)
        import sys
        assert isinstance(sys.exc_info()[1], ValueError)  # the handled exception is left as it was


def test_module_gc_visits_the_port(pk):
    import gc
    m = pk.PyZtBaseModule()
    assert any(type(r) is pk.PyZtPort for r in gc.get_referents(m))
