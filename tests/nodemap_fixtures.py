"""Fixtures of the node-map, node and lock tests: a node map built from tests/data/nodemap_fixture.xml."""
from conftest import DATA, nodemap_fixture

FIXTURE_PATH = DATA / "nodemap_fixture.xml"
FIXTURE = FIXTURE_PATH.read_bytes()
nm = nodemap_fixture(FIXTURE_PATH.name)
