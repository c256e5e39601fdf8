# The real stack for the end-to-end tests and the demo, all from Debian's
# packages and all inside one scratch directory: a MariaDB server on
# 127.0.0.1 with a throwaway data directory and a user with a password, and a
# unixODBC configuration of its own (ODBCSYSINI) in which MariaDB
# Connector/ODBC is the driver "MySQL" with our setup library as its Setup.
#
# Source this file, then:
#   stack_missing_packages          prints the Debian packages still to install
#   stack_start SANDBOX SETUP_LIB   starts everything in the empty directory SANDBOX
#   stack_stop                      stops the server and removes SANDBOX
# stack_start exports, for the programs run afterwards:
#   ODBCSYSINI, ODBCINI             the sandboxed unixODBC configuration
#   PLENK_STACK_PORT                the server's TCP port on 127.0.0.1
#   PLENK_STACK_SOCKET              its socket, where PLENK_STACK_ADMIN logs in
#   PLENK_STACK_ADMIN               the server's administrator (the system user's name)
#   PLENK_STACK_USER, PLENK_STACK_PASSWORD   the server user for TCP clients
#   PLENK_STACK_DATABASES           the databases made for the run (blank-separated)
# Set PLENK_STACK_QUIET=1 to silence the progress lines. The functions work
# under `set -e` as well.

