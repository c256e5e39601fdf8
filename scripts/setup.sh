#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo use.
# Each file in scripts/packages/ lists one component's packages, one a line.
# As root the missing ones are installed; otherwise the command to run is printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  lists=("$here"/packages/*.txt)
fi

wanted=()
for list in "${lists[@]}"; do
  while read -r package _; do
    case "$package" in ''|'#'*) continue ;; esac
    wanted+=("$package")
  done < "$list"
done

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=no
for package in "${missing[@]}"; do
  case "$package" in *:i386) needs_i386=yes ;; esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  [ "$needs_i386" = yes ] && echo "  sudo dpkg --add-architecture i386 &&" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "== installing: ${missing[*]}"
if [ "$needs_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
