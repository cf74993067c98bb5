"""The examples run and print what they should."""
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def test_grab_example():
    result = subprocess.run([sys.executable, str(EXAMPLES / "grab.py"), "--frames", "120", "--width", "256",
                             "--height", "64"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert lines[0].startswith("camera: Pelkora SimCam-Mono (SIM-0001)")
    assert "frame id 1: 256 x 64 Mono8, 16384 bytes" in lines
    assert any(line.startswith("grabbed 120 frames in ") for line in lines)
    assert lines[-1].startswith("first frame (Mono8): min 0, max 255")
    assert "120/120 frames" in result.stderr


def test_grab_callbacks_example():
    result = subprocess.run([sys.executable, str(EXAMPLES / "grab_callbacks.py"), "--frames", "6"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert [line.split(",")[0] for line in lines[:6]] == [
        f"buffer frame id {n}: chunk frame id {n}" for n in range(1, 7)]
    assert lines[-1] == "new-buffer events: 6 for 6 frames"
