"""Programs that end while daemon threads are busy, for counting how often an end crashes: each busy with the
module, and a peer that keeps its daemon threads as busy without it (sleeps, compression, hashing, all of which
let the interpreter lock go). Used by tests/test_exit.py and bench/bench_exit.py."""
import pathlib
import resource
import signal
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).parent

# Runs before anything else: an exit handler registered first runs last, while the daemon threads go on, as one
# of the standard library's (multiprocessing's joins a worker) would.
SLOW_HANDLER = "import atexit, time\natexit.register(time.sleep, {seconds})\n"

PRELUDE = f"""
import os, sys, tempfile, threading, time
sys.path.insert(0, {str(HERE)!r})
DATA = {str(HERE / "data")!r}
"""

MODULE = PRELUDE + """
from sim_world import open_camera
import pelkora as pk
pk.initialize()
out = tempfile.mkdtemp()

at_work = threading.Semaphore(0)  # given once by each thread of forever() as its first step ends


def forever(step):
    def run():
        first = True
        while True:
            try:
                step()
            except pk.PyZtError:
                pass
            if first:
                first = False
                at_work.release()
    threading.Thread(target=run, daemon=True).start()


def all_at_work(threads):
    for _ in range(threads):
        assert at_work.acquire(timeout=30)
"""

# A streaming camera, a converter, a still-image filer and an image to convert and save.
WORK = """
system, interface, device, nm = open_camera(pk, [("Width", 256), ("Height", 128)])
stream = device.create_datastream()
stream.start_acquisition()
device.acquisition_start()
converter = pk.create_converter(pk.EZtConverterType.PixelFormat)
converter.destination_pixel_format = pk.EZtPixelFormatNamingConvention.RGB8
filer = pk.create_filer(pk.EZtFilerType.StillImage)
image = pk.PyZtImage.create_from_data(256, 128, pk.EZtPixelFormatNamingConvention.Mono8, bytes(256 * 128))
"""

PROGRAMS = {
    # Feature reads, grabs, conversions and still saves, four threads each.
    "busy": MODULE + WORK + """
exposure = nm.get_node("ExposureTime").get()

def grab():
    stream.retrieve_buffer(5).release()

def save(k):
    return lambda: filer.save(image, pk.EZtStillImageFileFormat.PNG, os.path.join(out, f"still{k}.png"))

for k in range(4):
    for step in (lambda: exposure.value, grab, lambda: converter.convert(image).release(), save(k)):
        forever(step)
time.sleep(0.2)
""",
    # Three threads writing the camera's description to files.
    "save_xml_file": MODULE + """
system, interface, device, nm = open_camera(pk)
port = device.remote_port

for k in range(3):
    forever(lambda k=k: port.save_xml_file(os.path.join(out, f"camera{k}.xml")))
time.sleep(0.2)
""",
    # Node callbacks that spin in Python code, fired by a write on a library thread of its own.
    "spinning node callbacks": MODULE + """
import pelkora._testsupport as ts
nm = ts.nodemap_from_xml(open(os.path.join(DATA, "values_fixture.xml"), "rb").read())

def spin(n, data):
    until = time.monotonic() + 0.05
    while time.monotonic() < until:
        pass

nm.get_node("Width").register_callback(spin, None, pk.EGCCallbackType.OutsideLock)

def changes():
    value = 32
    while True:
        value = 96 - value
        ts.join(ts.change_from_thread(nm, "Width", str(value), 0))

for k in range(4):
    threading.Thread(target=changes, daemon=True).start()
time.sleep(0.2)
""",
    # The peer: sixteen daemon threads as busy, without the module.
    "peer": PRELUDE + """
import hashlib, zlib
block = os.urandom(1 << 16)

def forever(step):
    threading.Thread(target=lambda: [step() for _ in iter(int, 1)], daemon=True).start()

steps = (lambda: time.sleep(0.001), lambda: zlib.compress(block, 1), lambda: hashlib.sha256(block).digest())
for k in range(16):
    forever(steps[k % 3])
time.sleep(0.2)
""",
}


def program(name, slow_handler=None):
    """The program `name`, with an exit handler taking `slow_handler` seconds registered first when given."""
    first = SLOW_HANDLER.format(seconds=slow_handler) if slow_handler is not None else ""
    return first + textwrap.dedent(PROGRAMS[name]) + "print('exiting')\n"


def start(code, env=None):
    """Starts `code` in a fresh interpreter (in `env` when given), its core dumps off (a crash is counted, not
    kept)."""
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))


def outcomes(codes, runs, parallel=4, timeout=60, env=None):
    """Runs each of `codes` `runs` times, `parallel` of each at once, side by side; for each code the list of
    (exit status, stderr) of its runs (a status below 0 is the signal that ended it; a run over `timeout`
    seconds is killed and counts as SIGKILL)."""
    results = [[] for _ in codes]
    left = runs
    while left > 0:
        batch = min(parallel, left)
        procs = [(i, start(code, env)) for _ in range(batch) for i, code in enumerate(codes)]
        for i, p in procs:
            try:
                _, err = p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                _, err = p.communicate()
            results[i].append((p.returncode, err))
        left -= batch
    return results


def crashes(results):
    """The runs among `results` that a signal ended."""
    return [(status, err) for status, err in results if status < 0 or status == 128 + signal.SIGSEGV]
