#!/usr/bin/env bash
# Checks what scripts/package.sh made in DIST: the checksums; each Debian
# package's files where they belong, with no run path, nothing that refers
# to the source or build tree, and every relative link of its documents
# naming a file it holds (check-links.sh); each zip's files, its DLL and
# plenk-driver.exe and taghost.exe of the right bitness with version resources that say it,
# its texts with Windows line ends, its README for its own bitness, and every
# relative link of its texts naming a file in the zip.
#   tests/release/check-artifacts.sh DIST
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir=$(realpath "$here/../..")
dist=$(realpath "$1")
version=$(sed -n 's/^project(PLENK VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plenk-artifacts-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "== SHA256SUMS"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
for file in plenk_"$version"_amd64.deb plenk-mysql-driver_"$version"_amd64.deb \
    plenk-"$version"-windows-x86.zip plenk-"$version"-windows-x64.zip; do
  grep -q " $file\$" "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $file"
done

# check_deb PACKAGE FILE...: the package holds each FILE, no file of its own
# refers to the source or build tree, and its documents link only what it holds.
check_deb() {
  local package=$1 deb="$dist/$1_${version}_amd64.deb" file
  shift
  echo "== $package"
  [ -f "$deb" ] || { fail "$deb is missing"; return; }
  dpkg-deb -x "$deb" "$scratch/$package"
  for file in "$@"; do
    [ -f "$scratch/$package$file" ] || fail "$package has no $file"
  done
  if grep -rlF "$source_dir" "$scratch/$package" >"$scratch/refers"; then
    fail "$package refers to $source_dir in: $(tr '\n' ' ' <"$scratch/refers")"
  fi
  "$here/check-links.sh" "$scratch/$package" || fail "$package: its documents link files that it does not hold"
}
check_deb plenk "$libdir/plenk/PLENK.so" "$libdir/odbc/libplenksetup.so" /usr/bin/taghost \
  /usr/share/man/man1/taghost.1.gz /usr/share/doc/plenk/copyright /usr/share/doc/plenk/changelog.gz \
  /usr/share/doc/plenk/NEWS.Debian.gz /usr/share/doc/plenk/README.md /usr/share/doc/plenk/docs/linux.md /usr/share/doc/plenk/examples/add-datasource.html \
  /usr/share/doc/plenk/examples/shop.settings
check_deb plenk-mysql-driver /usr/share/plenk-mysql-driver/odbcinst.ini \
  /usr/share/doc/plenk-mysql-driver/copyright /usr/share/doc/plenk-mysql-driver/changelog.gz \
  /usr/share/doc/plenk-mysql-driver/NEWS.Debian.gz
for elf in "$scratch/plenk$libdir/plenk/PLENK.so" "$scratch/plenk$libdir/odbc/libplenksetup.so" "$scratch/plenk/usr/bin/taghost"; do
  if readelf -d "$elf" | grep -qE 'RPATH|RUNPATH'; then
    fail "${elf#"$scratch/plenk"} has a run path: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
  fi
done
for entry in "$scratch/plenk$libdir"/*; do
  case "${entry##*/}" in
    plenk|odbc) ;;
    *) fail "plenk puts ${entry##*/} on the linker's path, in $libdir" ;;
  esac
done
grep -qx "Setup=$libdir/odbc/libplenksetup.so" "$scratch/plenk-mysql-driver/usr/share/plenk-mysql-driver/odbcinst.ini" ||
  fail "the driver template's Setup is not $libdir/odbc/libplenksetup.so"

# PE machine of a DLL: the 16 bits after the "PE\0\0" signature.
pe_machine() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' '
}
# Whether an image's version resource holds the string NAME=VALUE (UTF-16,
# as the resource keeps it).
has_version_string() {
  strings -el "$1" | grep -qxF "$3" && strings -el "$1" | grep -qxF "$2"
}
for bitness in x86:014c:32-bit x64:8664:64-bit; do
  arch=${bitness%%:*}
  machine=${bitness#*:}
  machine=${machine%%:*}
  bits=${bitness##*:}
  name=plenk-$version-windows-$arch
  echo "== $name.zip"
  [ -f "$dist/$name.zip" ] || { fail "$name.zip is missing"; continue; }
  mkdir -p "$scratch/$name.unzipped"
  (cd "$scratch/$name.unzipped" && cmake -E tar xf "$dist/$name.zip")
  top="$scratch/$name.unzipped/$name"
  listing=$(cd "$scratch/$name.unzipped" && find . -type f | sort | tr '\n' ' ')
  expected="./$name/LICENSE ./$name/PLENK.dll ./$name/README.md ./$name/docs/images/installer-error.png ./$name/docs/windows.md"
  expected+=" ./$name/examples/add-datasource.html ./$name/examples/remove-datasource.html ./$name/examples/shop.settings"
  expected+=" ./$name/plenk-driver.exe ./$name/taghost.exe "
  [ "$listing" = "$expected" ] || fail "$name.zip holds $listing, not $expected"
  for image in PLENK.dll plenk-driver.exe taghost.exe; do
    [ -f "$top/$image" ] || continue
    [ "$(pe_machine "$top/$image")" = "$machine" ] || fail "$name.zip: $image is not of machine $machine"
    strings -el "$top/$image" | grep -q " ($bits)\$" || fail "$name.zip: $image's FileDescription does not end in ($bits)"
    has_version_string "$top/$image" CompanyName "the PLENK authors" ||
      fail "$name.zip: $image's CompanyName is not \"the PLENK authors\""
    has_version_string "$top/$image" LegalCopyright "Copyright (c) the PLENK authors" ||
      fail "$name.zip: $image's LegalCopyright is not \"Copyright (c) the PLENK authors\""
  done
  examples="examples/add-datasource.html examples/remove-datasource.html examples/shop.settings"
  for text in LICENSE README.md docs/windows.md $examples; do
    file="$top/$text"
    [ -f "$file" ] || continue
    lines=$(wc -l <"$file")
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$name.zip: $text has $crlf of $lines lines ending in CR LF"
  done
  for text in LICENSE docs/windows.md $examples; do
    [ -f "$top/$text" ] || continue
    cmp -s <(tr -d '\r' <"$top/$text") "$source_dir/$text" || fail "$name.zip: $text is not $text of the source"
  done
  image=docs/images/installer-error.png
  [ ! -f "$top/$image" ] || cmp -s "$top/$image" "$source_dir/$image" || fail "$name.zip: $image is not $image of the source"
  # The README is the zip's own (packaging/windows/README.md.in), for its bitness.
  if [ -f "$top/README.md" ]; then
    grep -qF "$name.zip" "$top/README.md" && grep -qF "for a **$bits host**" "$top/README.md" ||
      fail "$name.zip: README.md is not the one for $bits hosts"
    ! grep -qE '@[A-Z_]+@' "$top/README.md" || fail "$name.zip: README.md has placeholders left: $(grep -oE '@[A-Z_]+@' "$top/README.md" | sort -u | tr '\n' ' ')"
  fi
  "$here/check-links.sh" "$top" >"$scratch/links" 2>&1 || fail "$name.zip: broken links: $(tr '\n' ' ' <"$scratch/links")"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "== the release artifacts: all checks passed"
