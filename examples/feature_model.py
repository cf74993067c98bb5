"""The GenApi feature model on a simulated device: read and write features, watch one with a callback.

Until the transport layer opens real cameras, the node map comes from the private test module, which
builds it from a GenICam XML description over a memory-backed register space.
"""
import pathlib

import pelkora.pelkora as pk
import pelkora._testsupport as ts

XML = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "values_fixture.xml"

nodemap = ts.nodemap_from_xml(XML.read_bytes())
print(f"device {nodemap.device_name!r}: {nodemap.nodes_count} nodes")

width = nodemap.get_node("Width")
# The simulated register space starts zeroed, below Width's minimum; a camera powers up with a valid
# width, so the demo gives it one before it looks.
width.value = 640
changes = []


def on_change(node, data):
    changes.append((node.name, node.value))


# A registration holds the callable weakly: keep it alive (here, a module-level function) while you want events.
record = width.register_callback(on_change, None, pk.EGCCallbackType.OutsideLock)

integer = width.get()
print(f"Width = {integer.value} (min {integer.min}, max {integer.max}, inc {integer.inc})")
integer.value = 64
print(f"Width set to {width.value}; callback saw {changes}")

try:
    integer.value = integer.max + integer.inc
except pk.PyZtError as e:
    print(f"refused: {e}")

for name in ("PixelFormat", "Gain", "Label"):
    typed = nodemap.get_node(name).get()
    print(f"{name} ({type(typed).__name__}): {typed.to_string()}")

width.deregister_callback(record)
ts.release_nodemap(nodemap)
