"""Fixtures of the typed value tests: a node map built from tests/data/values_fixture.xml over a memory port."""
import pytest

from conftest import DATA, nodemap_fixture

FIXTURE_PATH = DATA / "values_fixture.xml"
FIXTURE_XML = FIXTURE_PATH.read_bytes()
nm = nodemap_fixture(FIXTURE_PATH.name)


@pytest.fixture
def view(pk, nm):
    """view("Width") is the node's typed view, of the class given or by the node's kind."""
    kinds = {"Width": pk.PyIInteger, "Plain": pk.PyIInteger, "Binning": pk.PyIInteger, "Locked": pk.PyIInteger,
             "GainRaw": pk.PyIInteger, "Gain": pk.PyIFloat, "Ratio": pk.PyIFloat, "WidthFloat": pk.PyIFloat,
             "Flag": pk.PyIBoolean, "Start": pk.PyICommand, "Fire": pk.PyICommand, "Label": pk.PyIString,
             "Vendor": pk.PyIString, "UserID": pk.PyIString, "LUT": pk.PyIRegister, "EmptyRegister": pk.PyIRegister,
             "HugeRegister": pk.PyIRegister, "PixelFormat": pk.PyIEnumeration, "TriggerMode": pk.PyIEnumeration,
             "Root": pk.PyICategory, "EmptyCategory": pk.PyICategory, "Device": pk.PyIPort}

    def make(name, cls=None):
        return (cls or kinds[name])(nm.get_node(name))

    return make
