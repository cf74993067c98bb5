"""A child made by fork() works whatever the parent's threads were doing at that moment: threads making and
releasing big images, converting, filtering and saving, an event thread delivering, a camera streaming with
events and node callbacks while features are written, devices listed and systems made. Each child does its
own work and exits; one that does not end in time has inherited a lock held for ever, and is killed. In a
subprocess with a time limit of its own."""
import os
import pathlib
import sys

import pytest

from conftest import run_python

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="fork() and pidfd are Linux's")

PRELUDE = r"""
import os, select, signal, sys, threading, time
import pelkora.pelkora as pk
import pelkora._testsupport as ts

FORKS, CHILD_LIMIT, RUN_LIMIT, IN_FLIGHT = {forks}, {child_limit}, {run_limit}, {in_flight}
MONO8, RGB8 = pk.EZtPixelFormatNamingConvention.Mono8, pk.EZtPixelFormatNamingConvention.RGB8
folder = sys.argv[1] if len(sys.argv) > 1 else "."
stop = threading.Event()
errors = []
conv = pk.create_converter(pk.EZtConverterType.PixelFormat)
conv.destination_pixel_format = RGB8
gamma = pk.create_filter(pk.EZtFilterType.GammaCorrection)
still = pk.create_filer(pk.EZtFilerType.StillImage)


def worker(step):
    def go():
        try:
            while not stop.is_set():
                step()
        except Exception as e:  # a worker's failure fails the run, not only its thread
            errors.append(repr(e))
    return go


def convert_filter_save():
    src = pk.PyZtImage.create_buffer(2048, 2048, MONO8)
    conv.convert(src).release()
    gamma.apply_filter(src)
    src.release()
    small = pk.PyZtImage.create_buffer(64, 64, MONO8)
    still.save(small, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "parent.bmp"))
    small.release()


def wait_child(pid):
    # The child's exit, or None once the limit has passed (the child is then killed).
    fd = os.pidfd_open(pid)
    try:
        ready, _, _ = select.select([fd], [], [], CHILD_LIMIT)
    finally:
        os.close(fd)
    if not ready:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return None
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def verdict(at, code):
    if code is None:
        return "HUNG at fork %s" % at
    if code != 0:
        return "FAILED at fork %s exit %d" % (at, code)
    return None


def fork_children(child):
    # child(n) in each child; a few children at a time, each waited for in the order made: forks come faster
    # than children end. How many ended well, and the first failure.
    start = time.monotonic()
    done, running, failure = 0, [], None
    for n in range(FORKS + IN_FLIGHT):
        if n < FORKS and time.monotonic() - start < RUN_LIMIT and failure is None:
            pid = os.fork()
            if pid == 0:
                child(n)
            running.append((n + 1, pid))
        if running and (len(running) > IN_FLIGHT or n >= FORKS or failure or time.monotonic() - start >= RUN_LIMIT):
            at, pid = running.pop(0)
            bad = verdict(at, wait_child(pid))
            failure = failure or bad
            done += bad is None
    return done, failure
"""

SCRIPT = PRELUDE + r"""


def big_image():
    pk.PyZtImage.create_buffer(2048, 2048, MONO8).release()


# Event threads that deliver make a Python thread state for each delivery, a step a fork must not land in.
sources = [ts.event_source("PyZtSystem") for _ in range(4)]
delivered = []
for events in sources:
    events.register_callback(lambda record, data: delivered.append(1))
    ts.start_events(events)


def post(events):
    def step():
        ts.post(events, 5)
        del delivered[:]
    return step


threads = [threading.Thread(target=worker(s), daemon=True)
           for s in [big_image] * 6 + [convert_filter_save] + [post(e) for e in sources]]
for t in threads:
    t.start()


def child(n):
    # What a forked worker does first: a big image, a conversion, a filter and a file.
    try:
        img = pk.PyZtImage.create_buffer(2048, 2048, MONO8)
        c = pk.create_converter(pk.EZtConverterType.PixelFormat)
        c.destination_pixel_format = RGB8
        out = c.convert(img.get_roi_image(0, 0, 256, 256))
        pk.create_filter(pk.EZtFilterType.GammaCorrection).apply_filter(out)
        pk.create_filer(pk.EZtFilerType.StillImage).save(
            out, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "child%d.bmp" % os.getpid()))
        os._exit(0 if (out.width, out.height) == (256, 256) else 3)
    except BaseException:
        os._exit(2)


done, failure = fork_children(child)
print(failure or "", flush=True)
stop.set()
for t in threads:
    t.join(30)
for events in sources:
    ts.stop_events(events)
print("errors", errors)
print("DONE", done, flush=True)
"""


