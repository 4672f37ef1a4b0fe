#!/usr/bin/env bash
# completion_test.sh COMPLETION - the bash completion of zelka and ZELKA
# offers --help and --version, and nothing after the one argument ZELKA takes.
set -u
completion=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../platform/testing/complete.bash"
. "$completion"
cd "$(mktemp -d)" && trap 'rm -rf "$PWD"' EXIT
: >notes.txt

for name in zelka ZELKA; do
  expect "$name " --help --version
  expect "$name --v" --version
  expect "$name --help "
  expect "$name --version --"
done
finish
