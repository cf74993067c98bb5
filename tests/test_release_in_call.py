"""Every method, property setter and subscription of every transport-layer and image-processing class, called
with an argument whose conversion (`__index__`, `__int__`, `__float__`, `__bool__`, a point's `input`) releases
the object the call is for, or the wrapper it takes as another argument: the call ends with the bare ValueError
or a PyZtError, never a read of the freed object. Runs in a subprocess (in a scratch folder: some members write
the files they are given) under a time limit, so a crash or a hang fails the test."""
from conftest import run_python
from sim_world import IMPORT

SCRIPT = r"""
import re
import pelkora as pk

pk.sleep = lambda seconds: None
pk.initialize()
FUNCTION = type(pk.PyZtImage.clone)
ENUMS = {name: cls for name, cls in vars(pk).items() if isinstance(cls, type) and name.startswith("E")}


class Evil:
    # Every numeric and truth conversion of the argument releases `victim` first.
    def __init__(self, victim):
        self.victim, self.ran = victim, False

    def _go(self, value):
        if not self.ran:
            self.ran = True
            self.victim()
        return value

    def __index__(self):
        return self._go(0)

    def __int__(self):
        return self._go(0)

    def __float__(self):
        return self._go(0.0)

    def __bool__(self):
        return self._go(False)


class EvilPoint(pk.PyZtLevelAdjustPointInfo):
    victim, ran = None, False

    @property
    def input(self):
        if not EvilPoint.ran:
            EvilPoint.ran = True
            EvilPoint.victim()
        return 0.0


def image():
    return pk.PyZtImage.create_from_data(8, 8, pk.EZtPixelFormatNamingConvention.Mono8, bytes(range(64)))


def params(fn):
    # The parameters of the signature line (the first line of the docstring): (declared type, default).
    inside = re.match(r"[\w.]+\((.*)\)", fn.__doc__.splitlines()[0]).group(1)
    out = []
    for p in inside.split(", ")[1:]:
        p, _, default = p.partition("=")
        words = p.replace("*", "* ").split()
        out.append((" ".join(words[:-1]), default))
    return out


# The releasing call of each wrapper argument made for a call, by id.
RELEASERS = {}
KEEP = []


def good(decl, default, kind):
    if decl == "PyNodeMap":
        owner = pk.create_filter(pk.EZtFilterType.GammaCorrection)
        KEEP.append(owner)
        RELEASERS[id(owner.nodemap)] = owner.release
        return owner.nodemap
    if decl in ("int", "int64_t", "uint32_t", "uint64_t", "size_t"):
        return 1
    if decl in ("double", "float"):
        return 1.0
    if decl == "bool":
        return False
    if decl in ("unicode", "str", "const char *"):
        return "scratch.file" if decl != "const char *" else b"scratch.file"
    if decl == "bytes":
        return b""
    if decl == "PyZtImage":
        i = image()
        RELEASERS[id(i)] = i.release
        return i
    if decl.startswith("Py"):
        return kind()[0] if type(kind()[0]).__name__ == decl else None
    if default.split(".")[0] in ENUMS:
        return getattr(ENUMS[default.split(".")[0]], default.split(".")[1])
    return 0


LAST = []


def world():
    # The camera opens exclusively: the previous world goes first.
    for o in reversed(LAST):
        try:
            o.release()
        except Exception:
            pass
    LAST.clear()
    system, interface, device, nm = open_camera(pk, (("Width", 16), ("Height", 8)))
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    buffer = stream.retrieve_buffer(5000)
    LAST[:] = [system, device, stream, buffer]
    return system, interface, device, stream, buffer


# Each kind makes a fresh object and the call that releases it (or its owner).
def tl(pick):
    def make():
        objs = world()
        obj, owner = pick(*objs)
        return obj, owner.release
    return make


def filt(ftype, view=None):
    def make():
        f = pk.create_filter(ftype)
        return (view(f) if view else f), f.release
    return make


def sn_result():
    f = pk.create_filter(pk.EZtFilterType.SNMeasurement)
    f.frame_count = 1
    f.apply_filter(image())
    return f.retrieve_measurement_result(1000, pk.EZtTimeoutHandling.ThrowException), f.release


def graph_list():
    f = pk.create_filter(pk.EZtFilterType.GraphData)
    f.apply_filter(image())
    return f.get_list(), f.release


def graph_data():
    lst, release = graph_list()
    return lst.get_data_at(0), release


def owned_image():
    i = image()
    return i, i.release


def stream_image():
    system, interface, device, stream, buffer = world()
    return buffer.get_image(), stream.release


def listed(pick, list_class):
    def make():
        objs = world()
        member = pick(*objs)
        lst = list_class()
        lst.register(member)
        return lst, member.release
    return make


def bag():
    b = pk.create_featurebag()
    return b, b.release


KINDS = {
    "stream list": listed(lambda s, i, d, st, b: st, pk.PyZtDataStreamList),
    "system list": listed(lambda s, i, d, st, b: s, pk.PyZtSystemList),
    "device list": listed(lambda s, i, d, st, b: d, pk.PyZtDeviceList),
    "feature bag": bag,
    "interface info": tl(lambda s, i, d, st, b: (i.info, s)),
    "interface device info": tl(lambda s, i, d, st, b: (i.get_device_info(0), s)),
    "port info": tl(lambda s, i, d, st, b: (d.remote_port.info, d)),
    "port URL info": tl(lambda s, i, d, st, b: (d.remote_port.url_info, d)),
    "system": tl(lambda s, i, d, st, b: (s, s)),
    "interface": tl(lambda s, i, d, st, b: (i, s)),
    "device": tl(lambda s, i, d, st, b: (d, d)),
    "stream": tl(lambda s, i, d, st, b: (st, st)),
    "buffer": tl(lambda s, i, d, st, b: (b, st)),
    "device port": tl(lambda s, i, d, st, b: (d.remote_port, d)),
    "system info": tl(lambda s, i, d, st, b: (s.info, s)),
    "device info": tl(lambda s, i, d, st, b: (d.info, d)),
    "stream info": tl(lambda s, i, d, st, b: (st.info, st)),
    "buffer info": tl(lambda s, i, d, st, b: (b.info, st)),
    "stream image": stream_image,
    "owned image": owned_image,
    "component value": lambda: (lambda i: (i.get_pixel_component_value(0, 0), i.release))(image()),
    "converter": lambda: (lambda c: (c, c.release))(pk.create_converter(pk.EZtConverterType.PixelFormat)),
    "reverse converter": lambda: (lambda c: (c, c.release))(pk.create_converter(pk.EZtConverterType.Reverse)),
    "converter info": lambda: (lambda c: (c.info, c.release))(pk.create_converter(pk.EZtConverterType.PixelFormat)),
    "still filer": lambda: (lambda f: (f, f.release))(pk.create_filer(pk.EZtFilerType.StillImage)),
    "video filer": lambda: (lambda f: (f, f.release))(pk.create_filer(pk.EZtFilerType.Video)),
    "filer info": lambda: (lambda f: (f.info, f.release))(pk.create_filer(pk.EZtFilerType.StillImage)),
    "filter info": filt(pk.EZtFilterType.GammaCorrection, lambda f: f.info),
    "filter node map": filt(pk.EZtFilterType.GammaCorrection, lambda f: f.nodemap),
    "SN result": sn_result,
    "graph list": graph_list,
    "graph data": graph_data,
}
for t in list(pk.EZtFilterType)[:-1]:
    KINDS["filter " + t.name] = filt(t)

GOES = ("release", "__exit__", "__init__", "__setstate__", "__reduce__", "__reduce_ex__", "__new__",
        "deregister_callbacks", "create_from_data", "create_buffer")
failures, ran = [], 0


def outcome_of(action, *args):
    try:
        action(*args)
        return "no error"
    except pk.PyZtError:
        return None
    except ValueError as e:
        return None if e.args == () else repr(e)
    except Exception as e:
        return repr(e)


def run_case(label, kind, action):
    global ran
    obj, release = kind()
    evil = Evil(release)
    outcome = outcome_of(action, obj, evil)
    if evil.ran or EvilPoint.ran:
        ran += 1
        # Success is right only for a member that works on a released object as well.
        if outcome == "no error":
            obj, release = kind()
            release()
            outcome = None if outcome_of(action, obj, Evil(lambda: None)) == "no error" else outcome
        if outcome is not None:
            failures.append(f"{label}: {outcome}")
    EvilPoint.ran = False
    RELEASERS.clear()
    for o in KEEP:
        o.release()
    KEEP.clear()


for kname, kind in KINDS.items():
    obj, release = kind()
    cls = type(obj)
    release()
    for name in sorted(dir(cls)):
        if name in GOES:
            continue
        attr = getattr(cls, name)
        if isinstance(attr, FUNCTION):
            ps = params(attr)
            for k in range(len(ps)):
                def call(o, evil, k=k, ps=ps, name=name):
                    args = [good(d, dflt, kind) for d, dflt in ps]
                    args[k] = evil
                    getattr(o, name)(*args)
                run_case(f"{kname}.{name} (argument {k})", kind, call)
                # A wrapper argument released by a later argument's conversion.
                for w, (decl, _) in enumerate(ps[:k]):
                    if decl not in ("PyZtImage", "PyNodeMap"):
                        continue
                    def call2(o, evil, k=k, w=w, ps=ps, name=name):
                        args = [good(d, dflt, kind) for d, dflt in ps]
                        evil.victim, args[k] = RELEASERS[id(args[w])], evil
                        getattr(o, name)(*args)
                    run_case(f"{kname}.{name} ({ps[w][0]} {w} by argument {k})", kind, call2)
            if name == "set_level_adjustment_correction_points":
                def points(o, evil):
                    EvilPoint.victim = evil.victim
                    o.set_level_adjustment_correction_points(pk.EZtPixelComponent.Mono, [EvilPoint(), pk.PyZtLevelAdjustPointInfo(1.0, 1.0)])
                run_case(f"{kname}.{name} (point input)", kind, points)
        elif getattr(attr, "__set__", None) and type(attr).__name__ == "getset_descriptor":
            def put(o, evil, name=name):
                setattr(o, name, evil)
            run_case(f"{kname}.{name} = ...", kind, put)
    if hasattr(cls, "__getitem__"):
        run_case(f"{kname}[...]", kind, lambda o, evil: o[evil])

print("ran", ran)
for f in failures:
    print("FAIL", f)
pk.terminate()
"""


def test_a_release_during_argument_conversion_never_reaches_freed_memory(tmp_path):
    result = run_python(f"import os; os.chdir({str(tmp_path)!r})\n" + IMPORT + SCRIPT, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert int(lines[0].split()[1]) > 120, lines[0]
    assert [line for line in lines if line.startswith("FAIL")] == []
