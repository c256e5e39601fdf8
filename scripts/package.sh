#!/usr/bin/env bash
# Builds every release artifact into dist/, from the install rules, with CPack:
#   plenk_<v>_amd64.deb, plenk-mysql-driver_<v>_amd64.deb   (one Linux build, two components)
#   plenk-<v>-windows-x86.zip, plenk-<v>-windows-x64.zip    (the presets windows and windows-x64)
#   SHA256SUMS                                              (of all four)
# and runs lintian on the packages. The builds are release builds of their own,
# without the tests, in build/release/.
#   scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step() { echo; echo "== $*"; }

step "checking the Debian packages (scripts/packages/package.txt)"
scripts/setup.sh scripts/packages/package.txt
echo "   all installed"

work=build/release
dist=dist
version=$(sed -n 's/^project(PLENK VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$dist"
mkdir -p "$dist"

step "Linux: the Debian packages plenk and plenk-mysql-driver $version"
rm -rf "$work/linux"
(
  # Debian's own compiler and linker flags, hardening included. CMake reads
  # them when it first configures; CPPFLAGS it does not read at all.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
  cmake --preset linux -B "$work/linux" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=None >/dev/null
  cmake --build "$work/linux" -j6 | tail -n 1
)
(cd "$work/linux" && cpack -G DEB | grep 'package:')
cp "$work/linux/dist/plenk_${version}_amd64.deb" "$work/linux/dist/plenk-mysql-driver_${version}_amd64.deb" "$dist/"

for preset in windows windows-x64; do
  step "Windows: the zip of preset $preset"
  if ! cmake --list-presets 2>/dev/null | grep -q "\"$preset\""; then
    echo "the configure preset $preset is missing (CMakePresets.json, cmake/presets/)" >&2
    exit 1
  fi
  rm -rf "${work:?}/$preset"
  cmake --preset "$preset" -B "$work/$preset" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/$preset" -j6 --target PLENK plenk-driver wintaghost | tail -n 1
  (cd "$work/$preset" && cpack -G ZIP | grep 'package:')
  cp "$work/$preset/dist/plenk-$version-windows-"*.zip "$dist/"
done

step "SHA256SUMS"
(cd "$dist" && sha256sum -- *.deb *.zip >SHA256SUMS && sha256sum -c SHA256SUMS)

step "lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error "$dist"/*.deb 2>&1) || lintian_status=$?
printf '%s\n' "$lintian_output" | grep -v '^running with root privileges' | sed 's/^/   /' || true
[ "$lintian_status" -eq 0 ] || { echo "lintian reports errors" >&2; exit 1; }
echo "   no errors"

step "the release, in $dist/"
ls -l "$dist"
