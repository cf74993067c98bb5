"""A wait for a callback in progress yields to Ctrl-C like every other wait: the call raises KeyboardInterrupt,
the registration is over all the same, and what the callback uses is given back once it returns. Each program
runs in a subprocess, several times, with a time limit."""
import signal
import subprocess
import sys
import time

import pytest

from sim_world import IMPORT
from test_tl_threads import PRELUDE, run

RUNS = 2

# A new-buffer callback blocked until `let_go` is set, entered once a frame came.
BLOCKED_EVENT = """
import os, signal
entered, let_go = threading.Event(), threading.Event()
def on_buffer(record, data):
    entered.set()
    let_go.wait()
record = stream.register_callback(on_buffer)
stream.start_event_acquisition()
stream.start_acquisition()
device.acquisition_start()
nm.get_node("TriggerSoftware").get().execute()
assert entered.wait(10)
ts.sim_reset_counters()
"""

# A node callback outside the node-map lock, asleep until `let_go` is set, entered by a write on another thread.
BLOCKED_NODE = """
import os, signal
entered, let_go = threading.Event(), threading.Event()
def on_change(node, data):
    entered.set()
    let_go.wait()
width = nm.get_node("Width")
record = width.register_callback(on_change, None, pk.EGCCallbackType.OutsideLock)
writer = threading.Thread(target=lambda: setattr(width.get(), "value", 32), daemon=True)
writer.start()
assert entered.wait(10)
"""

# What waits for the blocked callback, and how many registrations of the stream are destroyed once it returns
# (None: a node callback, which the stream's count does not see).
WAITS = {
    "a stream's with block": (BLOCKED_EVENT, "with stream:\n        pass", 1),
    "stop_event_acquisition": (BLOCKED_EVENT, "stream.stop_event_acquisition()", 0),
    "a stream's release": (BLOCKED_EVENT, "stream.release()", 1),
    "the record's release": (BLOCKED_EVENT, "record.release()", 1),
    "a node callback's release": (BLOCKED_NODE, "record.release()", None),
    "a device's release beside a node callback": (BLOCKED_NODE, "device.release()", None),
}


@pytest.mark.parametrize("case", WAITS)
def test_ctrl_c_ends_a_wait_for_a_callback_in_progress(case):
    # Why: the wait for the delivery in progress ran inside the library with no limit and no look at signals:
    # Ctrl-C was taken and nothing happened, and only SIGKILL ended the program.
    setup, waiter, destroyed = WAITS[case]
    for _ in range(RUNS):
        out = run(setup + f"""
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    {waiter}
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
print(outcome, time.monotonic() - start < 5)
let_go.set()
until = time.monotonic() + 20  # the callback returns and frees what it kept; a loaded machine takes a while
while {destroyed or 0} > ts.sim_counters()["destroy"] and time.monotonic() < until:
    time.sleep(0.01)
time.sleep(0.1)
print("destroyed", {destroyed is not None} and ts.sim_counters()["destroy"])
""", timeout=20)
        assert out[0] == "interrupted True", out
        # What the interrupted wait left to the callback is freed once the callback returns.
        assert out[1] == f"destroyed {destroyed if destroyed is not None else False}", out


def test_ctrl_c_ends_a_release_in_an_exit_handler_waiting_for_a_blocked_callback():
    # Why: a program that released its stream in an exit handler of its own, with a callback blocked for good,
    # never ended: Ctrl-C was taken and nothing happened.
    script = IMPORT + PRELUDE + BLOCKED_EVENT + """
import atexit
def handler():
    print("releasing", flush=True)
    stream.release()
atexit.register(handler)
"""
    for _ in range(RUNS):
        with subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as p:
            try:
                assert p.stdout.readline() == "releasing\n"
                time.sleep(0.3)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=20)
            finally:
                p.kill()
        assert p.returncode == 0 and "KeyboardInterrupt" in err, err[-3000:]
