"""The README's quick start and the examples run as a user runs them, and print what they should.

Each program is copied to a temporary folder and run there with this interpreter, so it imports the
installed package and nothing of the repository; the private test module is blocked, because a user's
installation has none.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
# Runs argv[1] as the main program with argv[2:] as its arguments, as `python script args` would.
RUNNER = ("import runpy, sys; sys.modules['pelkora._testsupport'] = None; sys.argv = sys.argv[1:]; "
          "runpy.run_path(sys.argv[0], run_name='__main__')")
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]


def run_program(script, folder, *args, status=0):
    env = dict(os.environ)
    # The sanitizer run points PYTHONPATH at its own build, relative to the repository.
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    result = subprocess.run([sys.executable, "-c", RUNNER, str(script), *map(str, args)], cwd=folder, env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == status, result.stderr[-3000:]
    return result


def run_example(name, folder, *args, status=0):
    return run_program(shutil.copy(EXAMPLES / name, folder), folder, *args, status=status)


def quick_start():
    text = (ROOT / "README.md").read_text()
    section = text.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_quick_start(tmp_path):
    script = tmp_path / "quick_start.py"
    script.write_text(quick_start())
    result = run_program(script, tmp_path)
    # The first camera's ramp (x + y + frame id) over 640 x 480 Mono12 peaks at 639 + 479 + 1.
    assert result.stdout.splitlines() == ["frame 1: 640 x 480, max 1119"]
    picture = np.asarray(Image.open(tmp_path / "frame.png"))
    assert picture.shape == (480, 640) and picture.dtype == np.uint8
    assert picture[-1, -1] == 1119 >> 4  # Mono12 to Mono8 keeps the top 8 bits


# The guide's code in order: the import, the object chain, a camera opened by its serial number, features,
# enumerations, exposure, gain and frame rate, saving, loading and restoring settings, unpacking 12-bit packed
# pixels, numpy arrays back to images, the stream setting of the threads section, a grab thread ended by
# Ctrl-C, converting, filtering, a histogram, saving, video. Between them, the objects that each fragment
# takes as given.
GUIDE_RUN = """
import pathlib, re, signal, sys
guide = pathlib.Path(sys.argv[1]).read_text()
blocks = re.findall(r"```python\\n(.*?)```", guide, re.S)
assert len(blocks) == 17, "the guide's code fragments changed: update this test"
run = lambda code: exec(code, globals())
run(blocks[0]); run(blocks[1])
run("pk.initialize()"); run(blocks[2])
run("system = pk.create_system(); device = system.create_first_device()")
run(blocks[3]); run(blocks[4]); run(blocks[5])
run(blocks[6]); run(blocks[7]); run(blocks[8])
run("import numpy as np; P = pk.EZtPixelFormatNamingConvention")
run("image = pk.PyZtImage.create_buffer(64, 4, P.BayerRG12p, pk.EZtMemoryInitialization.Chart_1)")
run(blocks[10])
run("y, x = np.mgrid[0:4, 0:64]; print('unpacked', (pixels == (x + y) % 4096).all()); image.release()")
run("y, x = np.mgrid[0:480, 0:640]; frame = (x + y).astype(np.uint8); words = ((x + y) % 4096).astype(np.uint16)")
run(blocks[11])
run("print('back', np.array_equal(np.frombuffer(mono8.get_image_data(), np.uint8).reshape(480, 640), frame),"
    " np.array_equal(np.frombuffer(mono12.get_image_data(), '<u2').reshape(480, 640), words)); mono8.release(); mono12.release()")
run("pixel_format.set_symbolic_value('Mono8'); stream = device.create_datastream()")
newest = re.search(r"`(stream\\.port\\.nodemap\\.get_node\\(.StreamBufferHandlingMode.\\)[^`]*)`", guide).group(1)
run(newest); run("print(stream.port.nodemap.get_node('StreamBufferHandlingMode').get().to_string())")
# Ctrl-C, as its handler raises it, once the fragment itself waits for the grab thread (not Thread.start).
def ctrl_c(signum, frame):
    caller = frame
    while caller.f_code.co_name == "wait":
        caller = caller.f_back
    if caller is frame or caller.f_code.co_name != "<module>":
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        return
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, ctrl_c); signal.setitimer(signal.ITIMER_REAL, 0.2)
try:
    run(blocks[9])
