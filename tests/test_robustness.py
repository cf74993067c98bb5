"""No member of any class, bound or empty, alive or after its node map is gone, takes the interpreter down
on odd arguments: each call either works or raises. Runs in a subprocess, so a crash fails the test
instead of ending the run."""
from conftest import DATA, run_python
from hammer import IMPORT

SCRIPT = r"""
import gc
import pelkora.pelkora as pk, pelkora._testsupport as ts

calls = 0
for cls in [v for k, v in vars(pk).items() if isinstance(v, type) and k.startswith(("Py", "_Py")) and k != "PyZtError"]:
    for make in (cls, lambda: cls.__new__(cls)):
        try:
            obj = make()
        except Exception:
            continue
        calls += hammer(obj)

xml = open(XML, "rb").read()
for release_first in (False, True):
    nm = ts.nodemap_from_xml(xml)
    views = [nm, nm.lock]
    for name in nm.get_nodes_name():
        node = nm.get_node(name)
        views.append(node)
        try:
            typed = node.get()
        except Exception:
            typed = None
        if typed is not None:
            views.append(typed)
    if release_first:
        ts.release_nodemap(nm)
    for view in views:
        # An unbalanced lock hold would only stall this script.
        calls += hammer(view, skip=("lock", "unlock", "try_lock"))
    if not release_first:
        ts.release_nodemap(nm)
gc.collect()
print("survived", calls > 10000)
"""


def test_no_member_crashes_on_odd_arguments():
    result = run_python(IMPORT + f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + SCRIPT, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["survived", "True"]
