"""Node callbacks: registration through PyNode, both callback types, pause, release and the owner rules."""
import os
import sys

import pytest

from conftest import nodemap_fixture, run_python

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "sdk", "tests", "data", "genapi_fixture.xml")

nm = nodemap_fixture(FIXTURE)


@pytest.fixture
def width(nm):
    return nm.get_node("Width")


class Slotted:
    """A callable that accepts no weak reference."""
    __slots__ = ()

    def __call__(self, node, data):
        pass


def recorder():
    calls = []

    def cb(node, user_data):
        calls.append((node.name, user_data))

    return calls, cb


def test_both_types_fire_in_order(pk, nm, width):
    order = []

    def inside(node, data):
        order.append(("inside", node.name, data))

    def outside(node, data):
        order.append(("outside", node.name, data))

    # Registered outside-first, delivered inside-first: the engine's order, not the registration order.
    width.register_callback(outside, "o", pk.EGCCallbackType.OutsideLock)
    rec = width.register_callback(inside, "i")
    width.value = 128
    assert order == [("inside", "Width", "i"), ("outside", "Width", "o")]
    assert isinstance(rec, pk.PyZtRegisteredCallback)
    assert rec.node == width and rec.node is not rec.node
    assert (rec.module, rec.data, rec.error, rec.callback_type) == (None, {}, (None, None), None)
    width.deregister_callbacks()


def test_each_delivery_hands_a_new_node(pk, width):
    seen = []

    def keep(node, _):
        seen.append(node)

    width.register_callback(keep)
    width.value = 64
    width.value = 96
    assert len(seen) == 2 and seen[0] is not seen[1] and seen[0] == width
    assert type(seen[0]) is pk.PyNode
    width.deregister_callbacks()


@pytest.mark.parametrize("args, error, message", [
    ((None,), TypeError, "TypeError: Argument 'callback_func' has incorrect type"),
    ((print, None, 1), AttributeError, None),
    ((Slotted(),), ValueError, ""),
])
def test_register_refusals(pk, width, args, error, message):
    with pytest.raises(error) as e:
        width.register_callback(*args)
    if message is not None:
        assert str(e.value) == message
    assert width.get_registered_callbacks() == []


class Value:
    """An object that stands for a callback type through its `value`, as a member does."""
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize("fault, callback_type, message", [
    (None, Value(5), "Width: callback type 5 is not InsideLock or OutsideLock"),
    ("INode::RegisterCallback", Value(1), "refused"),
], ids=["unknown-type", "engine-fault"])
def test_registration_refused_by_the_engine(pk, ts, width, fault, callback_type, message):
    # Why: the engine never took the bridge, so nothing may be listed and nothing may be left behind.
    if fault:
        ts.fail_next(fault, message.encode())
    with pytest.raises(pk.PyZtError) as e:
        width.register_callback(lambda n, d: None, None, callback_type)
    assert str(e.value) == message
    assert width.get_registered_callbacks(True) == []


def test_none_callable_is_refused_before_the_liveness_check(pk):
    with pytest.raises(TypeError):
        pk.PyNode().register_callback(None)
    with pytest.raises(ValueError):
        pk.PyNode().register_callback(lambda n, d: None)


def test_pause_drops_events_and_is_refused_during_delivery(pk, width):
    calls, cb = recorder()
    pauses = []
    rec = width.register_callback(cb)
    assert rec.pause(True) is True
    width.value = 80
    assert calls == []
    assert rec.pause(False) is True
    width.value = 96
    assert calls == [("Width", None)]

    def pausing(node, data):
        pauses.append(rec2.pause(True))

    rec2 = width.register_callback(pausing)
    width.value = 112
    assert pauses == [False]
    width.deregister_callbacks()
    assert rec.pause(True) is False  # released


@pytest.mark.parametrize("how", ["release", "deregister_callback", "deregister_callbacks"])
def test_ending_the_registration_inside_its_own_callable(pk, width, how):
    calls = []

    def cb(node, data):
        calls.append(node.name)
        if how == "release":
            rec.release()
        elif how == "deregister_callback":
            width.deregister_callback(rec)
        else:
            width.deregister_callbacks()

    rec = width.register_callback(cb)
    width.value = 64
    width.value = 96
    assert calls == ["Width"]
    assert rec.is_released


def test_release_keeps_the_record_listed_until_deregistered(pk, width):
    rec = width.register_callback(lambda n, d: None)
    rec.release()
    rec.release()
    assert rec.is_released and rec.pause(True) is False
    assert width.get_registered_callbacks() == [rec]
    width.deregister_callback(rec)
    assert width.get_registered_callbacks() == []


