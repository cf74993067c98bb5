"""The callback record, its weak references, and SDK events delivered through the test event source."""
import gc
import sys
import threading

import pytest

from conftest import run_python

CLASSES = ["PyZtSystem", "PyZtInterface", "PyZtDevice", "PyZtDataStream", "PyZtStreamBuffer", "PyZtVideoFiler"]


@pytest.fixture(params=CLASSES)
def source(request, ts):
    w = ts.event_source(request.param)
    yield w
    ts.release_source(w)


@pytest.fixture
def system(ts):
    w = ts.event_source("PyZtSystem")
    yield w
    ts.release_source(w)


class Plain:
    def method(self, record, data):
        self.calls = getattr(self, "calls", 0) + 1


class Slotted:
    __slots__ = ()

    def method(self, record, data):
        pass


# ---- a record made directly ------------------------------------------------------------------------------

def test_record_made_directly(pk):
    def f(r, d):
        pass

    r = pk.PyZtRegisteredCallback(f, 1)
    assert (r.is_released, r.node, r.module, r.data, r.error, r.callback_type) == (False, None, None, {},
                                                                                (None, None), None)
    assert r.release() is None and r.is_released is False  # a record without a bridge stays as it is
    assert r.pause(True) is False
    assert pk.PyZtRegisteredCallback.__doc__.startswith(
        "PyZtRegisteredCallback(callback_func=None, user_data=None)\nThis class stores information of registered")
    with pytest.raises(TypeError):
        r.pause()


@pytest.mark.parametrize("func", [None, Slotted(), Slotted().method], ids=["None", "no-weakref", "method-of-slotted"])
def test_record_refuses_callables_without_weak_reference(pk, func):
    with pytest.raises(ValueError) as e:
        pk.PyZtRegisteredCallback(func)
    assert str(e.value) == ""


# ---- the weak-reference table ----------------------------------------------------------------------------

CALLS = []


def make_function():
    def f(record, data):
        CALLS.append("function")
    return f


@pytest.mark.parametrize("make", [make_function, lambda: (lambda r, d: CALLS.append("lambda"))],
                         ids=["function", "lambda"])
def test_registration_does_not_keep_the_callable_alive(pk, ts, system, make):
    CALLS.clear()
    func = make()
    system.register_callback(func)
    ts.fire(system, 5)
    del func
    gc.collect()
    ts.fire(system, 5)  # the callable is gone: skipped quietly
    assert len(CALLS) == 1
    system.deregister_callbacks()


def test_bound_method_fires_while_its_object_lives(pk, ts, system):
    # Why: a bound method is a fresh object per attribute read; held by a plain weak reference it would never fire.
    obj = Plain()
    system.register_callback(obj.method)
    ts.fire(system, 5)
    ts.fire(system, 5)
    assert obj.calls == 2
    del obj
    gc.collect()
    ts.fire(system, 5)  # the method's object is gone: skipped quietly
    system.deregister_callbacks()


class Weakable:
    pass


@pytest.mark.parametrize("make, expect", [
    (lambda: None, lambda v: v is None),
    (lambda: 7, lambda v: v == 7),
    (lambda: "text", lambda v: v == "text"),
    (lambda: [1, 2], lambda v: v == [1, 2]),
], ids=["None", "int", "str", "list"])
def test_user_data_without_weak_reference_is_kept(pk, ts, system, make, expect):
    seen = []

    def cb(record, data):
        seen.append(data)

    system.register_callback(cb, make())
    gc.collect()
    ts.fire(system, 5)
    assert len(seen) == 1 and expect(seen[0])
    system.deregister_callbacks()


def test_user_data_with_weak_reference_is_held_weakly(pk, ts, system):
    seen = []

    def cb(record, data):
        seen.append(data)

    data = Weakable()
    system.register_callback(cb, data)
    ts.fire(system, 5)
    assert seen.pop() is data
    del data
    gc.collect()
    ts.fire(system, 5)
    assert seen == [None]
    system.deregister_callbacks()


# ---- every SDK event kind --------------------------------------------------------------------------------

