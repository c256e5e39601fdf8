#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and contract tests, the tests on real unixODBC and MariaDB, and the Windows
# build's tests under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

echo "== Linux: PLENK.so, taghost and their tests"
cmake --preset linux
cmake --build --preset linux
ctest --preset linux

if [ -f cmake/presets/windows.json ]; then
  echo "== Windows: PLENK.dll and its tests under Wine"
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows
fi
