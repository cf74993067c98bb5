"""A randomized stateful test of the transport layer: open, start, retrieve, release, callback registration,
`del` and `gc.collect()` interleaved at random while a second thread works on the same objects. It must end
without a crash, a hang or a leak (every camera closed again, so the simulated world can be reset).

In CI it runs a few hundred steps, in a subprocess so that a crash fails the test. A long run:

    .venv/bin/python tests/test_tl_stateful.py 100000
"""
import sys

from conftest import run_python

SCRIPT = r'''
import gc, random, sys, threading
import hypothesis.strategies as st
from hypothesis import settings, HealthCheck, Phase
from hypothesis.stateful import RuleBasedStateMachine, rule, precondition, initialize, run_state_machine_as_test
import pelkora as pk, pelkora._testsupport as ts

EXPECTED = (ValueError, pk.PyZtError)


def feature(device, name, value):
    node = device.remote_port.nodemap.get_node(name).get()
    node.set_symbolic_value(value) if isinstance(value, str) else setattr(node, "value", value)


class Worker(threading.Thread):
    """Works on whatever the machine holds at the moment, without any coordination with it."""

    def __init__(self, machine):
        super().__init__(daemon=True)
        self.machine, self.stop, self.calls = machine, threading.Event(), 0

    def run(self):
        rnd = random.Random(1)
        while not self.stop.is_set():
            objects = list(self.machine.objects())
            if not objects:
                continue
            obj = rnd.choice(objects)
            try:
                if isinstance(obj, pk.PyZtDataStream):
                    b = obj.retrieve_buffer(5, pk.EZtTimeoutHandling.Return)
                    if b is not None:
                        bytes(b.get_image().get_image_data()[:16])
                        b.release()
                elif isinstance(obj, pk.PyZtStreamBuffer):
                    obj.info.frame_id
                    view = obj.get_image().get_image_data()
                    bytes(view[:8])
                elif isinstance(obj, pk.PyZtDevice):
                    obj.info.access_status
                    obj.remote_port.nodemap.get_node("Width").value
            except EXPECTED:
                pass
            self.calls += 1


class Grab(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.system = pk.create_system()
        self.device = self.stream = None
        self.buffers, self.views, self.records = [], [], []
        self.worker = Worker(self)
        self.worker.start()

    def objects(self):
        return [o for o in (self.device, self.stream, *self.buffers) if o is not None]

    @rule()
    def open_device(self):
        if self.device is None:
            try:
                self.device = self.system.create_first_device()
                feature(self.device, "Width", 64)
                feature(self.device, "Height", 8)
                feature(self.device, "AcquisitionFrameRate", 2000.0)
            except EXPECTED:
                self.device = None

    @rule()
    def open_stream(self):
        if self.device is not None and self.stream is None:
            try:
                self.stream = self.device.create_datastream()
            except EXPECTED:
                pass

    @rule()
    def start(self):
        try:
            self.stream.start_acquisition()
            self.device.acquisition_start()
        except (AttributeError,) + EXPECTED:
            pass

    @rule(timeout=st.sampled_from([0, 1, 20]))
    def retrieve(self, timeout):
        try:
            b = self.stream.retrieve_buffer(timeout, pk.EZtTimeoutHandling.Return)
        except (AttributeError,) + EXPECTED:
            return
        if b is not None:
            self.buffers.append(b)
            self.views.append(b.get_image().get_image_data())

    @rule(k=st.integers(0, 7))
    def release_buffer(self, k):
        # What was retrieved depends on timing, so the choice is drawn independently of it.
        if self.buffers:
            self.buffers.pop(k % len(self.buffers)).release()

    @rule()
    def read_views(self):
        for v in self.views[-4:]:
            bytes(v[:4])
        del self.views[:-8]

    @rule(which=st.sampled_from(["device", "stream"]))
    def register(self, which):
        obj = getattr(self, which)
        try:
            self.records.append(obj.register_callback(lambda record, data: record.callback_type))
            obj.start_event_acquisition()
        except (AttributeError,) + EXPECTED:
            pass

    @rule(which=st.sampled_from(["device", "stream", "system"]), how=st.sampled_from(["release", "del"]))
    def drop(self, which, how):
        obj = getattr(self, which)
        if obj is None or (which == "system" and self.device is not None):
            return
        if how == "release":
            obj.release()
        if which == "system":
            self.system = pk.create_system()
        else:
            setattr(self, which, None)
            if which == "device":
                self.stream = None

    @rule()
    def collect(self):
        gc.collect()

    def teardown(self):
        self.worker.stop.set()
        self.worker.join(10)
        assert not self.worker.is_alive()
        for b in self.buffers:
            b.release()
        self.device = self.stream = self.system = None
        self.buffers, self.records = [], []
        gc.collect()
        ts.sim_reset()                                  # refused if a camera were still open: a leak


pk.initialize()
examples, steps = int(sys.argv[1]), int(sys.argv[2])
# Timing makes runs differ, so a failure is reported as found (no replay or shrinking, which would call it flaky).
run_state_machine_as_test(Grab, settings=settings(max_examples=examples, stateful_step_count=steps, deadline=None,
                                                  database=None, phases=[Phase.generate],
                                                  suppress_health_check=list(HealthCheck)))
pk.terminate()
print("ok")
'''


def run(examples, steps, timeout):
    return run_python(f"import sys; sys.argv = ['x', '{examples}', '{steps}']\n" + SCRIPT, timeout=timeout)


def test_random_interleavings_across_two_threads():
    result = run(10, 30, timeout=600)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.split()[-1] == "ok"


if __name__ == "__main__":
    # In batches of 10,000 steps, each in a fresh interpreter: the generator's own bookkeeping grows with every
    # example it has seen, so one long run would slow down by itself.
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    for done in range(0, total, 10000):
        steps = min(10000, total - done)
        result = run(max(1, steps // 100), min(100, steps), timeout=3600)
        print(f"{done + steps} steps: {result.stdout.split()[-1] if result.stdout.split() else 'no output'}", flush=True)
        if result.returncode != 0:
            sys.stderr.write(result.stderr[-4000:])
            sys.exit(1)
