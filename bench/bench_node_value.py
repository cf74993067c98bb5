"""Feature access on a cached integer node, per call, each against reading an attribute of a plain Python
object in the same run: PyIInteger.value read and write, and the access by node, PyNode.get() and
PyNodeMap.get_node(name).value.

Goals (median): the cached read under 0.5 us, node.get() at most 0.5 us, get_node(name).value at most
0.8 us. Then a simulated camera's Width read from its remote node map (cached, as a real camera describes
it) against the cached read on the test node map, in turns, best and median of 31 rounds of 20,000 reads:
goal at most 1.5x. Run: .venv/bin/python bench/bench_node_value.py (with pelkora and pelkora._testsupport
importable).
"""
import pathlib
import statistics
import timeit

import pelkora._testsupport as ts
import pelkora.pelkora as pk
from turns import in_turns, report

FIXTURE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "values_fixture.xml"


class Plain:
    def __init__(self):
        self.value = 0


REMOTE_GOAL = 1.5
READS = 20_000

# Statement and goal in ns (None: measured only).
GOALS = [
    ("w.value", 500),
    ("w.value = 64", None),
    ("node.get()", 500),
    ("nm.get_node('Width').value", 800),
]


def per_call(stmt, env, number=200_000, repeat=9):
    times = timeit.repeat(stmt, globals=env, number=number, repeat=repeat)
    return statistics.median(times) / number * 1e9


def main():
    nm = ts.nodemap_from_xml(FIXTURE.read_bytes())
    try:
        width = pk.PyIInteger(nm.get_node("Width"))  # a write-through register: reads come from the cache
        width.value = 64
        assert width.is_value_cache_valid
        env = {"w": width, "p": Plain(), "node": nm.get_node("Width"), "nm": nm}
        base = per_call("p.value", env)
        print(f"{'p.value (plain object)':34s} {base:8.1f} ns")
        for stmt, goal in GOALS:
            ns = per_call(stmt, env)
            verdict = f"goal {goal} ns: {'met' if ns <= goal else 'NOT met'}" if goal else ""
            print(f"{stmt:34s} {ns:8.1f} ns   ratio {ns / base:6.1f}   {verdict}")
        remote_against(width)
    finally:
        ts.release_nodemap(nm)


def remote_against(cached):
    """The remote map's Width against the test map's cached Width, in turns."""
    pk.initialize()
    try:
        with pk.create_system() as system, system.create_first_device() as device:
            width = pk.PyIInteger(device.remote_port.nodemap.get_node("Width"))
            width.value
            assert width.is_value_cache_valid

            def reads(w):
                def run():
                    for _ in range(READS):
                        w.value
                return run

            t = in_turns({"remote": reads(width), "test": reads(cached)})
            per_read = {k: (best / READS, median / READS) for k, (best, median) in t.items()}
            report("remote Width.value vs cached test node", per_read["remote"], per_read["test"], REMOTE_GOAL,
                   unit=1e9, unit_name="ns")
    finally:
        pk.terminate()


if __name__ == "__main__":
    main()
