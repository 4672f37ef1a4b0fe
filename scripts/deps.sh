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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
