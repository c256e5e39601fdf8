#!/usr/bin/env bash
# The Debian packages on a fresh Debian 12 root: mmdebstrap makes a minimal
# root from the package sources this machine's apt uses, apt installs both
# packages there with their dependencies from the registry, and in-root.sh
# runs the checks in it (registration, a data source through taghost that
# isql uses to query a throwaway MariaDB server outside the root, REMOVE,
# purge, and a driver "MySQL" registered before). The root is removed
# afterwards, and so is the server.
#   tests/release/fresh-root.sh DIST
# Exits 77 (skipped) outside CI where mmdebstrap or the registry cannot be had.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dist=$(realpath "$1")

skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED (in CI nothing skips): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

command -v mmdebstrap >/dev/null 2>&1 || skip "mmdebstrap is missing: apt-get install mmdebstrap"
. "$here/../e2e/stack.sh"
missing=$(stack_missing_packages)
[ -z "$missing" ] || skip "the MariaDB server outside the root needs: apt-get install $missing"

version=$(sed -n 's/^project(PLENK VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
packages=("$dist/plenk_${version}_amd64.deb" "$dist/plenk-mysql-driver_${version}_amd64.deb")
for package in "${packages[@]}"; do
  [ -f "$package" ] || { echo "$package is missing: run scripts/package.sh" >&2; exit 1; }
done

# The package sources of this machine's apt, as its configuration names them.
eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
sources=()
for file in "$source_list" "$source_parts"*.list "$source_parts"*.sources; do
  [ -f "$file" ] && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || skip "apt has no package sources (Dir::Etc::sourcelist, Dir::Etc::sourceparts)"
suite=bookworm

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/plenk-fresh-root-XXXXXX")
trap stack_stop EXIT
trap 'exit 130' INT TERM HUP
PLENK_STACK_QUIET=1
# Any file of the setup library will do: the server alone is used, from inside the root.
stack_start "$sandbox" "$dist/plenk_${version}_amd64.deb"
# The root has its own unixODBC configuration, in its /etc.
unset ODBCSYSINI ODBCINI ODBCINSTINI
export PLENK_VERSION=$version PLENK_STACK_PORT PLENK_STACK_PASSWORD

echo "== a minimal Debian 12 root ($suite, variant apt) from ${sources[*]}"
# The marker tells a root that could not be made (the registry) from a check
# that failed inside it.
export PLENK_ROOT_MADE="$sandbox/root-made"
status=0
mmdebstrap --quiet --variant=apt --format=null --include=unixodbc \
  --customize-hook="copy-in ${packages[*]} $here/in-root.sh /tmp" \
  --customize-hook='touch "$PLENK_ROOT_MADE"; chroot "$1" /bin/bash /tmp/in-root.sh' \
  "$suite" /dev/null "${sources[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  [ -e "$PLENK_ROOT_MADE" ] || skip "no Debian 12 root could be made from apt's package sources (is the registry reachable?)"
  echo "FAILED: the checks in the fresh root" >&2
  exit 1
fi
echo "== the fresh root: all checks passed"
