#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need,
# but only those that are missing. Works as root or through sudo.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libadplug-dev libsdl2-dev libsndfile1-dev libasound2-dev libvterm-dev
  pulseaudio pulseaudio-utils
  libhamlib-dev libhamlib-utils libsystemd-dev libsamplerate0-dev
  clang-format lintian man-db dpkg-dev fakeroot file systemd bash-completion
  systemd-container mmdebstrap
  tlf cwdaemon
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing missing packages: ${missing[*]}"
$sudo apt-get update -qq
# cwdaemon's package starts a daemon on every interface as root: the tests run
# their own on ports of their own, so services stay down while installing
# (a policy-rc.d of our own, only where none is in place).
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ -n "$own_policy" ] && $sudo rm -f "$policy"
exit $status
