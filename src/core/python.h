// python.h — the one way this module includes the Python headers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
