"""pelkora: a machine-vision camera SDK with the GenICam feature model, for Python."""
from . import pelkora as _native
from .pelkora import *  # noqa: F401,F403

# Exactly the names the star import above brought in: a leading underscore keeps a name private.
__all__ = [name for name in dir(_native) if not name.startswith("_")]
__version__ = _native.pelkora_version()
