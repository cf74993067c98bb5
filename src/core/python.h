// python.h — the one way this module includes the Python headers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace pelkora::core {

// True once the interpreter has begun to finalise: a thread that asks for the interpreter lock then is
// ended, and nothing may wait for such a thread.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// True once the interpreter has begun to finalise, and after it has finished: a thread other than the
// finalising one that asks for the interpreter lock then is ended, or (once it has finished) meets freed memory.
inline bool interpreter_ending() { return interpreter_finalizing() || !Py_IsInitialized(); }

}  // namespace pelkora::core
