#!/usr/bin/env bash
# Sets everything up and runs the main job: imports the module and prints what it offers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
.venv/bin/python examples/summary.py
