#!/usr/bin/env bash
# Installs what pelkora needs on a fresh Debian machine, makes the virtual environment .venv and
# builds and installs the package into it. Safe to run again: finished steps are quick.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in g++ cmake ninja-build pkg-config libpugixml-dev libgtest-dev libssl-dev libturbojpeg0-dev libpng-dev libtiff-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

# CPython 3.10 is the reference interpreter; fall back to python3 where pyenv has none.
py=""
if command -v pyenv >/dev/null 2>&1; then
  py=$(ls -d "$(pyenv root)"/versions/3.10.*/bin/python3 2>/dev/null | sort -V | tail -n 1 || true)
fi
[ -n "$py" ] || py=$(command -v python3)

if [ ! -x .venv/bin/python ]; then
  "$py" -m venv .venv
fi
.venv/bin/python -m pip install -q --upgrade pip >/dev/null
.venv/bin/python -m pip install -q "scikit-build-core>=0.8" cmake ninja pytest
.venv/bin/python -m pip install -q --no-build-isolation .
