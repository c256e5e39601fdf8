#!/usr/bin/env bash
# Makes the wine prefix that each Wine test copies for itself, once per test
# run: WINEARCH=win32 (32-bit Windows) or win64 (64-bit Windows, where 32-bit
# programs run under WOW64). Exits 77 (skipped) when wine is not installed.
#   make-template-prefix.sh PREFIX win32|win64
set -euo pipefail
prefix="$1"
arch="${2:-win32}"

wine=$(command -v wine || command -v wine-stable || true)
wineserver=$(command -v wineserver || command -v wineserver-stable || echo /usr/lib/wine/wineserver)
if [ -z "$wine" ]; then
  echo "wine is not installed: apt-get install wine wine32:i386 wine64 (after dpkg --add-architecture i386); skipped"
  exit 77
fi
if [ ! -x /usr/lib/wine/wine ]; then
  echo "32-bit wine is missing: apt-get install wine32:i386 (after dpkg --add-architecture i386)" >&2
  exit 1
fi
if [ "$arch" = win64 ] && [ ! -x /usr/lib/wine/wine64 ]; then
  echo "64-bit wine is missing: apt-get install wine64" >&2
  exit 1
fi

export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all
# No display: nothing may ask questions. Mono and Gecko are not needed.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="

"$wineserver" -k 2>/dev/null || true
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
test -d "$prefix/drive_c/windows/system32" || { echo "wineboot made no prefix at $prefix" >&2; exit 1; }
if [ "$arch" = win64 ]; then
  test -d "$prefix/drive_c/windows/syswow64" || { echo "wineboot made no 64-bit prefix at $prefix" >&2; exit 1; }
fi
echo "$arch template prefix ready: $prefix"
