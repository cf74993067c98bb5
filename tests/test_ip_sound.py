"""Image processing under hostile use: releases from inside an argument's conversion, comparisons of subclasses
with foreign objects, and several threads sharing one converter, filter, graph list and filer, with releases and
Ctrl-C mixed in. What crashed or hung runs in a subprocess under a time limit."""
import pytest

from conftest import run_python


def run_ok(code, timeout=120):
    result = run_python(code, timeout=timeout)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout


def test_release_inside_a_conversion_gives_the_bare_value_error():
    # Why: the setter, selector and subscription went on with the freed object after __index__ released it.
    out = run_ok("""
        import pelkora as pk

        class Releasing:
            def __init__(self, victim): self.victim = victim
            def __index__(self): self.victim.release(); return 1
            __int__ = __index__
            def __float__(self): self.victim.release(); return 1.0

        def refused(make, call):
            obj = make()
            try:
                call(obj, Releasing(obj))
            except ValueError as e:
                return e.args == ()
            return False

        gamma = lambda: pk.create_filter(pk.EZtFilterType.GammaCorrection)
        ccm = lambda: pk.create_filter(pk.EZtFilterType.ColorTransformation)
        filer = lambda: pk.create_filer(pk.EZtFilerType.StillImage)
        print(all([
            refused(gamma, lambda f, r: setattr(f, "gamma_value", r)),
            refused(ccm, lambda f, r: f.get_color_transformation_value(r)),
            refused(ccm, lambda f, r: f.set_color_transformation_value(r, 1.0)),
            refused(filer, lambda f, r: setattr(f, "quality", r)),
            refused(filer, lambda f, r: f.is_save_supported(r, 0)),
        ]))
    """)
    assert out.split() == ["True"]


def test_subclass_comparison_with_a_foreign_object():
    # Why: a subclass defining any comparison made == read the int as a wrapper (a crash).
    out = run_ok("""
        import pelkora as pk
        for make in (lambda: pk.create_converter(pk.EZtConverterType.PixelFormat),
                     lambda: pk.create_filer(pk.EZtFilerType.StillImage)):
            S = type("S", (type(make()),), {"__lt__": lambda self, other: True})
            for a, b in ((S(), 3), (3, S()), (S(), "x")):
                try:
                    a == b
                except TypeError as e:
                    print("Cannot convert" in str(e))
            print(S() == None, S() != make())
    """)
    assert out.split() == ["True"] * 3 + ["False", "True"] + ["True"] * 3 + ["False", "True"]


def test_released_filer_refuses_before_converting(pk):
    f = pk.create_filer(pk.EZtFilerType.StillImage)
    f.release()
    for call in (f.is_save_supported, f.is_load_supported):
        with pytest.raises(ValueError) as e:
            call("not a format", None)
        assert e.value.args == ()


