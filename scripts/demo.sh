#!/usr/bin/env bash
# Sets everything up and runs the main job: imports the module, prints what it offers, works the feature
# model of a simulated device, grabs frames from a simulated camera, and converts one and saves it as PNG and
# a short clip as AVI.
set -euo pipefail
cd "$(dirname "$0")/.."
# The feature-model part builds its node map with the private test module, so the demo builds that too.
PELKORA_CMAKE_ARGS="--config-settings=cmake.define.PELKORA_TEST_SUPPORT=ON" bash scripts/setup.sh >&2
.venv/bin/python examples/summary.py
.venv/bin/python examples/feature_model.py
# The grab example shows a frame's statistics through numpy, which the module itself never needs.
.venv/bin/python -m pip install -q numpy
.venv/bin/python examples/grab.py
.venv/bin/python examples/convert_and_save.py