EVENTS = [
    # type, code, text, data, error
    ("GenTLSystemError", 11, b"sys", {}, (11, "sys")),
    ("GenTLInterfaceError", 12, b"if", {}, (12, "if")),
    ("GenTLDeviceError", 13, b"dev", {}, (13, "dev")),
    ("GenTLDataStreamError", 14, b"ds", {}, (14, "ds")),
    ("GenTLStreamBufferError", -15, b"buf \xff\xc3\xa9", {}, (-15, "buf \u00e9")),
    ("GenTLDataStreamNewBuffer", 0, b"", {}, (None, None)),
    ("TarvoIPVideoFilerOpen", 0, b"a.avi", {"filename": "a.avi"}, (None, None)),
    ("TarvoIPVideoFilerClose", 0, b"b.avi", {"filename": "b.avi"}, (None, None)),
    ("GenTLInterfaceClosing", 0, b"", {}, (None, None)),
    ("GenTLInterfaceListUpdated", 0, b"", {}, (None, None)),
    ("GenTLDeviceListUpdated", 0, b"", {}, (None, None)),
]


@pytest.mark.parametrize("name, code, text, data, error", EVENTS, ids=[e[0] for e in EVENTS])
def test_event_kinds(pk, ts, source, name, code, text, data, error):
    seen = []
    member = getattr(pk.EZtCallbackType, name)

    def cb(record, user_data):
        seen.append((type(record.module), record.callback_type, record.data, record.error, user_data,
                     ts.source_id(record.module)))

    rec = source.register_callback(cb, "ud")
    assert (rec.module, rec.data, rec.error, rec.callback_type) == (None, {}, (None, None), None)
    ts.fire(source, member.value, code, text)
    assert seen == [(type(source), member, data, error, "ud", ts.source_id(source))]
    source.deregister_callbacks()


def test_video_filer_error_reports_the_exception_text(pk, ts):
    filer = ts.event_source("PyZtVideoFiler")
    seen = []

    def cb(record, data):
        seen.append((record.data, record.error))

    filer.register_callback(cb)
    ts.fire(filer, pk.EZtCallbackType.TarvoIPVideoFilerError.value, 0, b"disk full")
    data, (code, text) = seen[0]
    assert data == {} and code is None and "disk full" in text
    ts.release_source(filer)


def test_error_follows_the_event_in_delivery(pk, ts, system):
    # The record describes the event being delivered, whatever was read before.
    seen = []

    def cb(record, data):
        seen.append(record.error)

    system.register_callback(cb)
    ts.fire(system, pk.EZtCallbackType.GenTLDataStreamNewBuffer.value)
    ts.fire(system, pk.EZtCallbackType.GenTLDataStreamError.value, 3, b"lost")
    assert seen == [(None, None), (3, "lost")]
    system.deregister_callbacks()


def test_each_delivery_hands_a_new_view(pk, ts, system):
    views = []

    def cb(record, data):
        views.append(record.module)

    rec = system.register_callback(cb)
    ts.fire(system, 5)
    ts.fire(system, 5)
    assert views[0] is not views[1] and rec.module is views[1]
    # A view is another wrapper: it does not own what was registered through the source's own wrapper.
    assert views[0].get_registered_callbacks() == [] and views[0].get_registered_callbacks(True) == [rec]
    system.deregister_callbacks()


def test_event_thread_delivers_after_start(pk, ts, system):
    seen = []

    def cb(record, data):
        seen.append(record.error)

    system.register_callback(cb)
    assert ts.post(system, 0, 1, b"before") is False
    ts.start_events(system)
    assert ts.post(system, 0, 2, b"after") is True
    assert ts.wait_idle(system)
    ts.stop_events(system)
    assert seen == [(2, "after")]
    system.deregister_callbacks()


def test_unknown_event_type_raises_the_enumeration_error(pk, ts, system, monkeypatch):
    reports, errors = [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u))

    def cb(record, data):
        try:
            record.callback_type
        except ValueError as e:
            errors.append(e)

    system.register_callback(cb)
    ts.fire(system, 11)
    assert len(errors) == 1 and reports == []
    system.deregister_callbacks()


# ---- pause, release, owners ------------------------------------------------------------------------------

