#!/usr/bin/env bash
# Installs what Tessaro needs on Debian 12 (when missing) and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
          libqt6webenginecore6-bin libpsl-dev publicsuffix libpng-dev libgtest-dev python3
          fonts-dejavu-core xdg-utils chromium qt6-websockets-dev xvfb xdotool x11-apps
          x11-xkb-utils python3-tk openbox)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
