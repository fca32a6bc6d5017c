#!/bin/sh
# Installs the benchmark's peer: Debian's Chromium and Playwright's library (no browser
# download). Only bench/run_captures.py needs them; the program and its tests do not.
set -eu
cd "$(dirname "$0")/peer"
if [ ! -x /usr/bin/chromium ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y chromium
fi
npm ci --no-audit --no-fund
