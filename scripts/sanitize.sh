#!/usr/bin/env bash
# Builds the module and the stand-in with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# Python tests against that build. Expects scripts/setup.sh to have run (it uses .venv).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${PELKORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
py=$(.venv/bin/python -c 'import sys; print(sys._base_executable)')
.venv/bin/cmake -S . -B build/asan -G Ninja -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=Debug \
  -DPELKORA_SANITIZE=ON -DPELKORA_TEST_SUPPORT=ON -DPELKORA_WERROR=ON
.venv/bin/cmake --build build/asan -j "$jobs"

stage=build/asan/stage
rm -rf "$stage" && mkdir -p "$stage/pelkora"
cp python/pelkora/__init__.py build/asan/*.so build/asan/sdk/*.so "$stage/pelkora/"

# The interpreter itself is not instrumented, so the runtime is preloaded; libstdc++ goes with it so that
# the sanitizer sees C++ exceptions thrown across the extension modules. Leaks of the interpreter's own
# allocations at exit are not the module's, hence no leak check; an impossible allocation fails as it
# would without the sanitizer (std::bad_alloc) instead of stopping the run.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
PYTHONPATH="$stage" .venv/bin/python -m pytest -q -p no:cacheprovider tests
