import pathlib
import signal
import subprocess
import sys
import textwrap

import pytest

# A run started in the background by a shell without job control inherits SIGINT ignored, and the
# interpreter then installs no KeyboardInterrupt handler. The Ctrl-C tests need one, here and in the
# interpreters they start (a handled signal is reset to its default across exec; an ignored one is not).
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def pk():
    import pelkora.pelkora as module
    return module


@pytest.fixture(scope="session")
def ts():
    import pelkora._testsupport as module
    return module


def run_python(code, timeout=60):
    """Runs code in a fresh interpreter; for what must not touch this process (interpreters, deadlocks)."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


DATA = pathlib.Path(__file__).parent / "data"


def nodemap_fixture(file_name):
    """A fixture giving a node map built from tests/data/<file_name>, released after the test."""
    xml = (DATA / file_name).read_bytes()

    @pytest.fixture
    def nm(ts):
        nodemap = ts.nodemap_from_xml(xml)
        yield nodemap
        ts.clear_faults()
        try:
            ts.release_nodemap(nodemap)
        except ValueError:  # the test released it already
            pass

    return nm
