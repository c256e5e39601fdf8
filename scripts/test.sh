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

# Each stage's time, printed as it ends and again, all together, at the end
# (or where a stage failed), so that a slow stage shows which it is.
stage_names=()
stage_seconds=()
stage_name=""
stage_start=$SECONDS
run_start=$SECONDS
end_stage() {
  [ -n "$stage_name" ] || return 0
  stage_names+=("$stage_name")
  stage_seconds+=($((SECONDS - stage_start)))
  echo "== $stage_name: $((SECONDS - stage_start)) s"
  stage_name=""
}
stage() {
  end_stage
  stage_name="$1"
  stage_start=$SECONDS
  echo "== $2"
}
summary() {
  local status=$?
  end_stage
  echo "== time of each stage"
  local i
  for i in "${!stage_names[@]}"; do
    printf '   %-12s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  echo "   in all       $((SECONDS - run_start)) s, exit $status"
}
trap summary EXIT

stage setup "Packages"
scripts/setup.sh

stage linux "Linux: PLENK.so, taghost and their tests"
cmake --preset linux
cmake --build --preset linux
echo "== Debian roots of bookworm, trixie and sid, made once for every test in a root"
status=0
tests/roots/make-root.sh bookworm trixie sid || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
ctest --preset linux

stage asan "Sanitizers: AddressSanitizer with UndefinedBehaviorSanitizer, and bounded fuzz runs"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

stage tsan "Sanitizers: ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

if [ -f cmake/presets/windows.json ]; then
  stage windows-x86 "Windows x86: PLENK.dll for 32-bit hosts, under Wine in 32-bit and 64-bit (WOW64) prefixes"
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows

  stage windows-x64 "Windows x64: PLENK.dll for 64-bit hosts, under Wine in a 64-bit prefix"
  cmake --preset windows-x64
  cmake --build --preset windows-x64
  ctest --preset windows-x64
fi

stage packages "Release: scripts/package.sh and the artifacts"
scripts/package.sh
tests/release/check-artifacts.sh dist
stage fresh-roots "Release: the packages on fresh roots of Debian 12, 13 and unstable"
status=0
tests/release/fresh-root.sh dist build/linux/tests/release/threaded_taghost bookworm trixie sid || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
