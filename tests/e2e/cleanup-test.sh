#!/usr/bin/env bash
# The stack leaves nothing behind: whatever happens to the command that
# run-with-stack.sh runs, or to run-with-stack.sh itself, the server stops and
# the scratch directory goes.
#   cleanup-test.sh SETUP_LIBRARY
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/stack.sh"
setup_library=$1

missing=$(stack_missing_packages)
if [ -n "$missing" ]; then
  echo "SKIPPED: the end-to-end stack needs Debian packages that are missing: apt-get install $missing"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plenk-cleanup-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# The command that the harness runs: notes where the stack is, then ends as told.
cat >"$scratch/command.sh" <<'EOF'
#!/usr/bin/env bash
echo "$PLENK_STACK_SANDBOX $(cat "$PLENK_STACK_SANDBOX/mariadbd.pid") $$" >"$1"
case "$2" in
  fail) exit 3 ;;
  crash) kill -KILL $$ ;;
  wait) touch "$1.ready"; exec sleep 900 ;;
esac
EOF
chmod +x "$scratch/command.sh"

check() {  # name expected-status got-status record [sandbox-may-stay]
  local name=$1 expected=$2 got=$3 record=$4 sandbox server command
  if [ ! -s "$record" ]; then
    echo "FAIL $name: the stack never started"; failures=$((failures + 1)); return
  fi
  read -r sandbox server command <"$record"
  # Each bound is for a program that never ends; on 2 busy cores mariadbd
  # stops in seconds, and the waiting command outlives the bound.
  local waited=0
  while { kill -0 "$server" || kill -0 "$command"; } 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$command" 2>/dev/null; then
    echo "FAIL $name: expected the command $command to be ended, it still runs"; failures=$((failures + 1))
    kill -KILL "$command"
    return
  fi
  while kill -0 "$server" 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  if [ "$expected" != "$got" ]; then
    echo "FAIL $name: expected exit status $expected, got $got"; failures=$((failures + 1))
  elif kill -0 "$server" 2>/dev/null; then
    echo "FAIL $name: expected mariadbd $server to be stopped, it still runs"; failures=$((failures + 1))
    kill -KILL "$server"
  elif [ -z "${5:-}" ] && [ -e "$sandbox" ]; then
    echo "FAIL $name: expected $sandbox to be removed, it is still there"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  [ -n "${5:-}" ] && [ -f "$sandbox/.plenk-stack" ] && rm -rf "$sandbox"
}

# A program started in the background from a script ignores SIGINT unless
# told otherwise, and an interrupted terminal sends it.
run_harness() {
  env --default-signal=INT "$here/run-with-stack.sh" "$setup_library" "$scratch/command.sh" "$@"
}

run_harness "$scratch/ok" ok; check "command succeeds" 0 $? "$scratch/ok"
run_harness "$scratch/fail" fail; check "command fails" 3 $? "$scratch/fail"
run_harness "$scratch/crash" crash; check "command is killed" 137 $? "$scratch/crash"

for signal in TERM INT; do
  env --default-signal=INT "$here/run-with-stack.sh" "$setup_library" "$scratch/command.sh" "$scratch/$signal" wait &
  harness=$!
  waited=0
  while [ ! -e "$scratch/$signal.ready" ] && [ $waited -lt 1200 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -"$signal" "$harness"
  wait "$harness"
  check "harness gets SIG$signal" 130 $? "$scratch/$signal"
done

# Killed outright, the harness cannot clean up; the server still stops with
# it, and the next run starts in a scratch directory of its own.
"$here/run-with-stack.sh" "$setup_library" "$scratch/command.sh" "$scratch/KILL" wait &
harness=$!
waited=0
while [ ! -e "$scratch/KILL.ready" ] && [ $waited -lt 1200 ]; do sleep 0.1; waited=$((waited + 1)); done
kill -KILL "$harness"
wait "$harness"
status=$?
# The command, orphaned, is this test's to end.
read -r _ _ orphan <"$scratch/KILL"
kill -KILL "$orphan" 2>/dev/null
check "harness gets SIGKILL" 137 "$status" "$scratch/KILL" sandbox-may-stay

[ $failures -eq 0 ]
