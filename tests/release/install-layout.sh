#!/usr/bin/env bash
# cmake --install of the build in BUILD_DIR lays the tree out the GNUInstallDirs
# way for the prefix given when installing: the multiarch library directory
# under /usr, "lib" elsewhere; the driver section names the setup library
# where it was installed; and the installed documents link only installed
# files (check-links.sh).
#   tests/release/install-layout.sh BUILD_DIR MULTIARCH_LIBDIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build=$1 multiarch=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plenk-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# check ROOT PREFIX LIBDIR: the files under ROOT, installed for PREFIX.
check() {
  local root=$1 prefix=$2 libdir=$3 file
  for file in "$libdir/plenk/PLENK.so" "$libdir/odbc/libplenksetup.so" bin/taghost share/man/man1/taghost.1.gz \
      share/doc/plenk/copyright share/doc/plenk/changelog.gz share/doc/plenk-mysql-driver/copyright \
      share/plenk-mysql-driver/odbcinst.ini; do
    [ -f "$root$prefix/$file" ] || { echo "FAILED: --prefix $prefix: no $file" >&2; failures=$((failures + 1)); }
  done
  local setup="Setup=$prefix/$libdir/odbc/libplenksetup.so"
  grep -qx "$setup" "$root$prefix/share/plenk-mysql-driver/odbcinst.ini" 2>/dev/null ||
    { echo "FAILED: --prefix $prefix: the driver section has no $setup" >&2; failures=$((failures + 1)); }
}

cmake --install "$build" --prefix "$scratch/elsewhere" >/dev/null
check "" "$scratch/elsewhere" lib
"$here/check-links.sh" "$scratch/elsewhere" ||
  { echo "FAILED: the installed documents link files that are not installed" >&2; failures=$((failures + 1)); }
DESTDIR="$scratch/staged" cmake --install "$build" --prefix /usr >/dev/null
check "$scratch/staged" /usr "$multiarch"

[ "$failures" -eq 0 ] || exit 1
echo "lib under $scratch/elsewhere, $multiarch under /usr"
