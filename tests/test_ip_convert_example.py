"""The convert-and-save example runs, prints the mean colour and where it wrote, and its files open elsewhere."""
import pathlib
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "convert_and_save.py"
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]


def test_convert_and_save_example(tmp_path):
    result = subprocess.run([sys.executable, str(EXAMPLE), "--out", str(tmp_path), "--frames", "8", "--width", "128",
                             "--height", "32"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert lines[0] == "camera: Pelkora SimCam-Color (SIM-0002), 128 x 32 BayerRG8"
    mean = [float(v) for v in lines[1].split("R ")[1].replace("G ", "").replace("B ", "").split(", ")]
    assert lines[1].startswith("first frame as RGB8: mean colour") and np.allclose(mean, 127.5, atol=4)
    assert f"output folder: {tmp_path}" in lines and any("VLC" in line for line in lines)
    picture = np.asarray(Image.open(tmp_path / "first_frame.png"))
    assert picture.shape == (32, 128, 3)
    assert [tuple(picture[16, 16 * k + 8]) for k in range(8)] == BARS  # the camera's colour bars, upright
    if shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(tmp_path / "clip.avi")],
                               capture_output=True, text=True, check=True).stdout.strip()
        assert probe == "mjpeg,8"
