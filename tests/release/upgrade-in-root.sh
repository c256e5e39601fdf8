#!/bin/bash
# Runs inside a fresh Debian root that fresh-root.sh makes, as its root user:
# a site of the earlier release upgraded as an administrator would. The
# earlier release's packages (/tmp/old/) are installed and data sources are
# added as its documents said (root's taghost, Debian's 0644 /etc/odbc.ini);
# apt-listchanges is installed, and the upgrade to this release's packages
# (/tmp/new/) must show NEWS.Debian's entry; the next ADD with a password is
# refused with taghost's way out; NEWS.Debian's commands run as written; then
# the host's account adds with a password, its commit by rename, and every
# data source of before is still there and still connects, for the account
# of an application that NEWS.Debian puts in the group. From outside come
# PLENK_OLD_VERSION, PLENK_VERSION, PLENK_SUITE and the throwaway server's
# PLENK_STACK_PORT and PLENK_STACK_PASSWORD (127.0.0.1, user plenk_app,
# database shop).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

library=/usr/lib/x86_64-linux-gnu/plenk/PLENK.so
examples=/usr/share/doc/plenk/examples
suite=${PLENK_SUITE:-bookworm}
old=("/tmp/old/plenk_${PLENK_OLD_VERSION}_amd64.deb" "/tmp/old/plenk-mysql-driver_${PLENK_OLD_VERSION}_amd64.deb")
new=("/tmp/new/plenk_${PLENK_VERSION}_amd64.deb" "/tmp/new/plenk-mysql-driver_${PLENK_VERSION}_amd64.deb")

step() { echo; echo "== upgrade root ($suite): $*"; }
fail() { echo "FAILED ($suite, upgrade): $*" >&2; exit 1; }
indent() { sed 's/^/   /'; }
apt_get() {
  apt-get -y -q "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get $*"; }
  sed -i 's/\r$//' /tmp/apt.log
}
# The data sources of /etc/odbc.ini, one line each: the name and its pairs,
# passwords included, for files of root's alone; shown() leaves the
# passwords out.
data_sources() {
  awk '/^\[/ { if (line != "") print line; line = $0; next }
       /^[^;#]/ && line != "" { line = line " " $0 }
       END { if (line != "") print line }' /etc/odbc.ini | sort
}
shown() { sed 's/ PWD=.*//' "$@"; }
# A query through the data source NAME, as ACCOUNT.
connects() {
  echo "SELECT name AS origin FROM origin" | runuser -u "$2" -- isql -b -v -c -d'|' "$1" >/tmp/isql 2>&1 &&
    grep -qx shop /tmp/isql
}

# passwd (groupadd, useradd, usermod) is on every installed Debian system,
# but not in the minimal roots of 13 and later.
step "the earlier release's packages, $PLENK_OLD_VERSION: apt-get install ${old[*]} unixodbc passwd"
apt_get install "${old[@]}" unixodbc passwd
dpkg-query -W plenk plenk-mysql-driver | indent
[ "$(dpkg-query -W -f '${Version}' plenk)" = "$PLENK_OLD_VERSION" ] || fail "plenk $PLENK_OLD_VERSION is not installed"

dpkg --compare-versions "$PLENK_VERSION" gt "$PLENK_OLD_VERSION" ||
  fail "these packages, $PLENK_VERSION, are no upgrade of $PLENK_OLD_VERSION: raise project(PLENK VERSION ...)"

step "data sources added as $PLENK_OLD_VERSION's documents said: root's taghost, Debian's /etc/odbc.ini"
install -m 0600 "$examples/shop.settings" /root/shop.settings
printf 'DB_PORT=%s\nDB_PASSWORD=%s\n' "$PLENK_STACK_PORT" "$PLENK_STACK_PASSWORD" >>/root/shop.settings
taghost --settings=/root/shop.settings --template="$examples/add-datasource.html" "$library" >/dev/null ||
  fail "the example page under $PLENK_OLD_VERSION"
# A second one that nothing touches later, by the same settings.
sed 's/plenk_shop/plenk_kept/g' "$examples/add-datasource.html" >/tmp/add-kept.html
taghost --settings=/root/shop.settings --template=/tmp/add-kept.html "$library" >/dev/null ||
  fail "a second data source under $PLENK_OLD_VERSION"
stat -c '/etc/odbc.ini: %a %U:%G' /etc/odbc.ini | indent
(umask 077 && data_sources >/tmp/before)
[ "$(grep -c . /tmp/before)" -eq 2 ] || fail "not two data sources under $PLENK_OLD_VERSION: $(cat /tmp/before)"
shown /tmp/before | indent
connects plenk_kept root || { cat /tmp/isql; fail "isql plenk_kept under $PLENK_OLD_VERSION"; }

step "apt-get install apt-listchanges, then the upgrade: apt-get install ${new[*]}"
apt_get install apt-listchanges
# apt-listchanges writes its text to the terminal apt gives it; here its own
# text frontend, and no question asked.
APT_LISTCHANGES_FRONTEND=text DEBIAN_FRONTEND=readline apt-get -y -q install "${new[@]}" </dev/null >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "the upgrade"; }
sed -i 's/\r$//' /tmp/apt.log
grep -E "^(Unpacking|Setting up) plenk" /tmp/apt.log | indent
grep -qF "Unpacking plenk ($PLENK_VERSION) over ($PLENK_OLD_VERSION)" /tmp/apt.log ||
  fail "apt did not upgrade plenk from $PLENK_OLD_VERSION to $PLENK_VERSION"
