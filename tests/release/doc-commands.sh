#!/bin/sh
# Writes the command blocks of a markdown document (fenced as ```sh, in a list
# item or not) into scripts of their own, in the order written, so that a test
# runs the documented commands as they stand: OUTDIR/NAME.1.sh, NAME.2.sh ...
# With HEADING (a whole heading line, e.g. "### Debian 12, 13 and unstable")
# only the blocks of that section count, up to the next heading of its level
# or above. Prints the number of blocks; exits 1 when there are none, so that
# a renamed section cannot leave a test running nothing.
#   doc-commands.sh FILE HEADING OUTDIR NAME     (HEADING "" for the whole file)
set -eu
[ $# -eq 4 ] || { echo "usage: doc-commands.sh FILE HEADING OUTDIR NAME" >&2; exit 2; }
file=$1 heading=$2 outdir=$3 name=$4
mkdir -p "$outdir"
count=$(awk -v heading="$heading" -v out="$outdir/$name" '
  function level(line) { match(line, /^#+/); return RLENGTH }
  BEGIN { inside = (heading == ""); blocks = 0; fence = "" }
  fence == "" && /^#+ / {
    if ($0 == heading) { inside = 1; depth = level($0); next }
    if (inside && heading != "" && level($0) <= depth) inside = 0
    next
  }
  fence == "" && inside && /^ *```sh *$/ {
    match($0, /^ */); indent = RLENGTH
    fence = substr($0, 1, indent) "```"
    blocks++
    script = out "." blocks ".sh"
    printf "" > script
    next
  }
  fence != "" && $0 ~ /^ *```$/ { close(script); fence = ""; next }
  fence != "" { print substr($0, indent + 1) >> script; next }
  END { print blocks }
' "$file")
if [ "$count" -eq 0 ]; then
  echo "doc-commands.sh: no \`\`\`sh block in $file${heading:+ under \"$heading\"}" >&2
  exit 1
fi
echo "$count"
