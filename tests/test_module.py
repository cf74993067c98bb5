"""Module start-up, the class tree and pickling."""
import copy
import importlib
import pickle
import sys
import weakref

import pytest

from conftest import run_python

# (class, base) for every class of the module, in include order.
CLASS_TREE = [
    ("PyZtBase", "object"), ("PyZtBaseModule", "PyZtBase"), ("PyLock", "object"),
    ("PyZtRegisteredCallback", "object"), ("_PyZtCallbackManager", "object"), ("PyIValue", "object"),
    ("PyIBoolean", "PyIValue"), ("PyICommand", "PyIValue"), ("PyIEnumEntry", "PyIValue"),
    ("PyIEnumeration", "PyIValue"), ("PyIFloat", "PyIValue"), ("PyIInteger", "PyIValue"),
    ("PyIRegister", "PyIValue"), ("PyICategory", "PyIValue"), ("PyIString", "PyIValue"), ("PyIPort", "object"),
    ("PyNode", "object"), ("PyNodeMap", "object"), ("PyZtPortURLInfo", "PyZtBase"), ("PyZtPortInfo", "PyZtBase"),
    ("PyZtPort", "PyZtBase"), ("PyZtFeatureBag", "object"), ("PyZtPixelComponentValue", "object"),
    ("PyZtPixelComponentInfo", "object"), ("PyZtPixelFormatInfo", "object"), ("PyZtImage", "object"),
    ("PyZtStreamBufferInfo", "PyZtBase"), ("PyZtStreamBuffer", "PyZtBaseModule"),
    ("PyZtDataStreamInfo", "PyZtBase"), ("PyZtDataStream", "PyZtBaseModule"), ("PyZtDataStreamList", "object"),
    ("PyZtDeviceInfo", "PyZtBase"), ("PyZtDevice", "PyZtBaseModule"), ("PyZtDeviceList", "object"),
    ("PyZtInterfaceInfo", "PyZtBase"), ("PyZtInterface", "PyZtBaseModule"), ("PyZtSystemInfo", "PyZtBase"),
    ("PyZtSystem", "PyZtBaseModule"), ("PyZtSystemList", "object"), ("PyZtConverterInfo", "PyZtBase"),
    ("PyZtConverter", "object"), ("PyZtPixelFormatConverter", "PyZtConverter"),
    ("PyZtReverseConverter", "PyZtConverter"), ("PyZtFilterInfo", "PyZtBase"), ("PyZtFilter", "object"),
    ("PyZtBalanceRatioFilter", "PyZtFilter"), ("PyZtChromaSuppressionFilter", "PyZtFilter"),
    ("PyZtColorTransformationFilter", "PyZtFilter"), ("PyZtEdgeEnhancementFilter", "PyZtFilter"),
    ("PyZtFlatFieldCorrectionFilter", "PyZtFilter"), ("PyZtGammaCorrectionFilter", "PyZtFilter"),
    ("PyZtNoiseReductionFilter", "PyZtFilter"), ("PyZtSNMeasurementResultItem", "object"),
    ("PyZtSNMeasurementResult", "object"), ("PyZtSNMeasurementFilter", "PyZtFilter"),
    ("PyZtGraphData", "object"), ("PyZtGraphDataList", "object"), ("PyZtGraphDataFilter", "PyZtFilter"),
    ("PyZtImageAveragingFilter", "PyZtFilter"), ("PyZtDefectivePixelInformation", "object"),
    ("PyZtDefectivePixelDetectionResult", "object"), ("PyZtDefectivePixelDetectionFilter", "PyZtFilter"),
    ("PyZtLevelAdjustPointInfo", "object"), ("PyZtLevelAdjustmentFilter", "PyZtFilter"),
    ("PyZtFilerInfo", "PyZtBase"), ("PyZtFiler", "object"), ("PyZtStillImageFiler", "PyZtFiler"),
    ("PyZtVideoFiler", "PyZtFiler"),
]
PICKLABLE = {"_PyZtCallbackManager", "PyZtDeviceList", "PyZtSystemList", "PyZtSNMeasurementResultItem"}
NAMES = [name for name, _ in CLASS_TREE]


def test_all_68_classes_in_include_order(pk):
    assert len(CLASS_TREE) == 68
    module_classes = [n for n in vars(pk) if isinstance(vars(pk)[n], type) and n.startswith(("Py", "_Py"))]
    assert [n for n in module_classes if n != "PyZtError"] == NAMES


@pytest.mark.parametrize("name,base", CLASS_TREE)
def test_class_shape(pk, name, base):
    cls = getattr(pk, name)
    assert cls.__bases__ == ((object,) if base == "object" else (getattr(pk, base),))
    assert (cls.__module__, cls.__qualname__) == ("pelkora.pelkora", name)
    with pytest.raises(TypeError):  # classes are immutable from Python
        setattr(cls, "extra", 1)

    class Sub(cls):  # every class can be subclassed
        pass
    assert issubclass(Sub, cls)


