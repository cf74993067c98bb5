"""Grabs with new-buffer events and chunk data.

A callback hears of each filled buffer on the library's event thread, and the program reads each frame's
chunk data (frame ID, timestamp, exposure time) beside the buffer's own information.

    python examples/grab_callbacks.py [--frames N]
"""
import argparse
import sys
import threading

import pelkora as pk


MAX_FRAMES = 1_000_000


def frame_count(text):
    n = int(text)
    if not 1 <= n <= MAX_FRAMES:
        raise argparse.ArgumentTypeError(f"{n} frames: grab 1 to {MAX_FRAMES:,}")
    return n


def feature(nodemap, name, value):
    node = nodemap.get_node(name).get()
    if isinstance(value, str):
        node.set_symbolic_value(value)
    else:
        node.value = value


class NewBuffers:
    """Counts the data stream's new-buffer events; the event thread calls `on_event`."""

    def __init__(self):
        self.count = 0
        self.changed = threading.Condition()

    def on_event(self, record, user_data):
        if record.callback_type == pk.EZtCallbackType.GenTLDataStreamNewBuffer:
            with self.changed:
                self.count += 1
                self.changed.notify_all()

    def wait_for(self, count, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: self.count >= count, timeout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=frame_count, default=10, help="frames to grab (default 10)")
    args = parser.parse_args()
    pk.initialize()
    try:
        with pk.create_system() as system, system.create_first_device() as device:
            remote = device.remote_port.nodemap
            feature(remote, "Width", 320)
            feature(remote, "Height", 240)
            feature(remote, "AcquisitionFrameRate", 200.0)
            feature(remote, "ChunkModeActive", True)
            for chunk in ("FrameID", "Timestamp", "ExposureTime"):
                feature(remote, "ChunkSelector", chunk)
                feature(remote, "ChunkEnable", True)
            events = NewBuffers()
            with device.create_datastream() as stream:
                # The registration holds the callable weakly: `events` stays referenced while events arrive.
                stream.register_callback(events.on_event)
                stream.start_event_acquisition()
                stream.start_acquisition(args.frames)
                device.acquisition_start()
                try:
                    for _ in range(args.frames):
                        with stream.retrieve_buffer(5000) as buffer:
                            chunks = buffer.get_chunk_nodemap()
                            print(f"buffer frame id {buffer.info.frame_id}: chunk frame id "
                                  f"{chunks.get_node('ChunkFrameID').value}, timestamp "
                                  f"{chunks.get_node('ChunkTimestamp').value} ns, exposure "
                                  f"{chunks.get_node('ChunkExposureTime').value:.0f} us")
                finally:
                    device.acquisition_stop()
                    stream.stop_acquisition()
                events.wait_for(args.frames, 5)  # the event thread may still be delivering
                stream.stop_event_acquisition()
                print(f"new-buffer events: {events.count} for {args.frames} frames")
    finally:
        pk.terminate()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: on the way here the with blocks stopped the camera and gave it back.
        print("interrupted", file=sys.stderr)
        sys.exit(130)  # what a shell reports for a program that SIGINT ended
