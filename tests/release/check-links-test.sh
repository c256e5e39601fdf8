#!/usr/bin/env bash
# check-links.sh on a tree with one link of each form that it reads, good and
# broken: exactly the broken ones are printed, and the exit status says so.
#   tests/release/check-links-test.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree=$(mktemp -d "${TMPDIR:-/tmp}/plenk-links-XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs/images"
touch "$tree/docs/guide.md" "$tree/docs/with space.md" "$tree/docs/images/box.png" "$tree/LICENSE"
cat >"$tree/README.md" <<'MD'
Good: [guide](docs/guide.md#install), [anchor](#top), [web](https://example.org/a.md),
![box](docs/images/box.png "The box"), [spaced](<docs/with space.md>), [encoded](docs/with%20space.md),
[licence](LICENSE), <img alt="box" src="docs/images/box.png">, `[code](docs/in-code.md)`.
Broken: [changelog](CHANGELOG.md), ![shot](docs/images/shot.png), <img src='docs/images/other.png'>,
[outside](../README.md), [directory](docs)
[ref]: docs/reference.md

```
[fenced](docs/fenced.md)
```
MD
echo '[back](../README.md) [next](missing.md#part)' >"$tree/docs/guide.md"

expected="README.md: CHANGELOG.md
README.md: docs/images/shot.png
README.md: docs/images/other.png
README.md: ../README.md
README.md: docs
README.md: docs/reference.md
docs/guide.md: missing.md#part"
status=0
actual=$("$here/check-links.sh" "$tree" 2>/dev/null) || status=$?
[ "$status" -eq 1 ] || { echo "check-links.sh exited $status with broken links, not 1" >&2; exit 1; }
[ "$actual" = "$expected" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$actual" >&2; exit 1; }

: >"$tree/docs/guide.md"
sed -i '/^Broken\|^\[outside\|^\[ref\]/d' "$tree/README.md"
"$here/check-links.sh" "$tree" >/dev/null || { echo "check-links.sh fails a tree without broken links" >&2; exit 1; }
status=0
"$here/check-links.sh" "$tree/none" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "check-links.sh exited $status for a missing directory, not 2" >&2; exit 1; }
echo "check-links.sh: broken links found, good ones passed"
