#!/usr/bin/env bash
# Installs the Debian packages the build needs, where they are missing.
# As root it runs apt-get itself; otherwise it prints the line to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsdl2-dev
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu
  # The R5900's 64-bit integer results are compared with a MIPS64 run.
  qemu-user
  bison
  qt6-base-dev libgl-dev libegl-dev xvfb xauth libgl1-mesa-dri
  # Fonts for the language tables: Chinese, Japanese and Korean; Arabic,
  # Persian and Cyrillic.
  fonts-wqy-microhei fonts-dejavu-core
  # The IPU's tests make and decode MPEG-2 streams with it.
  ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