@pytest.mark.parametrize("name", ["PyZtBase", "PyZtBaseModule", "PyLock", "PyZtSNMeasurementResultItem"])
def test_instances_have_no_dict_and_no_weakref(pk, name):
    obj = getattr(pk, name)(1, x=2)  # construction ignores its arguments
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("name", [n for n in NAMES if n not in PICKLABLE])
def test_refused_pickling(pk, name):
    cls = getattr(pk, name)
    obj = cls.__new__(cls)  # without __init__: some classes are built from an argument
    for action in (pickle.dumps, copy.copy):
        with pytest.raises(TypeError, match=r"^no default __reduce__ due to non-trivial __cinit__$"):
            action(obj)


def test_picklable_classes_round_trip(pk):
    manager = pickle.loads(pickle.dumps(pk._PyZtCallbackManager()))
    assert type(manager) is pk._PyZtCallbackManager
    assert type(pickle.loads(pickle.dumps(pk.PyZtDeviceList()))) is pk.PyZtDeviceList
    item = pk.PyZtSNMeasurementResultItem()
    item.__setstate__((3, 1.5, 2.5, 7, 3.5))
    back = pickle.loads(pickle.dumps(item))
    assert (back._pixel_component, back.average, back.frame_standard_deviation, back.pixel_count,
            back.temporal_standard_deviation) == (3, 1.5, 2.5, 7, 3.5)


def test_pickled_state_carries_a_subclass_dict(pk):
    global SystemListWithDict

    class SystemListWithDict(pk.PyZtSystemList):
        pass
    obj = SystemListWithDict()
    obj.note = "kept"
    fn, args, state = obj.__reduce__()
    assert fn is pk.__pyx_unpickle_PyZtSystemList and args == (SystemListWithDict, 0xE74C1D9, None)
    assert state == ([], {"note": "kept"})  # __init__ gives a new list its empty list of wrappers
    assert pickle.loads(pickle.dumps(obj)).note == "kept"


@pytest.mark.parametrize("fn,expected", [
    ("__pyx_unpickle__PyZtCallbackManager", "(0xe3b0c44, 0xda39a3e, 0xd41d8cd) = ()"),
    ("__pyx_unpickle_PyZtDeviceList", "(0xe74c1d9, 0x484d571, 0xbc1b299) = (_list)"),
    ("__pyx_unpickle_PyZtSNMeasurementResultItem",
     "(0x0ec7c2c, 0x5109b23, 0x518c4a7) = (_pixel_component, average, frame_standard_deviation, pixel_count, "
     "temporal_standard_deviation)"),
])
@pytest.mark.parametrize("checksum,shown", [(1, "0x1"), (2**40 + 1, "0x10000000001")])  # shown whole, not cut to 32 bits
def test_unpickle_refuses_unknown_checksums(pk, fn, expected, checksum, shown):
    with pytest.raises(pickle.PickleError) as info:
        getattr(pk, fn)(pk._PyZtCallbackManager, checksum, ())
    assert str(info.value) == f"Incompatible checksums ({shown} vs {expected})"


def test_unpickle_accepts_every_listed_checksum_and_checks_state(pk):
    for checksum in (0xE74C1D9, 0x484D571, 0xBC1B299):
        assert type(pk.__pyx_unpickle_PyZtDeviceList(pk.PyZtDeviceList, checksum, ([1],))) is pk.PyZtDeviceList
    with pytest.raises(TypeError, match=r"^Expected tuple, got list$"):
        pk.__pyx_unpickle_PyZtDeviceList(pk.PyZtDeviceList, 0xE74C1D9, [None])
    with pytest.raises(TypeError, match=r"^Expected list, got int$"):
        pk.__pyx_unpickle_PyZtDeviceList(pk.PyZtDeviceList, 0xE74C1D9, (5,))


def test_top_level_bindings(pk):
    import builtins
    assert pk.pelkora_version() == "1.2.2"
    assert pk.pelkora_version() is pk.pelkora_version()
    assert pk.pelkora_version.__doc__ == "pelkora_version()\nReturn the version of pelkora."
    assert pk.__test__ == {} and pk.__builtins__ is builtins and pk.__doc__ is None
    assert pk.__pyx_unpickle_PyZtDeviceList.__doc__ == (
        "__pyx_unpickle_PyZtDeviceList(__pyx_type, long __pyx_checksum, __pyx_state)")
    with pytest.raises(TypeError, match=r"^pelkora_version\(\) takes no arguments \(1 given\)$"):
        pk.pelkora_version(1)
    with pytest.raises(TypeError, match=r"^pelkora_version\(\) takes no keyword arguments$"):
        pk.pelkora_version(x=1)


def test_operation_tables_extend_their_base(pk, ts):
    base = ts.operation_table(pk.PyIValue)
    assert base == ["_null_check", "_equal", "to_string", "from_string"]
    assert ts.operation_table(pk.PyIInteger) == base + ["_null", "set_value", "get_value", "get_valid_values"]
    assert ts.operation_table(pk.PyZtBase) == []


