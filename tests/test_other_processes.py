"""What a program meets when it hands work to other processes: no object of the library can be pickled, so
a worker opens its own camera; a worker started by spawn starts the library itself; a forked one finds its
parent's buffer images closed and its parent's nodes unreadable, without an error."""
import pickle
import subprocess
import sys

import pytest

from conftest import run_python
from test_tl_sim import device, lib, system  # noqa: F401

CLOSED = ("the object was made in the parent process before fork(): it is the parent's, closed in this child "
          "(make a new one here)")


def test_no_object_of_the_library_can_be_pickled(pk, system, device):
    stream = device.create_datastream()
    stream.start_acquisition()
    device.acquisition_start()
    buffer = stream.retrieve_buffer(5000)
    nodemap = device.remote_port.nodemap
    objects = [system, system.get_interface(0), device, device.info, nodemap, nodemap.get_node("Width"),
               nodemap.get_node("Width").get(), stream, buffer, buffer.get_image(), buffer.get_image().clone(),
               pk.create_converter(pk.EZtConverterType.PixelFormat), pk.create_filer(pk.EZtFilerType.Video),
               pk.create_featurebag()]
    for o in objects:
        with pytest.raises(TypeError, match=r"^no default __reduce__ due to non-trivial __cinit__$"):
            pickle.dumps(o)
    # What carries no library object travels: enumeration members and errors.
    assert pickle.loads(pickle.dumps(pk.EZtFilerType.Video)) is pk.EZtFilerType.Video
    assert str(pickle.loads(pickle.dumps(pk.PyZtError("text")))) == "text"
    buffer.release()
    device.acquisition_stop()
    stream.stop_acquisition()
    stream.release()


SPAWNED = """
import multiprocessing, sys
import pelkora as pk

def first_serial(initialize):
    if initialize:
        pk.initialize()
    try:
        with pk.create_system() as s, s.create_first_device() as d:
            return d.info.serial_number
    except pk.PyZtError as e:
        return str(e)
    finally:
        if initialize:
            pk.terminate()

if __name__ == "__main__":
    pk.initialize()  # the parent's start reaches no spawned worker
    with multiprocessing.get_context(sys.argv[1]).Pool(1) as pool:
        print(pool.apply(first_serial, (False,)))
        print(pool.apply(first_serial, (True,)))
    pk.terminate()
"""


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_a_spawned_worker_starts_the_library_itself(tmp_path, method):
    script = tmp_path / "spawned.py"
    script.write_text(SPAWNED)
    r = subprocess.run([sys.executable, str(script), method], capture_output=True, text=True, timeout=120)
    assert r.stdout.splitlines() == ["CreateIZtSystem: library not initialized [ErrNotInitialized -1002]",
                                     "SIM-0001"], r.stderr


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="fork() is Linux's")
def test_a_forked_child_finds_the_parents_buffer_image_closed_and_its_nodes_unreadable():
    r = run_python("""
        import os
        import pelkora as pk

        pk.initialize()
        system = pk.create_system()
        device = system.create_first_device()
        node = device.remote_port.nodemap.get_node("Width")
        stream = device.create_datastream()
        stream.start_acquisition()
        device.acquisition_start()
        buffer = stream.retrieve_buffer(5000)
        image = buffer.get_image()
        own = image.clone()
        view = image.get_image_data()
        at_fork = bytes(view)
        go_on, grabbed = os.pipe()
        pid = os.fork()
        if pid == 0:
            seen = []
            for use in (lambda: image.width, image.get_image_data, lambda: node.value, lambda: node.access_mode):
                try:
                    use()
                    seen.append("used")
                except ValueError as e:
                    seen.append(str(e))
            print(seen, flush=True)
            print([node.is_readable, node.is_writable, node.is_implemented, node.is_available], flush=True)
            os.read(go_on, 1)  # the parent's stream has written new frames into its buffers
            print(own.width, bytes(own.get_image_data()) == at_fork, bytes(view) == at_fork, flush=True)
            os._exit(0)
        buffer.release()
        for _ in range(10):
            stream.retrieve_buffer(5000).release()
        os.write(grabbed, b"x")
        os.waitpid(pid, 0)
        print(bytes(view) == at_fork)
        device.acquisition_stop()
        stream.stop_acquisition()
    """)
    assert r.stdout.splitlines() == [repr([CLOSED] * 4), repr([False] * 4), "2048 True True", "False"], r.stderr
