"""pelkora: a machine-vision camera SDK with the GenICam feature model, for Python."""
from . import pelkora as _native
from .pelkora import *  # noqa: F401,F403

__all__ = [name for name in dir(_native) if not name.startswith("__")]
__version__ = _native.pelkora_version()
