#!/bin/sh
# Writes the Debian changelog of the source package PACKAGE, made from
# CHANGELOG.md: one entry for each "## VERSION (YYYY-MM-DD)" heading, its
# "- " items as the entry's items, dated at noon UTC of that day.
#   debian-changelog.sh CHANGELOG.md PACKAGE "MAINTAINER <ADDRESS>"
set -eu
changelog=$1 package=$2 maintainer=$3

awk -v package="$package" -v maintainer="$maintainer" '
  function close_entry() {
    if (version != "") {
      cmd = "date -u -R -d \"" date " 12:00\""
      cmd | getline stamp
      close(cmd)
      printf "\n -- %s  %s\n", maintainer, stamp
    }
  }
  /^## / {
    close_entry()
    if (match($0, /^## [0-9][0-9.]* \([0-9][0-9-]*\)$/) == 0) {
      print "CHANGELOG.md: a heading not of the form \"## VERSION (YYYY-MM-DD)\": " $0 > "/dev/stderr"
      exit 1
    }
    version = $2; date = $3; gsub(/[()]/, "", date)
    if (entries++) print ""
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    next
  }
  version == "" { next }
  /^- / { sub(/^- /, ""); print "  * " $0; next }
  /^  [^ ]/ { sub(/^  /, ""); print "    " $0; next }
  END { close_entry() }
' "$changelog"