def test_pause_and_release(pk, ts, system):
    seen, pauses = [], []

    def cb(record, data):
        seen.append(1)
        pauses.append(record.pause(True))

    rec = system.register_callback(cb)
    assert rec.pause(True) is True
    ts.fire(system, 5)
    assert seen == []
    assert rec.pause(False) is True
    ts.fire(system, 5)
    assert seen == [1] and pauses == [False]  # refused while the callable runs
    rec.release()
    ts.fire(system, 5)
    assert seen == [1] and rec.is_released and rec.pause(False) is False
    assert system.get_registered_callbacks() == [rec]
    system.deregister_callback(rec)
    assert system.get_registered_callbacks() == []


def test_pause_is_refused_while_any_of_two_deliveries_runs(pk, ts, system):
    # Two threads deliver to one record at once (as an event thread stopped from its own delivery does beside
    # the next start's thread); the first to end must not make the record look idle.
    entered = [threading.Event(), threading.Event()]
    leave = [threading.Event(), threading.Event()]
    order = []

    def cb(record, data):
        k = len(order)
        order.append(k)
        entered[k].set()
        leave[k].wait(10)

    rec = system.register_callback(cb)
    threads = []
    for k in range(2):
        threads.append(threading.Thread(target=ts.fire, args=(system, 5)))
        threads[-1].start()
        assert entered[k].wait(10)
    leave[0].set()
    threads[0].join(10)
    try:
        assert rec.pause(True) is False  # the second delivery still runs
    finally:
        leave[1].set()
        threads[1].join(10)
    assert rec.pause(True) is True
    system.deregister_callbacks()


@pytest.mark.parametrize("how", ["release", "deregister_callback", "deregister_callbacks"])
def test_ending_the_registration_inside_its_delivery(pk, ts, system, how):
    seen = []

    def cb(record, data):
        seen.append(1)
        if how == "release":
            record.release()
        elif how == "deregister_callback":
            system.deregister_callback(record)
        else:
            system.deregister_callbacks()

    rec = system.register_callback(cb)
    ts.start_events(system)
    for _ in range(3):
        ts.post(system, 5)
    ts.wait_idle(system)
    ts.fire(system, 5)
    ts.stop_events(system)
    assert seen == [1] and rec.is_released


def test_owner_rules(pk, ts, system):
    view = []

    def cb(record, data):
        view.append(record.module)

    rec = system.register_callback(cb)
    ts.fire(system, 5)
    other = view[0]
    with pytest.raises(IndexError):
        other.deregister_callback(rec)
    with pytest.raises(TypeError) as e:
        other.deregister_callback(None)
    assert str(e.value) == "Cannot convert NoneType to pelkora.pelkora.PyZtRegisteredCallback"
    other.deregister_callback(rec, True)
    assert rec.is_released and system.get_registered_callbacks() == []
    # Why: an emptied wrapper registry once let a second deregistration of its last record pass quietly.
    with pytest.raises(IndexError):
        system.deregister_callback(rec, True)
    system.deregister_callbacks()


def test_check_all_across_objects_and_classes(pk, ts):
    a, b, dev = ts.event_source("PyZtSystem"), ts.event_source("PyZtSystem"), ts.event_source("PyZtDevice")
    func = make_function()
    rec, kept = a.register_callback(func), dev.register_callback(func)
    b.deregister_callbacks(True)  # only the records of b's own object
    assert a.get_registered_callbacks() == [rec] and not rec.is_released
    with pytest.raises(IndexError):
        dev.deregister_callback(rec, True)  # another class keeps another registry
    b.deregister_callback(rec, True)  # any record of the class, whatever its object
    assert rec.is_released and a.get_registered_callbacks() == [] and dev.get_registered_callbacks() == [kept]
    dev.deregister_callbacks()
    for w in (a, b, dev):
        ts.release_source(w)


def test_wrapper_without_object(pk):
    s = pk.PyZtSystem()
    with pytest.raises(TypeError) as e:
        s.register_callback(None)
    assert str(e.value) == "TypeError: Argument 'callback_func' has incorrect type"
    for call in (lambda: s.register_callback(print), lambda: s.deregister_callback(None),
                 lambda: s.deregister_callbacks(), lambda: s.get_registered_callbacks()):
        with pytest.raises(ValueError):
            call()
    with s:  # __exit__ swallows the deregistration's error
        pass


