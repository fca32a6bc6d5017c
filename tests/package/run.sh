#!/usr/bin/env bash
# Installs the Debian package as a user would, tries what it installed, and purges it again.
# It changes the machine (apt-get install and purge): run it on a throw-away one, as CI does.
#
#   tests/package/run.sh [PACKAGE.deb]    (default: build/package/tessaro_*.deb, which
#                                          scripts/package.sh makes)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"

deb=${1:-$(ls build/package/tessaro_*.deb 2>/dev/null | tail -n 1)}
[[ -f $deb ]] || { echo "package test: no package; build it with scripts/package.sh" >&2; exit 1; }
deb=$(realpath "$deb")
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -y -qq "$@"; }

if dpkg -s tessaro >/dev/null 2>&1; then
    echo "package test: tessaro is installed already; this test installs and purges it" >&2
    exit 1
fi

failures=0
pass() { echo "  ok   $*"; }
fail() { echo "  FAIL $*"; failures=$((failures + 1)); }
check() { # description command...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

scratch=$(mktemp -d)
installed=0
cleanup() {
    ((installed)) && apt_get purge tessaro >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "Tools"
tools=(lintian desktop-file-utils man-db python3)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt_get update
    apt_get install --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "lintian $(basename "$deb")"
if lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1; then
    pass "lintian: no errors"
else
    fail "lintian: errors"
fi
sed 's/^/       /' "$scratch/lintian.txt"

echo "apt-get install $deb"
apt_get update
installed=1
apt_get install "$deb" >"$scratch/install.txt" 2>&1 || {
    cat "$scratch/install.txt"
    fail "apt-get install"
    exit 1
}
pass "installed with its dependencies"
dpkg-query -L tessaro | sort >"$scratch/files.txt"

echo "What it installed"
check "tessaro is /usr/bin/tessaro on the PATH" test "$(command -v tessaro)" = /usr/bin/tessaro
check "tessaro --version says Tessaro $upstream" test "$(tessaro --version)" = "Tessaro $upstream"
check "man -w tessaro finds the man page" \
    test "$(man -w tessaro 2>/dev/null)" = /usr/share/man/man1/tessaro.1.gz
check "the man page formats without warnings" \
    sh -c '! MANWIDTH=80 man --warnings -l /usr/share/man/man1/tessaro.1.gz 2>&1 >/dev/null | grep -q .'
check "desktop-file-validate accepts the desktop entry" \
    desktop-file-validate /usr/share/applications/tessaro.desktop
check "the desktop entry's icon is installed" \
    test -s /usr/share/icons/hicolor/scalable/apps/tessaro.svg
for f in copyright changelog.Debian.gz README.md.gz examples/cmd.txt; do
    check "/usr/share/doc/tessaro/$f" test -s "/usr/share/doc/tessaro/$f"
done

echo "The example tour, run by the installed program with --dir"
for engine in qt chromium; do
    if TESSARO_BIN=/usr/bin/tessaro TESSARO_EXAMPLE=/usr/share/doc/tessaro/examples \
        TESSARO_ENGINE=$engine scripts/run-example.sh >"$scratch/tour-$engine.txt" 2>&1; then
        pass "the tour on the $engine engine"
    else
        fail "the tour on the $engine engine"
        sed 's/^/       /' "$scratch/tour-$engine.txt"
    fi
done

echo "Without --dir: the run folder in a temporary HOME"
home=$scratch/home
mkdir -p "$home"
folder=$home/.local/share/tessaro
# First use: CmdMode 0 runs nothing and, offscreen, waits for SIGTERM.
env -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
    tessaro --quiet >"$scratch/first.out" 2>"$scratch/first.err" &
pid=$!
# Started once its journal has its first line: the browser is up and the run is under way
# (the journal's file itself is made before the browser starts).
for _ in $(seq 300); do
    journal=$(compgen -G "$folder/log/run-*.jsonl" | head -n 1) && test -s "$journal" && break
    sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
check "the first run made $folder, for the user alone" \
    test "$(stat -c %a "$folder" 2>/dev/null)" = 700
check "with a commented config.ini, CmdMode=0" \
    grep -q '^CmdMode=0' "$folder/config.ini"
check "and a cmd.txt of comments alone" \
    sh -c 'test -s "$1" && ! grep -qv "^#\|^\$" "$1"' sh "$folder/cmd.txt"
check "the first start reported no error" sh -c '! grep -q "Error" "$1"' sh "$scratch/first.err"
journal_folder=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["folder"])' \
    "$(ls "$folder"/log/run-*.jsonl 2>/dev/null | head -n 1)" 2>/dev/null) || true
check "and used it: its journal names $folder/ (got ${journal_folder:-none})" \
    test "$journal_folder" = "$folder/"
check "a SIGTERM ended it with status 0 (got $status)" test "$status" -eq 0

# Edited by hand as a user would: a command file that runs on the program's own start page.
cp "$folder/config.ini" "$scratch/config.before"
sed -i -e 's/^CmdMode=0/CmdMode=1/' -e 's/^Quit=0/Quit=1/' -e 's/^SaveLog=0/SaveLog=1/' \
    -e 's/^Timeout=0/Timeout=30000/' "$folder/config.ini"
printf '%s\n' "external.SetGlobalVar('tok_seen', 'yes')" "await tessaro.saveToPNG('first')" \
    >"$folder/cmd.txt"
status=0
(cd "$scratch" && env -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME="$home" timeout 120 tessaro --quiet >"$scratch/second.out" 2>"$scratch/second.err") ||
    status=$?
check "the second run ended by itself with status 0 (got $status)" test "$status" -eq 0
check "its picture is in $folder/out" test -s "$folder/out/first.png"
check "its token was written back there" grep -q 'tok_seen=yes' "$folder/token.txt"
check "its log names the run folder after the engine" \
    sh -c 'grep -A1 " Engine: " "$1"/log/*.txt | tail -n 1 | tr -d "\r" | grep -q " Run folder: $1\$"' \
    sh "$folder"
check "config.ini kept its comments and the edits" \
    sh -c 'grep -q "^CmdMode=1" "$1" && test "$(grep -c "^;" "$1")" = "$(grep -c "^;" "$2")"' \
    sh "$folder/config.ini" "$scratch/config.before"
status=0
env XDG_DATA_HOME="$scratch/data" HOME="$home" tessaro --check >/dev/null 2>"$scratch/check.err" ||
    status=$?
check "--check creates nothing: $scratch/data/tessaro does not exist, status 3" \
    sh -c 'test "$1" -eq 3 && test ! -e "$2" && grep -q "does not exist" "$3"' \
    sh "$status" "$scratch/data/tessaro" "$scratch/check.err"
touch "$scratch/a-file"
status=0
env -u XDG_DATA_HOME HOME="$scratch/a-file" tessaro >/dev/null 2>"$scratch/cannot.err" || status=$?
check "a folder that cannot be made is status 3 with the reason" \
    sh -c 'test "$1" -eq 3 && grep -q "^tessaro: cannot create the run folder .*: .*not a folder" "$2"' \
    sh "$status" "$scratch/cannot.err"

echo "apt-get purge tessaro"
apt_get purge tessaro >/dev/null
installed=0
check "dpkg knows nothing of it" sh -c '! dpkg -s tessaro >/dev/null 2>&1'
left=()
while IFS= read -r path; do
    # Shared folders such as /usr/share/man/man1 stay; the package's own files and folders go.
    [[ -d $path && $path != */tessaro* ]] && continue
    [[ -e $path || -L $path ]] && left+=("$path")
done <"$scratch/files.txt"
check "no file of it is left (${left[*]:-none})" test "${#left[@]}" -eq 0

if ((failures)); then
    echo "package test: $failures failed" >&2
    exit 1
fi
echo "package test: all passed"
