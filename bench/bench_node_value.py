"""PyIInteger.value on a cached integer node: read and write, per call, against reading an attribute of a
plain Python object in the same run.

Goal: a cached read under 0.5 us median. Run: .venv/bin/python bench/bench_node_value.py
(with pelkora and pelkora._testsupport importable).
"""
import pathlib
import statistics
import timeit

import pelkora._testsupport as ts
import pelkora.pelkora as pk

FIXTURE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "values_fixture.xml"


class Plain:
    def __init__(self):
        self.value = 0


def per_call(stmt, env, number=200_000, repeat=9):
    times = timeit.repeat(stmt, globals=env, number=number, repeat=repeat)
    return statistics.median(times) / number * 1e9


def main():
    nm = ts.nodemap_from_xml(FIXTURE.read_bytes())
    try:
        width = pk.PyIInteger(nm.get_node("Width"))  # a write-through register: reads come from the cache
        width.value = 64
        assert width.is_value_cache_valid
        env = {"w": width, "p": Plain()}
        base = per_call("p.value", env)
        rows = [("w.value", per_call("w.value", env)), ("w.value = 64", per_call("w.value = 64", env))]
        print(f"{'p.value (plain object)':28s} {base:8.1f} ns")
        for stmt, ns in rows:
            print(f"{stmt:28s} {ns:8.1f} ns   ratio {ns / base:6.1f}")
        print(f"cached read goal: < 500 ns median -> {'met' if rows[0][1] < 500 else 'NOT met'}")
    finally:
        ts.release_nodemap(nm)


if __name__ == "__main__":
    main()
