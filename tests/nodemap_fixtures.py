"""Fixtures of the node-map, node and lock tests: a node map built from tests/data/nodemap_fixture.xml."""
import pathlib

import pytest

FIXTURE_PATH = pathlib.Path(__file__).parent / "data" / "nodemap_fixture.xml"
FIXTURE = FIXTURE_PATH.read_bytes()


@pytest.fixture
def nm(ts):
    nodemap = ts.nodemap_from_xml(FIXTURE)
    yield nodemap
    ts.clear_faults()
    try:
        ts.release_nodemap(nodemap)
    except ValueError:  # the test released it already
        pass
