"""A randomized state machine over node maps, their views, locks, callbacks, native change threads, Python
threads and releases, in any order: every call either works or raises what the model says, nothing hangs
or crashes, and once everything is let go no node map is left behind.

The machine runs in a subprocess with a time limit, since a deadlock would hold the very interpreter lock an
in-process time-out needs. Steps: PELKORA_STATE_MACHINE_STEPS (default 300), e.g.

    PELKORA_STATE_MACHINE_STEPS=100000 .venv/bin/python -m pytest -q -p no:cacheprovider tests/test_state_machine.py
"""
import os
import sys
import threading
import time
from pathlib import Path

from conftest import DATA, run_python

STEPS_PER_RUN = 50
VALUES = [16, 32, 48, 64, 128, 4096]


def machine(pk, ts, xml):
    from hypothesis import strategies as st
    from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

    kinds = st.sampled_from([pk.EGCCallbackType.InsideLock, pk.EGCCallbackType.OutsideLock])

    class Map:
        """A node map and what the model knows of it: alive True/False, or None once a callback may have
        released it (it is then dead as soon as any call says so)."""

        def __init__(self):
            self.nm = ts.nodemap_from_xml(xml)
            self.alive = True
            self.holds = 0
            self.views = []
            self.release_armed = False

        def expect(self, call):
            """Runs call; its outcome must agree with the model. Returns the result or None."""
            try:
                result = call()
            except ValueError:
                assert self.alive is not True, "a live node map raised ValueError"
                self.alive = False
                return None
            assert self.alive is not False, "a released node map answered"
            return result

    index = st.integers(0, 15)

    def pick(items, i):
        """The i-th item, round the list; None for an empty one. Draws never depend on what the threads did,
        so that hypothesis can replay a run."""
        return items[i % len(items)] if items else None

    class NodeMaps(RuleBasedStateMachine):
        def __init__(self):
            super().__init__()
            self.before = ts.live_nodemaps()
            self.maps = []
            self.handles = []
            self.threads = []
            self.failures = []  # unexpected exceptions seen inside callbacks and threads

        # ---- node maps and views ----

        @rule()
        def new_map(self):
            if len(self.maps) < 4:
                self.maps.append(Map())

        @rule(i=index)
        def release(self, i):
            m = pick(self.maps, i)
            if m is None:
                return
            try:
                ts.release_nodemap(m.nm)
            except ValueError:
                assert m.alive is not True, "releasing a live node map failed"
            m.alive = False

        @rule(i=index, typed=st.booleans())
        def view(self, i, typed):
            m = pick(self.maps, i)
            node = m and m.expect(lambda: m.nm.get_node("Width"))
            # A release handed to a thread of its own by a callback may land between the two calls: the
            # typed view is a call on the map like any other, and its outcome is checked the same way.
            view = node if node is None or not typed else m.expect(lambda: pk.PyIInteger(node))
            if view is not None:
                m.views.append(view)

        @rule(i=index, j=index, read=st.booleans(), value=st.sampled_from(VALUES))
        def read_or_write(self, i, j, read, value):
            m = pick([m for m in self.maps if m.views], i)
            if m is None:
                return
            v = pick(m.views, j)
            if read:
                result = m.expect(lambda: v.value)
                assert result is None or result in VALUES or result == 0
            else:
                m.expect(lambda: setattr(v, "value", value))

        # ---- the lock ----

        @rule(i=index)
        def lock(self, i):
            m = pick(self.maps, i)
            if m is not None and m.holds and m.alive is False:
                lk = m.nm.lock  # a holder still reaches a released map's lock, to give its holds back
            else:
                lk = m and m.expect(lambda: m.nm.lock)
            if lk is not None and m.expect(lambda: lk.lock()) is None and m.alive is not False:
                m.holds += 1
                m.lk = lk

        @rule(i=index, through_view=st.booleans())
        def unlock(self, i, through_view):
            m = pick([m for m in self.maps if m.holds], i)
            if m is not None:
                # A hold keeps its node map, released or not, and any view of the map reaches its lock.
                (m.nm.lock if through_view else m.lk).unlock()
                m.holds -= 1

        # ---- callbacks and threads ----

        @rule(i=index, j=index, kind=kinds, release=st.booleans())
        def register(self, i, j, kind, release):
            m = pick([m for m in self.maps if m.views], i)
            node = m and pick([v for v in m.views if isinstance(v, pk.PyNode)], j)
            if node is None:
                return
            if release:
                m.release_armed = True
            m.expect(lambda: node.register_callback(self.callback, m, kind))

        def callback(self, node, m):
            try:
                node.value
                if m.release_armed:
                    m.release_armed = False
                    m.alive = None
                    ts.release_nodemap(m.nm)
            except ValueError:
                pass
            except Exception as e:  # noqa: BLE001 (recorded, then failed on)
                self.failures.append(repr(e))

        @rule(i=index, value=st.sampled_from(VALUES), hold_ms=st.integers(0, 3))
        def change_thread(self, i, value, hold_ms):
            m = pick(self.maps, i)
            if m is None or len(self.handles) >= 6:
                return
            try:
                handle = m.expect(lambda: ts.change_from_thread(m.nm, "Width", str(value), hold_ms))
            except RuntimeError:
                assert m.holds, "a change thread failed to start without a hold of this thread"
                return
            if handle is not None:
                self.handles.append((handle, m))

        @rule(i=index)
        def join(self, i):
            entry = pick(self.handles, i)
            # The change thread may still have callbacks to run once it let go of the lock, and they read
            # the map: joining it while holding that map's lock would wait for ever.
            if entry is not None and not entry[1].holds:
                self.handles.remove(entry)
                ts.join(entry[0])

        @rule(i=index)
        def python_thread(self, i):
            m = pick([m for m in self.maps if m.views], i)
            if m is None or len(self.threads) >= 4:
                return
            views = list(m.views)

            def work():  # writes, and change threads started from this thread, racing everything else
                for k in range(20):
                    try:
                        if k % 4 == 3:
                            ts.join(ts.change_from_thread(m.nm, "Width", str(VALUES[k % len(VALUES)]), 0))
                        else:
                            views[k % len(views)].value = VALUES[k % len(VALUES)]
                    except ValueError:
                        return
                    except RuntimeError:
                        pass  # the main thread held the lock for longer than the change thread waits
                    except Exception as e:  # noqa: BLE001
                        self.failures.append(repr(e))

            t = threading.Thread(target=work)
            t.start()
            self.threads.append(t)

        @invariant()
        def no_failures(self):
            assert not self.failures, self.failures

        def teardown(self):
            for m in self.maps:
                for _ in range(m.holds):
                    m.lk.unlock()
            for h, _ in self.handles:
                ts.join(h)
            for t in self.threads:
                t.join()
            for m in self.maps:
                try:
                    ts.release_nodemap(m.nm)
                except ValueError:
                    pass
            assert not self.failures, self.failures
            # Node maps given back by a thread of their own go a moment later.
            deadline = time.monotonic() + 10
            while ts.live_nodemaps() > self.before and time.monotonic() < deadline:
                time.sleep(0.01)
            assert ts.live_nodemaps() == self.before, "a node map was left behind"

    return NodeMaps


