"""A wait for a callback in progress yields to Ctrl-C like every other wait: the call raises KeyboardInterrupt,
the registration (or the stop) is over all the same, and what the callback uses is given back once it returns.
Ctrl-C landing in a callback that runs on the main thread ends the program as it would without pelkora. Each
program runs in a subprocess, several times, with a time limit; Ctrl-C comes once the program says it is where
Ctrl-C should land."""
import signal
import subprocess
import sys

import pytest

from sim_world import IMPORT
from test_tl_threads import PRELUDE

RUNS = 2

# Says "inside" once the frame `armed` (set right before a call that waits) is inside that call: a wait that
# yields to Ctrl-C runs the signal handlers between its slices, and there the frame stands at its call
# instruction. A daemon thread knocks (SIGUSR1) until the handler sees it so.
PROBE = """
import dis, os, signal, sys, threading, time
armed = None
def probe(signum, frame):
    global armed
    if armed is not None and frame is armed and dis.opname[frame.f_code.co_code[frame.f_lasti]].startswith("CALL"):
        armed = None
        print("inside", flush=True)
signal.signal(signal.SIGUSR1, probe)
def knock():
    while True:
        if armed is not None:
            os.kill(os.getpid(), signal.SIGUSR1)
        time.sleep(0.01)
threading.Thread(target=knock, daemon=True).start()
"""


