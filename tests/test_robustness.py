"""No member of any class, bound or empty, alive or after its node map is gone, takes the interpreter down
on odd arguments: each call either works or raises. Runs in a subprocess, so a crash fails the test
instead of ending the run."""
from conftest import DATA, run_python

SCRIPT = r"""
import gc, itertools
import pelkora.pelkora as pk, pelkora._testsupport as ts

one = [None, 0, -1, 2**63, 1.5, float("nan"), "x", b"x", bytearray(b"x"), [], pk.EGCAccessMode.RO, object()]
two = [None, -1, "x", b"x"]


def argument_sets():
    yield ()
    for a in one:
        yield (a,)
    yield from itertools.product(two, repeat=2)


def hammer(obj, skip=()):
    calls = 0
    for name in dir(type(obj)):
        if name in skip or name in ("__class__", "__init_subclass__", "__subclasshook__", "__new__"):
            continue
        try:
            attr = getattr(obj, name)
        except Exception:
            continue
        if callable(attr):
            for args in argument_sets():
                calls += 1
                try:
                    attr(*args)
                except Exception:
                    pass
        else:
            for value in one:
                try:
                    setattr(obj, name, value)
                except Exception:
                    pass
            try:
                delattr(obj, name)
            except Exception:
                pass
    return calls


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
    result = run_python(f"XML = {str(DATA / 'values_fixture.xml')!r}\n" + SCRIPT, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["survived", "True"]
