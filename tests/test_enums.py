"""The module's 59 enumerations: form, members, docstrings, the alias and the Windows-only members."""
import enum
import json
import os
import platform
import subprocess
import sys
from pathlib import Path

import pytest

import pelkora.pelkora as pk

ON_WINDOWS = platform.system() == "Windows"

# name, members off Windows, first member, last member, docstring column widths; in binding order.
ENUMERATIONS = [
    ("EGCSign", 3, "Signed", "UndefinedSign", 27, 34),
    ("EGCAccessMode", 7, "NI", "CycleDetectAccessMode", 27, 34),
    ("EGCVisibility", 5, "Beginner", "UndefinedVisibility", 25, 31),
    ("EGCCachingMode", 4, "NoCache", "UndefinedCachingMode", 26, 43),
    ("EGCRepresentation", 7, "Linear", "MACAddress", 17, 42),
    ("EGCEndianess", 3, "BigEndian", "UndefinedEndian", 21, 31),
    ("EGCNamespace", 3, "Custom", "UndefinedNamespace", 24, 47),
    ("EGCStandardNamespace", 6, "NoStandardNameSpace", "UndefinedStandardNamespace", 32, 39),
    ("EGCYesNo", 3, "No", "UndefinedYesNo", 20, 41),
    ("EGCInterfaceType", 12, "IValue", "IPort", 18, 24),
    ("EGCLinkType", 6, "ParentNodes", "TerminalNodes", 26, 47),
    ("EGCIncMode", 3, "NoIncrement", "ListIncrement", 20, 40),
    ("EGCCallbackType", 2, "InsideLock", "OutsideLock", 17, 39),
    ("EGCDisplayNotation", 4, "Automatic", "UndefinedEDisplayNotation", 31, 38),
    ("EGCCallbackSuppressMode", 3, "Off", "Once", 15, 39),
    ("EZtPixelFormatNamingConvention", 200, "Unknown", "CH264", 29, 13),
    ("EZtPixelComponent", 122, "Unknown", "Data64s", 18, 14),
    ("EZtPixelColorFilter", 22, "Unknown", "Pol1BayerRGXYC", 21, 17),
    ("EZtOrderOfPolarizedFilters", 10, "Unknown", "Count", 21, 23),
    ("EZtSystemVendor", 9, "Default", "Count", 21, 45),
    ("EZtInterfaceType", 5, "Unknown", "All", 26, 26),
    ("EZtCallbackType", 12, "GenTLSystemError", "GenTLDeviceListUpdated", 33, 37),
    ("EZtTimeoutHandling", 3, "Return", "Count", 20, 38),
    ("EZtOperationType", 5, "AbsoluteDifference", "Count", 24, 28),
    ("EZtMemoryInitialization", 5, "DoNothing", "Count", 19, 43),
    ("ETLError", 24, "ErrSuccess", "ErrCustomID", 30, 43),
    ("ETLCharEncoding", 2, "EncodingAscii", "EncodingUtf8", 19, 33),
    ("ETLDeviceAccessFlags", 5, "AccessUnknown", "AccessExclusive", 21, 46),
    ("ETLDeviceAccessStatus", 8, "StatusUnknown", "StatusCustomID", 25, 47),
    ("ETLAcqStopFlags", 3, "Default", "CustomID", 17, 53),
    ("ETLAcqStartFlags", 2, "Default", "CustomID", 17, 38),
    ("ETLPayloadTypeInfoID", 12, "Unknown", "CustomID", 20, 40),
    ("ETLPixelFormatNamespaceID", 6, "Unknown", "CustomID", 17, 32),
    ("ETLPixelEndiannessID", 3, "Unknown", "Big", 13, 24),
    ("ETLURLSchemeID", 4, "Local", "CustomID", 17, 48),
    ("EZtFilterType", 13, "GammaCorrection", "Count", 30, 35),
    ("EZtColorTransformationValueSelector", 13, "Gain_00", "Count", 15, 43),
    ("EZtBalanceRatioSelector", 7, "Red", "Count", 11, 33),
    ("EZtBalanceWhiteAuto", 4, "Off", "Count", 16, 33),
    ("EZtNoiseReductionMode", 4, "Off", "Count", 36, 37),
    ("EZtFlatFieldCorrectionMode", 4, "Off", "Count", 20, 23),
    ("EZtChromaSuppressionPartSelector", 3, "LowLuminancePart", "Count", 23, 26),
    ("EZtROIMode", 4, "WholeImage", "Count", 19, 35),
    ("EZtConverterType", 3, "PixelFormat", "Count", 17, 24),
    ("EZtBayerInterpolationMethod", 9, "Off", "Count", 22, 89),
    ("EZtRotationMode", 4, "Off", "Count", 24, 31),
    ("EZtFilerType", 3, "StillImage", "Count", 16, 22),
    ("EZtStillImageFileFormat", 7, "TarvoRaw", "Count", 14, 26),
    ("EZtVideoFileFormat", 3, "AVI1", "Count", 11, 23),
    ("EZtVideoFileCompression", 3, "Uncompressed", "Count", 19, 23),
    ("EZtGraphDataType", 5, "Unknown", "Count", 27, 25),
    ("EZtGraphDataInfoUint32", 6, "PixelComponent", "Count", 25, 27),
    ("EZtGraphDataInfoFloat64", 1, "Count", "Count", 25, 27),
    ("EZtGraphDataFileFormat", 3, "TarvoRaw", "Count", 14, 38),
    ("EZtDefectivePixelDetectionStatus", 5, "NotRun", "Count", 41, 29),
    ("EZtLevelAdjustmentMode", 5, "Off", "Count", 33, 33),
    ("EZtLevelAdjustmentCorrectionPointsInterpolationMode", 3, "Linear", "Count", 15, 49),
    ("EZtDefectivePixelDetectionAveragingArea", 3, "AroundTheTargetPixel", "Count", 27, 49),
    ("EZtDefectivePixelDetectionThresholdTarget", 6, "Mono", "Count", 15, 51),
]
# Members that exist only where platform.system() says "Windows".
WINDOWS_ONLY = {"EZtInterfaceType": 2, "EZtVideoFileFormat": 1, "EZtVideoFileCompression": 1}


