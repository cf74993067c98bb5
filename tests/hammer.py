"""The hammer of the whole-surface tests: every member of an object called with odd arguments, every
property set to odd values and deleted. Those tests run it in a subprocess (a crash must fail the test,
not end the run): their scripts start with IMPORT."""
import functools
import itertools
import pathlib

# The start of a subprocess script that uses the hammer.
IMPORT = f"import sys; sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})\nfrom hammer import hammer\n"

# Each pair of these is a two-argument call.
PAIR_VALUES = [None, -1, "x", b"x"]


@functools.cache
def odd_values():
    """The odd single arguments; made on first use, so that importing this module imports no pelkora."""
    import pelkora.pelkora as pk
    return [None, 0, -1, 2**63, 1.5, float("nan"), "x", b"x", bytearray(b"x"), [], pk.EGCAccessMode.RO, object()]


def argument_sets():
    yield ()
    for a in odd_values():
        yield (a,)
    yield from itertools.product(PAIR_VALUES, repeat=2)


def hammer(obj, skip=()):
    """Calls and sets every member of obj's class but those in skip; how many calls were made."""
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
            for value in odd_values():
                try:
                    setattr(obj, name, value)
                except Exception:
                    pass
            try:
                delattr(obj, name)
            except Exception:
                pass
    return calls
