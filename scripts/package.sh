#!/usr/bin/env bash
# Builds the Debian package build/package/tessaro_VERSION-REV_ARCH.deb: installs what packing
# needs (when missing), builds Tessaro into build/ as scripts/setup.sh does, and packs that
# build with CPack (stripped, installed to /usr, dependencies from dpkg-shlibdeps).
#
# Time stamps in the package come from SOURCE_DATE_EPOCH, by default the last commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(dpkg-dev file scdoc binutils gzip git)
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

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
        echo "package: not a git checkout: set SOURCE_DATE_EPOCH to the source's date" >&2
        exit 1
    }
fi
export SOURCE_DATE_EPOCH

scripts/setup.sh
rm -rf build/package
(cd build && cpack -G DEB >/dev/null)
rm -rf build/package/_CPack_Packages
deb=$(ls build/package/tessaro_*.deb)
echo "Built $deb"
