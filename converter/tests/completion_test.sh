#!/usr/bin/env bash
# completion_test.sh COMPLETION - the bash completion of plindo offers the
# text file or -h, --help, --version and --beacon, the text file after
# --beacon, and nothing after the one argument.
set -u
completion=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../platform/testing/complete.bash"
. "$completion"
cd "$(mktemp -d)" && trap 'rm -rf "$PWD"' EXIT
: >text.txt
mkdir books

expect "plindo " books text.txt
expect "plindo -" --beacon -h --help --version
expect "plindo --v" --version
expect "plindo text.txt "
expect "plindo --help "
expect "plindo --beacon " books text.txt
expect "plindo --beacon text.txt "
finish
