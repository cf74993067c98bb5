#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the stand-in platform's C++ tests through CTest,
# then the module's Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
.venv/bin/cmake -S . -B build/cpp -G Ninja -DPELKORA_PYTHON=OFF -DPELKORA_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
.venv/bin/cmake --build build/cpp -j "$jobs"
(cd build/cpp && ../../.venv/bin/ctest --output-on-failure -j "$jobs")

# The package's Python sources live under python/, so nothing here shadows the installed package.
.venv/bin/python -m pytest -q -p no:cacheprovider tests

# Once more against a build with the address and undefined-behaviour sanitizers.
bash scripts/sanitize.sh