def test_enumerations_are_bound_in_order():
    bound = [name for name, value in vars(pk).items()
             if isinstance(value, type) and issubclass(value, enum.Enum) and value is not enum.Enum]
    assert bound == [row[0] for row in ENUMERATIONS]
    assert pk.Enum is enum.Enum and pk.platform is platform


@pytest.mark.parametrize("name, count, first, last, width1, width2", ENUMERATIONS)
def test_enumeration_form(name, count, first, last, width1, width2):
    cls = getattr(pk, name)
    assert cls.__bases__ == (enum.Enum,)
    assert (cls.__module__, cls.__qualname__) == ("pelkora.pelkora", name)
    members = list(cls)
    assert len(members) == count + (WINDOWS_ONLY.get(name, 0) if ON_WINDOWS else 0)
    assert (members[0].name, members[-1].name) == (first, last)
    assert len({m.value for m in members}) == len(members)
    assert all(cls(m.value) is m for m in members)

    lines = cls.__doc__.split("\n")
    assert lines[0] == ""
    assert lines[-1] == " " * (5 if name == "EZtGraphDataInfoUint32" else 4)
    assert all(line[:5] in ("    +", "    |") and len(line) == 4 + width1 + width2 + 3 for line in lines[1:-1])


EXACT_DOCSTRINGS = {
    "EGCSign": [
        "",
        "    +---------------------------+----------------------------------+",
        "    | Enumeration: signed or unsigned integers                     |",
        "    +===========================+==================================+",
        "    | Signed = 0                | Signed integer                   |",
        "    +---------------------------+----------------------------------+",
        "    | Unsigned = 1              | Unsigned integer                 |",
        "    +---------------------------+----------------------------------+",
        "    | UndefinedSign = 2         | Undefined                        |",
        "    +---------------------------+----------------------------------+",
        "    ",
    ],
    # The Windows-only rows are documented on every platform.
    "EZtInterfaceType": [
        "",
        "    +--------------------------+--------------------------+",
        "    | Enumeration: Interface type                         |",
        "    +==========================+==========================+",
        "    | Unknown = 0              | Invalid value.           |",
        "    +--------------------------+--------------------------+",
        "    | USB3Vision = 1           | USB3Vision               |",
        "    +--------------------------+--------------------------+",
        "    | GigEVision = 2           | GigEVision               |",
        "    +--------------------------+--------------------------+",
        "    | CoaXPress = 4            | CoaXPress                |",
        "    +--------------------------+--------------------------+",
        "    | CameraLink = 8           | CameraLink               |",
        "    +--------------------------+--------------------------+",
        "    | VirtualFrameGrabber = 16 | VirtualFrameGrabber      |",
        "    +--------------------------+--------------------------+",
        "    | All = -1                 | All                      |",
        "    +--------------------------+--------------------------+",
        "    ",
    ],
    "ETLURLSchemeID": [
        "",
        "    +-----------------+------------------------------------------------+",
        "    | Enumeration: Port URL Scheme.                                    |",
        "    +=================+================================================+",
        "    | Local = 0       | The XML file is to be retrieved from the local |",
        "    |                 | register map.                                  |",
        "    +-----------------+------------------------------------------------+",
        "    | Http = 1        | The XML file is to be retrieved using http     |",
        "    |                 | protocol.                                      |",
        "    +-----------------+------------------------------------------------+",
        "    | File = 2        | The XML file is to be retrieved from the       |",
        "    |                 | local hard disk.                               |",
        "    +-----------------+------------------------------------------------+",
        "    | CustomID = 1000 | Custom (reserved).                             |",
        "    +-----------------+------------------------------------------------+",
        "    ",
    ],
    # Ends in five blanks, one more than every other docstring.
    "EZtGraphDataInfoUint32": [
        "",
        "    +-------------------------+---------------------------+",
        "    | Enumeration: Graph data information (integer type)  |",
        "    +=========================+===========================+",
        "    | PixelComponent = 0      | Pixel component.          |",
        "    +-------------------------+---------------------------+",
        "    | TheoreticalMaximum = 1  | Theoretical maximum.      |",
        "    +-------------------------+---------------------------+",
        "    | IndexOfMaximumValue = 2 | Index of maximum value.   |",
        "    +-------------------------+---------------------------+",
        "    | MaximumValue = 3        | Maximum value.            |",
        "    +-------------------------+---------------------------+",
        "    | IntegrationCount = 4    | Integration count.        |",
        "    +-------------------------+---------------------------+",
        "    | Count = 5               | Count of enumerator.      |",
        "    +-------------------------+---------------------------+",
        "     ",
    ],
}


