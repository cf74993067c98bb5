"""Every method, property setter and subscription of every transport-layer and image-processing class (and of a
node of a filter's node map), called with an argument whose conversion (`__index__`, `__int__`, `__float__`,
`__bool__`, a point's `input`; for an enumeration argument, the `__class__` an instance test reads or the
`value` of an object posing as the member) releases the object the call is for, or the wrapper it takes as
another argument: the call ends with the bare ValueError or a PyZtError, never a read of the freed object. Runs
in a subprocess (in a scratch folder: some members write the files they are given) under a time limit, so a
crash or a hang fails the test; the case running is written to standard error, so a crash names it."""
import pytest
from conftest import run_python
from sim_world import IMPORT

HARNESS = r"""
import re
import sys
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
    # The parameters of the signature line (the first line of the docstring): (declared type, default, name).
    inside = re.match(r"[\w.]+\((.*)\)", fn.__doc__.splitlines()[0]).group(1)
    out = []
    for p in inside.split(", ")[1:]:
        p, _, default = p.partition("=")
        words = p.replace("*", "* ").split()
        out.append((" ".join(words[:-1]), default, words[-1]))
    return out


# The releasing call of each wrapper argument made for a call, by id.
RELEASERS = {}
KEEP = []


def good(decl, default, kind, name=""):
    if name == "point_info_list":
        return [pk.PyZtLevelAdjustPointInfo(0.0, 0.0), pk.PyZtLevelAdjustPointInfo(1.0, 1.0)]
    if name == "callback_func":
        return lambda *args: None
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
    "filter node": filt(pk.EZtFilterType.GammaCorrection, lambda f: f.nodemap.get_node("GammaValue")),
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


def run_case(label, kind, action, attack=None):
    # `attack(victim)` makes the argument that releases `victim` as it is converted.
    global ran
    attack = attack or Evil
    sys.stderr.write(label + "\n")
    sys.stderr.flush()
    obj, release = kind()
    evil = attack(release)
    outcome = outcome_of(action, obj, evil)
    if evil.ran or EvilPoint.ran:
        ran += 1
        # Success is right only for a member that works on a released object as well.
        if outcome == "no error":
            obj, release = kind()
            release()
            outcome = None if outcome_of(action, obj, attack(lambda: None)) == "no error" else outcome
        if outcome is not None:
            failures.append(f"{label}: {outcome}")
    EvilPoint.ran = False
    RELEASERS.clear()
    for o in KEEP:
        o.release()
    KEEP.clear()


def members():
    # (kind name, kind, member name, the member's signature parameters or None for a property setter),
    # then (kind name, kind, "[]", None) for a subscription.
    for kname, kind in KINDS.items():
        obj, release = kind()
        cls = type(obj)
        release()
        for name in sorted(dir(cls)):
            if name in GOES:
                continue
            attr = getattr(cls, name)
            if isinstance(attr, FUNCTION):
                yield kname, kind, name, params(attr)
            elif getattr(attr, "__set__", None) and type(attr).__name__ == "getset_descriptor":
                yield kname, kind, name, None
        if hasattr(cls, "__getitem__"):
            yield kname, kind, "[]", None


def report():
    print("ran", ran)
    for f in failures:
        print("FAIL", f)
    pk.terminate()
"""

# Every argument of every member, with the conversions of numbers and truth values.
CONVERSIONS = r"""
for kname, kind, name, ps in members():
    if name == "[]":
        run_case(f"{kname}[...]", kind, lambda o, evil: o[evil])
    elif ps is None:
        def put(o, evil, name=name):
            setattr(o, name, evil)
        run_case(f"{kname}.{name} = ...", kind, put)
    else:
        for k in range(len(ps)):
            def call(o, evil, k=k, ps=ps, name=name):
                args = [good(d, dflt, kind, n) for d, dflt, n in ps]
                args[k] = evil
                getattr(o, name)(*args)
            run_case(f"{kname}.{name} (argument {k})", kind, call)
            # A wrapper argument released by a later argument's conversion.
            for w, (decl, *_) in enumerate(ps[:k]):
                if decl not in ("PyZtImage", "PyNodeMap"):
                    continue
                def call2(o, evil, k=k, w=w, ps=ps, name=name):
                    args = [good(d, dflt, kind, n) for d, dflt, n in ps]
                    evil.victim, args[k] = RELEASERS[id(args[w])], evil
                    getattr(o, name)(*args)
                run_case(f"{kname}.{name} ({ps[w][0]} {w} by argument {k})", kind, call2)
        if name == "set_level_adjustment_correction_points":
            def points(o, evil):
                EvilPoint.victim = evil.victim
                o.set_level_adjustment_correction_points(pk.EZtPixelComponent.Mono, [EvilPoint(), pk.PyZtLevelAdjustPointInfo(1.0, 1.0)])
            run_case(f"{kname}.{name} (point input)", kind, points)
report()
"""