def ctrl_c_inside(script, timeout=30, signum=signal.SIGINT):
    """Runs `script`, presses Ctrl-C (or sends `signum`) once it prints "inside", and returns its status, its
    later output lines and its standard error."""
    with subprocess.Popen([sys.executable, "-c", IMPORT + PRELUDE + PROBE + script], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as p:
        try:
            line = p.stdout.readline()
            if line == "inside\n":
                p.send_signal(signum)
            out, err = p.communicate(timeout=timeout)
        finally:
            p.kill()
    assert line == "inside\n", f"{line!r}\n{err[-3000:]}"
    return p.returncode, out.split("\n")[:-1], err


# A new-buffer callback blocked until `let_go` is set, entered once a frame came. `settled()` returns once its
# event thread is out of the delivery: idle, or ended with its stream.
BLOCKED_EVENT = """
entered, let_go = threading.Event(), threading.Event()
def on_buffer(record, data):
    global delivering
    delivering = threading.get_native_id()
    entered.set()
    let_go.wait()
def settled():
    until = time.monotonic() + 20
    while os.path.exists(f"/proc/self/task/{delivering}") and time.monotonic() < until:
        try:
            if ts.wait_idle(stream, 100):
                return
        except ValueError:  # the stream is gone; its event thread ends by itself
            time.sleep(0.01)
record = stream.register_callback(on_buffer)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
nm.get_node("TriggerSoftware").get().execute()
assert entered.wait(10)
ts.sim_reset_counters()
"""

# The same with frames coming all the time, which the stopped event thread no longer delivers.
BLOCKED_CONTINUOUS = """
nm.get_node("TriggerMode").get().set_symbolic_value("Off")
""" + BLOCKED_EVENT.replace('nm.get_node("TriggerSoftware").get().execute()\n', "")

# A node callback outside the node-map lock, asleep until `let_go` is set, entered by a write on another thread;
# `calls` counts its deliveries.
BLOCKED_NODE = """
entered, let_go = threading.Event(), threading.Event()
calls = []
def on_change(node, data):
    calls.append(1)
    entered.set()
    let_go.wait()
width = nm.get_node("Width")
record = width.register_callback(on_change, None, pk.EGCCallbackType.OutsideLock)
writer = threading.Thread(target=lambda: setattr(width.get(), "value", 32), daemon=True)
writer.start()
assert entered.wait(10)
settled = lambda: writer.join(20)
"""

# The registration a stop left alone ends and is freed once the delivery returns.
STOPPED = "(record.release(), ts.sim_counters()['destroy'] == 1)[1]"
NODE_CALLBACK_OVER = "(setattr(width.get(), 'value', 40), len(calls) == 1)[1]"

# What waits for the blocked callback, and what must hold once the callback returns: what it used is freed
# (each registration of the stream destroyed exactly once), or the node callback's registration is over.
WAITS = {
    "a stream's with block": (BLOCKED_EVENT, "with stream:\n        pass", "ts.sim_counters()['destroy'] == 1"),
    "stop_event_acquisition": (BLOCKED_EVENT, "stream.stop_event_acquisition()", STOPPED),
    # Why: with frames still coming, the stop waited for the blocked delivery deaf to Ctrl-C.
    "stop_event_acquisition, frames coming": (BLOCKED_CONTINUOUS, "stream.stop_event_acquisition()", STOPPED),
    "a stream's release": (BLOCKED_EVENT, "stream.release()", "ts.sim_counters()['destroy'] == 1"),
    "the record's release": (BLOCKED_EVENT, "record.release()", "ts.sim_counters()['destroy'] == 1"),
    "a node callback's release": (BLOCKED_NODE, "record.release()", NODE_CALLBACK_OVER),
    "a device's release beside a node callback": (BLOCKED_NODE, "device.release()", "ts.sim_counters()['release'] == 1"),
}


@pytest.mark.parametrize("case", WAITS)
def test_ctrl_c_ends_a_wait_for_a_callback_in_progress(case):
    # Why: the wait for the delivery in progress ran inside the library with no limit and no look at signals:
    # Ctrl-C was taken and nothing happened, and only SIGKILL ended the program.
    setup, waiter, after = WAITS[case]
    for _ in range(RUNS):
        status, out, err = ctrl_c_inside(setup + f"""
start = time.monotonic()
armed = sys._getframe()
try:
    {waiter}
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
print(outcome, time.monotonic() - start < 5)
let_go.set()
until = time.monotonic() + 20  # the callback returns and frees what it kept; a loaded machine takes a while
while not ({after}) and time.monotonic() < until:
    time.sleep(0.01)
settled()  # a second destruction would have come by now
print("after", {after})
""")
        assert status == 0, err[-3000:]
        assert out[0] == "interrupted True", out
        # What the interrupted wait left to the callback is freed once the callback returns.
        assert out[1] == "after True", out


def test_ctrl_c_ends_a_release_in_an_exit_handler_waiting_for_a_blocked_callback():
    # Why: a program that released its stream in an exit handler of its own, with a callback blocked for good,
    # never ended: Ctrl-C was taken and nothing happened.
    for _ in range(RUNS):
        status, _, err = ctrl_c_inside(BLOCKED_EVENT + """
import atexit
def handler():
    global armed
    armed = sys._getframe()
    stream.release()
atexit.register(handler)
""")
        assert status == 0 and "KeyboardInterrupt" in err, err[-3000:]


# A loop on the main thread whose every step runs a callback there: the first says "inside" and waits for
# Ctrl-C, the later ones return at once. `step(k)` is one step.
CALLBACK_LOOPS = {
    "a node callback of a feature write": """
width = nm.get_node("Width")
def on_change(node, data):
    callback()
record = width.register_callback(on_change)
def step(k):
    width.get().value = 32 + 8 * (k % 2)
""",
    "a video filer's event of a frame recorded": """
import tempfile
out = tempfile.mkdtemp()
filer = pk.create_filer(pk.EZtFilerType.Video)
filer.maximum_frame_count_per_file = 1
def on_event(record, data):
    callback()
record = filer.register_callback(on_event)
picture = pk.PyZtImage.create_from_data(16, 16, pk.EZtPixelFormatNamingConvention.Mono8, bytes(256))
def step(k):
    filer.register_filename(os.path.join(out, f"{k}.avi"))
    filer.register_image(picture, k)
""",
}


# A signal landing in such a callback, and what the program's handler for it does: (signal, the handler's
# set-up, the program's status and output once the loop is left).
SIGNALS = {
    "Ctrl-C": (signal.SIGINT, "", 0, ["stopped at 0"]),
    # Why: the module raised the interrupt again for the program's next code, so a handler that counts presses
    # ran twice for one: a "press twice to force quit" handler force-quit on the first press.
    "Ctrl-C, a handler counting presses": (signal.SIGINT, """
presses = []
def on_press(signum, frame):
    presses.append(signum)
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, on_press)
""", 0, ["stopped at 0", "presses 1"]),
    # Why: the handler's SystemExit was reported as unraisable and the loop went on.
    "SIGTERM, a handler exiting": (signal.SIGTERM, """
signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
""", 128 + signal.SIGTERM, []),
}


@pytest.mark.parametrize("sig", SIGNALS)
@pytest.mark.parametrize("case", CALLBACK_LOOPS)
def test_a_signal_in_a_callback_on_the_main_thread_reaches_the_program_once(case, sig):
    # Why: the callback's exception was reported as unraisable, as any exception of a callback is, and the write
    # returned as if nothing happened: a loop spending its time in callbacks could not be stopped.
    signum, handler, status_after, out_after = SIGNALS[sig]
    for _ in range(RUNS):
        status, out, err = ctrl_c_inside(handler + """
waited = False
def callback():
    global waited
    if not waited:
        waited = True
        print("inside", flush=True)
        while True:
            time.sleep(0.01)
""" + CALLBACK_LOOPS[case] + """
try:
    for k in range(200):
        step(k)
    print("not stopped")
except KeyboardInterrupt:
    print("stopped at", k)
if "presses" in globals():
    print("presses", len(presses))
""", signum=signum)
        assert (status, out) == (status_after, out_after), err[-3000:]
        # It reaches the program from the call that ran the callback, as from a plain function, not as a report.
        assert "Exception ignored" not in err, err[-3000:]