def test_with_block_ends_only_its_own_registrations(pk, nm, width):
    other = nm.get_node("Width")
    kept = other.register_callback(lambda n, d: None)
    with width as entered:
        assert entered is width
        width.register_callback(lambda n, d: None)
    assert width.get_registered_callbacks() == []
    assert other.get_registered_callbacks() == [kept]
    other.deregister_callbacks()


def test_dropping_the_registering_node_ends_its_registrations(pk, nm):
    calls, cb = recorder()
    n = nm.get_node("Width")
    rec = n.register_callback(cb)
    del n
    nm.get_node("Width").value = 64
    assert calls == [] and rec.is_released
    assert nm.get_node("Width").get_registered_callbacks(True) == []


def test_registration_through_the_delivered_node_ends_with_it(pk, nm, width):
    # The node a callable receives is a temporary wrapper; what it registers lasts only as long as it does.
    inner = []

    def outer(node, data):
        if not inner:
            inner.append(node.register_callback(lambda n, d: None))

    width.register_callback(outer)
    width.value = 64
    assert inner and inner[0].is_released
    assert [r for r in width.get_registered_callbacks(True) if r is inner[0]] == []
    width.deregister_callbacks()


def test_owner_and_check_all_rules(pk, nm, width):
    b = nm.get_node("Width")
    rec = width.register_callback(lambda n, d: None)
    assert width.get_registered_callbacks() == [rec]
    assert b.get_registered_callbacks() == []
    assert b.get_registered_callbacks(True) == [rec]
    with pytest.raises(IndexError):
        b.deregister_callback(rec)
    b.deregister_callback(rec, True)
    assert rec.is_released and width.get_registered_callbacks() == []
    keep = b.register_callback(lambda n, d: None)
    with pytest.raises(IndexError):
        b.deregister_callback(rec)
    b.deregister_callbacks()
    b.deregister_callbacks()
    assert keep.is_released and b.get_registered_callbacks() == []


def test_an_empty_registry_takes_any_record_quietly():
    # In a fresh interpreter: other tests may leave registrations of their own in this one.
    r = run_python(f"""
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({FIXTURE!r}).read())
        n = nm.get_node("Width")
        rec = n.register_callback(print)
        n.deregister_callback(rec)
        n.deregister_callback(rec)
        print("ok")
    """)
    assert r.stdout == "ok\n", r.stderr


def test_check_all_deregistration_reaches_records_of_other_nodes(pk, nm, width):
    gain = nm.get_node("Gain")
    rec = gain.register_callback(lambda n, d: None)
    width.deregister_callbacks(True)  # only this node's records
    assert gain.get_registered_callbacks() == [rec]
    width.deregister_callback(rec, True)  # any record, whatever its node
    assert gain.get_registered_callbacks() == []


@pytest.mark.parametrize("arg, message", [
    (None, "Cannot convert NoneType to pelkora.pelkora.PyZtRegisteredCallback"),
    (5, "Argument 'registered_cb' has incorrect type (expected pelkora.pelkora.PyZtRegisteredCallback, got int)"),
])
def test_deregister_argument_types(pk, width, arg, message):
    with pytest.raises(TypeError) as e:
        width.deregister_callback(arg)
    assert str(e.value) == message


@pytest.mark.parametrize("name, first_line", [
    ("register_callback", "PyNode.register_callback(self, callback_func, user_data=None, "
                          "callback_type=EGCCallbackType.InsideLock) -> PyZtRegisteredCallback"),
    ("deregister_callback", "PyNode.deregister_callback(self, PyZtRegisteredCallback registered_cb, check_all=False)"),
    ("deregister_callbacks", "PyNode.deregister_callbacks(self, check_all=False)"),
    ("get_registered_callbacks", "PyNode.get_registered_callbacks(self, check_all=False) -> list"),
])
def test_signature_lines(pk, name, first_line):
    assert getattr(pk.PyNode, name).__doc__.splitlines()[0] == first_line


def test_dead_callable_is_skipped_quietly(pk, width):
    calls = []

    def make():
        return lambda n, d: calls.append(1)

    width.register_callback(make())  # nothing keeps the lambda alive
    width.value = 64
    assert calls == []
    width.deregister_callbacks()


def test_raising_callable_is_unraisable_and_the_next_event_arrives(pk, width, monkeypatch):
    reports, calls = [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u))

    def cb(node, data):
        calls.append(node.name)
        raise KeyError("boom")

    width.register_callback(cb)
    width.value = 64
    width.value = 96
    assert calls == ["Width", "Width"]
    assert [type(r.exc_value) for r in reports] == [KeyError, KeyError]
    assert "_genapi_callback" in str(reports[0].object)
    width.deregister_callbacks()