@pytest.mark.parametrize("name", EXACT_DOCSTRINGS)
def test_exact_docstring(name):
    assert getattr(pk, name).__doc__ == "\n".join(EXACT_DOCSTRINGS[name])


def standard_pixel_formats():
    tsv = Path(__file__).resolve().parent.parent / "data" / "pfnc-standard-values.tsv"
    rows = [line.split("\t") for line in tsv.read_text().splitlines() if line and not line.startswith("#")]
    return {name: int(value, 16) for name, value, _bits in rows}


def test_pixel_format_values_and_table():
    formats = pk.EZtPixelFormatNamingConvention
    standard = standard_pixel_formats()
    assert len(standard) == 115
    assert {m.name: m.value for m in formats if not m.value >> 31} == standard
    custom = [m for m in formats if m.value >> 31]
    assert len(custom) == 85
    assert all((m.value >> 24) & 0x7F == 1 for m in custom if m.name.startswith("Pol1"))

    border = "    +" + "-" * 29 + "+" + "-" * 13 + "+"
    lines = ["", border, "    | Pixel Format                | Values      |", "    +" + "=" * 29 + "+" + "=" * 13 + "+"]
    for m in formats:
        text = "0x820C0152" if m.name == "CYCbCr420_8_YY_Cb_Cr_Planar" else hex(m.value)
        lines += [f"    | {m.name:<27} | {text:<11} |", border]
    assert formats.__doc__ == "\n".join(lines + ["    "])


@pytest.mark.parametrize("name, member, value", [
    ("EZtPixelFormatNamingConvention", "Unknown", 0xFFFFFFFF),
    ("EZtPixelFormatNamingConvention", "CBGR10p32", 0x82200001),
    ("EZtPixelFormatNamingConvention", "Pol1Mono8", 0x81080002),
    ("EZtPixelFormatNamingConvention", "Pol1MonoX10", 0x81100007),
    ("EZtPixelFormatNamingConvention", "Pol1BayerRG8", 0x8108000E),
    ("EZtPixelFormatNamingConvention", "Pol1Mono10p", 0x810A001A),
    ("EZtPixelFormatNamingConvention", "Pol1BayerRGXY12p", 0x810C0029),
    ("EZtPixelFormatNamingConvention", "Pol1MonoC8", 0x8108002A),
    ("EZtPixelFormatNamingConvention", "Pol1BayerRGXYC12p", 0x810C0051),
    ("EZtPixelFormatNamingConvention", "CYCbCr420_8_YY_Cb_Cr_Planar", 0x820C0152),
    ("EZtPixelFormatNamingConvention", "CJpeg", 0x80080053),
    ("EZtPixelFormatNamingConvention", "CH264", 0x80080054),
    ("EZtPixelComponent", "Unknown", 0),
    ("EZtPixelComponent", "Mono", 0x1000000),
    ("EZtPixelComponent", "Mono8", 0x1080000),
    ("EZtPixelComponent", "Mono8_POL_090", 0x1080003),
    ("EZtPixelComponent", "R10_POL_135", 0x20A0004),
    ("EZtPixelComponent", "G16", 0x3100000),
    ("EZtPixelComponent", "Gb12_POL_000", 0x60C0001),
    ("EZtPixelComponent", "V8", 0xB080000),
    ("EZtPixelComponent", "Data32f", 0xC200002),
    ("EZtPixelComponent", "Data32s", 0xC200001),
    ("EZtPixelComponent", "Data64s", 0xC400001),
])
def test_computed_pixel_values(name, member, value):
    cls = getattr(pk, name)
    assert cls[member].value == value
    assert cls(value) is cls[member]


