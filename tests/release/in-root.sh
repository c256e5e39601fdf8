#!/bin/bash
# Runs inside a fresh Debian root that fresh-root.sh makes, as its root user:
# the packages in /tmp are installed with apt, used, reinstalled,
# reconfigured, removed and purged as an administrator would, and every step
# is checked. From outside come PLENK_VERSION, PLENK_SUITE (the root's
# suite), the throwaway server's PLENK_STACK_PORT and PLENK_STACK_PASSWORD
# (on 127.0.0.1, user plenk_app, database shop), and /tmp/threaded-host, a
# host that runs one tag in threads:
#   threaded-host LIBRARY THREADS COUNT CFX_PLENK NAME=VALUE...
# (%t and %i in a VALUE become the thread's and the iteration's number; exit
# status 0 when no tag raised an error).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

library=/usr/lib/x86_64-linux-gnu/plenk/PLENK.so
setup_library=/usr/lib/x86_64-linux-gnu/odbc/libplenksetup.so
connector=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so
examples=/usr/share/doc/plenk/examples
plenk_deb=/tmp/plenk_"$PLENK_VERSION"_amd64.deb
driver_deb=/tmp/plenk-mysql-driver_"$PLENK_VERSION"_amd64.deb
suite=${PLENK_SUITE:-bookworm}

step() { echo; echo "== root ($suite): $*"; }
fail() { echo "FAILED ($suite): $*" >&2; exit 1; }
indent() { sed 's/^/   /'; }
# The section [NAME] of an ini file, compared without regard to case as unixODBC does.
has_section() { grep -qi "^\[$2\]" "$1" 2>/dev/null; }
# The lines that the packages' maintainer scripts wrote into the apt log.
package_lines() { grep -E '^(plenk|plenk-mysql-driver): ' /tmp/apt.log || true; }
expect_line() {
  grep -qF -- "$1" /tmp/apt.log || { cat /tmp/apt.log; fail "no line \"$1\" from the packages ($2)"; }
}
driver_registered() { odbcinst -q -d -n MySQL >/dev/null 2>&1; }
# apt-get with its whole output in /tmp/apt.log, and the packages' own lines shown.
# apt runs dpkg on a terminal of its own, whose lines end in CR LF.
apt_get() {
  apt-get -y -q "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get $*"; }
  sed -i 's/\r$//' /tmp/apt.log
  package_lines | indent
}

purge_packages() {
  step "apt-get purge plenk-mysql-driver plenk"
  dpkg-query -L plenk plenk-mysql-driver 2>/dev/null | sort -u >/tmp/package-files
  apt_get purge plenk-mysql-driver plenk
  local path left=()
  while read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
  done </tmp/package-files
  for path in /usr/lib/x86_64-linux-gnu/plenk /usr/share/doc/plenk /usr/share/doc/plenk-mysql-driver \
      /usr/share/plenk-mysql-driver /var/lib/plenk-mysql-driver; do
    [ -e "$path" ] && left+=("$path")
  done
  dpkg-query -W plenk plenk-mysql-driver >/dev/null 2>&1 && left+=("the packages' dpkg records")
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  echo "   no file of either package is left"
}

# The number of data sources in /etc/odbc.ini named plenk_t<thread>_i<iteration>
# that hold every pair of the ADD: none lost, none torn.
complete_threaded_data_sources() {
  awk '/^\[/ { name = $0; next }
       name ~ /^\[plenk_t[0-9]+_i[0-9]+\]$/ { keys[name] = keys[name] " " $0 }
       END {
         for (name in keys) {
           complete = 1
           split("Driver=MySQL SERVER=127.0.0.1 DATABASE=shop UID=plenk_app PORT=" port " OPTION=3", want, " ")
           for (k in want) if (index(keys[name] " ", " " want[k] " ") == 0) complete = 0
           if (index(keys[name], " PWD=") == 0) complete = 0
           count += complete
         }
         print count + 0
       }' port="$PLENK_STACK_PORT" /etc/odbc.ini
}

step "the packages' own versions"
dpkg-deb -f "$plenk_deb" Package Version Depends Recommends | indent
dpkg-deb -f "$driver_deb" Package Version Depends | indent
dpkg-deb -f "$plenk_deb" Recommends | grep -qw plenk-mysql-driver || fail "plenk does not recommend plenk-mysql-driver"
has_section /etc/odbcinst.ini MySQL && fail "the fresh root has a driver MySQL already"

