#!/usr/bin/env bash
# Checks that every relative link in the Markdown files under DIR names a
# file under DIR: inline links and images `[text](target)`, reference
# definitions `[label]: target`, and HTML `<img src="target">`. An anchor
# (`#...`) is cut off first, a link that is only an anchor stays within its
# file, and links with a scheme (https:, mailto: ...) are not checked. Text in
# code, fenced or inline, holds no links. Prints each broken link as
# FILE: TARGET and exits 1 when there is one.
#   tests/release/check-links.sh DIR
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 DIR (a directory holding the Markdown files to check)" >&2
  exit 2
fi
root=$(realpath "$1")

# The link targets of one Markdown file, one a line, as written.
link_targets() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    !fenced { print }
  ' "$1" |
    sed -e 's/``[^`]*``//g' -e 's/`[^`]*`//g' |
    {
      local line
      while IFS= read -r line; do
        # [text](target) and ![alt](target), with or without a "title" or <brackets>.
        grep -oE '\]\([^)]*\)' <<<"$line" | sed -E -e 's/^\]\(//; s/\)$//' -e '/^</{ s/^<([^>]*)>.*/\1/; b' -e '}' -e 's/[[:space:]].*$//' || true
        # [label]: target
        grep -oE '^[[:space:]]{0,3}\[[^]]+\]:[[:space:]]*[^[:space:]]+' <<<"$line" |
          sed -E 's/^[^]]*\]:[[:space:]]*//; s/^<([^>]*)>$/\1/' || true
        # <img ... src="target"> or src='target'
        grep -oiE '<img[^>]*[[:space:]]src[[:space:]]*=[[:space:]]*("[^"]*"|'"'"'[^'"'"']*'"'"')' <<<"$line" |
          sed -E 's/.*[sS][rR][cC][[:space:]]*=[[:space:]]*//; s/^["'"'"']//; s/["'"'"']$//' || true
      done
    }
}

broken=0
checked=0
while IFS= read -r -d '' file; do
  directory=$(dirname "$file")
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    case "$target" in
      \#*) continue ;;                              # within the file itself
      [A-Za-z]*:*) [[ "$target" =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue ;;  # a scheme
    esac
    path=${target%%#*}
    path=${path%%\?*}
    path=${path//%20/ }
    checked=$((checked + 1))
    case "$path" in
      /*) resolved=$path ;;
      *) resolved=$(realpath -m "$directory/$path") ;;
    esac
    if [[ "$resolved" != "$root"/* ]] || [ ! -f "$resolved" ]; then
      echo "${file#"$root"/}: $target"
      broken=$((broken + 1))
    fi
  done < <(link_targets "$file")
done < <(find "$root" -name '*.md' -type f -print0 | sort -z)

if [ "$broken" -gt 0 ]; then
  echo "$broken of $checked relative link(s) under $1 name no file under it" >&2
  exit 1
fi
echo "$checked relative link(s) under $1, each naming a file under it"