def test_node_map_gone_ends_registrations_without_errors(pk, ts):
    # Why: a node outliving its node map must not reach the destroyed engine when it leaves `with`.
    with open(FIXTURE) as f:
        m = ts.nodemap_from_xml(f.read())
    n = m.get_node("Width")
    rec = n.register_callback(lambda node, d: None)
    ts.release_nodemap(m)
    n.deregister_callbacks()
    with n:
        pass
    assert rec.is_released
    with pytest.raises(ValueError):
        n.get_registered_callbacks()


def test_inside_lock_callback_does_not_deadlock_with_the_main_thread():
    # Why: a native thread holding the node-map lock waits for the interpreter lock in the callback while the
    # main thread reads values and locks the node map.
    code = f"""
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({FIXTURE!r}).read())
        width, gain = nm.get_node("Width"), nm.get_node("Gain")
        seen = []
        def cb(node, data):
            seen.append(node.value)
        width.register_callback(cb)
        for i in range(20):
            h = ts.change_from_thread(nm, "Width", str(64 + 16 * (i % 2)), 50)
            gain.value
            lock = nm.lock
            lock.lock()
            lock.unlock()
            ts.join(h)
        width.deregister_callbacks()
        print(len(seen))
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) >= 20


def test_node_map_released_while_a_record_is_being_released():
    # Why: the record's release pins the node map; the map released meanwhile is destroyed when that pin is
    # given back, which must happen without the interpreter lock while other inside-lock deliveries wait for it.
    code = f"""
        import time, pelkora._testsupport as ts
        xml = open({FIXTURE!r}).read()
        for i in range(3):
            nm = ts.nodemap_from_xml(xml)
            w = nm.get_node("Width")
            state = {{}}
            def first(node, data):
                state["in"] = True
                time.sleep(0.05)  # the main thread starts releasing this record meanwhile
                ts.release_nodemap(nm)
            rec = w.register_callback(first)
            others = [w.register_callback(lambda n, d: None) for _ in range(30)]
            h = ts.change_from_thread(nm, "Width", str(64 + 16 * (i % 2)), 0)
            while "in" not in state:
                time.sleep(0.001)
            rec.release()
            ts.join(h)
            w.deregister_callbacks()
        print("ok")
    """
    r = run_python(code, timeout=60)
    assert r.returncode == 0 and r.stdout == "ok\n", r.stderr


def test_releasing_every_node_callback(pk, ts, nm, width):
    # What an owning device's release does: every node callback of the process, of every node and owner.
    with open(FIXTURE) as f:
        other_map = ts.nodemap_from_xml(f.read())
    calls, cb = recorder()
    gain = other_map.get_node("Gain")
    records = [width.register_callback(cb), nm.get_node("Width").register_callback(cb), gain.register_callback(cb)]
    ts.deregister_node_all()
    ts.deregister_node_all()  # nothing left: nothing to do
    width.value = 64
    gain.value = 2
    assert calls == [] and all(r.is_released for r in records)
    assert width.get_registered_callbacks(True) == [] and gain.get_registered_callbacks(True) == []
    ts.release_nodemap(other_map)


def test_deregistering_under_the_node_map_lock_does_not_wait_for_a_delivery_that_needs_it():
    # Why: a thread holding the node-map lock (here through PyLock) that waited for an outside-lock
    # delivery on another thread, whose callable reads the node map, would hang with it.
    r = run_python(f"""
        import faulthandler, threading, time
        faulthandler.dump_traceback_later(30, exit=True)
        import pelkora.pelkora as pk, pelkora._testsupport as ts
        nm = ts.nodemap_from_xml(open({FIXTURE!r}).read())
        node = nm.get_node("Height")
        entered, locked, values = threading.Event(), threading.Event(), []

        def on_change(n, data):
            entered.set()
            locked.wait(10)
            values.append(nm.get_node("Width").value)  # needs the node-map lock the main thread holds

        rec = node.register_callback(on_change, None, pk.EGCCallbackType.OutsideLock)
        change = ts.change_from_thread(nm, "Height", "11", 0)
        entered.wait(10)
        lock = nm.lock
        lock.lock()
        locked.set()
        time.sleep(0.05)
        node.deregister_callback(rec)
        lock.unlock()
        ts.join(change)
        print("done", len(values))
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["done", "1"]
