#!/usr/bin/env bash
# The Debian packages on fresh roots of Debian 12 (bookworm), 13 (trixie) and
# unstable (sid): each suite's minimal root (tests/roots/make-root.sh, shared
# with the version tests) is unpacked afresh, the packages, in-root.sh and the
# threaded test host are copied into its /tmp, and in-root.sh runs the checks
# in it: apt installs both packages with their dependencies from the archive,
# and they are used against one throwaway MariaDB server on 127.0.0.1 outside
# the roots, which serves every suite. One build of the packages serves all
# three: their Depends are minimum versions (dpkg-shlibdeps on Debian 12) of
# packages that keep their names in the later releases. Each root is removed
# after its run, and the server at the end. Then, in another fresh root of
# each suite, upgrade-in-root.sh upgrades a site of the earlier release to
# these packages: that release's packages are built from its release commit
# by old-release.sh, once, into build/release-<commit>/ of the source tree.
#   tests/release/fresh-root.sh DIST THREADED_HOST [SUITE...]
# THREADED_HOST is the built threaded_taghost (tests/release/ThreadedHost.cpp).
# Every suite runs, whatever an earlier one did; the exit status is 1 when the
# checks failed in any. Exits 77 (skipped) outside CI where mmdebstrap, the
# archive or the server's packages cannot be had.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 2 ] || { echo "usage: fresh-root.sh DIST THREADED_HOST [SUITE...]" >&2; exit 2; }
dist=$(realpath "$1")
threaded_host=$(realpath "$2")
shift 2
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie sid)

skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED (in CI nothing skips): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

. "$here/../e2e/stack.sh"
missing=$(stack_missing_packages)
[ -z "$missing" ] || skip "the MariaDB server outside the roots needs: apt-get install $missing"

version=$(sed -n 's/^project(PLENK VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
packages=("$dist/plenk_${version}_amd64.deb" "$dist/plenk-mysql-driver_${version}_amd64.deb")
for file in "${packages[@]}" "$threaded_host"; do
  [ -f "$file" ] || { echo "$file is missing: run scripts/package.sh and build the linux preset" >&2; exit 1; }
done

# The earlier release that sites upgrade from: its release commit (it has
# no tag).
upgrade_from=7c9e6dd
echo "== the earlier release's packages, from its release commit $upgrade_from"
old_dist="$here/../../build/release-$upgrade_from"
"$here/old-release.sh" "$upgrade_from" "$old_dist" | sed 's/^/   /'
old_packages=("$old_dist"/plenk_*_amd64.deb "$old_dist"/plenk-mysql-driver_*_amd64.deb)
old_version=$(dpkg-deb -f "${old_packages[0]}" Version)

# The roots first, made together: a suite that cannot be had skips (or fails
# in CI) before any server starts.
echo "== the roots of ${suites[*]}"
status=0
"$here/../roots/make-root.sh" "${suites[@]}" >/dev/null || status=$?
[ "$status" -ne 77 ] || skip "the roots could not be made (see above)"
[ "$status" -eq 0 ] || { echo "FAILED: the roots could not be made" >&2; exit 1; }

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/plenk-fresh-root-XXXXXX")
trap stack_stop EXIT
trap 'exit 130' INT TERM HUP
PLENK_STACK_QUIET=1
# Any file of the setup library will do: the server alone is used, from inside the roots.
stack_start "$sandbox" "${packages[0]}"
# Each root has its own unixODBC configuration, in its /etc.
unset ODBCSYSINI ODBCINI ODBCINSTINI
export PLENK_VERSION=$version PLENK_OLD_VERSION=$old_version PLENK_STACK_PORT PLENK_STACK_PASSWORD

# The documents' command blocks, which in-root.sh runs as written, in order.
documents="$sandbox/docs"
"$here/doc-commands.sh" "$here/../../README.md" "### Debian 12, 13 and unstable" "$documents" README >/dev/null
"$here/doc-commands.sh" "$here/../../examples/README.md" "" "$documents" examples >/dev/null
"$here/doc-commands.sh" "$here/../../docs/linux.md" "### A configuration directory of the host's own (\`ODBCSYSINI\`)" \
  "$documents" linux-odbcsysini >/dev/null

copies=()
for file in "${packages[@]}" "$here/in-root.sh"; do
  copies+=(--copy "$file=/tmp/$(basename "$file")")
done
for file in "$documents"/*.sh; do
  copies+=(--copy "$file=/tmp/docs/$(basename "$file")")
done
copies+=(--copy "$threaded_host=/tmp/threaded-host")
upgrade_copies=(--copy "$here/upgrade-in-root.sh=/tmp/upgrade-in-root.sh")
for file in "${packages[@]}"; do upgrade_copies+=(--copy "$file=/tmp/new/$(basename "$file")"); done
for file in "${old_packages[@]}"; do upgrade_copies+=(--copy "$file=/tmp/old/$(basename "$file")"); done

failed=()
for suite in "${suites[@]}"; do
  echo
  echo "== the packages on a fresh $suite root"
  started=$(date +%s)
  status=0
  PLENK_SUITE=$suite "$here/../roots/run-in-root.sh" "${copies[@]}" --timeout 300 "$suite" -- \
    /bin/bash /tmp/in-root.sh || status=$?
  if [ "$status" -eq 0 ]; then
    echo "== $suite: all checks passed in $(($(date +%s) - started)) s"
  else
    echo "FAILED: the checks in the fresh $suite root (status $status)" >&2
    failed+=("$suite")
  fi
  echo
  echo "== the upgrade from $old_version on a fresh $suite root"
  started=$(date +%s)
  status=0
  PLENK_SUITE=$suite "$here/../roots/run-in-root.sh" "${upgrade_copies[@]}" --timeout 300 "$suite" -- \
    /bin/bash /tmp/upgrade-in-root.sh || status=$?
  if [ "$status" -eq 0 ]; then
    echo "== $suite: the upgrade from $old_version passed in $(($(date +%s) - started)) s"
  else
    echo "FAILED: the upgrade from $old_version in the fresh $suite root (status $status)" >&2
    failed+=("$suite (upgrade)")
  fi
done
echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: the fresh roots of ${failed[*]}" >&2
  exit 1
fi
echo "== the fresh roots of ${suites[*]}: all checks passed"
