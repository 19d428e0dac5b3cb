#!/bin/bash
# A batch of 200 texts from quorvane-send (--lines) inside a GNOME session of its own (a private
# session bus, GNOME's proxy settings in a temporary home), once with the desktop's proxy mode
# 'none' and once with a PAC script that answers DIRECT, for each build folder given; the runs
# alternate, three rounds. Prints "FOLDER CASE SECONDS" lines.
#   bench/desktop-proxy-batch.sh SERVICE_URL BUILD_FOLDER...
# Start the service first: build/quorvane-mock-service --listen 127.0.0.1:0
set -euo pipefail
if [ "${1:-}" != --inside ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -m 700 "$work/run"
    exec 3>&1
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=dconf \
        dbus-run-session -- bash "$0" --inside "$work" "$@" 2>/dev/null
    exit
fi
work=$2
service=$3
shift 3
seq 1 200 | sed 's/^/text /' > "$work/200.txt"
echo one > "$work/1.txt"
echo 'function FindProxyForURL(url, host) { return "DIRECT"; }' > "$work/direct.pac"
gsettings set org.gnome.system.proxy autoconfig-url "file://$work/direct.pac"
export XDG_CURRENT_DESKTOP=GNOME GNOME_DESKTOP_SESSION_ID=this-is-deprecated
TIMEFORMAT=%R
for round in 1 2 3; do
    for folder in "$@"; do
        for mode in none auto; do
            gsettings set org.gnome.system.proxy mode "$mode"
            for texts in 1 200; do
                seconds=$( { time "$folder/quorvane-send" --address "$service" --lines -q \
                    --file "$work/$texts.txt" > /dev/null; } 2>&1 )
                echo "$folder mode-$mode-$texts-texts $seconds" >&3
            done
        done
    done
done