# The parent streams both streams of the two-stream camera with events and node callbacks, records a video,
# and its threads write features, list devices, make systems and run inside-lock callbacks of another
# camera. Each child finds what it inherited closed (a clear error), while what owns only memory still works;
# opens a camera of its own, grabs, gets node callbacks and events, converts, filters and saves; lets go of
# what it inherited in one of four ways; and ends by sys.exit (or os._exit). One child is made inside an event
# callback, where a thread of its own touches the source before the callback returns.
STREAMING = PRELUDE + r"""
INSIDE, OUTSIDE = pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock
CLOSED = "before fork()"
from sim_world import open_serial  # noqa: E402
pk.initialize()


# ---- what the parent holds and its threads use while it forks ----

system = pk.create_system()
device = open_serial(system, "SIM-0003")
remote = device.remote_port.nodemap
gain_node = remote.get_node("Gain")
gain = gain_node.get()
streams = [device.create_datastream(0), device.create_datastream(1)]
stream_list = pk.PyZtDataStreamList()
for s in streams:
    stream_list.register(s)
fork_in_callback = threading.Event()
callback_child = []


def on_buffer(record, data):
    if fork_in_callback.is_set() and not callback_child:
        fork_in_callback.clear()
        pid = os.fork()
        if pid == 0:
            forked_in_callback()  # returns only on success: the child ends when this delivery does
        callback_child.append(pid)


event_records = [s.register_callback(on_buffer) for s in streams]
def on_gain(node, data):
    pass


node_records = [gain_node.register_callback(on_gain, None, kind) for kind in (INSIDE, OUTSIDE)]
for s in streams:
    s.start_event_acquisition()
    s.start_acquisition()
device.acquisition_start()

video = pk.create_filer(pk.EZtFilerType.Video)
video.register_filename(os.path.join(folder, "parent.avi"))
video.register_image(pk.PyZtImage.create_buffer(64, 64, MONO8), 0)  # the file is open from here on
parent_image = pk.PyZtImage.create_buffer(64, 64, MONO8)
bag = pk.create_featurebag()
bag.store_nodemap_to_bag(remote)
sn = pk.create_filter(pk.EZtFilterType.SNMeasurement)
sn.frame_count = 2
gone = pk.create_converter(pk.EZtConverterType.PixelFormat)
gone_info = gone.info  # a view of a converter the parent released: unusable in the child too
gone.release()
gamma_value = gamma.nodemap.get_node("GammaValue").get()


def grab(k):
    def step():
        b = streams[k].retrieve_buffer(1000, pk.EZtTimeoutHandling.Return)
        if b is not None:
            b.release()
    return step


def filter_waits_and_settings():
    # A measurement waited for and a filter's setting written, both without the interpreter lock.
    sn.retrieve_measurement_result(20, pk.EZtTimeoutHandling.Return)
    gamma_value.value = 2.0
    gamma_value.value = 1.5


def write_features():
    gain.value = 1.0
    gain.value = 2.0
    remote.get_node("ExposureTime").get().value = 5000.0


def list_devices():
    s = pk.create_system()
    s.update_interface_list()
    for k in range(s.interface_count):
        i = s.get_interface(k)
        i.update_device_list()
        [i.get_device_info(n).serial_number for n in range(i.device_count)]
    s.release()


def slow_callback(node, data):
    time.sleep(0.0005)


def inside_lock_callbacks():
    # SIM-0002 opened and released, an inside-lock callback running while its feature is written.
    with pk.create_system() as s:
        d = open_serial(s, "SIM-0002")
        node = d.remote_port.nodemap.get_node("Gain")
        node.register_callback(slow_callback, None, INSIDE)
        for v in (1.0, 2.0, 3.0):
            node.get().value = v
        d.release()


events = ts.event_source("PyZtSystem")
events.register_callback(on_gain)
ts.start_events(events)

threads = [threading.Thread(target=worker(s), daemon=True)
           for s in [grab(0), grab(1), filter_waits_and_settings, write_features, list_devices,
                     inside_lock_callbacks, convert_filter_save, lambda: ts.post(events, 5)]]
for t in threads:
    t.start()


# ---- the children ----

def unless_held(use):
    # Runs a use of an object that owns only memory: True when it worked, False when the object was closed, a
    # thread of the parent having held its lock at the fork.
    try:
        use()
    except ValueError as e:
        if CLOSED in str(e):
            return False
        raise
    return True


def closed(use):
    if unless_held(use):
        raise AssertionError("an inherited object was used")
    return True


def inherited_objects_are_closed():
    for use in (lambda: remote.get_node("Width"), lambda: gain.value, lambda: gain_node.register_callback(print),
                lambda: streams[0].retrieve_buffer(10), lambda: streams[1].start_event_acquisition(),
                lambda: device.acquisition_stop(), lambda: device.info.serial_number,
                lambda: system.update_interface_list(), lambda: event_records[0].pause(True),
                lambda: video.register_image(parent_image, 1), lambda: video.reset(),
                lambda: stream_list.retrieve_buffer(10), lambda: stream_list.register(streams[0]),
                lambda: bag.save_to_string()):
        closed(use)
    try:  # a converter's node map is the parent's too
        conv.nodemap.get_node("DestinationPixelFormat")
        raise AssertionError("an inherited node map was used")
    except pk.PyZtError as e:
        assert CLOSED in str(e), e
    # What owns only memory goes on working, unless a parent thread was changing it at the fork (a filter's
    # setting written, a measurement waited for, both without the interpreter lock): that one is closed.
    out = conv.convert(parent_image)
    unless_held(lambda: gamma.apply_filter(out))
    assert (out.width, out.height) == (64, 64)
    try:
        gone_info.converter_name
        raise AssertionError("a view of a released converter was used")
    except ValueError as e:
        assert CLOSED not in str(e), e
    if unless_held(lambda: sn.apply_filter(parent_image)):
        sn.apply_filter(parent_image)
        assert sn.retrieve_measurement_result(1000, pk.EZtTimeoutHandling.Return) is not None


def own_camera(n):
    # The child's own library: a system, any camera, a grab with events, node callbacks, a conversion, a
    # filter and a file.
    serial = ("SIM-0001", "SIM-0002", "SIM-0003")[n % 3]
    s = pk.create_system()
    d = open_serial(s, serial)
    nm = d.remote_port.nodemap
    node = nm.get_node("Gain")
    seen, arrived = [], []

    def on_node(node, data):
        seen.append(data)

    def on_event(record, data):
        arrived.append(record)

    node.register_callback(on_node, "in", INSIDE)
    node.register_callback(on_node, "out", OUTSIDE)
    node.get().value = 4.0
    assert sorted(seen) == ["in", "out"], seen
    with pk.create_featurebag() as own_bag:
        own_bag.store_nodemap_to_bag(nm)
    st = d.create_datastream()
    st.register_callback(on_event)
    st.start_event_acquisition()
    st.start_acquisition()
    d.acquisition_start()
    with st.retrieve_buffer(5000) as b:
        c = pk.create_converter(pk.EZtConverterType.PixelFormat)
        c.destination_pixel_format = RGB8
        out = c.convert(b.get_image().get_roi_image(0, 0, 64, 64))
    pk.create_filter(pk.EZtFilterType.GammaCorrection).apply_filter(out)
    pk.create_filer(pk.EZtFilerType.StillImage).save(
        out, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "child%d.bmp" % os.getpid()))
    d.acquisition_stop()
    st.stop_acquisition()
    if n % 2:  # the rest is left to the interpreter's end
        st.stop_event_acquisition()
        st.release()
        d.release()
        s.release()
    return s


def let_go_inherited(n):
    # Each way a child lets go of what it inherited returns at once: release, `with`, the collector, the end.
    global streams, stream_list, bag, device, system, remote, gain, gain_node, event_records, node_records, video
    how = n % 4
    if how == 0:
        for o in [stream_list, bag] + streams + [device, system, video, conv, gamma, still, parent_image] + \
                event_records + node_records:
            o.release()
    elif how == 1:
        for o in streams + [device, system]:
            o.__exit__(None, None, None)
    elif how == 2:
        streams = stream_list = bag = device = system = remote = gain = gain_node = event_records = node_records = None
        video = None
        import gc
        gc.collect()


def child(n):
    try:
        inherited_objects_are_closed()
        own_camera(n)
        let_go_inherited(n)
        if n % 5 == 0:
            try:
                ts.stop_events(events)  # the test module's own source: refused, as a released one
            except ValueError:
                pass
    except BaseException:
        import traceback
        traceback.print_exc()
        os._exit(2)
    if n % 7 == 6:
        os._exit(0)
    sys.exit(0)


def forked_in_callback():
    # A child made on the parent's event thread inside a delivery: a thread of its own touches the source and
    # does a child's work before the callback returns.
    failed = []

    def work():
        try:
            closed(lambda: streams[0].stop_event_acquisition())
            closed(lambda: streams[0].deregister_callbacks())
            inherited_objects_are_closed()
            own_camera(1)
        except BaseException:
            import traceback
            traceback.print_exc()
            failed.append(1)

    t = threading.Thread(target=work)
    t.start()
    t.join()
    if failed:
        os._exit(2)


fork_in_callback.set()
done, failure = fork_children(child)
deadline = time.monotonic() + 10
while not callback_child and time.monotonic() < deadline:
    time.sleep(0.01)
if not callback_child:
    failure = failure or "no fork in a callback"
else:
    failure = failure or verdict("in a callback", wait_child(callback_child[0]))
print(failure or "", flush=True)
stop.set()
for t in threads:
    t.join(30)
device.acquisition_stop()
for s in streams:
    s.stop_acquisition()
    s.stop_event_acquisition()
ts.stop_events(events)
print("errors", errors)
print("DONE", done, flush=True)
"""


