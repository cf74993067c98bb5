"""The loop a user writes, timed at its conversion: ours against cv2.cvtColor, one thread, in turns.

Each round grabs a 2448 x 2048 BayerRG8 frame from the simulated colour camera, converts it to RGB8, takes a
numpy view of the result for statistics that lives until the next frame, and saves a JPEG. Ours converts with
PyZtPixelFormatConverter.convert (a new image per frame) and saves with the still-image filer; the peer
converts with cv2.cvtColor (a new array per frame) and saves with cv2.imwrite. Only the conversion is timed,
and the minor page faults it causes are counted (resource.getrusage): a fresh result whose memory the kernel
must hand over page by page costs more than the conversion itself. The two alternate in turns, so a busy
machine slows both alike. Goal: the median of ours at most 1.0x the peer's, and no page faults of the output
to speak of once warm.

Run: .venv/bin/python bench/bench_loop.py [rounds]
"""
import resource
import statistics
import sys
import tempfile
import time
from pathlib import Path

import cv2
import numpy as np

import pelkora as pk

WIDTH, HEIGHT = 2448, 2048
GOAL = 1.0
CAMERA = "SIM-0002"  # the simulated colour camera: a BayerRG8 sensor
PF = pk.EZtPixelFormatNamingConvention


def feature(nodemap, name, value):
    node = nodemap.get_node(name).get()
    node.set_symbolic_value(value) if isinstance(value, str) else setattr(node, "value", value)


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


class Ours:
    def __init__(self, folder):
        self.converter = pk.create_converter(pk.EZtConverterType.PixelFormat)
        self.converter.destination_pixel_format = PF.RGB8
        self.converter.bayer_interpolation_method = pk.EZtBayerInterpolationMethod.BiLinear
        self.filer = pk.create_filer(pk.EZtFilerType.StillImage)
        self.path = str(Path(folder) / "ours.jpg")
        self.view = None  # the last frame's result, kept until the next one as a program keeps it

    def convert(self, buffer):
        return self.converter.convert(buffer.get_image())

    def use(self, result):
        self.view = np.frombuffer(result.get_image_data(), np.uint8).reshape(HEIGHT, WIDTH, 3)
        self.view.mean(axis=(0, 1))
        self.filer.save(result, pk.EZtStillImageFileFormat.JPEG, self.path)

    def close(self):
        self.view = None
        self.filer.release()
        self.converter.release()


class Peer:
    def __init__(self, folder):
        self.path = str(Path(folder) / "peer.jpg")
        self.view = None

    def convert(self, buffer):
        raw = np.frombuffer(buffer.get_image().get_image_data(), np.uint8).reshape(HEIGHT, WIDTH)
        return cv2.cvtColor(raw, cv2.COLOR_BayerBG2RGB)  # OpenCV names a pattern by its second row

    def use(self, result):
        self.view = result
        self.view.mean(axis=(0, 1))
        cv2.imwrite(self.path, result)

    def close(self):
        self.view = None


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 31
    cv2.setNumThreads(1)
    pk.initialize()
    system = pk.create_system()
    system.update_interface_list()
    interface = system.get_interface(0)
    interface.update_device_list()
    device = interface.create_device_by_id(CAMERA)
    remote = device.remote_port.nodemap
    for name, value in (("PixelFormat", "BayerRG8"), ("Width", WIDTH), ("Height", HEIGHT),
                        ("AcquisitionFrameRateEnable", False)):
        feature(remote, name, value)
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    with tempfile.TemporaryDirectory(prefix="pelkora-bench-") as folder:
        contenders = {"ours": Ours(folder), "peer": Peer(folder)}
        times = {name: [] for name in contenders}
        faults = {name: [] for name in contenders}
        try:
            for r in range(rounds + 2):  # the first two rounds warm up
                for name in contenders if r % 2 == 0 else reversed(list(contenders)):
                    c = contenders[name]
                    with stream.retrieve_buffer(5000) as buffer:
                        before = minor_faults()
                        start = time.perf_counter()
                        result = c.convert(buffer)
                        took = time.perf_counter() - start
                        faulted = minor_faults() - before
                    c.use(result)
                    del result
                    if r >= 2:
                        times[name].append(took)
                        faults[name].append(faulted)
        finally:
            for c in contenders.values():
                c.close()
            device.acquisition_stop()
            stream.stop_acquisition()
            for module in (stream, device, system):
                module.release()
            pk.terminate()
    ours, peer = statistics.median(times["ours"]), statistics.median(times["peer"])
    ratio = ours / peer
    print(f"grab, convert BayerRG8 -> RGB8 {WIDTH}x{HEIGHT}, view, JPEG: conversion median ours {ours * 1e3:.2f} ms "
          f"(best {min(times['ours']) * 1e3:.2f}), cv2.cvtColor {peer * 1e3:.2f} ms "
          f"(best {min(times['peer']) * 1e3:.2f}), ratio {ratio:.2f} (goal <= {GOAL}: "
          f"{'met' if ratio <= GOAL else 'NOT met'})")
    print(f"  minor page faults per conversion, median (max): ours {statistics.median(faults['ours']):.0f} "
          f"({max(faults['ours'])}), cv2.cvtColor {statistics.median(faults['peer']):.0f} ({max(faults['peer'])})")


if __name__ == "__main__":
    main()
