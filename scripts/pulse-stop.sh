#!/usr/bin/env bash
# Stops the daemon that pulse-start.sh started and removes its folder.
#   bash scripts/pulse-stop.sh [DIR]     # DIR defaults to $KESTRO_PULSE_DIR
# Safe to call twice, or when the start failed half-way.
set -u

dir="${1:-${KESTRO_PULSE_DIR:-}}"
if [[ -z "$dir" ]]; then
    echo "pulse-stop: no daemon folder given (KESTRO_PULSE_DIR is unset)" >&2
    exit 0
fi
if [[ ! -d "$dir" ]]; then
    exit 0   # already stopped
fi
if [[ ! -e "$dir/.kestro-pulse" ]]; then
    echo "pulse-stop: $dir is not a folder made by pulse-start.sh; left alone" >&2
    exit 1
fi

pid="$(cat "$dir/daemon.pid" 2>/dev/null || true)"
# Only the process we started, and only while it still is pulseaudio.
if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$dir/default.pa"; then
    kill -TERM "$pid" 2>/dev/null
    # It needs about a second to wind down; bounded, then forced.
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "pulse-stop: daemon $pid ignored SIGTERM for 5 s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null
        sleep 0.2
    fi
fi
rm -rf -- "$dir"
echo "pulse-stop: stopped" >&2