def test_source_destroyed_with_registrations_in_place(pk, ts):
    # Why: the library destroys the bridges with the object; the record must not reach either afterwards.
    w = ts.event_source("PyZtDevice")
    seen = []

    def cb(record, data):
        seen.append(record.module)

    rec = w.register_callback(cb)
    ts.fire(w, 2, 1, b"x")
    ts.release_source(w)
    assert rec.is_released and rec.pause(True) is False
    assert rec.release() is None
    with pytest.raises(ValueError):
        rec.module.get_registered_callbacks()  # the view carries the gone owner's liveness
    with pytest.raises(ValueError):
        w.deregister_callbacks()


def test_raising_callable_is_unraisable_and_the_next_event_arrives(pk, ts, system, monkeypatch):
    reports, seen = [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u))

    def cb(record, data):
        seen.append(record.error)
        raise ZeroDivisionError

    system.register_callback(cb)
    ts.fire(system, 0, 1, b"a")
    ts.start_events(system)
    ts.post(system, 0, 2, b"b")
    ts.wait_idle(system)
    ts.stop_events(system)
    assert seen == [(1, "a"), (2, "b")]
    assert [type(r.exc_value) for r in reports] == [ZeroDivisionError, ZeroDivisionError]
    assert "_tl_callback" in str(reports[0].object)
    system.deregister_callbacks()


def test_concurrent_release_while_events_stream():
    # Why: release gives up the interpreter lock while deliveries wait for it on the event thread.
    r = run_python("""
        import pelkora._testsupport as ts
        w = ts.event_source("PyZtDataStream")
        ts.start_events(w)
        for i in range(200):
            def cb(record, data):
                record.error
            rec = w.register_callback(cb)
            for _ in range(5):
                ts.post(w, 5)
            if i % 2:
                rec.release()
            w.deregister_callbacks()
        ts.wait_idle(w)
        ts.release_source(w)
        print("ok")
    """, timeout=60)
    assert r.returncode == 0 and r.stdout == "ok\n", r.stderr


def test_events_during_interpreter_exit_are_dropped():
    # Why: a library thread must never enter an interpreter that is finalising.
    r = run_python("""
        import pelkora._testsupport as ts
        w = ts.event_source("PyZtDataStream")
        hits = []
        def cb(record, data):
            hits.append(1)
        w.register_callback(cb)
        ts.start_events(w)
        for _ in range(20000):
            ts.post(w, 5)
        print("exiting")
    """, timeout=60)
    assert r.returncode == 0 and r.stdout == "exiting\n", r.stderr


def test_record_is_not_picklable(pk):
    import copy
    import pickle

    r = pk.PyZtRegisteredCallback(make_function())
    for action in (pickle.dumps, copy.copy):
        with pytest.raises(TypeError, match=r"^no default __reduce__ due to non-trivial __cinit__$"):
            action(r)


@pytest.mark.parametrize("how", ["fire", "fire-after-deregistering", "event-thread"])
def test_source_released_from_inside_its_own_delivery(how):
    # Why: the delivery still runs inside the source, which must outlive it rather than end the process.
    r = run_python(f"""
        import time, pelkora._testsupport as ts
        w = ts.event_source("PyZtDevice")
        seen = []
        def cb(record, data):
            if {how!r} == "fire-after-deregistering":
                w.deregister_callbacks()
            ts.release_source(w)
            seen.append(record.is_released)
        rec = w.register_callback(cb)
        if {how!r} == "event-thread":
            ts.start_events(w)
            ts.post(w, 5)
            while not seen:
                time.sleep(0.001)
        else:
            ts.fire(w, 5)
        for call in (w.get_registered_callbacks, lambda: ts.fire(w, 5)):
            try:
                call()
            except ValueError:
                pass
        time.sleep(0.1)
        print(seen[0] == ({how!r} == "fire-after-deregistering"), rec.is_released)
    """, timeout=60)
    assert r.returncode == 0 and r.stdout == "True True\n", r.stderr