THREADS = r"""
import _thread, os, signal, threading, time
import numpy as np
import pelkora as pk

from ip_support import image, pixels

rng = np.random.default_rng(7)
FAILED = []


def run(workers):
    ts = [threading.Thread(target=w) for w in workers]
    for t in ts:
        t.start()
    for t in ts:
        t.join(60)
        assert not t.is_alive(), "a thread never ended"


def mono12(h, w, seed):
    return np.random.default_rng(seed).integers(0, 4096, (h, w), dtype=np.uint16)


SIZES = [(40, 60), (97, 71), (160, 130), (31, 250)]
FRAMES = [mono12(h, w, k) for k, (h, w) in enumerate(SIZES)]


def alone(make, frame):
    f = make()
    out = pixels(f.apply_filter(image(pk, frame, "Mono12")), np.uint16).copy()
    f.release()
    return out


# Stateless filters, each shared by four threads applying images of four sizes: every result equals the
# result of a filter used by one thread.
def gamma():
    f = pk.create_filter(pk.EZtFilterType.GammaCorrection)
    f.gamma_value = 2.2
    return f


def noise():
    return pk.create_filter(pk.EZtFilterType.NoiseReduction)


def edge():
    f = pk.create_filter(pk.EZtFilterType.EdgeEnhancement)
    return f


def level():
    f = pk.create_filter(pk.EZtFilterType.LevelAdjustment)
    return f


for make in (gamma, noise, edge, level):
    want = [alone(make, fr) for fr in FRAMES]
    shared = make()

    def work(k):
        def go():
            for n in range(40):
                i = (k + n) % len(FRAMES)
                got = pixels(shared.apply_filter(image(pk, FRAMES[i], "Mono12")), np.uint16)
                if not np.array_equal(got, want[i]):
                    FAILED.append((make.__name__, i))
        return go
    run([work(k) for k in range(4)])
    shared.release()

# Image averaging: two threads feed flat frames of 10 and 200, 50 each; the average is exactly 105.
avg = pk.create_filter(pk.EZtFilterType.ImageAveraging)
flat = {v: np.full((32, 32), v, np.uint8) for v in (10, 200)}
run([lambda v=v: [avg.apply_filter(image(pk, flat[v], "Mono8")) for _ in range(50)] for v in flat])
if not (pixels(avg.get_averaged_image(8)) == 105).all() or avg.frame_count != 100:
    FAILED.append("averaging")

# Defective pixels: four threads apply flat frames; none is defective.
dp = pk.create_filter(pk.EZtFilterType.DefectivePixelDetection)
frames = [np.full((h, w), 100, np.uint8) for h, w in SIZES]
run([lambda k=k: [dp.apply_filter(image(pk, frames[(k + n) % 4], "Mono8")) for n in range(30)] for k in range(4)])
if dp.get_detection_result().detected_pixels:
    FAILED.append("defective pixels")

# Signal to noise: constant frames fed by four threads; the deviations are 0.
sn = pk.create_filter(pk.EZtFilterType.SNMeasurement)
sn.frame_count = 40
const = np.full((24, 24), 63, np.uint8)
run([lambda: [sn.apply_filter(image(pk, const, "Mono8")) for _ in range(10)] for _ in range(4)])
item = sn.retrieve_measurement_result(1000, 1)[0]
if (item.average, item.temporal_standard_deviation, item.frame_standard_deviation) != (63.0, 0.0, 0.0):
    FAILED.append("SN")

# The graph list read, indexed and saved by three threads while two apply images to its filter: every read
# sees the histogram of one of the images, whole.
gd = pk.create_filter(pk.EZtFilterType.GraphData)
imgs = [np.full((20, 20), v, np.uint8) for v in (3, 250)]
hist = {}
for a in imgs:
    gd.apply_filter(image(pk, a, "Mono8"))
    hist[int(a[0, 0])] = bytes(gd.get_list().get_data_at(0).get_graph_data())
lst = gd.get_list()
stop = threading.Event()


def reader(k):
    def go():
        n = 0
        while not stop.is_set() or n < 5:
            n += 1
            if lst.count != 1 or bytes(lst.get_data_at(0).get_graph_data()) not in hist.values():
                FAILED.append("graph read")
            lst.save(pk.EZtGraphDataFileFormat.TarvoRaw, "graph%d.bin" % k)
    return go


def applier(a):
    def go():
        for _ in range(60):
            gd.apply_filter(image(pk, a, "Mono8"))
    return go


ts = [threading.Thread(target=reader(k)) for k in range(3)]
for t in ts:
    t.start()
run([applier(a) for a in imgs])
stop.set()
for t in ts:
    t.join(60)

# One converter and one still filer shared by four threads, against single-threaded results.
conv = pk.create_converter(pk.EZtConverterType.PixelFormat)
conv.destination_pixel_format = pk.EZtPixelFormatNamingConvention.RGB8
bayer = [np.random.default_rng(k).integers(0, 256, (h * 2, w * 2), dtype=np.uint8) for k, (h, w) in enumerate(SIZES)]
want = [pixels(conv.convert(image(pk, b, "BayerRG8")), channels=3).copy() for b in bayer]
filer = pk.create_filer(pk.EZtFilerType.StillImage)


def convert_and_file(k):
    def go():
        for n in range(20):
            i = (k + n) % 4
            out = conv.convert(image(pk, bayer[i], "BayerRG8"))
            if not np.array_equal(pixels(out, channels=3), want[i]):
                FAILED.append("convert")
            name = "still%d.png" % k
            filer.save(out, pk.EZtStillImageFileFormat.PNG, name)
            if not np.array_equal(pixels(filer.load(name), channels=3), want[i]):
                FAILED.append("filer")
    return go


run([convert_and_file(k) for k in range(4)])

# Releases mixed in: each shared object released while four threads still use it. Every call either
# completes or raises the bare ValueError.
def release_under_use(make, use):
    obj = make()
    started = threading.Barrier(5)

    def user():
        started.wait()
        for _ in range(200):
            try:
                use(obj)
            except ValueError as e:
                if e.args:
                    FAILED.append(repr(e))
                return

    def releaser():
        started.wait()
        time.sleep(0.002)
        obj.release()
    run([user] * 4 + [releaser])


frame = image(pk, FRAMES[2], "Mono12")
release_under_use(gamma, lambda f: f.apply_filter(frame))
release_under_use(lambda: pk.create_filter(pk.EZtFilterType.GraphData),
                  lambda f: (f.apply_filter(frame), f.get_list().count))
release_under_use(lambda: conv_like(), lambda c: c.convert(image(pk, bayer[0], "BayerRG8")))
release_under_use(lambda: pk.create_filer(pk.EZtFilerType.StillImage),
                  lambda f: f.save(frame, pk.EZtStillImageFileFormat.TIFF, "r.tiff"))

# Ctrl-C ends a measurement wait while other threads keep applying frames to the same filter.
sn = pk.create_filter(pk.EZtFilterType.SNMeasurement)
sn.frame_count = 1000000
stop = threading.Event()
feeder = threading.Thread(target=lambda: [sn.apply_filter(image(pk, const, "Mono8")) for _ in iter(stop.is_set, True)])
feeder.start()
threading.Timer(0.3, _thread.interrupt_main).start()
start = time.monotonic()
try:
    sn.retrieve_measurement_result(30000, 1)
    FAILED.append("no interrupt")
except KeyboardInterrupt:
    if time.monotonic() - start > 5:
        FAILED.append("late interrupt")
stop.set()
feeder.join(60)
print("failed", FAILED)
"""


def test_b_threads_share_converter_filters_graph_list_and_filer(tmp_path):
    # Why: a filter kept one working frame and no lock (crashes, wrong pixels, torn averages and measures);
    # the graph list was swapped under its readers.
    code = (f"import os, sys; os.chdir({str(tmp_path)!r}); sys.path.insert(0, {str(_tests_dir())!r})\n"
            "def conv_like():\n"
            "    c = pk.create_converter(pk.EZtConverterType.PixelFormat)\n"
            "    c.destination_pixel_format = pk.EZtPixelFormatNamingConvention.RGB8\n"
            "    return c\n" + THREADS)
    out = run_ok(code, timeout=180)
    assert out.split() == ["failed", "[]"]


def _tests_dir():
    import pathlib
    return pathlib.Path(__file__).parent
