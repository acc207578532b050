#!/usr/bin/env bash
# Installs the Debian packages that building and testing qo need, when missing.
set -e
pkgs="build-essential cmake pkg-config libgtest-dev zlib1g-dev libssl-dev
  libsdl2-dev libcairo2-dev libjpeg62-turbo-dev portaudio19-dev libfreetype-dev libfontconfig-dev libasound2-dev
  libx11-dev fonts-dejavu-core lua5.4 python3 time xvfb"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