def test_alias():
    vendor = pk.EZtSystemVendor
    assert vendor.Morvane is vendor.Default and vendor.Morvane.name == "Default"
    assert vendor(0) is vendor.Default and vendor["Morvane"] is vendor.Default
    assert len(vendor) == 9 and len(vendor.__members__) == 10


WINDOWS_IMPORT = """
import json, platform, sys
asked = []
def system():
    asked.append(sys._getframe(1).f_code.co_name)
    return "Windows"
platform.system = system
import pelkora.pelkora as pk
names = ("EZtInterfaceType", "EZtVideoFileFormat", "EZtVideoFileCompression")
print(json.dumps({"asked": asked, **{n: [[m.name, m.value] for m in getattr(pk, n)] for n in names}}))
"""


def test_windows_members():
    package_root = Path(pk.__file__).resolve().parent.parent
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(package_root), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, "-c", WINDOWS_IMPORT], env=env, capture_output=True, text=True, check=True)
    seen = json.loads(run.stdout.splitlines()[-1])
    # Each class body makes its own test while it runs.
    assert seen.pop("asked") == ["EZtInterfaceType", "EZtVideoFileFormat", "EZtVideoFileCompression"]
    assert seen == {
        "EZtInterfaceType": [["Unknown", 0], ["USB3Vision", 1], ["GigEVision", 2], ["CoaXPress", 4],
                             ["CameraLink", 8], ["VirtualFrameGrabber", 16], ["All", -1]],
        "EZtVideoFileFormat": [["AVI1", 0], ["AVI2", 1], ["WebM", 2], ["Count", 3]],
        "EZtVideoFileCompression": [["Uncompressed", 0], ["MotionJPEG", 1], ["VP8", 2], ["Count", 3]],
    }


# Lookup by value: the member, or None where no member has the value (Python's ValueError). Rows that
# depend on the platform give the answer off Windows and on it.
LOOKUPS = [
    ("EGCVisibility", 2, "Guru", "Guru"),
    ("EGCCallbackType", 0, None, None),  # the values begin at 1
    ("EZtPixelFormatNamingConvention", 4294967295, "Unknown", "Unknown"),
    ("EZtPixelFormatNamingConvention", -1, None, None),  # Unknown is unsigned, never -1
    ("EZtSystemVendor", 0, "Default", "Default"),
    ("EZtInterfaceType", -1, "All", "All"),
    ("EZtInterfaceType", 3, None, None),  # a plain enumeration, not a set of flags
    ("EZtInterfaceType", 8, None, "CameraLink"),
    ("EZtCallbackType", 8, "TarvoIPVideoFilerError", "TarvoIPVideoFilerError"),
    ("EZtCallbackType", 11, None, None),
    ("EZtCallbackType", 14, "GenTLInterfaceClosing", "GenTLInterfaceClosing"),
    ("ETLError", -1022, "ErrBusy", "ErrBusy"),
    ("ETLError", -1023, None, None),
    ("ETLError", -10000, "ErrCustomID", "ErrCustomID"),
    ("ETLPayloadTypeInfoID", 1000, None, None),
    ("ETLPayloadTypeInfoID", 10000, "CustomID", "CustomID"),
    ("ETLDeviceAccessStatus", 1000, "StatusCustomID", "StatusCustomID"),
    ("ETLCharEncoding", 2, None, None),
    ("EZtVideoFileFormat", 2, "Count", "WebM"),
    ("EZtVideoFileCompression", 2, "Count", "VP8"),
    ("EZtGraphDataInfoFloat64", 0, "Count", "Count"),
    ("EZtGraphDataInfoFloat64", 1, None, None),
    ("EZtFilterType", 13, None, None),
    ("EZtBayerInterpolationMethod", 7, "BiLinear3", "BiLinear3"),
]


@pytest.mark.parametrize("name, value, elsewhere, windows", LOOKUPS)
def test_lookup_by_value(name, value, elsewhere, windows):
    cls = getattr(pk, name)
    expected = windows if ON_WINDOWS else elsewhere
    if expected is None:
        with pytest.raises(ValueError):
            cls(value)
    else:
        assert cls(value) is cls[expected]


def test_members_are_not_integers():
    guru = pk.EGCVisibility.Guru
    assert guru != 2 and guru.value == 2
    assert pk.ETLAcqStopFlags.Default != pk.ETLAcqStartFlags.Default  # same value, different classes
    with pytest.raises(TypeError):
        int(guru)
    if not ON_WINDOWS:
        with pytest.raises(AttributeError):
            pk.EZtInterfaceType.CameraLink
