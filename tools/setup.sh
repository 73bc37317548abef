#!/usr/bin/env bash
# Installs what the project builds and tests with, from Debian's packages. Safe to run again:
# only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libturbojpeg0-dev libjpeg62-turbo-dev ffmpeg gnuplot-nox
  libxcb1-dev libxcb-shm0-dev xvfb libsdl2-dev
  dpkg-dev zip unzip pmccabe
  clang lld llvm libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  # playhost's windows and on-screen display, and the private X server its tests start
  libxcb1-dev libcairo2-dev xvfb
  # examples/: the Qt and GTK hosts, and the clicks their tests send
  qtbase5-dev libgtk-3-dev xdotool
  # the sound tests' own sound server (a null sink on the system's clock) and its recorder
  pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
