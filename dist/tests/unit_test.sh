#!/bin/sh
# unit_test.sh BUILD STAGE - installs BUILD into the staging root STAGE as the
# package does (prefix /usr), then checks the unit there as systemd reads it
# (systemd-analyze verify, which also finds its man page and program) and its
# exposure (systemd-analyze security --offline=yes), which must stay low.
set -eu
build=$1
stage=$2
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
unit="$stage/lib/systemd/system/trabinex@.service"
[ -f "$unit" ] || { echo "no unit at $unit"; exit 1; }
grep -q "^ExecStart=/usr/bin/trabinex --config /etc/trabinex/%i.cfg" "$unit" || { echo "ExecStart:"; grep ExecStart "$unit"; exit 1; }
# The staged unit as systemd would read it once installed: the program and the
# man page it names are found in the staging root instead of the system.
check="$stage/check"
mkdir -p "$check"
sed "s#/usr/bin/trabinex#$stage/usr/bin/trabinex#" "$unit" >"$check/trabinex@.service"
# An instance of the template, as systemctl start trabinex@test would make it.
out=$(cd "$check" && MANPATH="$stage/usr/share/man" systemd-analyze verify "$check/trabinex@test.service" 2>&1) || {
  echo "systemd-analyze verify failed:"; echo "$out"; exit 1; }
if [ -n "$out" ]; then echo "systemd-analyze verify says:"; echo "$out"; exit 1; fi
echo "systemd-analyze verify: clean"
exposure=$(cd "$check" && systemd-analyze security --offline=yes "$check/trabinex@test.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || { echo "no exposure figure"; exit 1; }
echo "systemd-analyze security --offline=yes: exposure $exposure"
# The hardening is part of the unit's design: 2.0 would mean most of it went.
awk -v e="$exposure" 'BEGIN { exit !(e + 0 <= 2.0) }' || { echo "exposure $exposure is above 2.0"; exit 1; }