stack_driver_library() {
  local candidate
  for candidate in /usr/lib/*/odbc/libmaodbc.so /usr/lib/odbc/libmaodbc.so; do
    [ -f "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

stack_missing_packages() {
  local missing=()
  command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] || missing+=(mariadb-server)
  command -v mariadb >/dev/null 2>&1 || missing+=(mariadb-client)
  stack_driver_library >/dev/null || missing+=(odbc-mariadb)
  command -v isql >/dev/null 2>&1 || missing+=(unixodbc)
  command -v odbcinst >/dev/null 2>&1 || missing+=(odbcinst)
  echo "${missing[*]}"
}

stack_say() {
  [ "${PLENK_STACK_QUIET:-0}" = 1 ] || echo "$@"
}

# A port that nothing on 127.0.0.1 answers on; the server's own bind is the
# final check, since another program may take it in the meantime.
stack_pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
}

# The server's administrator logs in through the socket as the account that
# mariadb-install-db made for the system user running it (root when root).
stack_root_sql() {
  # The statements go on standard input: the user's password is among them, and
  # a command line is open to every process on the machine.
  mariadb --no-defaults --socket="$PLENK_STACK_SOCKET" -u "$PLENK_STACK_ADMIN" --batch --skip-column-names <<<"$1"
}

stack_start() {
  STACK_SANDBOX=$1
  local setup_library
  setup_library=$(realpath "$2")
  local driver_library mariadbd_path try
  driver_library=$(stack_driver_library) || { echo "libmaodbc.so not found: apt-get install odbc-mariadb" >&2; return 1; }
  mariadbd_path=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  local install_db=mariadb-install-db
  command -v "$install_db" >/dev/null 2>&1 || install_db=/usr/bin/mariadb-install-db

  # Marks the directory as ours, so that stack_stop removes nothing else.
  : >"$STACK_SANDBOX/.plenk-stack"
  mkdir -p "$STACK_SANDBOX/data" "$STACK_SANDBOX/odbc" "$STACK_SANDBOX/tmp"
  export PLENK_STACK_SOCKET="$STACK_SANDBOX/mariadb.sock"
  PLENK_STACK_ADMIN=$(id -un)
  export PLENK_STACK_ADMIN

  stack_say "== creating a throwaway MariaDB data directory in $STACK_SANDBOX/data"
  # Temporary tables in a directory of its own: in the shared /tmp, two stacks
  # started at once in other process namespaces can pick the same name.
  if ! "$install_db" --no-defaults --datadir="$STACK_SANDBOX/data" --user="$(id -un)" \
      --tmpdir="$STACK_SANDBOX/tmp" --auth-root-authentication-method=socket --skip-test-db >"$STACK_SANDBOX/install-db.log" 2>&1; then
    echo "mariadb-install-db failed; its output:" >&2
    cat "$STACK_SANDBOX/install-db.log" >&2
    return 1
  fi

  for try in 1 2 3 4 5; do
    PLENK_STACK_PORT=$(stack_pick_port)
    stack_say "== starting mariadbd on 127.0.0.1:$PLENK_STACK_PORT"
    # The server dies with this shell even when the shell is killed outright.
    setpriv --pdeathsig TERM -- "$mariadbd_path" --no-defaults --datadir="$STACK_SANDBOX/data" \
      --socket="$PLENK_STACK_SOCKET" --port="$PLENK_STACK_PORT" --bind-address=127.0.0.1 \
      --user="$(id -un)" --pid-file="$STACK_SANDBOX/mariadbd.pid" --tmpdir="$STACK_SANDBOX/tmp" \
      --log-error="$STACK_SANDBOX/mariadbd.log" --skip-name-resolve \
      --innodb-buffer-pool-size=32M --innodb-log-file-size=16M </dev/null >/dev/null 2>&1 &
    STACK_SERVER_PID=$!
    # Until it answers; 120 s is for a server that never does (it starts in
    # seconds on 2 busy cores).
    local waited=0
    while kill -0 "$STACK_SERVER_PID" 2>/dev/null && [ $waited -lt 1200 ]; do
      mariadb-admin --no-defaults --socket="$PLENK_STACK_SOCKET" -u "$PLENK_STACK_ADMIN" ping >/dev/null 2>&1 && break
      sleep 0.1
      waited=$((waited + 1))
    done
    if mariadb-admin --no-defaults --socket="$PLENK_STACK_SOCKET" -u "$PLENK_STACK_ADMIN" ping >/dev/null 2>&1; then
      break
    fi
    if kill -0 "$STACK_SERVER_PID" 2>/dev/null; then
      echo "mariadbd did not answer within 30 seconds; its log:" >&2
      cat "$STACK_SANDBOX/mariadbd.log" >&2
      return 1
    fi
    wait "$STACK_SERVER_PID" 2>/dev/null || true
    STACK_SERVER_PID=
    grep -q 'Bind on TCP/IP port' "$STACK_SANDBOX/mariadbd.log" 2>/dev/null || {
      echo "mariadbd stopped at start-up; its log:" >&2
      cat "$STACK_SANDBOX/mariadbd.log" >&2
      return 1
    }
    : >"$STACK_SANDBOX/mariadbd.log"
  done
  [ -n "${STACK_SERVER_PID:-}" ] || { echo "no free port found for mariadbd" >&2; return 1; }
  export PLENK_STACK_PORT

  export PLENK_STACK_USER=plenk_app
  PLENK_STACK_PASSWORD="pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  export PLENK_STACK_PASSWORD
  export PLENK_STACK_DATABASES="shop warehouse"
  stack_say "== creating the databases ($PLENK_STACK_DATABASES) and the user $PLENK_STACK_USER"
  stack_root_sql "
    CREATE DATABASE shop; CREATE TABLE shop.origin (name VARCHAR(40)); INSERT INTO shop.origin VALUES ('shop');
    CREATE DATABASE warehouse; CREATE TABLE warehouse.origin (name VARCHAR(40)); INSERT INTO warehouse.origin VALUES ('warehouse');
    CREATE USER '$PLENK_STACK_USER'@'%' IDENTIFIED BY '$PLENK_STACK_PASSWORD';
    GRANT ALL ON shop.* TO '$PLENK_STACK_USER'@'%';
    GRANT ALL ON warehouse.* TO '$PLENK_STACK_USER'@'%';" || return 1

  stack_say "== registering MariaDB Connector/ODBC as driver \"MySQL\" in $STACK_SANDBOX/odbc/odbcinst.ini"
  cat >"$STACK_SANDBOX/odbc/odbcinst.ini" <<EOF
[MySQL]
Description=MariaDB Connector/ODBC
Driver=$driver_library
Setup=$setup_library
EOF
  # The data sources' file for the account alone before the first ADD: the
  # setup library writes no password into a file that every account may read.
  install -m 0600 /dev/null "$STACK_SANDBOX/odbc/odbc.ini"
  export ODBCSYSINI="$STACK_SANDBOX/odbc"
  # The user's own file, which unixODBC would otherwise find in the home directory.
  export ODBCINI="$STACK_SANDBOX/odbc/user.odbc.ini"
  unset ODBCINSTINI
}

stack_stop() {
  if [ -n "${STACK_SERVER_PID:-}" ] && kill -0 "$STACK_SERVER_PID" 2>/dev/null; then
    stack_say "== stopping mariadbd"
    kill -TERM "$STACK_SERVER_PID" 2>/dev/null || true
    local waited=0
    while kill -0 "$STACK_SERVER_PID" 2>/dev/null && [ $waited -lt 150 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$STACK_SERVER_PID" 2>/dev/null || true
    wait "$STACK_SERVER_PID" 2>/dev/null || true
  fi
  STACK_SERVER_PID=
  if [ -n "${STACK_SANDBOX:-}" ] && [ -f "$STACK_SANDBOX/.plenk-stack" ]; then
    stack_say "== removing $STACK_SANDBOX"
    rm -rf "$STACK_SANDBOX"
  fi
  STACK_SANDBOX=
}
