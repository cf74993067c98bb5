"""Memory that must stay bounded over a long-running program: results stored into one image over and over,
feature-bag texts parsed, still images saved. Each runs in a fresh interpreter and measures growth, a bound and not a time."""
import os
import subprocess
import sys
import textwrap

import pytest

# The address sanitizer holds freed memory in quarantine and pads every allocation: growth means nothing there.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="memory growth is not measured under the address sanitizer")

RSS = """
import resource
def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() // 1024
"""


def measure(body, timeout=120):
    # A fixed mmap threshold sends every large block (pixels, frames) back to the system when it is freed, so
    # the resident size shows what the process keeps rather than where the allocator parked what it freed.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")
    r = subprocess.run([sys.executable, "-c", RSS + textwrap.dedent(body)], capture_output=True, text=True,
                       timeout=timeout, env=env)
    assert r.returncode == 0, r.stderr
    return float(r.stdout.split()[-1])


def test_storing_results_into_one_image_does_not_grow():
    # Why: every replaced block was parked until release(): alternating 256 and 512 square results grew the
    # process by about 160 KB a call.
    per_call = measure("""
import pelkora.pelkora as pk
PF = pk.EZtPixelFormatNamingConvention
small = [pk.PyZtImage.create_from_data(256, 256, PF.Mono8, bytes([n]) * 65536) for n in (9, 4)]
large = [pk.PyZtImage.create_from_data(512, 512, PF.Mono8, bytes([n]) * 262144) for n in (9, 4)]
out = pk.PyZtImage.create_buffer(512, 512, PF.Mono8)
view = out.get_image_data()  # a view held across the loop keeps its own block, and only that one
def run(n):
    for i in range(n):
        a, b = small if i % 2 else large
        out.store_computed_image(pk.EZtOperationType.AbsoluteDifference, PF.Mono8, a, b)
run(100)
before = rss_kb()
run(1000)
print((rss_kb() - before) / 1000)
""")
    assert per_call < 8, f"{per_call:.1f} KB per call"


def test_parsing_a_feature_bag_text_costs_memory_in_proportion_to_it():
    # Why: 31 MB of short lines took 488 MB to parse.
    ratio = measure("""
import pelkora.pelkora as pk
text = "W\\t1\\n" * (3 << 20)   # 12 MiB of the shortest settings
bag = pk.create_featurebag()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
bag.store_string_to_bag(text)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grown * 1024 / len(text))
""")
    assert ratio < 10, f"{ratio:.1f} bytes of memory per byte of text"


def test_a_program_that_initialises_again_and_again_does_not_grow():
    # Why: every initialize() ... terminate() session kept its system, device, node maps and stream, about
    # 650 KB, so a program that re-initialised to recover from faults grew without bound.
    per_cycle = measure("""
import time
import pelkora.pelkora as pk
def cycle():
    pk.initialize()
    system = pk.create_system()
    device = system.create_first_device()
    device.remote_port.nodemap.get_node("Width").get().value
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    stream.retrieve_buffer(5000).release()
    device.acquisition_stop()
    stream.stop_acquisition()
    stream.release()
    device.release()
    system.release()
    pk.terminate()
def settled_rss_kb():
    # Freed stream buffers are kept for reuse up to 2 s (a bounded few); after that the next block made lets
    # them go, so the resident size shows what the sessions keep.
    time.sleep(2.1)
    pk.PyZtImage.create_buffer(1, 1, pk.EZtPixelFormatNamingConvention.Mono8).release()
    return rss_kb()
for _ in range(5):
    cycle()
before = settled_rss_kb()
for _ in range(40):
    cycle()
print((settled_rss_kb() - before) / 40)
""")
    assert per_cycle < 64, f"{per_cycle:.0f} KB per cycle"


@pytest.mark.parametrize("ff", ["TarvoRaw", "Bitmap", "TIFF", "PNG"])
def test_a_save_streams_the_file_instead_of_building_it_in_memory(tmp_path, ff):
    # Why: a save built the whole file in memory before writing it, as much again as the image.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError as e:
        pytest.skip(f"the peak resident size cannot be reset here: {e}")
    grown_mib = measure(f"""
import os
import numpy as np
import pelkora.pelkora as pk
def status_kb(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
w, h = 4096, 2048  # 24 MiB of RGB8
img = pk.PyZtImage.create_from_data(w, h, pk.EZtPixelFormatNamingConvention.RGB8,
                                    np.random.default_rng(1).integers(0, 256, w * h * 3, np.uint8))
filer = pk.create_filer(pk.EZtFilerType.StillImage)
filer.compression_level = 0
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from what is resident now
before = status_kb("VmRSS")
filer.save(img, pk.EZtStillImageFileFormat.{ff}, os.path.join({str(tmp_path)!r}, "big"))
print((status_kb("VmHWM") - before) / 1024)
""")
    assert grown_mib < 4, f"{grown_mib:.1f} MiB beyond what was resident before the save"