# ---- The documents' commands, as written and in their order ----
# A newcomer's machine: an account with sudo, apt that takes yes for an
# answer, and, at the editor, this server's port and the user's password
# filled into the copied settings (a stand-in for the administrator's typing).
step "a plain account newcomer with sudo, for the documents' commands (/tmp/docs/)"
apt-get install -y -q sudo passwd >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get install sudo passwd"; }
# sudo looks up the machine's own name, which a fresh root's /etc/hosts lacks.
grep -qw "$(hostname)" /etc/hosts 2>/dev/null || echo "127.0.1.1 $(hostname)" >>/etc/hosts
useradd --create-home --shell /bin/bash newcomer
printf 'newcomer ALL=(ALL:ALL) NOPASSWD: ALL\nDefaults:newcomer env_keep += "DEBIAN_FRONTEND"\n' >/etc/sudoers.d/newcomer
chmod 0440 /etc/sudoers.d/newcomer
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90newcomer
mkdir -p /tmp/doc-bin
# The quick start makes its database and user on a MariaDB server in this
# root, on a port that nothing else here listens on; its password is the
# one that the newcomer types (standard input), then writes at the editor.
while :; do
  doc_port=$(shuf -i 20000-60000 -n 1)
  (exec 3<>"/dev/tcp/127.0.0.1/$doc_port") 2>/dev/null || break
done
doc_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
install -o newcomer -m 0600 /dev/null /tmp/doc-bin/values
printf 'DB_PORT=%s\nDB_PASSWORD=%s\n' "$doc_port" "$doc_password" >/tmp/doc-bin/values
install -o newcomer -m 0600 /dev/null /tmp/doc-bin/typed
printf '%s\n' "$doc_password" >/tmp/doc-bin/typed
cat >/tmp/doc-bin/editor <<'EDITOR'
#!/bin/sh
# The administrator at the editor: fills in this server's port and the password.
cat /tmp/doc-bin/values >>"$1"
EDITOR
chmod 0755 /tmp/doc-bin/editor
ls /tmp/docs | indent

# Runs the document's block /tmp/docs/$1 as the account newcomer, from /tmp
# (where the packages are), its output in /tmp/apt.log; what it reads is the
# password that the newcomer types.
run_block() {
  local status=0
  sed 's/^/   $ /' "/tmp/docs/$1"
  (cd /tmp && runuser -u newcomer -- env PATH="/tmp/doc-bin:$PATH" SUDO_EDITOR=/tmp/doc-bin/editor \
     HOME=/home/newcomer bash -e -o pipefail "/tmp/docs/$1" </tmp/doc-bin/typed) >/tmp/apt.log 2>&1 || status=$?
  sed -i 's/\r$//' /tmp/apt.log
  if grep -q 'apt install ./plenk' "/tmp/docs/$1"; then package_lines | indent
  elif grep -q 'apt install' "/tmp/docs/$1"; then grep -E '^Setting up mariadb-server' /tmp/apt.log | indent
  else indent </tmp/apt.log; fi
  [ "$status" -eq 0 ] || { cat /tmp/apt.log; fail "the command block $1, as written, exited $status"; }
}

# The server that apt installed from the quick start, started on its own
# port as the init system of a machine would start it.
start_doc_server() {
  printf '[mysqld]\nport = %s\nbind-address = 127.0.0.1\n' "$doc_port" >/etc/mysql/mariadb.conf.d/90-doc-port.cnf
  /etc/init.d/mariadb start >/tmp/server.log 2>&1 || { cat /tmp/server.log; fail "the quick start's MariaDB did not start"; }
  local tries=0
  until mariadb-admin ping >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 120 ] || fail "the quick start's MariaDB does not answer"
    sleep 0.5
  done
  echo "   (the test: MariaDB started on 127.0.0.1:$doc_port, as the init system would)"
}

