#!/usr/bin/env bash
# Sets everything up and runs the main job: imports the module, prints what it offers, and works the
# feature model of a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
# The feature-model part builds its node map with the private test module, so the demo builds that too.
PELKORA_CMAKE_ARGS="--config-settings=cmake.define.PELKORA_TEST_SUPPORT=ON" bash scripts/setup.sh >&2
.venv/bin/python examples/summary.py
.venv/bin/python examples/feature_model.py
