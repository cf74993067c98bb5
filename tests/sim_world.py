"""The simulated camera opened as the subprocess scripts of the tests open it: the first camera of the first
interface, its remote features set. Those scripts start with IMPORT."""
import pathlib

# The start of a subprocess script that opens the camera.
IMPORT = f"import sys; sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})\nfrom sim_world import open_camera\n"


def open_serial(system, serial):
    """Opens the camera of that serial number on whichever interface of `system` has it."""
    system.update_interface_list()
    for k in range(system.interface_count):
        i = system.get_interface(k)
        i.update_device_list()
        for n in range(i.device_count):
            if i.get_device_info(n).serial_number == serial:
                return i.create_device_by_index(n)
    raise LookupError(serial)


def open_camera(pk, features=()):
    """Opens the first camera and sets features, (name, value) pairs on its remote node map (a str value
    names an enumeration entry); returns the system, the interface, the device and that node map."""
    system = pk.create_system()
    system.update_interface_list()
    interface = system.get_interface(0)
    interface.update_device_list()
    device = interface.create_first_device()
    nm = device.remote_port.nodemap
    for name, value in features:
        node = nm.get_node(name).get()
        if isinstance(value, str):
            node.set_symbolic_value(value)
        else:
            node.value = value
    return system, interface, device, nm


def call_busy_bag(bag, nodemap):
    """Calls the feature bag while a store of `nodemap` into it, on another thread, waits for that map's
    lock, which a third thread holds for 0.3 s more. A caller holding any node-map lock is refused at once:
    the RuntimeError's text is returned; any other waits its turn: True is returned."""
    import threading
    import time
    held, done = threading.Event(), threading.Event()

    def hold():
        nodemap.lock.lock()
        held.set()
        done.wait(30)
        nodemap.lock.unlock()

    holder = threading.Thread(target=hold)
    holder.start()
    held.wait(30)
    store = threading.Thread(target=lambda: bag.store_nodemap_to_bag(nodemap))
    store.start()
    time.sleep(0.3)  # the store is inside the bag, waiting for the holder's lock
    threading.Timer(0.3, done.set).start()
    try:
        return bag.save_to_string().count("Width") > 0
    except RuntimeError as e:
        return str(e)
    finally:
        holder.join()
        store.join()