news_first_line=$(zcat /usr/share/doc/plenk/NEWS.Debian.gz | sed -n '3p' | sed 's/^ *//')
grep -qF "$news_first_line" /tmp/apt.log || { cat /tmp/apt.log; fail "apt-listchanges did not show NEWS.Debian's entry"; }
echo "   apt-listchanges showed NEWS.Debian's entry: $news_first_line ..."
data_sources | cmp -s - /tmp/before || fail "the upgrade changed the data sources"

step "the next ADD with a password, as before: refused, and taghost's next line says what to do"
cp /etc/odbc.ini /tmp/odbc.ini.upgraded
status=0
taghost --settings=/root/shop.settings --template="$examples/add-datasource.html" "$library" >/dev/null 2>/tmp/errors ||
  status=$?
indent </tmp/errors
[ "$status" -eq 1 ] && grep -q 'every account may read it' /tmp/errors || fail "the ADD was not refused (exit $status)"
grep -q '^taghost: .*/usr/share/doc/plenk/docs/linux.md' /tmp/errors || fail "no hint naming the installed document"
cmp -s /etc/odbc.ini /tmp/odbc.ini.upgraded || fail "the refused ADD changed /etc/odbc.ini"

step "NEWS.Debian's commands for $PLENK_VERSION, as written, as root"
# The entry's command lines are indented by four blanks, its text by two.
zcat /usr/share/doc/plenk/NEWS.Debian.gz | awk 'NR > 1 && /^[^ ]/ { exit } /^ -- / { exit } /^    [^ ]/' |
  sed 's/^    //' >/tmp/news.sh
[ -s /tmp/news.sh ] || fail "NEWS.Debian's entry gives no command"
sed 's/^/   # /' /tmp/news.sh
bash -e -o pipefail /tmp/news.sh 2>&1 | indent || fail "NEWS.Debian's commands, as written"
host_file=/var/lib/taghost/odbc/odbc.ini
[ "$(readlink /etc/odbc.ini)" = "$host_file" ] || fail "/etc/odbc.ini does not link to $host_file"
[ "$(stat -c '%a %U %G' "$host_file")" = "640 taghost taghost" ] || fail "$host_file is $(stat -c '%a %U %G' "$host_file")"
data_sources | cmp -s - /tmp/before || fail "the move lost or changed a data source"
echo "   both data sources moved to $host_file, behind the link"

step "the host as taghost: the next ADD with a password lands, by rename"
install -o taghost -g taghost -m 0600 /root/shop.settings /var/lib/taghost/shop.settings
sed 's/plenk_shop/plenk_upgraded/g' "$examples/add-datasource.html" >/tmp/add-upgraded.html
before=$(stat -c %i "$host_file")
runuser -u taghost -- taghost --settings=/var/lib/taghost/shop.settings --template=/tmp/add-upgraded.html \
  "$library" >/dev/null 2>/tmp/errors || { cat /tmp/errors; fail "the ADD with a password as taghost"; }
[ "$(stat -c %i "$host_file")" != "$before" ] || fail "the ADD changed $host_file in place"
[ "$(stat -c '%a %U %G' "$host_file")" = "640 taghost taghost" ] || fail "the ADD left $host_file $(stat -c '%a %U %G' "$host_file")"
(umask 077 && data_sources >/tmp/after)
grep -q '^\[plenk_upgraded\] .* PWD=' /tmp/after || fail "no [plenk_upgraded] with its password: $(shown /tmp/after)"
grep -v '^\[plenk_upgraded\]' /tmp/after | cmp -s - /tmp/before ||
  fail "the ADD changed another data source: $(shown /tmp/after)"
echo "   plenk_upgraded added with its password, in a new file; every other data source as before"

step "nothing lost: each data source connects, for the account NEWS.Debian put in the group"
for account in taghost www-data; do
  for name in plenk_shop plenk_kept plenk_upgraded; do
    connects "$name" "$account" || { cat /tmp/isql; fail "isql $name as $account"; }
  done
  echo "   $account: isql plenk_shop, plenk_kept and plenk_upgraded answer shop"
done
if runuser -u nobody -- isql -v -b plenk_kept </dev/null >/tmp/isql 2>&1; then fail "nobody, in no group, reaches plenk_kept"; fi
grep -q IM002 /tmp/isql || { cat /tmp/isql; fail "nobody's isql did not say IM002"; }
echo "   nobody, outside the group: $(grep -o 'IM002.*' /tmp/isql | head -n 1)"
