#!/usr/bin/env bash
# Every relative link in the Markdown files under DIR leads to a file or
# directory that is itself under DIR: what a package's or a zip's documents
# link, the package or zip holds. Links with a scheme (https:, mailto:) and
# links within the same file (#...) are not followed; links inside code
# blocks and code spans are no links.
#   tests/release/check-doc-links.sh DIR
# Prints each broken link as FILE: TARGET and exits 1 when there is one.
set -euo pipefail
root=$(realpath "$1")
broken=0

# The link targets of a Markdown file, one a line: inline [text](target) and
# reference definitions [label]: target.
link_targets() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      if (match(line, /^[ \t]*\[[^]]+\]:[ \t]+[^ \t]+/)) {
        target = substr(line, RSTART, RLENGTH); sub(/^[ \t]*\[[^]]+\]:[ \t]+/, "", target); print target
        next
      }
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        sub(/[ \t]+"[^"]*"$/, "", target)
        print target
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

while IFS= read -r -d '' document; do
  directory=$(dirname "$document")
  while IFS= read -r target; do
    target=${target#<}
    target=${target%>}
    case "$target" in
      '' | '#'* | [a-zA-Z]*:*) continue ;;
    esac
    path=${target%%#*}
    path=${path%%\?*}
    resolved=$(realpath -m "$directory/$path")
    if [ ! -e "$resolved" ] || [[ "$resolved/" != "$root/"* ]]; then
      echo "${document#"$root/"}: $target" >&2
      broken=$((broken + 1))
    fi
  done < <(link_targets "$document")
done < <(find "$root" -name '*.md' -type f -print0)

if [ "$broken" -gt 0 ]; then
  echo "$broken relative link(s) that lead outside $root or to nothing" >&2
  exit 1
fi