def test_result_getitem_docstring(pk):
    assert pk.PyZtSNMeasurementResult.__getitem__.__doc__ == (
        "\n        Get the measurement value of the target component.\n\n        :param int key: Index of the target "
        "component, from 0 to\n            :attr:`~pelkora.PyZtSNMeasurementResult.component_count` - 1.\n        ")


def test_import_again_and_reload_give_the_same_module(pk):
    del sys.modules["pelkora.pelkora"]
    again = importlib.import_module("pelkora.pelkora")
    assert again is pk
    assert importlib.reload(pk) is pk
    assert pk.PyZtBase is again.PyZtBase


# Why (the main interpreter last): a subinterpreter that imported the module first took it, though library
# threads deliver in the main interpreter and the end the module waits for is the main interpreter's.
@pytest.mark.parametrize("main_first", [True, False], ids=["the main interpreter first", "the main interpreter last"])
def test_second_interpreter_is_refused(main_first):
    result = run_python(f"""
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        if {main_first}:
            import pelkora.pelkora
        for _ in range(2):
            sub = interpreters.create()
            try:
                print(interpreters.run_string(sub, "import pelkora.pelkora"))
            except Exception as e:
                print(type(e).__name__, e)
            finally:
                interpreters.destroy(sub)
        import pelkora.pelkora
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:  # the wording around the error is the interpreter's own and varies by version
        assert "ImportError" in line
        # From 3.12 on the interpreter itself refuses a module that does not declare itself fit for
        # several interpreters, before the module's own check can run.
        if sys.version_info < (3, 12):
            assert "Interpreter change detected - this module can only be loaded into one interpreter per " \
                   "process." in line


def test_create_step_copies_only_what_the_spec_has():
    result = run_python("""
        import importlib.machinery, importlib.util, pelkora
        path = pelkora.pelkora.__file__
        spec = importlib.util.spec_from_file_location("pelkora.pelkora", path)
        spec.submodule_search_locations = None
        module = importlib.util.module_from_spec(spec)
        print(module is pelkora.pelkora, hasattr(module, "__path__"))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "False"]


# A failed exec step leaves no module recorded, so the next import starts over; objects made before the
# failure no longer reach the dropped namespace (NameError rather than a read of freed memory).
@pytest.mark.parametrize("breakage,error", [
    ("sys.modules['platform'] = None", "ModuleNotFoundError"),
    ("del builtins.id", "NameError: name 'id' is not defined"),
])
def test_failed_exec_starts_over(breakage, error):
    result = run_python(f"""
        import builtins, gc, sys, traceback
        saved_id = builtins.id
        {breakage}
        try:
            import pelkora.pelkora
        except BaseException as e:
            print(type(e).__name__ + ": " + str(e))
            print("init pelkora.pelkora" in [frame.name for frame in traceback.extract_tb(e.__traceback__)])
        sys.modules.pop("platform", None)
        builtins.id = saved_id
        old = [t for t in gc.get_objects() if isinstance(t, type) and t.__name__ == "PyZtSNMeasurementResultItem"]
        for cls in old:
            try:
                cls().pixel_component
            except NameError as e:
                print(e)
        for name in [n for n in sys.modules if n.startswith("pelkora")]:
            del sys.modules[name]
        import pelkora.pelkora as pk
        print(pk.pelkora_version(), pk.EZtPixelComponent(0), pk.PyZtSNMeasurementResultItem().pixel_component)
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith(error)
    # The traceback names the failed initialisation, where the interpreter offers the means to add the record.
    assert lines[1] == ("True" if sys.version_info < (3, 13) else "False")
    assert all(line == "name 'EZtPixelComponent' is not defined" for line in lines[2:-1])
    assert lines[-1] == "1.2.2 EZtPixelComponent.Unknown EZtPixelComponent.Unknown"


def test_create_step_copies_the_spec_attributes_it_finds():
    # A fresh process that never imported the package: the create step runs for real on each spec.
    result = run_python("""
        import _imp, glob, json, os, sys, types
        for entry in sys.path:
            found = glob.glob(os.path.join(entry, "pelkora", "pelkora.*.so"))
            if found:
                break
        path = found[0]
        names = ("__file__", "__loader__", "__package__", "__path__")
        def shown(module):
            return {n: getattr(module, n, "absent") for n in names}
        bare = _imp.create_dynamic(types.SimpleNamespace(name="pelkora.pelkora", origin=path))
        full = _imp.create_dynamic(types.SimpleNamespace(name="pelkora.pelkora", origin=path, loader="L",
                                                         parent="pelkora", submodule_search_locations=["p"]))
        print(json.dumps([shown(bare)["__file__"] == path, shown(bare), shown(full)], default=str))
    """)
    assert result.returncode == 0, result.stderr
    same_file, bare, full = __import__("json").loads(result.stdout)
    assert same_file
    assert (bare["__loader__"], bare["__package__"], bare["__path__"]) == (None, None, "absent")
    assert (full["__loader__"], full["__package__"], full["__path__"]) == ("L", "pelkora", ["p"])
