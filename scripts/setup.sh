#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Installs only what is missing, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libjsoncpp-dev libfmt-dev uuid-dev libplist-dev libplist-utils libexpat1-dev libunwind-dev
  zip unzip ca-certificates python3 python3-hashids
  curl
  iproute2
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libqt6dbus6 fonts-dejavu-core
  xvfb xauth openbox xdotool x11-apps imagemagick dbus
  libfaketime
  strace procps mold
  libxcb1-dev libx11-dev libxfixes-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
