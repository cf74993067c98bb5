#!/usr/bin/env bash
# Sets everything up and runs the main job: imports the module, prints what it offers, and works the
# feature model of a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
.venv/bin/python examples/summary.py
.venv/bin/python examples/feature_model.py
