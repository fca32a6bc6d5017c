#!/usr/bin/env bash
# Runs the example tour: sets up and builds Tessaro, copies example/ to build/example-run/,
# serves its site/ folder on 127.0.0.1, runs the tour unattended and shows where the results are.
#
# TESSARO_BIN=/path/to/tessaro skips the set-up and build and uses that program instead.
# TESSARO_EXAMPLE=FOLDER takes the tour from FOLDER instead of example/ (for instance the
# installed package's /usr/share/doc/tessaro/examples).
# TESSARO_ENGINE=qt (or chromium) runs the tour on that engine; without it, config.ini decides,
# and the example's names none: the tour runs on chromium where /usr/bin/chromium exists.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z ${TESSARO_BIN:-} ]]; then
    "$repo/scripts/setup.sh"
    TESSARO_BIN=$repo/build/tessaro
fi

run=$repo/build/example-run
rm -rf "$run"
mkdir -p "$(dirname "$run")"
cp -R "${TESSARO_EXAMPLE:-$repo/example}" "$run"
chmod +x "$run/notify.sh"

server_pid=
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap stop_server EXIT

python3 "$run/serve.py" "$run/site" "$run/.port" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s $run/.port ]] && break
    kill -0 "$server_pid" 2>/dev/null || { echo "run-example: the web server did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -s $run/.port ]] || { echo "run-example: the web server did not start" >&2; exit 1; }
port=$(<"$run/.port")
rm -f "$run/.port"

# The tour reaches the server through the tag <#port>: give it the real port.
sed -i "s/^port=.*/port=$port/" "$run/token.txt"
# The settings the tour relies on, whatever the copied config.ini says.
for setting in CmdMode=1 Quit=1 SaveLog=1 Timeout=20000; do
    sed -i "s/^${setting%%=*}=.*/$setting/" "$run/config.ini"
done

echo "Serving $run/site on http://127.0.0.1:$port/"
engine=()
[[ -n ${TESSARO_ENGINE:-} ]] && engine=(--engine "$TESSARO_ENGINE")
# TESSARO_ENDPOINT=http://127.0.0.1:9222 runs the tour on a browser elsewhere.
[[ -n ${TESSARO_ENDPOINT:-} ]] && engine+=(--endpoint "$TESSARO_ENDPOINT")
echo "Running: $TESSARO_BIN --dir $run ${engine[*]}"
started=$(date +%s)
status=0
# Progress lines go to the terminal; what little the engine says goes to a file.
timeout --kill-after=10 120 "$TESSARO_BIN" --dir "$run" "${engine[@]}" 2>"$run/stderr.txt" || status=$?
echo "Tessaro ended after $(($(date +%s) - started)) s (exit code $status)."
stop_server

# notify.sh runs on its own; give it a moment to write its marker.
for _ in $(seq 50); do
    [[ -e $run/out/notified.txt ]] && break
    sleep 0.1
done

log=
for file in "$run"/log/*.txt; do
    [[ -e $file ]] && log=$file
done
echo
echo "Results:"
show() { # label path
    if [[ -e $2 ]]; then
        printf '  %-22s %s\n' "$1" "$2"
    else
        printf '  %-22s %s (missing)\n' "$1" "$2"
        missing=1
    fi
}
missing=0
journal=
for file in "$run"/log/run-*.jsonl; do
    [[ -e $file ]] && journal=$file
done
show "log:" "${log:-$run/log/yyyymmdd.txt}"
show "journal:" "${journal:-$run/log/run-yyyymmdd-hhnnss-PID.jsonl}"
show "picture, first page:" "$run/out/tour.png"
show "picture, second page:" "$run/out/second.png"
show "PDF:" "$run/out/tour.pdf"
show "download:" "$run/out/data.csv"
show "tokens written back:" "$run/token.txt"
show "notify.sh marker:" "$run/out/notified.txt"
if [[ -e $run/token.txt ]]; then
    echo
    echo "token.txt now holds:"
    sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' -e 's/^/  /' "$run/token.txt"
fi
if [[ -n $log ]] && grep -q "Bridge - refused" "$log"; then
    echo
    echo "Refused calls from the untrusted frame (from the log):"
    grep "Bridge - refused" "$log" | sed -e 's/\r$//' -e 's/^/  /'
fi
if [[ -n $log ]] && grep -q "WaitTimer: timeout" "$log"; then
    echo
    echo "A step ran into the time-out (see the log)."
    missing=1
fi
if ((status != 0 || missing)); then
    echo
    echo "run-example: the tour did not complete; see the log and $run/stderr.txt." >&2
    exit 1
fi
