#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential g++-12 cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the product links
  libx11-dev libxext-dev zlib1g-dev
  libcairo2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev
  libcurl4-openssl-dev libssl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libturbojpeg0-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libpulse-dev
  fonts-liberation fonts-noto-cjk
  # real peers and tools used by tests and the demo
  xvfb xauth x11-utils xdotool imagemagick
  ffmpeg nginx-light tinyproxy openssl faketime curl
  python3 python3-gi python3-numpy python3-pil python3-opencv libopencv-dev
  gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-tools
  pulseaudio pulseaudio-utils sox
  # printing, dialogs and drag and drop
  libcups2-dev cups-ipp-utils poppler-utils python3-xlib zenity dbus-daemon
  # older processors emulated for the kernel variants' tests
  qemu-user
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # Daemons that packages start on install are not wanted: tests run their own instances.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  $SUDO rm -f /usr/sbin/policy-rc.d
fi

exit 0
