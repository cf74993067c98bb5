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
    assert state == (None, {"note": "kept"})
    assert pickle.loads(pickle.dumps(obj)).note == "kept"


@pytest.mark.parametrize("fn,expected", [
    ("__pyx_unpickle__PyZtCallbackManager", "(0xe3b0c44, 0xda39a3e, 0xd41d8cd) = ()"),
    ("__pyx_unpickle_PyZtDeviceList", "(0xe74c1d9, 0x484d571, 0xbc1b299) = (_list)"),
    ("__pyx_unpickle_PyZtSNMeasurementResultItem",
     "(0x0ec7c2c, 0x5109b23, 0x518c4a7) = (_pixel_component, average, frame_standard_deviation, pixel_count, "
     "temporal_standard_deviation)"),
])
def test_unpickle_refuses_unknown_checksums(pk, fn, expected):
    with pytest.raises(pickle.PickleError) as info:
        getattr(pk, fn)(pk._PyZtCallbackManager, 1, ())
    assert str(info.value) == f"Incompatible checksums (0x1 vs {expected})"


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


def test_second_interpreter_is_refused():
    result = run_python("""
        import _xxsubinterpreters as interpreters
        import pelkora.pelkora
        for _ in range(2):
            sub = interpreters.create()
            try:
                interpreters.run_string(sub, "import pelkora.pelkora")
            except Exception as e:
                print(type(e).__name__, e)
            finally:
                interpreters.destroy(sub)
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        assert "ImportError'>: Interpreter change detected - this module can only be loaded into one interpreter per " \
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
