#!/usr/bin/env bash
# Sets everything up and runs the main job: works the feature model of a simulated camera, grabs frames,
# converts one and saves it as PNG and a clip of successive frames as AVI, and ends with what to try next.
# The package is built as a user gets it, without the private test module.
set -euo pipefail
cd "$(dirname "$0")/.."
PELKORA_CMAKE_ARGS="--config-settings=cmake.define.PELKORA_TEST_SUPPORT=OFF" bash scripts/setup.sh >&2
# The examples view frames through numpy, which the module itself never needs.
.venv/bin/python -m pip install -q numpy

step() {
  printf '\n== %s\n' "$1"
  shift
  "$@"
}
step "The feature model of the first camera (examples/feature_model.py)" .venv/bin/python examples/feature_model.py
step "Grabbing 300 frames (examples/grab.py)" .venv/bin/python examples/grab.py
step "Grabbing 10-bit frames (examples/grab.py --pixel-format Mono10 --frames 50)" \
  .venv/bin/python examples/grab.py --pixel-format Mono10 --frames 50
step "Converting and saving (examples/convert_and_save.py)" .venv/bin/python examples/convert_and_save.py
step "The module (examples/summary.py)" .venv/bin/python examples/summary.py
cat <<'TEXT'

== What to try next
  .venv/bin/python examples/grab.py --help          other pixel formats, sizes and frame rates
  .venv/bin/python examples/grab_callbacks.py       new-buffer events and chunk data
  .venv/bin/python examples/summary.py --names      every class, enumeration and function
  docs/guide.md                                     the user's guide: objects, features, callbacks, errors
TEXT
