#!/usr/bin/env bash
# Runs one command against the real stack (tests/e2e/stack.sh) and stops the
# stack afterwards, whatever the command does: on success, on failure, on a
# crash and on an interrupt.
#   run-with-stack.sh SETUP_LIBRARY COMMAND [ARGUMENT...]
# Exits with the command's status, or 77 (skipped) when a package of the
# stack is missing.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/stack.sh"

if [ $# -lt 2 ]; then
  echo "usage: $0 SETUP_LIBRARY COMMAND [ARGUMENT...]" >&2
  exit 2
fi
setup_library=$1
shift

missing=$(stack_missing_packages)
if [ -n "$missing" ]; then
  echo "SKIPPED: the end-to-end stack needs Debian packages that are missing: apt-get install $missing"
  exit 77
fi

PLENK_STACK_QUIET=${PLENK_STACK_QUIET:-1}
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/plenk-stack-XXXXXX") || exit 1
command_pid=
trap stack_stop EXIT
trap '[ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null; exit 130' INT TERM HUP

stack_start "$sandbox" "$setup_library" || exit 1
export PLENK_STACK_SANDBOX="$sandbox"
# Waited for in the background, so that a signal is handled at once rather
# than when the command ends.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