# Every enumeration argument, found by what its conversion reads of a probe, with an attack on what that
# conversion reads: the `__class__` of an `int` subclass (the instance test) or the `value` of an object that
# claims the enumeration's class.
ENUMERATIONS = r"""
import enum

ATTACK = sys.argv[1]
ENUM_CLASSES = [c for c in ENUMS.values() if issubclass(c, enum.Enum) and len(c)]


class Found(Exception):
    pass


class Probe:
    # Records what a conversion reads of it; claims to be an instance of `claims` (if given), and its `value`
    # ends the call.
    def __init__(self, claims=None):
        self.claims, self.read = claims, set()

    @property
    def __class__(self):
        self.read.add("__class__")
        return self.claims or type(self)

    @property
    def value(self):
        self.read.add("value")
        raise Found


class ClassReleaser(int):
    # An integer whose `__class__`, which an instance test reads, releases `victim` first.
    def __new__(cls, victim):
        self = super().__new__(cls, 0)
        self.victim, self.ran = victim, False
        return self

    _go = Evil._go

    @property
    def __class__(self):
        return self._go(int)


def posing(enumeration):
    class Posing:
        # Claims to be a member of `enumeration`; reading its `value` releases `victim` first.
        __init__, _go = Evil.__init__, Evil._go

        @property
        def __class__(self):
            return enumeration

        @property
        def value(self):
            return self._go(list(enumeration)[0].value)
    return Posing


def use(o, name, ps, k, arg):
    # The member called with `arg` in place k (a setter's value or the key for ps None).
    if name == "[]":
        return o[arg]
    if ps is None:
        return setattr(o, name, arg)
    args = arguments(o, ps)
    args[k] = arg
    return getattr(o, name)(*args)


def arguments(o, ps):
    # Good arguments for a call on `o`; a wrapper of o's class is o itself.
    return [good(d, dflt, lambda: (o,), n) for d, dflt, n in ps]


def enumeration_of(o, name, ps, k):
    # None when argument k is no enumeration argument (its conversion reads neither the `__class__` nor the
    # `value` of a probe); else what it reads, and the enumeration whose claimed member it reads `value` of.
    probe = Probe()
    outcome_of(lambda: use(o, name, ps, k, probe))
    if not probe.read:
        return None
    # The enumeration of a default member first: a conversion that reads `value` without the instance test
    # takes any claim.
    default = ENUMS.get(ps[k][1].split(".")[0]) if ps else None
    for cls in ([default] if default in ENUM_CLASSES else []) + ENUM_CLASSES:
        probe = Probe(cls)
        if outcome_of(lambda: use(o, name, ps, k, probe)) == "Found()" and "value" in probe.read:
            return probe.read, cls
    return probe.read, None


def documented(cls, name, ps):
    # {argument: enumeration} as the docstring names them (a settable property's type, a `:param E name:`).
    if name == "[]":
        return {}
    doc = getattr(cls, name).__doc__
    if ps is None:
        m = re.match(r"[\w.]+: (\w+)", doc)
        return {0: ENUMS[m.group(1)]} if m and m.group(1) in ENUMS and ":setter:" in doc else {}
    out = {}
    for k, (_, _, pname) in enumerate(ps):
        m = re.search(r":param (\w+) %s:" % re.escape(pname), doc)
        if m and m.group(1) in ENUMS:
            out[k] = ENUMS[m.group(1)]
    return out


enumeration_arguments, said, probed = 0, set(), set()
for kname, kind, name, ps in members():
    o, release = kind()
    found = []
    for k in range(len(ps) if ps is not None else 1):
        e = enumeration_of(o, name, ps, k)
        if e is not None:
            found.append((k, e))
    # The probe finds every argument the docstring says takes an enumeration, and that enumeration (on one
    # kind of object at least: a borrowed image refuses before its arguments convert).
    where = type(o).__name__ + "." + name
    said.update((where, k, cls.__name__) for k, cls in documented(type(o), name, ps).items())
    probed.update((where, k, cls.__name__) for k, (_, cls) in found if cls is not None)
    release()
    RELEASERS.clear()
    for x in KEEP:
        x.release()
    KEEP.clear()
    for k, (reads, cls) in found:
        enumeration_arguments += 1
        if ATTACK == "__class__":
            if "__class__" not in reads:
                continue
            attack = ClassReleaser
        else:
            if cls is None:
                failures.append(f"{kname}.{name} (argument {k}): reads {sorted(reads)} of no enumeration's member")
                continue
            attack = posing(cls)
        label = f"{kname}.{name} ({'value' if ps is None else 'key' if name == '[]' else 'argument %d' % k})"
        def call(o, evil, k=k, ps=ps, name=name):
            use(o, name, ps, k, evil)
        run_case(label, kind, call, attack)
        # Each wrapper argument, released by the enumeration's conversion, before or after it is taken.
        for w, (decl, *_) in enumerate(ps or ()):
            if w == k or decl not in ("PyZtImage", "PyNodeMap"):
                continue
            def call2(o, evil, k=k, w=w, ps=ps, name=name):
                args = arguments(o, ps)
                evil.victim, args[k] = RELEASERS[id(args[w])], evil
                getattr(o, name)(*args)
            run_case(f"{label} releasing {decl} {w}", kind, call2, attack)
failures.extend(f"{where} (argument {k}): documented as {cls}, not found" for where, k, cls in sorted(said - probed))
print("enumeration arguments", enumeration_arguments)
report()
"""


def test_a_release_during_argument_conversion_never_reaches_freed_memory(tmp_path):
    result = run_python(f"import os; os.chdir({str(tmp_path)!r})\n" + IMPORT + HARNESS + CONVERSIONS, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert int(lines[0].split()[1]) > 120, lines[0]
    assert [line for line in lines if line.startswith("FAIL")] == []


# Why: an enumeration's conversion ran Python code (the instance test's `__class__`, a member's `value`) and the
# call went on with the released object: a null read in `store_computed_image`, a released filer that still
# wrote its file, selector and enumeration setters that reached the library.
@pytest.mark.parametrize("attack", ["__class__", "value"])
def test_a_release_during_an_enumeration_conversion_never_reaches_freed_memory(tmp_path, attack):
    code = f"import os, sys; os.chdir({str(tmp_path)!r}); sys.argv[1:] = [{attack!r}]\n"
    result = run_python(code + IMPORT + HARNESS + ENUMERATIONS, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert int(lines[0].split()[2]) >= 40, lines[0]
    assert int(lines[1].split()[1]) >= 40, lines[1]
    assert [line for line in lines if line.startswith("FAIL")] == []
