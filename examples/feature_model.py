"""Works the feature model of the first camera: typed features, enumerations, limits, callbacks and locks.

Reads and writes the camera's features through its node map (device.remote_port.nodemap): the typed view
of each kind of feature, an enumeration set by entry name, an integer's limits and a refused value, a
feature the camera lacks, a callback that watches a feature, and the features that lock while the camera
streams.

    python examples/feature_model.py
"""
import argparse
import sys

import pelkora as pk


def on_change(node, user_data):
    # A node callback gets the node that changed and the user data given at registration.
    user_data.append((node.name, node.value))


def tour(device):
    nodemap = device.remote_port.nodemap
    print(f"node map {nodemap.device_name!r} of {device.info.display_name}: {nodemap.nodes_count} nodes")

    # get() gives the typed view of a node; its class says what kind of feature it is.
    for name in ("DeviceModelName", "Width", "ExposureTime", "ReverseX", "PixelFormat", "AcquisitionStart"):
        typed = nodemap.get_node(name).get()
        print(f"  {name:16} {type(typed).__name__:15} {typed.to_string()}")

    # A feature the camera lacks gives None, not an exception.
    print(f"get_node('NoSuchFeature') -> {nodemap.get_node('NoSuchFeature')}")

    # Integers: limits and increment; a value outside them is refused with the library's message.
    width = nodemap.get_node("Width").get()
    print(f"Width = {width.value} (min {width.min}, max {width.max}, inc {width.inc})")
    width.value = 640
    try:
        width.value = width.max + width.inc
    except pk.PyZtError as e:
        print(f"refused: {e}")

    # Enumerations: set by entry name; value reads the entry's integer, to_string() its name.
    pixel_format = nodemap.get_node("PixelFormat").get()
    print(f"PixelFormat entries: {', '.join(pixel_format.symbolics_list)}")
    pixel_format.set_symbolic_value("Mono12")
    print(f"PixelFormat = {pixel_format.to_string()} (value {pixel_format.value:#x})")
    try:
        pixel_format.set_symbolic_value("RGB8")
    except pk.PyZtError as e:
        print(f"refused RGB8: {e}")

    # Callbacks: the registration holds the callable weakly, so keep a reference for as long as it
    # should fire. A module-level function lives on; a bare lambda is gone when the call returns.
    # The PyNode it was registered through must live too: dropping that object ends its registrations.
    changes = []
    width_node = nodemap.get_node("Width")
    record = width_node.register_callback(on_change, changes)
    width_node.register_callback(lambda node, data: changes.append("lambda"), None)
    width.value = 320
    print(f"callback saw {changes} (the bare lambda never fired)")
    record.release()

    # While the camera streams, the features that shape a frame are locked: they read as not writable.
    with device.create_datastream() as stream:
        stream.start_acquisition()
        device.acquisition_start()
        try:
            for name in ("Width", "PixelFormat", "ExposureTime"):
                node = nodemap.get_node(name)
                print(f"while streaming: {name} writable: {node.is_writable}")
            try:
                width.value = 256
            except pk.PyZtError as e:
                print(f"refused while streaming: {e}")
        finally:
            device.acquisition_stop()
            stream.stop_acquisition()
    print(f"after the stream stopped: Width writable: {nodemap.get_node('Width').is_writable}")
    pixel_format.set_symbolic_value("Mono8")


def main():
    argparse.ArgumentParser(description=__doc__.split("\n\n")[0]).parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system, system.create_first_device() as device:
            tour(device)
    finally:
        pk.terminate()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: on the way here the with blocks stopped the camera and gave it back.
        print("interrupted", file=sys.stderr)
        sys.exit(130)  # what a shell reports for a program that SIGINT ended