# The address sanitizer's allocator keeps locks of its own that it does not take across fork(): a child forked
# while a parent thread allocates can wait for one of them for ever, a hang of the sanitizer, not of the library.
# The forks beside busy threads run in the stage without it.
beside_busy_threads = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                         reason="the address sanitizer's allocator is not fork-safe")


@beside_busy_threads
def test_forked_children_work_beside_busy_threads(tmp_path):
    script = SCRIPT.format(forks=3000, child_limit=10, run_limit=20, in_flight=6)
    result = run_python("import sys; sys.argv[1:] = [%r]\n" % str(tmp_path) + script, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "HUNG" not in result.stdout and "FAILED" not in result.stdout, result.stdout
    assert "errors []" in result.stdout, result.stdout
    assert "DONE" in result.stdout


@beside_busy_threads
def test_forked_children_start_the_library_afresh(tmp_path):
    script = STREAMING.format(forks=300, child_limit=10, run_limit=40, in_flight=4)
    tests = str(pathlib.Path(__file__).parent)
    result = run_python("import sys; sys.argv[1:] = [%r]; sys.path.insert(0, %r)\n" % (str(tmp_path), tests) + script,
                        timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "HUNG" not in result.stdout and "FAILED" not in result.stdout, result.stdout + result.stderr[-3000:]
    assert "errors []" in result.stdout, result.stdout
    assert "DONE 300" in result.stdout, result.stdout


# What a thread of the parent held at the fork: each lock of an image, a converter, a filter, the still-image
# filer, the graph-data filter and a loaded graph-data list in turn. The child finds that object closed with
# the clear error (so are the views made of it in the parent), lets it go at once, and uses its idle twin.
HELD = r"""
import os, sys
import pelkora.pelkora as pk
import pelkora._testsupport as ts

CLOSED = "the object was made in the parent process before fork(): it is the parent's, closed in this child"
MONO8 = pk.EZtPixelFormatNamingConvention.Mono8
folder = sys.argv[1]
source = pk.PyZtImage.create_from_data(8, 4, MONO8, bytes(range(32)))


def graph_filter():
    f = pk.create_filter(pk.EZtFilterType.GraphData)
    f.apply_filter(source)
    return f


def loaded_list():
    path = os.path.join(folder, "graphs.raw")
    f = graph_filter()
    f.get_list().save(pk.EZtGraphDataFileFormat.TarvoRaw, path)
    lst = pk.PyZtGraphDataList()
    lst.load(path)
    return lst


# name: (make, use, the views of it a program may hold)
KINDS = {
    "image": (lambda: source.clone(), lambda o: o.get_image_data(),
              lambda o: [lambda: o.width, lambda: o.get_pixel_component_value(0, 0).count]),
    "converter": (lambda: pk.create_converter(pk.EZtConverterType.PixelFormat), lambda o: o.convert(source),
                  lambda o: [lambda: o.info.converter_name]),
    "filter": (lambda: pk.create_filter(pk.EZtFilterType.GammaCorrection),
               lambda o: o.apply_filter(source.clone()), lambda o: [lambda: o.gamma_value]),
    "still-image filer": (lambda: pk.create_filer(pk.EZtFilerType.StillImage),
                          lambda o: o.save(source, pk.EZtStillImageFileFormat.Bitmap, os.path.join(folder, "s.bmp")),
                          lambda o: [lambda: o.quality]),
    "graph-data filter": (graph_filter, lambda o: o.apply_filter(source),
                          lambda o: [lambda: o.get_list().count, lambda: o.get_list().get_data_at(0).count]),
    "graph-data list": (loaded_list, lambda o: o.get_data_at(0), lambda o: [lambda: o.count]),
}


def closed(use):
    try:
        use()
    except ValueError as e:
        return CLOSED in str(e)
    return False


def child(held, idle, use, views):
    # 0 when every use of the held object and its views refuses with the clear error, its release returns at
    # once, and the idle twin works.
    if not all(closed(v) for v in [lambda: use(held)] + views):
        return 1
    if getattr(held, "release", lambda: None)() is not None:
        return 2
    use(idle)
    return 0


for name, (make, use, views_of) in KINDS.items():
    held, idle = make(), make()
    views = views_of(held)
    for v in views:  # made in the parent
        v()
    locks = 0
    while True:
        try:
            pid = ts.fork_holding(held, locks)
        except IndexError:
            break
        if pid == 0:
            try:
                code = child(held, idle, use, views)
            except BaseException:
                import traceback
                traceback.print_exc()
                code = 3
            os._exit(code)
        _, status = os.waitpid(pid, 0)
        print(name, locks, os.waitstatus_to_exitcode(status), flush=True)
        locks += 1
    use(held)  # the parent's own goes on working
    print(name, "locks", locks, flush=True)
"""


def test_an_object_whose_lock_a_parent_thread_held_is_closed_in_the_child(tmp_path):
    # Why: a child went on using an image or a filter whose data a thread of the parent was half way through
    # changing at the fork (an image's memory swapped, its width and pitch not yet set): a read there could go
    # past the end of the memory.
    result = run_python("import sys; sys.argv[1:] = [%r]\n" % str(tmp_path) + HELD, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = [line.split() for line in result.stdout.splitlines()]
    failed = [line for line in lines if line[-2] != "locks" and line[-1] != "0"]
    assert not failed, result.stdout + result.stderr[-3000:]
    counts = {" ".join(line[:-2]): int(line[-1]) for line in lines if line[-2] == "locks"}
    assert len(counts) == 6 and min(counts.values()) >= 1, result.stdout


# A thread of the parent holds a node map's lock of a converter or a gamma filter at the fork, half way through
# writes the guide says to make atomic so (DestinationPixelFormat, then ReverseY). In the child the object is
# the parent's, closed for every thread of the child: its main thread and a new one, which glibc gives the
# stack, and so the thread id, of the parent's holder.
HELD_MAP = r"""
CLOSED = "before fork()"
BGR8 = pk.EZtPixelFormatNamingConvention.BGR8
source = pk.PyZtImage.create_from_data(8, 4, MONO8, bytes(range(32)))
conv.destination_pixel_format = MONO8


def converter_writes(nm, between):
    nm.get_node("DestinationPixelFormat").get().from_string("BGR8")
    between()
    nm.get_node("ReverseY").get().value = True


def gamma_writes(nm, between):
    nm.get_node("GammaValue").get().value = 2.0
    between()
    nm.get_node("GammaValue").get().value = 1.5


# name: (object, its writes, the uses a child tries)
CASES = {
    "converter": (conv, converter_writes,
                  [lambda: conv.convert(source), lambda: conv.nodemap.get_node("ReverseY").get().value,
                   lambda: conv.nodemap.lock.unlock(), lambda: conv.nodemap.lock.try_lock()]),
    "gamma filter": (gamma, gamma_writes,
                     [lambda: gamma.apply_filter(source.clone()), lambda: gamma.nodemap.get_node("GammaValue"),
                      lambda: gamma.nodemap.lock.unlock(), lambda: gamma.nodemap.lock.try_lock()]),
}


def used(use):
    # What a use did in the child: "refused" with the clear error of a parent's object, or what it did else.
    try:
        got = use()
    except (ValueError, pk.PyZtError) as e:
        return "refused" if CLOSED in str(e) else "failed: %r" % e
    if got is not None and hasattr(got, "pixel_format"):
        return "used: %s reverse_y=%s" % (got.pixel_format, conv.reverse_y)
    return "used: %r" % (got,)


def child(uses):
    seen = {}

    def on_new_thread():
        seen["new thread"] = [used(u) for u in uses]

    t = threading.Thread(target=on_new_thread)
    t.start()
    t.join()
    seen["main thread"] = [used(u) for u in uses]
    bad = {k: v for k, v in seen.items() if any(s != "refused" for s in v)}
    if bad:
        print(bad, flush=True)
    os._exit(1 if bad else 0)


for name, (obj, writes, uses) in CASES.items():
    for run in range(3):
        held, go = threading.Event(), threading.Event()

        def between():
            held.set()
            go.wait()

        def holder():
            nm = obj.nodemap
            nm.lock.lock()
            try:
                writes(nm, between)
            finally:
                nm.lock.unlock()

        t = threading.Thread(target=holder)
        t.start()
        held.wait()
        pid = os.fork()
        if pid == 0:
            child(uses)
        go.set()
        t.join()
        print(name, run, verdict(run, wait_child(pid)) or "ok", flush=True)
    used(uses[0])  # the parent's own goes on working
print("DONE", flush=True)
"""


def test_a_node_map_a_parent_thread_held_is_closed_for_every_thread_of_the_child():
    # Why: a new thread of the child got the thread id of the parent's holder and took its node map for its
    # own (read and wrote it, unlocked the parent's hold), and the child converted with the destination
    # written and reverse_y not yet.
    script = PRELUDE.format(forks=0, child_limit=10, run_limit=0, in_flight=0) + HELD_MAP
    result = run_python(script, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert lines[-1] == "DONE" and all(line.endswith(" ok") for line in lines[:-1]), result.stdout


# A node callback (inside or outside the lock, on the main thread or another) forks. The child ends when the
# callback returns, with status 0: neither the write that called it, nor the parent's next callback, nor the
# writing thread's Python code goes on there.
IN_NODE_CALLBACK = r"""
INSIDE, OUTSIDE = pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock
PARENT = os.getpid()
node = conv.nodemap.get_node("ReverseY")
outcomes = []


def check_not_child(code):
    # A parent's step reached in a child: the child went on with the parent's operation.
    if os.getpid() != PARENT:
        os._exit(code)


def run_case(kind, on_thread):
    forked = []

    def forking(n, data):
        check_not_child(8)
        if forked:
            return
        pid = os.fork()
        if pid == 0:
            with open(os.path.join(folder, "in-child-%d" % os.getpid()), "w"):
                pass
            return  # the child ends here, as the callback returns
        forked.append(pid)

    def next_one(n, data):
        check_not_child(9)

    records = [node.register_callback(forking, None, kind), node.register_callback(next_one, None, kind)]

    def write():
        node.get().value = not node.get().value
        check_not_child(7)

    if on_thread:
        t = threading.Thread(target=write)
        t.start()
        t.join()
    else:
        write()
    check_not_child(6)
    for r in records:
        r.release()
    code = wait_child(forked[0])
    ran = os.path.exists(os.path.join(folder, "in-child-%d" % forked[0]))
    outcomes.append("%s %s %s" % (kind, "thread" if on_thread else "main", "ok" if code == 0 and ran else
                                  "child ended %s, its callback %s" % (code, "ran" if ran else "never ran")))


for kind in (INSIDE, OUTSIDE):
    for on_thread in (False, True):
        for run in range(3):
            run_case(kind, on_thread)
print("\n".join(outcomes), flush=True)
print("DONE", flush=True)
"""


def test_a_child_forked_inside_a_node_callback_ends_when_the_callback_returns(tmp_path):
    # Why: the child went on with the parent's feature write, ran the parent's next callbacks and the writing
    # thread's Python code, where the guide says it ends when the callback returns.
    script = PRELUDE.format(forks=0, child_limit=10, run_limit=0, in_flight=0) + IN_NODE_CALLBACK
    result = run_python("import sys; sys.argv[1:] = [%r]\n" % str(tmp_path) + script, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert lines[-1] == "DONE" and len(lines) == 13, result.stdout
    assert all(line.endswith(" ok") for line in lines[:-1]), result.stdout


# An inside-lock callback forks during bag.load() on the parent's camera while another thread of the parent
# writes that camera's features: each child ends when the callback returns, and none carries on the load.
IN_BAG_LOAD = r"""
from sim_world import open_serial  # noqa: E402
pk.initialize()
PARENT = os.getpid()
system = pk.create_system()
device = open_serial(system, "SIM-0001")
remote = device.remote_port.nodemap
bag = pk.create_featurebag()
bag.store_nodemap_to_bag(remote)
failures = []
forks = [0]


def forking(n, data):
    if os.getpid() != PARENT:
        os._exit(8)  # a parent's callback in the child: the child carried on the load
    if forks[0] >= FORKS or failures:
        return
    forks[0] += 1
    pid = os.fork()
    if pid == 0:
        return
    bad = verdict(forks[0], wait_child(pid))
    if bad:
        failures.append(bad)


gain = remote.get_node("Gain")  # kept: a node's callbacks fire while the node lives
record = gain.register_callback(forking, None, pk.EGCCallbackType.InsideLock)
exposure = remote.get_node("ExposureTime").get()


def write_exposure():
    exposure.value = 5000.0
    exposure.value = 6000.0


writer = threading.Thread(target=worker(write_exposure), daemon=True)
writer.start()
start = time.monotonic()
while forks[0] < FORKS and not failures and time.monotonic() - start < RUN_LIMIT:
    bag.load(remote)
    if os.getpid() != PARENT:
        os._exit(7)
stop.set()
writer.join(30)
record.release()
print(failures[0] if failures else "", flush=True)
print("errors", errors)
print("DONE", forks[0], flush=True)
"""


@beside_busy_threads
def test_children_forked_inside_a_callback_during_a_bag_load_end_with_it():
    # Why: the child carried on the load against the parent's camera and waited for ever for a lock whose
    # owner was a thread of the parent.
    tests = str(pathlib.Path(__file__).parent)
    script = PRELUDE.format(forks=200, child_limit=10, run_limit=40, in_flight=0) + IN_BAG_LOAD
    result = run_python("import sys; sys.path.insert(0, %r)\n" % tests + script, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "HUNG" not in result.stdout and "FAILED" not in result.stdout, result.stdout
    assert "errors []" in result.stdout, result.stdout
    assert "DONE 200" in result.stdout, result.stdout