def run(steps):
    """Runs the machine for about `steps` steps in this process."""
    from hypothesis import HealthCheck, settings
    from hypothesis.stateful import run_state_machine_as_test
    import pelkora.pelkora as pk
    import pelkora._testsupport as ts

    xml = (DATA / "values_fixture.xml").read_bytes()
    run_state_machine_as_test(machine(pk, ts, xml), settings=settings(
        max_examples=max(1, steps // STEPS_PER_RUN), stateful_step_count=STEPS_PER_RUN, deadline=None,
        database=None, suppress_health_check=list(HealthCheck)))


def test_state_machine():
    steps = int(os.environ.get("PELKORA_STATE_MACHINE_STEPS", "300"))
    here = str(Path(__file__).parent)
    code = f"""
        import faulthandler, sys
        faulthandler.dump_traceback_later({60 + steps // 10}, exit=True)
        sys.path.insert(0, {here!r})
        import test_state_machine
        test_state_machine.run({steps})
        print("done")
    """
    r = run_python(code, timeout=120 + steps // 5)
    assert r.returncode == 0, (r.stdout + r.stderr)[-6000:]
    assert r.stdout.split()[-1] == "done"


if __name__ == "__main__":
    run(int(sys.argv[1]) if len(sys.argv) > 1 else 300)
