"""Grabbing from Python on the simulated camera.

1. A grab loop at 2048 x 2048 Mono8 that views every frame through numpy without copying, against the
   stand-in's own frame rate in the same run (the engine's current_fps while a loop only retrieves and
   requeues). Goal: the numpy loop keeps at least 95% of it.
2. get_image_data() plus numpy.frombuffer per frame. Goal: at most 1 us.
3. retrieve_buffer + release round trip at 64 x 64. Goal: median under 30 us.

Run: .venv/bin/python bench/bench_grab.py
"""
import statistics
import time
import timeit

import numpy as np

import pelkora as pk


def feature(nodemap, name, value):
    node = nodemap.get_node(name).get()
    node.set_symbolic_value(value) if isinstance(value, str) else setattr(node, "value", value)


def open_camera(system, width, height):
    device = system.create_first_device()
    remote = device.remote_port.nodemap
    feature(remote, "PixelFormat", "Mono8")
    feature(remote, "Width", width)
    feature(remote, "Height", height)
    feature(remote, "AcquisitionFrameRateEnable", False)  # as fast as buffers come back
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    return device, stream


def close(device, stream):
    device.acquisition_stop()
    stream.stop_acquisition()
    stream.release()
    device.release()


def loop_rate(stream, seconds, view):
    frames, checksum = 0, 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        with stream.retrieve_buffer(5000) as buffer:
            if view:
                pixels = np.frombuffer(buffer.get_image().get_image_data(), dtype=np.uint8)
                checksum += int(pixels[-1])
        frames += 1
    return frames / (time.perf_counter() - start)


def main():
    pk.initialize()
    system = pk.create_system()
    try:
        device, stream = open_camera(system, 2048, 2048)
        loop_rate(stream, 0.5, False)                           # warm up
        bare = loop_rate(stream, 2.0, False)
        engine = stream.current_fps
        viewed = loop_rate(stream, 2.0, True)
        print(f"2048 x 2048 Mono8: numpy-view loop {viewed:8.1f} fps, retrieve-only loop {bare:8.1f} fps, "
              f"engine {engine:8.1f} fps: {viewed / max(bare, engine):5.1%} (goal >= 95%)")
        with stream.retrieve_buffer(5000) as buffer:
            image = buffer.get_image()
            per = min(timeit.repeat(lambda: np.frombuffer(image.get_image_data(), dtype=np.uint8), number=100_000,
                                    repeat=5)) / 100_000
        print(f"get_image_data() + numpy.frombuffer: {per * 1e6:6.3f} us per frame (goal <= 1 us)")
        close(device, stream)

        device, stream = open_camera(system, 64, 64)
        times = []
        for _ in range(2000):
            t = time.perf_counter()
            stream.retrieve_buffer(5000).release()
            times.append(time.perf_counter() - t)
        print(f"retrieve_buffer + release at 64 x 64: median {statistics.median(times[200:]) * 1e6:6.2f} us "
              f"(goal < 30 us)")
        close(device, stream)
    finally:
        system.release()
        pk.terminate()


if __name__ == "__main__":
    main()
