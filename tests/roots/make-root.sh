#!/usr/bin/env bash
# Makes the minimal Debian root of one suite as a tarball, once, for every test
# that runs programs in a root: the built test programs against that suite's
# unixODBC, and the packages' fresh-root test. mmdebstrap makes it from the
# package sources of this machine's own apt, with the suite's name in place of
# the machine's. The root holds apt with its package lists (so that apt in it
# installs packages with their dependencies) and unixODBC's installer library
# and tools (libodbcinst2, odbcinst, unixodbc).
#   tests/roots/make-root.sh SUITE        (bookworm, trixie, sid)
#   tests/roots/make-root.sh SUITE...     several at once
# Prints each tarball's path: $PLENK_ROOTS_DIR/SUITE.tar, by default build/roots/
# of the source tree. A tarball made by the same recipe within the last day is
# used again, since its package lists still match the archive; in CI, a fresh
# clone, that is one per suite per run. Roots of one suite are made one at a
# time (a lock beside the tarball), so tests started together share one.
# Exits 77 (skipped) outside CI where mmdebstrap or the archive cannot be had.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 1 ] || { echo "usage: make-root.sh SUITE..." >&2; exit 2; }
if [ $# -gt 1 ]; then
  # Each suite by a run of its own, all at once; the worst outcome counts:
  # a failure, else a skip.
  pids=()
  for suite in "$@"; do
    "$0" "$suite" &
    pids+=($!)
  done
  outcome=0
  for pid in "${pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ] && [ "$outcome" -ne 1 ]; then
      [ "$status" -eq 77 ] && outcome=77 || outcome=1
    fi
  done
  exit "$outcome"
fi
suite=$1

skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED (in CI nothing skips): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*" >&2
  exit 77
}

command -v mmdebstrap >/dev/null 2>&1 || skip "mmdebstrap is missing: apt-get install mmdebstrap"
[ "$(id -u)" -eq 0 ] || skip "a root is made and entered as root (mmdebstrap's root mode, chroot)"

roots=${PLENK_ROOTS_DIR:-$here/../../build/roots}
mkdir -p "$roots"
roots=$(realpath "$roots")
tarball="$roots/$suite.tar"

# The machine's sources, each entry of the machine's own release moved to
# SUITE: bookworm to trixie, bookworm-updates to trixie-updates and so on.
# unstable has no -updates or -security suites, so those entries go.
machine_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$machine_release" ] || skip "/etc/os-release names no VERSION_CODENAME to move to $suite"
eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
sources=$(
  for file in "$source_list" "$source_parts"*.list "$source_parts"*.sources; do
    [ -f "$file" ] || continue
    awk -v from="$machine_release" -v to="$suite" '
      function moved(s) {
        if (s == from) return to
        if (index(s, from "-") == 1) return (to == "sid" || to == "unstable") ? "" : to substr(s, length(from) + 1)
        return s
      }
      # deb822: a stanza whose Suites all went is dropped whole.
      FILENAME ~ /\.sources$/ {
        if ($0 ~ /^[ \t]*$/) { if (stanza != "" && keep) printf "%s\n", stanza; stanza = ""; keep = 1; next }
        if ($0 ~ /^[ \t]*#/) next
        if (tolower($1) == "suites:") {
          line = "Suites:"; any = 0
          for (i = 2; i <= NF; i++) { s = moved($i); if (s != "") { line = line " " s; any = 1 } }
          if (!any) keep = 0
          $0 = line
        }
        stanza = stanza $0 "\n"; next
      }
      # One-line style: deb [options] URI SUITE COMPONENTS...
      /^[ \t]*deb[ \t]/ {
        n = 2; if ($2 ~ /^\[/) { while ($n !~ /\]$/) n++; n++ }
        s = moved($(n + 1)); if (s == "") next
        $(n + 1) = s; print; print ""
      }
      BEGIN { keep = 1 }
      END { if (stanza != "" && keep) printf "%s\n", stanza }' "$file"
  done)
[ -n "$sources" ] || skip "apt has no package sources (Dir::Etc::sourcelist, Dir::Etc::sourceparts)"

packages=libodbcinst2,odbcinst,unixodbc
# The archive may be a mirror frozen at one date, whose Release files are past
# their Valid-Until (unstable's always soon are); apt in the root keeps the option.
recipe="mmdebstrap --variant=apt --format=tar --include=$packages --skip=cleanup/apt/lists
--aptopt=Acquire::Check-Valid-Until \"false\"
$sources"

exec 9>"$tarball.lock"
flock 9
if [ -f "$tarball" ] && [ -f "$tarball.recipe" ] && [ "$(cat "$tarball.recipe")" = "$recipe" ] &&
    [ -n "$(find "$tarball" -mmin -1440)" ]; then
  echo "$tarball"
  exit 0
fi
rm -f "$tarball" "$tarball.recipe"
printf '%s\n' "$sources" >"$roots/$suite.sources"
started=$(date +%s)
echo "== a minimal $suite root (variant apt, with $packages) from this machine's package sources" >&2
if ! mmdebstrap --quiet --variant=apt --format=tar --include="$packages" --skip=cleanup/apt/lists \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    "$suite" "$tarball.partial" "$roots/$suite.sources" >"$roots/$suite.log" 2>&1; then
  rm -f "$tarball.partial"
  tail -n 20 "$roots/$suite.log" >&2
  skip "no $suite root could be made from apt's package sources ($roots/$suite.sources; is the archive reachable?)"
fi
mv "$tarball.partial" "$tarball"
printf '%s\n' "$recipe" >"$tarball.recipe"
echo "   $tarball: $(du -m "$tarball" | cut -f1) MB in $(($(date +%s) - started)) s" >&2
echo "$tarball"
