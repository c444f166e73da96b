#!/usr/bin/env bash
# Installs the Debian packages that building and testing zeb need, when they
# are missing. Needs root (or sudo) only when something is missing.
#   install-deps.sh [PACKAGE...]            the build's packages and these
#   install-deps.sh --print [PACKAGE...]    only prints what it would install
set -euo pipefail

print_only=0
if [ "${1:-}" = --print ]; then
  print_only=1
  shift
fi

packages=(cmake g++ make libgtest-dev pkg-config)
packages+=("$@")

if [ "$print_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq "${missing[@]}"
