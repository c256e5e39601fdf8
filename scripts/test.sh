#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and contract tests, the tests on real unixODBC and MariaDB, the unit,
# contract and reliability tests again under AddressSanitizer (with bounded
# runs of both fuzz targets) and ThreadSanitizer, the Windows builds' tests
# under Wine (the 32-bit DLL on 32-bit and 64-bit Windows, the 64-bit DLL on
# 64-bit Windows, each with the test host on every C++ run-time, and the
# version resources),
# and the release: scripts/package.sh, its artifacts checked, and the Debian
# packages installed, used and purged on fresh roots of Debian 12, 13 and
# unstable. The setup library's tests, the concurrency and fault tests and the
# round-trip fuzz target run on this machine's unixODBC and again, in
# mmdebstrap roots of trixie and sid, on unixODBC 2.3.12 and 2.3.14.
#
# Budget: CI has 90 minutes on a machine that may have 2 cores. The Debian
# roots add, measured on 2 cores: the three roots made at once, about 25 s;
# the setup library's and the concurrency tests in the trixie and sid roots
# (linux preset), about 20 s; the bounded fuzz runs there (asan preset),
# 2 x PLENK_FUZZ_SECONDS (60) and their start, about 125 s; the packages on
# the fresh roots of the three suites, with their server, about 15 s: some
# 3 minutes in all. The release stage adds the previous release's packages,
# built once from its release commit for the upgrade test (its own
# package.sh, with both zips: about 10 s on 6 cores), and in each fresh root
# MariaDB for the quick start's database and the upgrade from that release
# (about 10 s each). Every run in a root is stopped after a bound time
# (tests/roots/CMakeLists.txt, fresh-root.sh), so that a suite whose installer
# hangs costs at most about 15 minutes more and fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

echo "== Linux: PLENK.so, taghost and their tests"
cmake --preset linux
cmake --build --preset linux
echo "== Debian roots of bookworm, trixie and sid, made once for every test in a root"
status=0
tests/roots/make-root.sh bookworm trixie sid || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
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

echo "== Release: scripts/package.sh, the artifacts, the packages on fresh roots of Debian 12, 13 and unstable"
scripts/package.sh
tests/release/check-artifacts.sh dist
status=0
tests/release/fresh-root.sh dist build/linux/tests/release/threaded_taghost bookworm trixie sid || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
