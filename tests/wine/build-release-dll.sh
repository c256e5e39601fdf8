#!/bin/bash
# Builds one earlier release's PLENK.dll from its release commit, for the
# upgrade test: the commit's tree exported from the repository (no network),
# configured with its own toolchain file, and only the DLL built.
#   build-release-dll.sh REPOSITORY COMMIT ARCH(x86|x64) OUTPUT_DIRECTORY
# Exit 77 (skip) outside CI where the repository lacks the commit (a shallow
# clone); in CI that fails.
set -euo pipefail
repository=$1 commit=$2 arch=$3
mkdir -p "$4"
output=$(cd "$4" && pwd)
if ! git -C "$repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "commit $commit is not in $repository (a shallow clone?)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi
toolchain=toolchain-i686-windows-msvc.cmake
[ "$arch" = x64 ] && toolchain=toolchain-x86_64-windows-msvc.cmake
rm -rf "$output"
mkdir -p "$output/source"
git -C "$repository" archive "$commit" | tar -x -C "$output/source"
cmake -S "$output/source" -B "$output/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$output/source/cmake/$toolchain" >"$output/configure.log" 2>&1 ||
    { cat "$output/configure.log" >&2; exit 1; }
cmake --build "$output/build" --target PLENK -j2 >"$output/build.log" 2>&1 || { cat "$output/build.log" >&2; exit 1; }
cp "$output/build/PLENK.dll" "$output/PLENK.dll"
rm -rf "$output/source" "$output/build"
echo "built $output/PLENK.dll from $commit"
