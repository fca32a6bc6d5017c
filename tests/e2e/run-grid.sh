#!/usr/bin/env bash
# Runs the Selenium Grid test in a network namespace that has only loopback, so that neither the
# Grid nor the browser can reach beyond this machine. Where no such namespace can be made (not
# root, no unshare), the test runs as it is and skips itself.
set -euo pipefail
cd "$(dirname "$0")"
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec python3 -m unittest -v test_grid'
fi
exec python3 -m unittest -v test_grid
