#!/bin/bash
# Runs inside the fresh Debian 12 root that fresh-root.sh makes, as its root
# user: the packages in /tmp are installed with apt, used, and purged, and
# every step is checked. From outside come PLENK_VERSION and the throwaway
# server's PLENK_STACK_PORT and PLENK_STACK_PASSWORD (on 127.0.0.1, user
# plenk_app, database shop).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

library=/usr/lib/x86_64-linux-gnu/plenk/PLENK.so
setup_library=/usr/lib/x86_64-linux-gnu/odbc/libplenksetup.so
connector=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so
packages=(/tmp/plenk_"$PLENK_VERSION"_amd64.deb /tmp/plenk-mysql-driver_"$PLENK_VERSION"_amd64.deb)

step() { echo; echo "== root: $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
indent() { sed 's/^/   /'; }
# The section [NAME] of an ini file, compared without regard to case as unixODBC does.
has_section() { grep -qi "^\[$2\]" "$1" 2>/dev/null; }

install_packages() {
  step "apt-get install ${packages[*]}"
  apt-get install -y -q --no-install-recommends "${packages[@]}" >/tmp/apt.log 2>&1 ||
    { cat /tmp/apt.log; fail "apt-get install"; }
  grep -E '^(Setting up plenk|plenk-mysql-driver:)' /tmp/apt.log | indent
}

purge_packages() {
  step "apt-get purge plenk-mysql-driver plenk"
  dpkg-query -L plenk plenk-mysql-driver | sort -u >/tmp/package-files
  apt-get purge -y -q plenk-mysql-driver plenk >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get purge"; }
  grep -E '^(Removing|Purging)' /tmp/apt.log | indent
  local path left=()
  while read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
  done </tmp/package-files
  for path in /usr/lib/x86_64-linux-gnu/plenk /usr/share/doc/plenk /usr/share/doc/plenk-mysql-driver \
      /usr/share/plenk-mysql-driver /var/lib/plenk-mysql-driver; do
    [ -e "$path" ] && left+=("$path")
  done
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  echo "   no file of either package is left"
}

step "the packages' own versions"
dpkg-deb -f "${packages[0]}" Package Version Depends | indent
dpkg-deb -f "${packages[1]}" Package Version Depends | indent
has_section /etc/odbcinst.ini MySQL && fail "the fresh root has a driver MySQL already"

install_packages
step "odbcinst -q -d -n MySQL"
odbcinst -q -d -n MySQL | tee /tmp/driver | indent
grep -qx "Driver=$connector" /tmp/driver || fail "the driver is not $connector"
grep -qx "Setup=$setup_library" /tmp/driver || fail "the driver's Setup is not $setup_library"
[ -f /var/lib/plenk-mysql-driver/registered ] || fail "the registration is not recorded"

step "taghost and its man page"
zcat /usr/share/man/man1/taghost.1.gz | grep -q "^\.TH TAGHOST 1 .*\"PLENK $PLENK_VERSION\"" ||
  fail "taghost(1) is not of PLENK $PLENK_VERSION"
echo "   taghost(1): PLENK $PLENK_VERSION"
if taghost --version >/tmp/version 2>&1; then
  grep -q "$PLENK_VERSION" /tmp/version || fail "taghost --version: $(cat /tmp/version)"
  indent </tmp/version
fi

step "taghost --template=add-datasource.html $library (the example page, port and password filled in)"
# The password goes into the page, never onto a command line.
page=$(</usr/share/doc/plenk/examples/add-datasource.html)
page=${page//@SERVER_PORT@/$PLENK_STACK_PORT}
printf '%s\n' "${page//@DB_PASSWORD@/$PLENK_STACK_PASSWORD}" >/tmp/add-datasource.html
taghost --template=/tmp/add-datasource.html "$library" | indent
has_section /etc/odbc.ini plenk_shop || fail "no [plenk_shop] in /etc/odbc.ini"
echo "   /etc/odbc.ini (password hidden):"
sed -E -e 's/^(PWD=).*/\1********/' /etc/odbc.ini | indent

step "isql plenk_shop (the server outside the root, on 127.0.0.1:$PLENK_STACK_PORT)"
echo "SELECT name AS origin FROM origin" | isql -b -v -c -d'|' plenk_shop >/tmp/isql 2>&1 ||
  { cat /tmp/isql; fail "isql plenk_shop"; }
indent </tmp/isql
grep -qx 'shop' /tmp/isql || fail "the query did not answer shop"

step "taghost $library CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_shop"
taghost "$library" CFX_PLENK ACTION=REMOVE DSN=DSN=plenk_shop
has_section /etc/odbc.ini plenk_shop && fail "[plenk_shop] is still in /etc/odbc.ini"
echo "   [plenk_shop] is gone from /etc/odbc.ini"

purge_packages
has_section /etc/odbcinst.ini MySQL && fail "[MySQL] is still in /etc/odbcinst.ini"
echo "   no [MySQL] in /etc/odbcinst.ini"

step "a driver \"MySQL\" of the site's own, registered before the packages"
cat >/tmp/site-driver.ini <<INI
[MySQL]
Description=the site's own driver
Driver=$connector
INI
odbcinst -i -d -f /tmp/site-driver.ini >/dev/null
cp /etc/odbcinst.ini /tmp/odbcinst.ini.before
odbcinst -q -d -n MySQL | indent
install_packages
grep -q 'is left as it is' /tmp/apt.log || fail "postinst did not say that it left the driver alone"
cmp -s /etc/odbcinst.ini /tmp/odbcinst.ini.before || fail "/etc/odbcinst.ini changed: $(diff /tmp/odbcinst.ini.before /etc/odbcinst.ini)"
[ -e /var/lib/plenk-mysql-driver/registered ] && fail "a registration is recorded that the package did not make"
echo "   /etc/odbcinst.ini is as it was"
purge_packages
cmp -s /etc/odbcinst.ini /tmp/odbcinst.ini.before || fail "/etc/odbcinst.ini changed by the purge: $(diff /tmp/odbcinst.ini.before /etc/odbcinst.ini)"
odbcinst -q -d -n MySQL | indent
echo "   the site's driver \"MySQL\" is kept"
