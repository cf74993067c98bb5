import subprocess
import sys
import textwrap

import pytest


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