except KeyboardInterrupt:
    print("interrupted", done.is_set(), thread.is_alive())
run("stream.start_acquisition()")
run("device.acquisition_start(); buffer = stream.retrieve_buffer(5000); image = buffer.get_image()")
run(blocks[12]); run(blocks[13]); run(blocks[14])
run("print('histogram', (counts == np.bincount(np.frombuffer(image.get_image_data(), np.uint8), minlength=256)).all())")
run(blocks[15])
frames = [rgb, rgb]
run(blocks[16])
run("buffer.release(); device.acquisition_stop(); stream.stop_acquisition(); rgb.release()")
run("stream.release(); device.release(); system.release(); pk.terminate()")
"""


def test_guide_code_runs(tmp_path):
    script = tmp_path / "guide.py"
    script.write_text(GUIDE_RUN)
    lines = run_program(script, tmp_path, ROOT / "docs" / "guide.md").stdout.splitlines()
    assert lines[:2] == ["1 2048 2048 Mono8", "2 2048 2048 Mono8"] and lines[10] == "SimCam-Color"
    del lines[10]
    assert lines[10:14] == ["640 4 2048 4", "['Mono8', 'Mono10', 'Mono12', 'Mono10p', 'Mono12p']", "Mono12",
                            "17825797"]
    # The units of exposure and frame rate.
    assert lines[14:16] == ["us 10.0 1000000.0", "Hz"]
    # Settings: 14 stored, loaded back as saved; a load refused at PixelFormat has written Width before it,
    # and the backup puts it back.
    assert lines[16:21] == ["14", "True",
                            "IZtFeatureBag::Load: PixelFormat: 'RGB8' is not one of its entries "
                            "[ErrInvalidParameter -1009]", "320 2048", "640"]
    # Flat arrays made images with their pixels; the threads section's setting for a processing thread that
    # sees only the newest frame; the grab thread ended and waited for after a Ctrl-C.
    assert lines[21:25] == ["unpacked True", "back True True", "NewestOnly", "interrupted True False"]
    # The histogram of the filtered 640 x 2048 Mono8 frame: one graph of 256 counts, one for each pixel, which
    # numpy's count agrees with; then the saved frame loaded back.
    assert re.fullmatch(r"1 256 \d+ 1310720", lines[25]) and lines[26:] == ["histogram True", "640 RGB8"]
    assert (tmp_path / "frame.png").exists() and (tmp_path / "clip.avi").stat().st_size > 0
    # The file the guide shows in part: the lines it quotes are those the camera's settings give.
    saved = (tmp_path / "settings.txt").read_text().splitlines()
    assert saved[:2] == ["# Pelkora feature bag 1", "# Vendor=Pelkora Model=SimCam-Mono Serial=SIM-0001"]
    assert {"Width\t640", "Height\t2048", "PixelFormat\tMono12"} <= set(saved)
    # The features the guide says are stored, in the camera's order (TestPattern, UserValue, the chunk selection:
    # not streamable, not stored).
    assert [line.split("\t")[0] for line in saved[2:]] == [
        "DeviceUserID", "Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "ReverseX", "AcquisitionMode",
        "AcquisitionFrameRateEnable", "AcquisitionFrameRate", "TriggerMode", "ExposureTime", "Gain",
        "ChunkModeActive"]


# (format, depth): the first camera's formats; packed ones hold the same values as their 16-bit forms.
GRAB_FORMATS = [("Mono8", 8), ("Mono10", 10), ("Mono12", 12), ("Mono10p", 10), ("Mono12p", 12)]
STATS = re.compile(r"frame id (\d+) \((\w+)\) as (\w+) \((\d+), (\d+)\): min (\d+), max (\d+), "
                   r"mean ([\d.]+), std ([\d.]+)$")


@pytest.mark.parametrize("pixel_format, depth", GRAB_FORMATS, ids=[f for f, _ in GRAB_FORMATS])
def test_grab_example_shows_real_pixel_values(tmp_path, pixel_format, depth):
    # The example once viewed every format as bytes: a 10-bit frame showed "max 255".
    width, height = 1200, 40
    result = run_example("grab.py", tmp_path, "--frames", 20, "--width", width, "--height", height,
                         "--pixel-format", pixel_format)
    lines = result.stdout.splitlines()
    assert lines[0] == "camera: Pelkora SimCam-Mono (SIM-0001) (model SimCam-Mono, serial SIM-0001)"
    frame_id, name, dtype, rows, columns, low, high, mean, std = STATS.match(lines[-1]).groups()
    assert (name, dtype, int(rows), int(columns)) == (
        pixel_format, "uint8" if depth == 8 else "uint16", height, width)
    # The camera's frame n holds (x + y + n) mod 2^depth.
    y, x = np.mgrid[0:height, 0:width]
    frame = (x + y + int(frame_id)) % (1 << depth)
    assert (int(low), int(high)) == (frame.min(), frame.max())
    assert (mean, std) == (f"{frame.mean():.2f}", f"{frame.std():.2f}")


def test_grab_example_reports_frames_on_their_own_lines(tmp_path):
    result = run_example("grab.py", tmp_path, "--frames", 120, "--width", 256, "--height", 64)
    lines = result.stdout.splitlines()
    assert lines[1:4] == [f"frame id {n}: 256 x 64 Mono8, 16384 bytes" for n in (1, 2, 3)]
    assert lines[4] == "frame id 120: 256 x 64 Mono8, 16384 bytes (the last)"
    assert lines[5].startswith("grabbed 120 frames in ")
    # The carriage-return progress line is for a terminal only; here stderr is a pipe.
    assert result.stderr == ""


def test_grab_example_names_the_formats_it_offers(tmp_path):
    result = run_example("grab.py", tmp_path, "--pixel-format", "RGB8", status=2)
    assert result.stderr.strip().endswith("offers Mono8, Mono10, Mono12, Mono10p, Mono12p")


# (example, arguments, what the usage message says): every option's edge values. Each once ended in a
# traceback, or, as convert_and_save.py --frames 0 did, in a report of a clip never written; --fps -5 let
# the camera run free.
REFUSED = [
    ("grab.py", ["--frames", 0], "argument --frames: 0 frames: grab 1 to 1,000,000"),
    ("grab.py", ["--frames", -2], "argument --frames: -2 frames: grab 1 to 1,000,000"),
    ("grab.py", ["--frames", "ten"], "argument --frames: invalid frame_count value: 'ten'"),
    ("grab.py", ["--width", 2052], "argument --width: 2052 does not fit this camera: it takes 4 to 2048 in steps of 4"),
    ("grab.py", ["--width", 642], "argument --width: 642 does not fit this camera: it takes 4 to 2048 in steps of 4"),
    ("grab.py", ["--height", 0], "argument --height: 0 does not fit this camera: it takes 2 to 2048 in steps of 2"),
    ("grab.py", ["--camera", "SIM-0003", "--width", 800],
     "argument --width: 800 does not fit this camera: it takes 4 to 640 in steps of 4"),
    ("grab.py", ["--fps", -5], "argument --fps: -5: a frame rate is a number of frames per second, 0 or more"),
    ("grab.py", ["--fps", "nan"], "argument --fps: nan: a frame rate is a number of frames per second, 0 or more"),
    ("grab.py", ["--fps", 0.5], "argument --fps: 0.5 does not fit this camera: it takes 1 to 10000 frames per "
                                "second, or 0 to run free"),
    ("grab.py", ["--fps", 20000], "argument --fps: 20000 does not fit this camera"),
    ("grab.py", ["--camera", "SIM-0009"],
     "argument --camera: no camera SIM-0009; present: SIM-0001, SIM-0002, SIM-0003"),
    ("grab.py", ["--camera", "SIM-0002", "--pixel-format", "Mono8"],
     "argument --pixel-format: this camera has no pixel format Mono8; it offers BayerRG8, BayerRG12p, RGB8, BGR8"),
    ("convert_and_save.py", ["--frames", 0], "argument --frames: 0 frames: a clip holds 1 to 100,000"),
    ("convert_and_save.py", ["--frames", -1], "argument --frames: -1 frames: a clip holds 1 to 100,000"),
    ("convert_and_save.py", ["--width", 2452], "argument --width: 2452 does not fit this camera: it takes 4 to 2448"),
    ("convert_and_save.py", ["--height", -2], "argument --height: -2 does not fit this camera: it takes 2 to 2048"),
    ("convert_and_save.py", ["--out", "a-file"], "argument --out: cannot write into the folder a-file: File exists"),
    ("grab_callbacks.py", ["--frames", 0], "argument --frames: 0 frames: grab 1 to 1,000,000"),
    ("grab_callbacks.py", ["--frames", 2 ** 64], f"argument --frames: {2 ** 64} frames: grab 1 to 1,000,000"),
    ("feature_model.py", ["--frames", 1], "unrecognized arguments: --frames 1"),
    ("summary.py", ["--all"], "unrecognized arguments: --all"),
]


@pytest.mark.parametrize("name, args, message", REFUSED, ids=[f"{n}{a}" for n, a, _ in REFUSED])
def test_examples_refuse_edge_values_with_a_usage_message(tmp_path, name, args, message):
    (tmp_path / "a-file").write_text("")
    result = run_example(name, tmp_path, *args, status=2)
    assert result.stderr.startswith("usage: ") and f"error: {message}" in result.stderr, result.stderr
    assert "saved" not in result.stdout and not (tmp_path / "clip.avi").exists()


# (arguments, the camera line, the first frame's format and array shape): the cameras after the first are a
# flag away, and every format they offer shows its values (a packed Bayer frame and YCbCr once ended in a
# traceback).
GRABBED = [
    (["--frames", 1], "Pelkora SimCam-Mono (SIM-0001)", "(Mono8) as uint8 (480, 640)"),
    (["--fps", 50, "--frames", 3], "Pelkora SimCam-Mono (SIM-0001)", "(Mono8) as uint8 (480, 640)"),
    (["--camera", "SIM-0002"], "Pelkora SimCam-Color (SIM-0002)", "(BayerRG8) as uint8 (480, 640)"),
    (["--camera", "SIM-0002", "--pixel-format", "BayerRG12p"], "Pelkora SimCam-Color (SIM-0002)",
     "(BayerRG12p) as uint16 (480, 640): min 1, max 1119"),
    (["--camera", "SIM-0002", "--pixel-format", "BGR8", "--width", 2448, "--height", 2048],
     "Pelkora SimCam-Color (SIM-0002)", "(BGR8) as uint8 (2048, 2448, 3)"),
    (["--camera", "SIM-0003", "--pixel-format", "Mono16"], "Pelkora SimCam-Dual (SIM-0003)",
     "(Mono16) as uint16 (480, 640): min 1, max 1119"),
    (["--camera", "SIM-0003", "--pixel-format", "YCbCr422_8"], "Pelkora SimCam-Dual (SIM-0003)",
     "(YCbCr422_8) as uint8 (480, 640, 2)"),
]


@pytest.mark.parametrize("args, camera, first", GRABBED, ids=[" ".join(map(str, a)) for a, _, _ in GRABBED])
def test_grab_example_reaches_every_camera_and_format(tmp_path, args, camera, first):
    frames = [] if "--frames" in args else ["--frames", 5]
    lines = run_example("grab.py", tmp_path, *frames, *args).stdout.splitlines()
    assert lines[0].startswith(f"camera: {camera} ")
    assert re.search(r"grabbed \d+ frames in [\d.]+ s: [\d.]+ frames per second", lines[-2])
    assert f"frame id 1 {first}" in lines[-1]


def test_grab_callbacks_example(tmp_path):
    lines = run_example("grab_callbacks.py", tmp_path, "--frames", 6).stdout.splitlines()
    assert [line.split(",")[0] for line in lines[:6]] == [
        f"buffer frame id {n}: chunk frame id {n}" for n in range(1, 7)]
    assert lines[-1] == "new-buffer events: 6 for 6 frames"


def test_feature_model_example(tmp_path):
    lines = run_example("feature_model.py", tmp_path).stdout.splitlines()
    assert lines[0] == "node map 'Device' of Pelkora SimCam-Mono (SIM-0001): 109 nodes"
    for expected in ("  Width            PyIInteger      2048", "  PixelFormat      PyIEnumeration  Mono8",
                     "get_node('NoSuchFeature') -> None", "Width = 2048 (min 4, max 2048, inc 4)",
                     "refused: Width: value 2052 is greater than the maximum 2048",
                     "PixelFormat = Mono12 (value 0x1100005)", "refused RGB8: Invalid symbolic value",
                     "callback saw [('Width', 320)] (the bare lambda never fired)",
                     "while streaming: Width writable: False", "while streaming: ExposureTime writable: True",
                     "refused while streaming: Width: node is not writable (access mode RO)",
                     "after the stream stopped: Width writable: True"):
        assert expected in lines


def test_convert_and_save_example(tmp_path):
    result = run_example("convert_and_save.py", tmp_path, "--out", tmp_path / "out", "--frames", 8,
                         "--width", 128, "--height", 32)
    out = tmp_path / "out"
    lines = result.stdout.splitlines()
    assert lines[0] == "camera: Pelkora SimCam-Color (SIM-0002), 128 x 32 BayerRG8"
    mean = [float(v) for v in lines[1].split("R ")[1].replace("G ", "").replace("B ", "").split(", ")]
    assert lines[1].startswith("first frame as RGB8: mean colour") and np.allclose(mean, 127.5, atol=4)
    assert f"output folder: {out}" in lines and any("VLC" in line for line in lines)
    picture = np.asarray(Image.open(out / "first_frame.png"))
    assert picture.shape == (32, 128, 3)
    assert [tuple(picture[16, 16 * k + 8]) for k in range(8)] == BARS  # the camera's colour bars, upright
    if shutil.which("ffprobe") and shutil.which("ffmpeg"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(out / "clip.avi")],
                               capture_output=True, text=True, check=True).stdout.strip()
        assert probe == "mjpeg,8"
        # The clip once held one frame eight times; successive frames differ by the frame counter.
        hashes = subprocess.run(["ffmpeg", "-v", "error", "-i", str(out / "clip.avi"), "-f", "framemd5", "-"],
                                capture_output=True, text=True, check=True).stdout
        digests = [line.split(",")[-1].strip() for line in hashes.splitlines() if not line.startswith("#")]
        assert len(digests) == 8 and len(set(digests)) == 8


def test_summary_example(tmp_path):
    lines = run_example("summary.py", tmp_path).stdout.splitlines()
    assert re.fullmatch(r"pelkora [\d.]+: 68 classes, 59 enumerations, \d+ functions, exception PyZtError",
                        lines[0])
    assert len(lines) == 2  # short: the full list is asked for with --names
    names = run_example("summary.py", tmp_path, "--names").stdout.splitlines()
    assert names[1].startswith("classes: ") and "PyZtDevice" in names[1]


# (example, arguments, the line that shows it is streaming, the message): a program stopped with Ctrl-C ends
# with one line and the status a shell gives a program that SIGINT ended, not a KeyboardInterrupt traceback;
# the clip recorded so far is a finished file.
INTERRUPTED = [
    ("grab.py", ["--frames", 1_000_000, "--width", 64, "--height", 8], "frame id 3:", "interrupted"),
    ("grab_callbacks.py", ["--frames", 1_000_000], "buffer frame id 3:", "interrupted"),
    ("convert_and_save.py", ["--out", "out", "--frames", 100_000, "--width", 64, "--height", 8],
     "recording clip.avi:", "interrupted: the clip holds the frames recorded so far"),
]


@pytest.mark.parametrize("name, args, streaming, message", INTERRUPTED, ids=[n for n, *_ in INTERRUPTED])
def test_examples_end_on_ctrl_c_with_one_line_and_status_130(tmp_path, name, args, streaming, message):
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    # A terminal's Ctrl-C raises KeyboardInterrupt, even where this run was started with SIGINT ignored.
    runner = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler); " + RUNNER
    script = shutil.copy(EXAMPLES / name, tmp_path)
    with subprocess.Popen([sys.executable, "-c", runner, str(script), *map(str, args)], cwd=tmp_path, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as proc:
        # The reading below waits for the program; one that never shows the line is ended all the same.
        watchdog = threading.Timer(120, proc.kill)
        watchdog.start()
        try:
            seen = []
            for line in proc.stdout:
                seen.append(line)
                if line.startswith(streaming):
                    break
            assert seen and seen[-1].startswith(streaming), "".join(seen) + proc.stderr.read()
            proc.send_signal(signal.SIGINT)
            rest, err = proc.communicate(timeout=120)
        finally:
            watchdog.cancel()
            proc.kill()
    assert (proc.returncode, err.splitlines()) == (130, [message]), err
    if name == "convert_and_save.py" and shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                "-of", "csv=p=0", str(tmp_path / "out" / "clip.avi")],
                               capture_output=True, text=True, timeout=120)
        assert probe.returncode == 0 and int(probe.stdout) >= 1, probe.stderr
