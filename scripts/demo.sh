#!/usr/bin/env bash
# The main job, end to end on this machine: a page with a CFX_PLENK tag creates
# a system ODBC data source, and an ODBC client reaches a real MariaDB server
# through it. Everything runs in a scratch directory that is removed at the
# end: the server, its data, and the unixODBC configuration (ODBCSYSINI), so
# the system's own ODBC set-up is neither read nor changed.
#   scripts/demo.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step() { echo; echo "== $*"; }
# Shows a data source file with the password hidden.
show_masked() { sed -E -e 's/^([[:space:]]*PWD[[:space:]]*=).*/\1********/I' -e '/^$/d' -e 's/^/   /' "$1"; }
# The names that `odbcinst -q -s` lists; with none it prints a complaint instead.
list_data_sources() {
  local listed
  listed=$(odbcinst -q -s 2>/dev/null | grep '^\[' || true)
  echo "${listed:-(no data sources)}" | sed 's/^/   /'
}

step "checking the Debian packages (scripts/packages/build.txt unixodbc.txt e2e.txt)"
scripts/setup.sh scripts/packages/build.txt scripts/packages/unixodbc.txt scripts/packages/e2e.txt
echo "   all installed"

step "building PLENK.so, taghost and the driver setup library (cmake --preset linux)"
cmake --preset linux >/dev/null
cmake --build --preset linux --target PLENK taghost plenksetup | tail -n 1
library=build/linux/PLENK.so
taghost=build/linux/taghost
setup_library=$(ls build/linux/tools/setup/libplenksetup.so)

. tests/e2e/stack.sh
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/plenk-demo-XXXXXX")
trap stack_stop EXIT
trap 'exit 130' INT TERM HUP
step "starting the stack in $sandbox"
stack_start "$sandbox" "$setup_library"
echo "   unixODBC reads its configuration from ODBCSYSINI=$ODBCSYSINI"
echo "   odbc.ini: $(stat -c '%A %U' "$ODBCSYSINI/odbc.ini"), the account's alone before the first ADD writes a password"
echo "   odbcinst.ini:"
sed 's/^/   /' "$ODBCSYSINI/odbcinst.ini"

settings="$sandbox/shop.settings"
# The example's settings with this server's port and password, written by the
# shell itself, so that the password is on no command line, into a file that
# is the account's alone from the start (taghost refuses one that every
# account may read).
(
  umask 077
  {
    cat examples/shop.settings
    printf 'DB_PORT=%s\nDB_PASSWORD=%s\n' "$PLENK_STACK_PORT" "$PLENK_STACK_PASSWORD"
  } >"$settings"
)
step "rendering examples/add-datasource.html with its settings: $taghost --settings=$settings --template=examples/add-datasource.html $library"
"$taghost" --settings="$settings" --template=examples/add-datasource.html "$library"

step "the system data sources: odbcinst -q -s"
list_data_sources
echo "   $ODBCSYSINI/odbc.ini (password hidden):"
show_masked "$ODBCSYSINI/odbc.ini"

step "querying the server through the data source: isql plenk_shop (no user or password given)"
echo "SELECT name AS origin, DATABASE() AS db, CURRENT_USER() AS user FROM origin" |
  isql -b -v -c -d'|' plenk_shop 2>&1 | sed 's/^/   /'

step "rendering examples/remove-datasource.html"
"$taghost" --template=examples/remove-datasource.html "$library"

step "the system data sources now: odbcinst -q -s"
list_data_sources
step "connecting again: isql plenk_shop"
if echo "SELECT 1" | isql -b -v plenk_shop 2>&1 | sed 's/^/   /'; [ "${PIPESTATUS[1]}" -eq 0 ]; then
  echo "   unexpected: the data source still connects" >&2
  exit 1
fi
echo "   refused, as it should be: the data source is gone"

step "shutting down"
stack_stop
trap - EXIT
echo
echo "== demo finished"
