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
    """Calls the feature bag while a store of `nodemap` into it, on another thread, waits for that map's lock,
    which a third thread holds until the call is over, or, for a call that waits its turn, until the call is
    under way. A caller holding any node-map lock is refused at once: the RuntimeError's text is returned; any
    other waits its turn: True is returned."""
    import sys
    import threading
    import time
    import pelkora._testsupport as ts
    locked, inside, done = threading.Event(), threading.Event(), threading.Event()

    def hold():
        nodemap.lock.lock()
        locked.set()
        # The store is inside the bag once a call from this thread, a holder of a node-map lock, is refused.
        while not inside.is_set() and not done.is_set():
            try:
                bag.save_to_string()
                time.sleep(0.001)
            except RuntimeError:
                inside.set()
        done.wait(30)
        nodemap.lock.unlock()

    def call():
        return bag.save_to_string().count("Width") > 0

    def let_go_once_called(caller=threading.get_ident()):
        while not done.is_set() and getattr(sys._current_frames().get(caller), "f_code", None) is not call.__code__:
            time.sleep(0.001)
        done.set()

    holder = threading.Thread(target=hold)
    holder.start()
    locked.wait(30)
    store = threading.Thread(target=lambda: bag.store_nodemap_to_bag(nodemap))
    store.start()
    inside.wait(30)
    if not ts.holds_a_node_map_lock():  # refused at once otherwise: the holder lets go after the call
        threading.Thread(target=let_go_once_called).start()
    try:
        return call()
    except RuntimeError as e:
        return str(e)
    finally:
        done.set()
        holder.join()
        store.join()
