#!/usr/bin/env bash
# Installs what pelkora needs on a fresh Debian machine, makes the virtual environment .venv and
# builds and installs the package into it. Safe to run again: finished steps are quick.
#   PELKORA_CMAKE_ARGS  extra --config-settings for the package build (the test command turns on the
#                       private test module with cmake.define.PELKORA_TEST_SUPPORT=ON)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "setup.sh: $*" >&2
  exit 1
}

# CPython 3.10 is the reference interpreter; fall back to python3 (3.10 or later) where pyenv has none.
pyenv_python() {
  local root="${PYENV_ROOT:-$HOME/.pyenv}"
  if command -v pyenv >/dev/null 2>&1; then root=$(pyenv root); fi
  ls -d "$root"/versions/3.10.*/bin/python3 2>/dev/null | sort -V | tail -n 1 || true
}
system_python() {
  local p
  p=$(command -v python3 2>/dev/null) || return 0
  "$p" -c 'import sys; sys.exit(sys.version_info < (3, 10))' 2>/dev/null && echo "$p"
  return 0
}

py=$(pyenv_python)
pkgs=(g++ cmake ninja-build pkg-config libpugixml-dev libgtest-dev libssl-dev libturbojpeg0-dev libpng-dev libtiff-dev)
# The fallback interpreter needs its venv module and its headers, which Debian packages apart.
[ -n "$py" ] || pkgs+=(python3 python3-venv python3-dev)

need=()
for pkg in "${pkgs[@]}"; do
  if ! command -v dpkg >/dev/null 2>&1 || ! dpkg -s "$pkg" >/dev/null 2>&1; then need+=("$pkg"); fi
done
if [ ${#need[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null 2>&1; then
    [ -n "$py" ] || [ -n "$(system_python)" ] || echo "setup.sh: no Python interpreter: neither pyenv's CPython 3.10 nor python3 (3.10 or later) was found" >&2
    fail "cannot install ${need[*]}: apt-get is not available; install them by hand (a Debian 12 or 13 machine is expected)"
  fi
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || fail "installing ${need[*]} needs root, and sudo is not available"
    SUDO="sudo"
  fi
  echo "setup.sh: installing ${need[*]}" >&2
  $SUDO apt-get update -qq || fail "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null ||
    fail "apt-get could not install ${need[*]}"
fi

[ -n "$py" ] || py=$(system_python)
[ -n "$py" ] || fail "no Python interpreter: neither pyenv's CPython 3.10 nor python3 (3.10 or later) was found"
echo "setup.sh: using $py ($("$py" -c 'import platform; print("Python", platform.python_version())'))" >&2

if [ ! -x .venv/bin/python ]; then
  "$py" -m venv .venv || fail "$py could not make the virtual environment .venv (is python3-venv installed?)"
fi
.venv/bin/python -m pip install -q --upgrade pip >/dev/null
.venv/bin/python -m pip install -q "scikit-build-core>=0.8" cmake ninja pytest
# shellcheck disable=SC2086  # the extra settings are separate words on purpose
.venv/bin/python -m pip install -q --no-build-isolation ${PELKORA_CMAKE_ARGS:-} . ||
  fail "building the package failed (see the compiler output above)"
