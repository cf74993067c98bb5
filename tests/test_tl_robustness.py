"""Every member of every transport-layer object, bound to the simulated camera and after its release, takes
odd arguments without taking the interpreter down: each call works or raises. Runs in a subprocess (in a
scratch folder: some members write the files they are given), so a crash fails the test."""
from conftest import run_python
from hammer import IMPORT
from sim_world import IMPORT as OPEN_CAMERA

SCRIPT = r"""
import gc
import pelkora as pk, pelkora._testsupport as ts

GOES = ("release", "__exit__", "__del__", "__init__", "__setstate__", "deregister", "terminate", "initialize")
pk.sleep = lambda seconds: None  # is_device_lost waits through it


def world():
    system, interface, device, _ = open_camera(pk, (("Width", 64), ("Height", 8), ("ChunkModeActive", True)))
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    buffer = stream.retrieve_buffer(5000)
    image = buffer.get_image()
    owned = image.clone()
    streams = pk.PyZtDataStreamList()
    systems = pk.PyZtSystemList()
    systems.register(system)
    devices = pk.PyZtDeviceList()
    devices.register(device)
    bag = pk.create_featurebag()
    views = [system.info, system.port, system.port.info, system.port.url_info, interface.info, interface.port,
             interface.get_device_info(0), device.info, device.local_port, device.remote_port, stream.info,
             stream.port, buffer.info, buffer.port, image.get_pixel_component_value(0, 0),
             pk.get_pixel_format_info("Mono8"), pk.get_pixel_component_info(pk.EZtPixelComponent.Mono)]
    return [buffer, image, owned, streams, stream, devices, device, systems, interface, system, bag] + views


calls = 0
for released in (False, True):
    pk.initialize()
    objects = world()
    if released:
        for obj in objects:
            if hasattr(obj, "release"):
                try:
                    obj.release()
                except Exception:
                    pass
    for obj in objects:
        calls += hammer(obj, skip=GOES if not released else ("terminate", "initialize", "__init__"))
    del objects
    gc.collect()
    pk.terminate()
print("survived", calls > 5000)
"""


def test_no_member_crashes_on_odd_arguments(tmp_path):
    result = run_python(f"import os; os.chdir({str(tmp_path)!r})\n" + IMPORT + OPEN_CAMERA + SCRIPT, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["survived", "True"]
