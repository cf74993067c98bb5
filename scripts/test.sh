#!/usr/bin/env bash
# Checks the include layers, sets everything up, builds, checks the C++ layout, and runs every test in
# stages: the stand-in platform's C++ tests, the module's Python tests, and the Python tests once more
# under the address and undefined-behaviour sanitizers. Each stage's output goes to a log under
# build/logs; the run ends with one line per stage.
set -uo pipefail
cd "$(dirname "$0")/.."

logs=build/logs
mkdir -p "$logs"
summary=()
failed=0

# run_stage NAME LOG SUMMARY_PATTERN COMMAND...: runs COMMAND with its output in LOG; records one
# summary line, with the last line of the log that matches SUMMARY_PATTERN.
run_stage() {
  local name=$1 log=$2 pattern=$3
  shift 3
  echo "==> $name" >&2
  local start=$SECONDS status
  "$@" >"$log" 2>&1
  status=$?
  local took=$((SECONDS - start)) line
  line=""
  [ -z "$pattern" ] || line=$(grep -aE "$pattern" "$log" | tail -n 1 | sed -E 's/^[= ]+//; s/[= ]+$//')
  if [ $status -eq 0 ]; then
    summary+=("$(printf '%-30s ok      %s (%ds)' "$name" "${line:-done}" "$took")")
  else
    failed=1
    echo "--- $name failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    summary+=("$(printf '%-30s FAILED  %s (%ds) - log: %s' "$name" "${line:-exit status $status}" "$took" "$log")")
  fi
  return $status
}

print_summary() {
  echo >&2
  printf '%s\n' "${summary[@]}" >&2
}

# PELKORA_JOBS limits the parallel build and test jobs (default: every core).
jobs=${PELKORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# The test run builds the package with the private test module and the C++ tests, in one build tree
# that the C++ stage and the package check reuse; here a compiler warning fails the build.
export PELKORA_BUILD_DIR=build/test
export PELKORA_CMAKE_ARGS="--config-settings=build-dir=$PELKORA_BUILD_DIR
  --config-settings=cmake.define.PELKORA_TEST_SUPPORT=ON --config-settings=cmake.define.PELKORA_CPP_TESTS=ON
  --config-settings=cmake.define.PELKORA_WERROR=ON"

test_tools() {
  if ! command -v ffmpeg >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq ffmpeg
  fi
  # Tools the tests compare against, pinned so that a new release cannot turn a run red on its own.
  .venv/bin/python -m pip install -q -r tests/requirements.txt
}

# The folders of src/ and sdk/ stay one-way layers: an include cycle between two of them fails the run.
run_stage "include layers" "$logs/layers.log" '^check_layers: ' python3 scripts/check_layers.py

if ! run_stage "set-up and build" "$logs/setup.log" '^setup.sh: ' bash scripts/setup.sh ||
   ! run_stage "test tools" "$logs/test-tools.log" '' test_tools; then
  print_summary
  exit 1
fi

# The C++ sources keep the layout .clang-format gives them; the test tools bring the pinned formatter.
run_stage "C++ format" "$logs/format.log" '^check_format.sh: ' bash scripts/check_format.sh

run_stage "stand-in C++ tests" "$logs/cpp-tests.log" 'tests passed' \
  .venv/bin/ctest --test-dir "$PELKORA_BUILD_DIR" --output-on-failure -j "$jobs"

# The package's Python sources live under python/, so nothing here shadows the installed package.
run_stage "Python tests" "$logs/python-tests.log" ' (passed|failed|error)' \
  env PELKORA_PACKAGE_TEST=1 .venv/bin/python -m pytest -q -p no:cacheprovider tests

run_stage "Python tests, sanitizers" "$logs/sanitize.log" ' (passed|failed|error)' bash scripts/sanitize.sh

print_summary
exit $failed
