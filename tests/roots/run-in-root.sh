#!/usr/bin/env bash
# Runs one command in a fresh copy of a suite's root (tests/roots/make-root.sh):
# the tarball is unpacked into a scratch directory, the directories given are
# made visible inside at their own absolute paths, files are copied in, and the
# command runs there by chroot, in a mount and process namespace of its own, so
# that whatever happens the mounts and every process of the run end with it.
# The scratch directory is removed afterwards.
#   tests/roots/run-in-root.sh [OPTION...] SUITE -- COMMAND [ARG...]
#     --bind DIR          DIR (a build or source tree) inside at the same path, read-only
#     --copy FILE=PATH    FILE copied to PATH inside the root, its mode kept
#     --timeout SECONDS   the command is stopped after this long (default 600):
#                         a hang fails instead of holding up the run
# The command sees TMPDIR=/tmp (the root's own), HOME=/root and the rest of
# this environment, reads an empty standard input, and starts in the current
# directory where a bound tree holds it, else in /. Exits with the
# command's status; 124 when it timed out; 77 (skipped) outside CI where no
# root can be had.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() { echo "usage: run-in-root.sh [--bind DIR]... [--copy FILE=PATH]... [--timeout SECONDS] SUITE -- COMMAND [ARG...]" >&2; exit 2; }
binds=()
copies=()
seconds=600
while [ $# -gt 0 ]; do
  case "$1" in
    --bind) [ $# -ge 2 ] || usage; binds+=("$(realpath "$2")"); shift 2 ;;
    --copy) [ $# -ge 2 ] && [[ "$2" == *=/* ]] || usage; copies+=("$2"); shift 2 ;;
    --timeout) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage; seconds=$2; shift 2 ;;
    --) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] && [ "$2" = -- ] || usage
suite=$1
shift 2

status=0
tarball=$("$here/make-root.sh" "$suite") || status=$?
[ "$status" -eq 0 ] || exit "$status"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plenk-root-$suite-XXXXXX")
# The mounts live in the run's own namespace only: out here the scratch
# directory holds none, so removing it never reaches a bound tree.
trap 'rm -rf --one-file-system "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
root="$scratch/root"
mkdir "$root"
tar -xf "$tarball" -C "$root" --numeric-owner
# apt in the root resolves the archive's name as this machine does now.
cp /etc/resolv.conf "$root/etc/resolv.conf"
for copy in "${copies[@]}"; do
  destination="$root${copy#*=}"
  mkdir -p "$(dirname "$destination")"
  cp -p "${copy%%=*}" "$destination"
done

# In the namespace: /dev as this machine's, a /proc of the run's own processes,
# the trees read-only, then the command as the new namespace's first process.
enter='
  set -e
  root=$1 directory=$2; shift 2
  while [ "$1" != -- ]; do
    mkdir -p "$root$1"
    mount --bind "$1" "$root$1"
    mount -o remount,bind,ro "$root$1"
    shift
  done
  shift
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env --chdir="$directory" TMPDIR=/tmp HOME=/root "$@"'
directory=/
for bind in "${binds[@]}"; do
  case "$PWD/" in "$bind"/*) directory=$PWD ;; esac
done
# The command is the namespace's first process, which ignores SIGTERM from
# outside, as does unshare while it waits: only SIGKILL stops a hang, and it
# goes to timeout's process group, which holds them all. Waited for in the
# background, so that an interrupt of this script stops the run at once.
timeout --signal=KILL "$seconds" \
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc="$root/proc" \
  bash -c "$enter" enter "$root" "$directory" "${binds[@]}" -- "$@" &
run=$!
trap 'kill -KILL -- -$run $run 2>/dev/null; exit 130' INT TERM HUP
status=0
wait "$run" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "FAILED: in the $suite root, $1 was killed: it did not end within $seconds s" >&2
  status=124
fi
exit "$status"
