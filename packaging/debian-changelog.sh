#!/bin/sh
# Writes the Debian changelog of the source package PACKAGE, made from
# CHANGELOG.md: one entry for each "## VERSION (YYYY-MM-DD)" heading, its
# "- " items as the entry's items, dated at noon UTC of that day. An entry
# "## VERSION (unreleased)" is not in the packages' changelog yet.
# With --news, FILE is a NEWS.md of the same headings whose entries are
# paragraphs, and the output is the packages' NEWS.Debian: each paragraph
# indented as it stands, an unreleased entry with the distribution
# UNRELEASED, dated at noon UTC of the day it is built.
#   debian-changelog.sh [--news] FILE PACKAGE "MAINTAINER <ADDRESS>"
set -eu
news=0
if [ "${1:-}" = --news ]; then news=1; shift; fi
changelog=$1 package=$2 maintainer=$3

awk -v package="$package" -v maintainer="$maintainer" -v news="$news" -v today="$(date -u +%Y-%m-%d)" '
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
    version = ""
    if (match($0, /^## [0-9][0-9.]* \(([0-9][0-9-]*|unreleased)\)$/) == 0) {
      print FILENAME ": a heading not of the form \"## VERSION (YYYY-MM-DD)\" or \"## VERSION (unreleased)\": " $0 > "/dev/stderr"
      exit 1
    }
    date = $3; gsub(/[()]/, "", date)
    distribution = "unstable"
    if (date == "unreleased") {
      if (!news) next
      date = today; distribution = "UNRELEASED"
    }
    version = $2
    if (entries++) print ""
    printf "%s (%s) %s; urgency=medium\n", package, version, distribution
    blank = 1
    next
  }
  version == "" { next }
  !news && /^- / { if (blank) print ""; blank = 0; sub(/^- /, ""); print "  * " $0; next }
  !news && /^  [^ ]/ { sub(/^  /, ""); print "    " $0; next }
  news && /^$/ { blank = 1; next }
  news { print ""; blank = 0; print "  " $0; while ((getline line) > 0 && line != "") print "  " line; blank = 1; next }
  END { close_entry() }
' "$changelog"
