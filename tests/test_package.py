"""The installed package as a user meets it: star import, version, set-up script, the wheel's contents."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import run_python

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_star_import_gives_exactly_the_public_names():
    # A star import once failed: __all__ listed private names that the star import itself skips.
    result = run_python("""
        import pelkora
        namespace = {}
        exec("from pelkora import *", namespace)
        names = set(namespace) - {"__builtins__"}
        assert names == set(pelkora.__all__), names ^ set(pelkora.__all__)
        assert all(not n.startswith("_") for n in names)
        assert {"PyNodeMap", "PyZtError", "EGCInterfaceType", "pelkora_version"} <= names
        print(len(names))
    """)
    assert result.returncode == 0, result.stderr


def test_version_is_written_once():
    import pelkora
    text = (ROOT / "pyproject.toml").read_text()
    written = re.search(r'^version = "([^"]+)"$', text, re.M).group(1)
    assert pelkora.__version__ == pelkora.pelkora.pelkora_version() == written


def test_setup_without_interpreter_says_so(tmp_path):
    # The set-up once ended with status 1 and no message when no interpreter was on the PATH.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("dirname", "ls", "sort", "tail", "dpkg", "id"):
        found = shutil.which(tool)
        if found:
            (bin_dir / tool).symlink_to(found)
    env = {"PATH": str(bin_dir), "HOME": str(tmp_path), "PYENV_ROOT": str(tmp_path / "no-pyenv")}
    result = subprocess.run([shutil.which("bash") or "/bin/bash", str(ROOT / "scripts" / "setup.sh")], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "no Python interpreter" in result.stderr


@pytest.mark.skipif(os.environ.get("PELKORA_PACKAGE_TEST") != "1",
                    reason="builds the package: run by scripts/test.sh (PELKORA_PACKAGE_TEST=1)")
def test_plain_install_has_no_test_module(tmp_path):
    # The private test module (fault injection) once shipped to every user.
    pip = [sys.executable, "-m", "pip"]
    # The tree's build directory is reused, so only the configuration step runs again.
    build_dir = os.environ.get("PELKORA_BUILD_DIR")
    settings = [f"--config-settings=build-dir={build_dir}"] if build_dir else []
    subprocess.run(pip + ["wheel", "-q", "--no-deps", "--no-build-isolation", "-w", str(tmp_path / "wheel"),
                          "--config-settings=cmake.define.PELKORA_TEST_SUPPORT=OFF", *settings, str(ROOT)],
                   check=True, capture_output=True, timeout=600)
    wheel = next((tmp_path / "wheel").glob("pelkora-*.whl"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True, timeout=120)
    python = venv / "bin" / "python"
    subprocess.run(pip + ["--python", str(python), "install", "-q", "--no-deps", str(wheel)], check=True,
                   capture_output=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_PRELOAD"))}
    result = subprocess.run([str(python), "-c", "import pelkora; print(pelkora.__version__, pelkora.__file__)\n"
                             "import pelkora._testsupport"], capture_output=True, text=True, cwd=tmp_path,
                            env=env, timeout=60)
    import pelkora
    version, location = result.stdout.split()
    assert version == pelkora.__version__ and location.startswith(str(venv))
    assert "No module named 'pelkora._testsupport'" in result.stderr
