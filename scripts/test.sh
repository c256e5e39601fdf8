#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and contract tests, the tests on real unixODBC and MariaDB, the unit,
# contract and reliability tests again under AddressSanitizer (with bounded
# runs of both fuzz targets) and ThreadSanitizer, the Windows builds' tests
# under Wine (the 32-bit DLL on 32-bit and 64-bit Windows, the 64-bit DLL on
# 64-bit Windows, each with the test host on every C++ run-time, and the
# version resources),
# and the release: scripts/package.sh, its artifacts checked, and the Debian
# packages installed, used and purged on a fresh Debian 12 root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

echo "== Linux: PLENK.so, taghost and their tests"
cmake --preset linux
cmake --build --preset linux
ctest --preset linux

echo "== Sanitizers: AddressSanitizer with UndefinedBehaviorSanitizer, and bounded fuzz runs"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

echo "== Sanitizers: ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

if [ -f cmake/presets/windows.json ]; then
  echo "== Windows x86: PLENK.dll for 32-bit hosts, under Wine in 32-bit and 64-bit (WOW64) prefixes"
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows

  echo "== Windows x64: PLENK.dll for 64-bit hosts, under Wine in a 64-bit prefix"
  cmake --preset windows-x64
  cmake --build --preset windows-x64
  ctest --preset windows-x64
fi

echo "== Release: scripts/package.sh, the artifacts, the packages on a fresh Debian 12 root"
scripts/package.sh
tests/release/check-artifacts.sh dist
status=0
tests/release/fresh-root.sh dist || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
