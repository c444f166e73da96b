#!/usr/bin/env bash
# Checks that the README's test command installs every package a test
# needs, so that a fresh machine runs the same tests as continuous
# integration. A test that skips for want of a package names it in its
# message as "(apt-get install PACKAGE...)" (or "install-deps.sh
# PACKAGE..."); every package so named under tests/ must be in the list
# that scripts/test.sh installs.
#
#   check_test_packages.sh SOURCE_DIR
set -euo pipefail

source_dir=${1:?usage: check_test_packages.sh SOURCE_DIR}
# The test command runs the tests unless it knows the option: never start it
# without it.
grep -q -- '--packages' "$source_dir/scripts/test.sh" ||
  { echo "scripts/test.sh cannot list the packages it installs (--packages)"; exit 1; }
installed=$(bash "$source_dir/scripts/test.sh" --packages)

named=$(grep -rhoE '(apt-get install|install-deps\.sh)( +[a-z0-9][a-z0-9.+-]*)+' \
          "$source_dir/tests" |
        sed -E 's/^(apt-get install|install-deps\.sh) +//' | tr ' ' '\n' | grep . | sort -u)
[ -n "$named" ] || { echo "no package named by the tests: the pattern no longer matches"; exit 1; }

missing=()
for package in $named; do
  grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
echo "packages the tests name: $(echo $named)"
if [ ${#missing[@]} -ne 0 ]; then
  echo "scripts/test.sh does not install: ${missing[*]}"
  exit 1
fi
echo "scripts/test.sh installs all of them"