# Debian's own /etc/odbc.ini (0644 root:root, as unixodbc-common installs it):
# every account may read it, so the setup library refuses an ADD that would
# write a password into it and changes nothing; without a password it adds.
# (The refusal is the setup library's own; checks run on, and the run fails
# at the end, where it is missing.)
late_failures=()
# taghost's hint after that refusal gives the command for a host that runs as
# root: run as given, the same ADD lands; then the file is Debian's again.
check_root_refusal_hint() {
  local hint command
  hint=$(grep -F 'taghost: to close /etc/odbc.ini to the other accounts for a host that runs as root: sudo ' \
    /tmp/errors) || fail "no hint with the command after the refusal"
  grep -qF '/usr/share/doc/plenk/docs/linux.md' <<<"$hint" || fail "the hint names no installed document"
  [ -f /usr/share/doc/plenk/docs/linux.md ] || fail "the hint's document /usr/share/doc/plenk/docs/linux.md is missing"
  command=${hint#*": sudo "}
  command=${command%% (chmod*}
  echo "   the hint's command, as root: $command"
  eval "$command"
  taghost "$library" CFX_PLENK ACTION=ADD DSN=DSN=plenk_exposed SERVER=SERVER=127.0.0.1 DATABASE=DATABASE=shop \
    USERNAME=UID=plenk_app PASSWORD=PWD=written-now PORT="PORT=$PLENK_STACK_PORT" OPTION=OPTION=3 ||
    fail "the ADD with a password after the hint's command"
  has_section /etc/odbc.ini plenk_exposed || fail "no [plenk_exposed] after the hint's command"
  taghost "$library" CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_exposed || fail "REMOVE plenk_exposed"
  dpkg-statoverride --remove /etc/odbc.ini
  chmod 0644 /etc/odbc.ini
  echo "   after it the ADD with a password lands; the file is Debian's 0644 again, without the override"
}
check_debian_odbc_ini_refuses_passwords() {
  step "Debian's /etc/odbc.ini, $(stat -c '%a %U:%G' /etc/odbc.ini): an ADD with a password is refused"
  [ "$(stat -c '%a %U %G' /etc/odbc.ini)" = "644 root root" ] || fail "/etc/odbc.ini is not Debian's 0644 root:root"
  cp -p /etc/odbc.ini /tmp/odbc.ini.before
  local status=0
  taghost "$library" CFX_PLENK ACTION=ADD DSN=DSN=plenk_exposed SERVER=SERVER=127.0.0.1 DATABASE=DATABASE=shop \
    USERNAME=UID=plenk_app PASSWORD=PWD=never-written PORT="PORT=$PLENK_STACK_PORT" OPTION=OPTION=3 \
    >/tmp/out 2>/tmp/errors || status=$?
  indent </tmp/errors
  if [ "$status" -eq 1 ] && grep -q 'every account may read it' /tmp/errors && cmp -s /etc/odbc.ini /tmp/odbc.ini.before
  then
    echo "   refused, naming the file; /etc/odbc.ini is byte for byte as it was"
  else
    late_failures+=("an ADD with a password into Debian's 0644 /etc/odbc.ini was not refused (exit $status)")
    echo "   NOT REFUSED (exit status $status): the password is in a file that every account may read"
    taghost "$library" CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_exposed >/dev/null 2>&1 || true
  fi
  [ ${#late_failures[@]} -gt 0 ] || check_root_refusal_hint
  taghost "$library" CFX_PLENK ACTION=ADD DSN=DSN=plenk_open SERVER=SERVER=127.0.0.1 DATABASE=DATABASE=shop \
    USERNAME=UID=plenk_app PASSWORD= PORT="PORT=$PLENK_STACK_PORT" OPTION=OPTION=3 ||
    fail "an ADD without a password into the 0644 /etc/odbc.ini"
  has_section /etc/odbc.ini plenk_open || fail "no [plenk_open] in /etc/odbc.ini"
  taghost "$library" CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_open || fail "REMOVE plenk_open"
  echo "   without a password the ADD is written, and removed again"
}

# The quick start's layout: /etc/odbc.ini a link to the host's own file in
# a directory of the host's own, and no override of dpkg's for it.
host_file=/var/lib/taghost/odbc/odbc.ini
host_settings=/var/lib/taghost/shop.settings
check_host_layout() {
  [ -L /etc/odbc.ini ] && [ "$(readlink /etc/odbc.ini)" = "$host_file" ] ||
    fail "$1: /etc/odbc.ini is $(stat -c '%F' /etc/odbc.ini), not a link to $host_file"
  [ "$(stat -c '%a %U %G' "$host_file")" = "640 taghost taghost" ] ||
    fail "$1: $host_file is $(stat -c '%a %U %G' "$host_file"), not 640 taghost taghost"
  [ "$(stat -c '%a %U %G' "$(dirname "$host_file")")" = "750 taghost taghost" ] ||
    fail "$1: $(dirname "$host_file") is $(stat -c '%a %U %G' "$(dirname "$host_file")"), not 750 taghost taghost"
  if dpkg-statoverride --list /etc/odbc.ini >/dev/null; then fail "$1: dpkg has an override for /etc/odbc.ini"; fi
}
# An ADD and a REMOVE by the host's account each put a new file behind the
# link: its inode changes, and the old file, held open, is byte for byte as
# it was read, so nothing was written into it in place.
check_commits_by_rename() {
  step "$1: the host's account commits by rename"
  local page before after settings
  for page in add-datasource remove-datasource; do
    settings=()
    [ "$page" = add-datasource ] && settings=(--settings="$host_settings")
    before=$(stat -c %i "$host_file")
    sha256sum <"$host_file" >/tmp/held.sum
    exec 3<"$host_file"
    runuser -u taghost -- taghost "${settings[@]}" --template="$examples/$page.html" "$library" >/dev/null ||
      fail "$1: $page.html as taghost"
    after=$(stat -c %i "$host_file")
    sha256sum <&3 | cmp -s - /tmp/held.sum || fail "$1: $page.html wrote into the file it replaced (inode $before)"
    exec 3<&-
    [ "$before" != "$after" ] || fail "$1: $page.html changed $host_file in place (its inode $before kept)"
    check_host_layout "$1, after $page.html"
    echo "   $page.html: $host_file is a new file (inode $before, now $after), the old one untouched"
  done
  runuser -u taghost -- isql -b plenk_shop </dev/null >/dev/null 2>&1 && fail "$1: plenk_shop is still there"
  return 0
}

step "the README's quick start (README.md, \"Debian 12, 13 and unstable\"), as newcomer"
for block in $(ls /tmp/docs | grep '^README\.' | sort -t. -k2 -n); do
  if grep -q 'ln -sfT' "/tmp/docs/$block"; then
    check_debian_odbc_ini_refuses_passwords
    step "the README's quick start, on"
  fi
  run_block "$block"
  if grep -q 'apt install mariadb-server' "/tmp/docs/$block"; then start_doc_server; fi
  if grep -q 'apt install ./plenk' "/tmp/docs/$block"; then
    expect_line 'plenk-mysql-driver: registered MariaDB Connector/ODBC as the driver "MySQL".' "install"
    zcat /usr/share/doc/plenk/NEWS.Debian.gz | grep -qF "ln -sfT $host_file /etc/odbc.ini" ||
      fail "NEWS.Debian does not give the layout that lets the host write passwords"
    echo "   NEWS.Debian gives the layout of the host's own data source file"
  fi
done
check_host_layout "after the quick start"
mariadb -N -e "SELECT CONCAT(User, '@', Host) FROM mysql.user WHERE User = 'plenk_app'; SHOW DATABASES LIKE 'shop'" \
  >/tmp/made || fail "the quick start's server cannot be asked"
[ "$(tr '\n' ' ' </tmp/made)" = "plenk_app@127.0.0.1 shop " ] || fail "the quick start's server holds: $(cat /tmp/made)"
echo "   the quick start's server has the database shop and the user plenk_app@127.0.0.1, through which isql connected"
runuser -u newcomer -- cat /etc/odbc.ini >/dev/null 2>&1 && fail "the plain account newcomer may still read /etc/odbc.ini"
has_section /etc/odbc.ini plenk_shop && fail "the quick start left [plenk_shop] in /etc/odbc.ini"
echo "   /etc/odbc.ini links to $host_file (0640 taghost:taghost in a 0750 directory of taghost's), closed to newcomer;"
echo "   plenk_shop was added, reached with isql, and removed"

step "examples/README.md, as newcomer"
for block in $(ls /tmp/docs | grep '^examples\.' | sort -t. -k2 -n); do run_block "$block"; done
has_section /etc/odbc.ini plenk_shop && fail "examples/README.md left [plenk_shop] in /etc/odbc.ini"
echo "   plenk_shop added and removed again"

step "docs/linux.md, a configuration directory of the host's own (ODBCSYSINI), as newcomer"
for block in $(ls /tmp/docs | grep '^linux-odbcsysini\.' | sort -t. -k2 -n); do run_block "$block"; done
[ "$(stat -c '%a %U' /srv/taghost/odbc/odbc.ini)" = "600 taghost" ] ||
  fail "/srv/taghost/odbc/odbc.ini is $(stat -c '%a %U' /srv/taghost/odbc/odbc.ini), not 600 taghost"
has_section /srv/taghost/odbc/odbc.ini plenk_shop && fail "the section left [plenk_shop] in /srv/taghost/odbc/odbc.ini"
has_section /etc/odbc.ini plenk_shop && fail "the host's own directory wrote into /etc/odbc.ini"
echo "   /srv/taghost/odbc/odbc.ini is the host's alone (0600), plenk_shop added there and removed; /etc/odbc.ini untouched"

check_commits_by_rename "the quick start's layout"

step "apt-get install --reinstall unixodbc-common: the link and the host's file are kept"
runuser -u taghost -- taghost --settings="$host_settings" --template="$examples/add-datasource.html" "$library" >/dev/null ||
  fail "ADD plenk_shop as taghost"
held=$(stat -c '%i %U %G %a' "$host_file")
cp "$host_file" /tmp/host-file.before
apt_get install --reinstall unixodbc-common
check_host_layout "after the reinstall"
[ "$(stat -c '%i %U %G %a' "$host_file")" = "$held" ] ||
  fail "the reinstall changed $host_file: $held, now $(stat -c '%i %U %G %a' "$host_file")"
cmp -s /tmp/host-file.before "$host_file" || fail "the reinstall changed the data sources in $host_file"
echo "   $host_file: the same inode, owner, group, mode and data sources"
# What docs/linux.md says the layout leaves: dpkg -V's one line, and the
# package's own empty copy beside the link.
dpkg -V unixodbc-common >/tmp/verify || true
indent </tmp/verify
grep -qvxE '\?M[5?]\?{6} +c /etc/odbc.ini' /tmp/verify && fail "dpkg -V says more than docs/linux.md explains"
grep -qxE '\?M5\?{6} +c /etc/odbc.ini' /tmp/verify || fail "dpkg -V does not say what docs/linux.md says"
if [ -e /etc/odbc.ini.dpkg-new ]; then
  [ -f /etc/odbc.ini.dpkg-new ] && [ ! -s /etc/odbc.ini.dpkg-new ] ||
    fail "/etc/odbc.ini.dpkg-new is not the empty file that docs/linux.md describes"
  echo "   /etc/odbc.ini.dpkg-new: empty, $(stat -c '%a %U:%G' /etc/odbc.ini.dpkg-new)"
fi
runuser -u taghost -- taghost --template="$examples/remove-datasource.html" "$library" >/dev/null ||
  fail "REMOVE plenk_shop as taghost"
check_commits_by_rename "after the reinstall of unixodbc-common"

# The checks below run the host as root, for which the host's directory is
# another account's: /etc/odbc.ini becomes root's own file again.
step "a host that runs as root: /etc/odbc.ini a file of root's alone (0600) again"
install -m 0600 "$host_file" /tmp/odbc.ini.root
mv -T /tmp/odbc.ini.root /etc/odbc.ini
stat -c '%F %a %U:%G' /etc/odbc.ini | indent

step "odbcinst -q -d -n MySQL"
odbcinst -q -d -n MySQL | tee /tmp/driver | indent
grep -qx "Driver=$connector" /tmp/driver || fail "the driver is not $connector"
grep -qx "Setup=$setup_library" /tmp/driver || fail "the driver's Setup is not $setup_library"
[ "$(cat /var/lib/plenk-mysql-driver/registered 2>/dev/null)" = "$setup_library" ] ||
  fail "the registration is not recorded with its setup library"

step "taghost, its help and its man page"
zcat /usr/share/man/man1/taghost.1.gz | grep -q "^\.TH TAGHOST 1 .*\"PLENK $PLENK_VERSION\"" ||
  fail "taghost(1) is not of PLENK $PLENK_VERSION"
echo "   taghost(1): PLENK $PLENK_VERSION"
taghost --version | tee /tmp/version | indent
grep -q "$PLENK_VERSION" /tmp/version || fail "taghost --version: $(cat /tmp/version)"
taghost -h >/tmp/help || fail "taghost -h"
grep -qF "$library" /tmp/help || fail "taghost -h does not name $library"
echo "   taghost -h names $library"

step "taghost --template=$examples/add-datasource.html $library (as installed: refused)"
status=0
taghost --template="$examples/add-datasource.html" "$library" >/tmp/page 2>/tmp/errors || status=$?
indent </tmp/errors
[ "$status" -eq 2 ] || fail "the page with its placeholders exited $status, not 2"
[ ! -s /tmp/page ] || fail "the page with its placeholders was rendered: $(cat /tmp/page)"
grep -q 'holds a placeholder' /tmp/errors || fail "the refusal does not name the placeholder"
has_section /etc/odbc.ini plenk_shop && fail "the refused page wrote [plenk_shop]"
echo "   exit status 2, no data source written"

step "taghost --settings=/root/shop.settings --template=$examples/add-datasource.html $library"
# The example's settings with this server's port and password, written by the
# shell itself: the password is on no command line.
install -m 0600 "$examples/shop.settings" /root/shop.settings
printf 'DB_PORT=%s\nDB_PASSWORD=%s\n' "$PLENK_STACK_PORT" "$PLENK_STACK_PASSWORD" >>/root/shop.settings
taghost --settings=/root/shop.settings --template="$examples/add-datasource.html" "$library" | indent
has_section /etc/odbc.ini plenk_shop || fail "no [plenk_shop] in /etc/odbc.ini"
echo "   /etc/odbc.ini (password hidden):"
sed -E -e 's/^(PWD=).*/\1********/' /etc/odbc.ini | indent

step "isql plenk_shop (the server outside the root, on 127.0.0.1:$PLENK_STACK_PORT)"
echo "SELECT name AS origin FROM origin" | isql -b -v -c -d'|' plenk_shop >/tmp/isql 2>&1 ||
  { cat /tmp/isql; fail "isql plenk_shop"; }
indent </tmp/isql
grep -qx 'shop' /tmp/isql || fail "the query did not answer shop"

step "4 threads x 10 ADDs in one host: /tmp/threaded-host $library 4 10 CFX_PLENK ..."
if [ -x /tmp/threaded-host ]; then
  # The throwaway server's password on a command line, in a root of the test's own.
  /tmp/threaded-host "$library" 4 10 CFX_PLENK ACTION=ADD DSN=DSN=plenk_t%t_i%i SERVER=SERVER=127.0.0.1 \
    DATABASE=DATABASE=shop USERNAME=UID=plenk_app PASSWORD="PWD=$PLENK_STACK_PASSWORD" \
    PORT="PORT=$PLENK_STACK_PORT" OPTION=OPTION=3 2>&1 | indent ||
    fail "a threaded ADD raised an error"
  complete=$(complete_threaded_data_sources)
  [ "$complete" -eq 40 ] ||
    fail "$complete of the 40 data sources added in threads are in /etc/odbc.ini whole" \
      "($(grep -c '^\[plenk_t' /etc/odbc.ini || true) sections of theirs, $(grep -c '^\[' /etc/odbc.ini || true) in all)"
  has_section /etc/odbc.ini plenk_shop || fail "[plenk_shop] was lost while the threads added theirs"
  echo "   all 40 data sources are in /etc/odbc.ini whole, and plenk_shop with them"
  name=$(grep -m1 -o '^\[plenk_t[0-9]*_i[0-9]*\]' /etc/odbc.ini | tr -d '[]')
  echo "SELECT name FROM origin" | isql -b -v -c -d'|' "$name" >/tmp/isql 2>&1 && grep -qx shop /tmp/isql ||
    { cat /tmp/isql; fail "isql $name"; }
  echo "   isql $name answers shop"
  /tmp/threaded-host "$library" 4 10 CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_t%t_i%i 2>&1 | indent ||
    fail "a threaded REMOVE raised an error"
  grep -q '^\[plenk_t' /etc/odbc.ini && fail "threaded REMOVE left: $(grep '^\[plenk_t' /etc/odbc.ini | tr '\n' ' ')"
  echo "   the threads removed all 40 again"
else
  echo "   SKIPPED: /tmp/threaded-host is missing (fresh-root.sh copies it in once it builds one)"
fi

step "taghost --template=$examples/remove-datasource.html $library"
taghost --template="$examples/remove-datasource.html" "$library" | indent
has_section /etc/odbc.ini plenk_shop && fail "[plenk_shop] is still in /etc/odbc.ini"
echo "   [plenk_shop] is gone from /etc/odbc.ini"

step "odbcinst -u -d -n MySQL, then apt-get install --reinstall ./plenk-mysql-driver_${PLENK_VERSION}_amd64.deb"
odbcinst -u -d -n MySQL | indent
driver_registered && fail "odbcinst -u -d -n MySQL left the driver registered"
apt_get install --reinstall "$driver_deb"
expect_line 'plenk-mysql-driver: registered MariaDB Connector/ODBC as the driver "MySQL".' "reinstall"
odbcinst -q -d -n MySQL | grep -qx "Setup=$setup_library" || fail "the reinstall did not register the driver"
echo "   registered again"
step "apt-get install --reinstall, the driver registered: left as it is"
cp /etc/odbcinst.ini /tmp/odbcinst.ini.before
apt_get install --reinstall "$driver_deb"
cmp -s /etc/odbcinst.ini /tmp/odbcinst.ini.before || fail "a reinstall changed /etc/odbcinst.ini: $(diff /tmp/odbcinst.ini.before /etc/odbcinst.ini)"
[ -z "$(package_lines)" ] || fail "a reinstall with the driver registered said: $(package_lines)"
echo "   /etc/odbcinst.ini is as it was, and nothing was said"

step "odbcinst -u -d -n MySQL, then dpkg-reconfigure plenk-mysql-driver"
command -v dpkg-reconfigure >/dev/null || apt-get install -y -q debconf >/dev/null
odbcinst -u -d -n MySQL | indent
dpkg-reconfigure plenk-mysql-driver >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "dpkg-reconfigure"; }
package_lines | indent
expect_line 'plenk-mysql-driver: registered MariaDB Connector/ODBC as the driver "MySQL".' "dpkg-reconfigure"
odbcinst -q -d -n MySQL | grep -qx "Setup=$setup_library" || fail "dpkg-reconfigure did not register the driver"
echo "   registered again"

step "apt-get remove plenk-mysql-driver, one data source left in /etc/odbc.ini"
taghost --settings=/root/shop.settings --template="$examples/add-datasource.html" "$library" >/dev/null
apt_get remove plenk-mysql-driver
expect_line 'plenk-mysql-driver: 1 data source(s) in /etc/odbc.ini still name the driver "MySQL", which is no longer registered' \
  "remove"
driver_registered && fail "the driver is still registered after its package was removed"
has_section /etc/odbc.ini plenk_shop || fail "the removal took [plenk_shop] out of /etc/odbc.ini"
echo "   the driver is unregistered; [plenk_shop] stays, as an administrator's data"
purge_packages
expect_line 'data source(s) stay in /etc/odbc.ini, and those that the tag added may hold passwords (PWD=)' "purge"
has_section /etc/odbc.ini plenk_shop || fail "the purge took [plenk_shop] out of /etc/odbc.ini"
has_section /etc/odbcinst.ini MySQL && fail "[MySQL] is still in /etc/odbcinst.ini"
echo "   no [MySQL] in /etc/odbcinst.ini"
odbcinst -u -s -l -n plenk_shop | indent

step "a driver \"MySQL\" of the site's own without Setup, registered before the packages"
cat >/tmp/site-driver.ini <<INI
[MySQL]
Description=the site's own driver
Driver=$connector
INI
odbcinst -i -d -f /tmp/site-driver.ini >/dev/null
cp /etc/odbcinst.ini /tmp/odbcinst.ini.before
odbcinst -q -d -n MySQL | indent
apt_get install --no-install-recommends "$plenk_deb" "$driver_deb"
expect_line 'plenk-mysql-driver: a driver "MySQL" is registered with unixODBC already; it is left as it is.' "site's driver"
expect_line "plenk-mysql-driver: its Setup is missing, so PLENK's ADD fails" "site's driver without Setup"
cmp -s /etc/odbcinst.ini /tmp/odbcinst.ini.before || fail "/etc/odbcinst.ini changed: $(diff /tmp/odbcinst.ini.before /etc/odbcinst.ini)"
[ -e /var/lib/plenk-mysql-driver/registered ] && fail "a registration is recorded that the package did not make"
echo "   /etc/odbcinst.ini is as it was"

step "the command that the advice gives, as root"
advice=$(grep -F "to give it PLENK's setup library: sudo " /tmp/apt.log)
command=${advice#*"to give it PLENK's setup library: sudo "}
echo "$command" | indent
eval "$command"
diff /tmp/odbcinst.ini.before /etc/odbcinst.ini >/tmp/changed || true
indent </tmp/changed
[ "$(grep -c '^[<>]' /tmp/changed)" = 1 ] && grep -qx "> Setup=$setup_library" /tmp/changed ||
  fail "the advised command changed more than the driver's Setup"
taghost --settings=/root/shop.settings --template="$examples/add-datasource.html" "$library" >/dev/null ||
  fail "ADD through the site's driver with its Setup set"
echo "   only its Setup changed, and ADD works through it"

step "apt-get remove plenk: its setup library named by the site's driver"
apt_get remove plenk
expect_line 'plenk-mysql-driver: 1 data source(s) in /etc/odbc.ini name the driver "MySQL", which stays registered' \
  "remove, the site's driver"
expect_line "plenk: the Setup of the driver(s) \"MySQL\" in /etc/odbcinst.ini names $setup_library, which is removed" \
  "remove plenk"
odbcinst -q -d -n MySQL | grep -q '^Description=the site' || fail "the removal took the site's driver away"
purge_packages
odbcinst -q -d -n MySQL | indent
odbcinst -q -d -n MySQL | grep -q '^Description=the site' || fail "the purge took the site's driver away"
echo "   the site's driver \"MySQL\" is kept"

step "the site's driver with a Setup that is no file"
odbcinst -u -d -n MySQL >/dev/null
printf '[MySQL]\nDriver=%s\nSetup=/usr/lib/nowhere/libmyodbcS.so\n' "$connector" >/tmp/site-driver.ini
odbcinst -i -d -f /tmp/site-driver.ini >/dev/null
apt_get install --no-install-recommends "$plenk_deb" "$driver_deb"
expect_line "plenk-mysql-driver: its Setup is a file that does not exist, so PLENK's ADD fails" "Setup that is no file"
# No data source of the driver is left: removing the package counts none, and says nothing of them.
odbcinst -u -s -l -n plenk_shop >/dev/null 2>&1 || true
grep -qi '^driver *= *mysql' /etc/odbc.ini && fail "a data source of the driver MySQL is still in /etc/odbc.ini"
purge_packages
grep -q 'data source(s)' /tmp/apt.log && fail "with no data source left the removal said: $(grep 'data source(s)' /tmp/apt.log)"
echo "   with no data source of the driver, nothing was said of data sources"

step "the package's driver with its Setup changed by the administrator: no longer its own"
odbcinst -u -d -n MySQL >/dev/null
apt_get install --no-install-recommends "$plenk_deb" "$driver_deb"
expect_line 'plenk-mysql-driver: registered MariaDB Connector/ODBC as the driver "MySQL".' "install"
sed -i "s|^Setup=$setup_library\$|Setup=$connector|" /etc/odbcinst.ini
odbcinst -q -d -n MySQL | grep -qx "Setup=$connector" || fail "the driver's Setup could not be changed for the test"
apt_get install --reinstall "$driver_deb"
expect_line 'plenk-mysql-driver: a driver "MySQL" is registered with unixODBC already; it is left as it is.' "changed Setup"
grep -q 'its Setup is' /tmp/apt.log && fail "advice given for a Setup that names a file"
[ -e /var/lib/plenk-mysql-driver/registered ] && fail "the driver is still recorded as the package's own"
purge_packages
odbcinst -q -d -n MySQL | grep -qx "Setup=$connector" || fail "the purge took away a driver that is no longer the package's"
echo "   the driver with its changed Setup is kept"

if [ ${#late_failures[@]} -gt 0 ]; then
  for failure in "${late_failures[@]}"; do echo "FAILED ($suite): $failure" >&2; done
  exit 1
fi
