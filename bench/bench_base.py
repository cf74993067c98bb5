"""Call overhead of the module's function type against built-in methods of the same shape.

Goal: at most 1.5x for each pair. Run: .venv/bin/python bench/bench_base.py
"""
import statistics
import timeit

import pelkora.pelkora as pk

PAIRS = [
    ("PyZtBase().__enter__()", "[].copy()", {"PyZtBase": pk.PyZtBase}),
    ("b.__exit__(None, None, None)", 'e.replace(b"a", b"b", 1)', {"b": pk.PyZtBase(), "e": b""}),
]


def per_call(stmt, env, number=200_000, repeat=7):
    times = timeit.repeat(stmt, globals=env, number=number, repeat=repeat)
    return statistics.median(times) / number * 1e9


def main():
    for ours, theirs, env in PAIRS:
        a, b = per_call(ours, env), per_call(theirs, env)
        print(f"{ours:34s} {a:7.1f} ns   {theirs:28s} {b:7.1f} ns   ratio {a / b:4.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()
