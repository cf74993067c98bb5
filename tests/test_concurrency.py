"""Many Python threads and native change threads on one node map at once — reads, writes, callback
registrations, lock attempts — and the node map released under them: nothing may hang or crash, and every
call either works or raises. In a subprocess with a time limit, since a deadlock would hold the very
interpreter lock an in-process timeout needs."""
from conftest import DATA, run_python

SCRIPT = r"""
import faulthandler, random, threading, time
faulthandler.dump_traceback_later(100, exit=True)
import pelkora.pelkora as pk, pelkora._testsupport as ts

xml = open(XML, "rb").read()
expected = (ValueError, IndexError, pk.PyZtError)
callbacks = []
for round_ in range(10):
    nm = ts.nodemap_from_xml(xml)
    width = pk.PyIInteger(nm.get_node("Width"))
    node = nm.get_node("Width")
    lock = nm.lock
    stop = threading.Event()

    def on_change(n, data):
        callbacks.append(1)
        try:
            n.value  # a callable that uses the node map again, from whatever thread fired it
        except expected:
            pass

    def loop(body):
        def run():
            while not stop.is_set():
                try:
                    body()
                except expected:
                    pass
        return run

    def read():
        width.value
        node.name
        nm.get_nodes_name()

    def write():
        width.value = random.choice([16, 32, 64, 128])

    def register():
        kind = random.choice([pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock])
        record = node.register_callback(on_change, None, kind)
        time.sleep(0.001)
        node.deregister_callback(record)

    def try_lock():
        if lock.try_lock():
            lock.unlock()

    threads = [threading.Thread(target=loop(f)) for f in (read, read, write, register, try_lock)]
    for t in threads:
        t.start()
    for _ in range(3):
        ts.join(ts.change_from_thread(nm, "Width", "64", 5))
    time.sleep(0.02)
    ts.release_nodemap(nm)  # while the threads are still at work
    time.sleep(0.02)
    stop.set()
    for t in threads:
        t.join()
print("done", len(callbacks) > 0)
"""


def test_threads_and_a_release_under_them():
    result = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + SCRIPT, timeout=150)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["done", "True"]


EXIT_SCRIPT = r"""
import threading, time
import pelkora.pelkora as pk, pelkora._testsupport as ts

nm = ts.nodemap_from_xml(open(XML, "rb").read())
node = nm.get_node("Width")


def on_change(n, data):
    try:
        n.value
    except Exception:
        pass


records = [node.register_callback(on_change, None, t)
           for t in (pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock)]
width = pk.PyIInteger(node)


def spin():
    while True:
        try:
            width.value = 32
        except Exception:
            pass


threading.Thread(target=spin, daemon=True).start()
change = ts.change_from_thread(nm, "Width", "64", 50)
time.sleep(0.02)
print("exiting")
"""


def test_exit_with_a_daemon_thread_inside_the_module():
    # Why: the interpreter ends such a thread by unwinding its stack when it asks for the interpreter lock
    # during finalisation; a catch-all that swallowed that unwinding crashed the process now and then.
    for _ in range(12):
        result = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + EXIT_SCRIPT, timeout=60)
        assert result.returncode == 0, result.stderr[-3000:]
        assert result.stdout.split() == ["exiting"]
