"""Callback delivery: latency from the native event to the Python callable, and events per second.

Run with the staged package on PYTHONPATH:  python bench/bench_callbacks.py
Goals: median latency 50 us, 99th percentile 500 us.
"""
import statistics
import time

import pelkora.pelkora as pk
import pelkora._testsupport as ts

NEW_BUFFER = pk.EZtCallbackType.GenTLDataStreamNewBuffer.value


def latency(count=20000, interval_us=50):
    stream = ts.event_source("PyZtDataStream")
    arrived = []
    append, clock = arrived.append, time.perf_counter_ns

    def cb(record, data):
        append(clock())

    stream.register_callback(cb)
    fired = ts.fire_burst(stream, NEW_BUFFER, count, interval_us)
    stream.deregister_callbacks()
    ts.release_source(stream)
    lat = sorted((a - f) / 1000 for a, f in zip(arrived, fired))
    return statistics.median(lat), lat[int(len(lat) * 0.99)]


def throughput(count=200000):
    stream = ts.event_source("PyZtDataStream")
    n = [0]

    def cb(record, data):
        n[0] += 1

    stream.register_callback(cb)
    start = time.perf_counter()
    ts.fire_burst(stream, NEW_BUFFER, count, 0)
    elapsed = time.perf_counter() - start
    stream.deregister_callbacks()
    ts.release_source(stream)
    assert n[0] == count
    return count / elapsed


if __name__ == "__main__":
    median, p99 = latency()
    print(f"latency native event -> callable: median {median:.1f} us, 99th percentile {p99:.1f} us "
          f"(goals 50 / 500 us)")
    print(f"throughput, one callable: {throughput():,.0f} events/s")
