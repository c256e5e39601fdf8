#!/usr/bin/env bash
# The Debian packages of an earlier release, built from its release commit
# with that commit's own scripts/package.sh, for the upgrade test:
#   tests/release/old-release.sh COMMIT OUTDIR
# OUTDIR gets that release's plenk_<v>_amd64.deb and
# plenk-mysql-driver_<v>_amd64.deb (and the build's log, package.log); a
# build of the same commit there already is used again. The commit comes
# from this clone's history, so a shallow clone must fetch it first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -eq 2 ] || { echo "usage: old-release.sh COMMIT OUTDIR" >&2; exit 2; }
repository="$here/../.."
if ! commit=$(git -C "$repository" rev-parse --verify --quiet "$1^{commit}"); then
  echo "old-release.sh: the commit $1 is not in this clone's history (a shallow clone: git fetch --unshallow)" >&2
  exit 1
fi
mkdir -p "$2"
out=$(realpath "$2")
if [ "$(cat "$out/commit" 2>/dev/null)" = "$commit" ] && compgen -G "$out/plenk_*_amd64.deb" >/dev/null; then
  ls "$out"/*.deb
  exit 0
fi
rm -rf "${out:?}/tree" "$out/commit"
rm -f "$out"/*.deb
mkdir "$out/tree"
git -C "$repository" archive "$commit" | tar -x -C "$out/tree"
if ! (cd "$out/tree" && scripts/package.sh) >"$out/package.log" 2>&1; then
  tail -n 30 "$out/package.log" >&2
  echo "old-release.sh: the packages of $commit could not be built (log: $out/package.log)" >&2
  exit 1
fi
cp "$out/tree/dist/"*.deb "$out/"
rm -rf "${out:?}/tree"
echo "$commit" >"$out/commit"
ls "$out"/*.deb
