#!/bin/sh
# package_test.sh BUILD WORK - builds the Debian package from BUILD (CPack),
# runs lintian on it (an error fails the test; everything it says is shown),
# unpacks it into WORK/root with dpkg -x and checks what is there: the
# programs run, the man pages are found, the unit and the files are in place.
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/pkg/*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size
echo "lintian:"
lintian --fail-on error --display-info "$deb" || { echo "lintian found errors"; exit 1; }

root="$work/root"
dpkg -x "$deb" "$root"
fail=0
for f in usr/bin/trabinex usr/bin/plindo usr/bin/ZELKA usr/bin/zelka \
         usr/share/man/man1/trabinex.1.gz usr/share/man/man1/plindo.1.gz usr/share/man/man1/zelka.1.gz \
         usr/share/man/man1/ZELKA.1.gz usr/share/bash-completion/completions/trabinex \
         usr/share/doc/trabinex/examples/trabinex.cfg usr/share/doc/trabinex/copyright \
         etc/trabinex/trabinex.cfg.example lib/systemd/system/trabinex@.service \
         lib/udev/rules.d/60-trabinex-cm108.rules; do
  [ -e "$root/$f" ] || { echo "missing in the package: /$f"; fail=1; }
done
[ "$(readlink "$root/usr/bin/zelka")" = ZELKA ] || { echo "/usr/bin/zelka is not a link to ZELKA"; fail=1; }
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/trabinex/trabinex.cfg.example ||
  { echo "/etc/trabinex/trabinex.cfg.example is not a conffile"; fail=1; }
dpkg-deb --field "$deb" Depends | grep -q libsndfile || { echo "Depends lacks the shared libraries"; fail=1; }
v=$("$root/usr/bin/trabinex" --version) && [ "$v" = "trabinex 1.0.0" ] || { echo "trabinex --version: $v"; fail=1; }
"$root/usr/bin/zelka" --version >/dev/null || { echo "zelka --version failed"; fail=1; }
m=$(MANPATH="$root/usr/share/man" man -w trabinex) && [ "$m" = "$root/usr/share/man/man1/trabinex.1.gz" ] ||
  { echo "man -w trabinex: $m"; fail=1; }
[ $fail -eq 0 ] && echo "unpacked: programs run, man pages found, unit and files in place"
exit $fail
