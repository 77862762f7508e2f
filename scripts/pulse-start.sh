#!/usr/bin/env bash
# Starts a private PulseAudio daemon with a null sink, kestro_null (44 100 Hz,
# stereo, s16le, the default sink), and kestro_null8 (48 000 Hz, 7.1, s16le)
# for the channel placement test, for the end-to-end tests. Nothing of the user's
# own sound setup is touched: the daemon gets its own runtime, state and home
# folder under a fresh temp directory, and a socket there.
#
#   eval "$(bash scripts/pulse-start.sh)"   # exports PULSE_SERVER, KESTRO_PULSE_DIR, ...
#   source scripts/pulse-start.sh           # the same, in the current shell
#   bash scripts/pulse-start.sh --again DIR [NAME]  # a new daemon in DIR, on the same socket
#   bash scripts/pulse-stop.sh              # stops it and removes the folder
#
# --again is for tests that kill the daemon (or find it dead) and need a
# server back where clients look for it: the folder must be one this script
# made, and its daemon must be gone. Its output is the daemon's pid. With
# NAME the new daemon listens on DIR/NAME instead of DIR/native, out of the
# clients' reach until the test renames that socket to DIR/native (a
# recorder can then be attached to it before any player gets there).
#
# Exits non-zero, with the reason on stderr, when the daemon does not answer
# within KESTRO_PULSE_START_TIMEOUT seconds (default 15).

kestro_pulse_start() {
    local timeout="${KESTRO_PULSE_START_TIMEOUT:-15}"
    local dir

    if ! command -v pulseaudio >/dev/null 2>&1; then
        echo "pulse-start: pulseaudio is not installed" >&2
        return 1
    fi
    if ! command -v pactl >/dev/null 2>&1; then
        echo "pulse-start: pactl is not installed (pulseaudio-utils)" >&2
        return 1
    fi

    # A short path: the socket name must fit in sun_path (108 bytes).
    dir="$(mktemp -d "${TMPDIR:-/tmp}/kestro-pulse.XXXXXX")" || return 1
    : >"$dir/.kestro-pulse"   # marks the folder as ours for pulse-stop.sh
    mkdir -p "$dir/state" "$dir/home"

    # Clients must never spawn a daemon of their own when ours is gone.
    printf 'autospawn = no\n' >"$dir/client.conf"

    if ! kestro_pulse_launch "$dir" "$timeout" native; then
        KESTRO_PULSE_DIR="$dir" bash "$(dirname "${BASH_SOURCE[0]}")/pulse-stop.sh" >/dev/null 2>&1
        return 1
    fi
    KESTRO_PULSE_ENV="export KESTRO_PULSE_DIR='$dir' PULSE_SERVER='unix:$dir/native' PULSE_CLIENTCONFIG='$dir/client.conf'"
    echo "pulse-start: daemon $(cat "$dir/daemon.pid") answering on unix:$dir/native" >&2
    return 0
}

# Runs a daemon in folder DIR (with the client.conf and the state folders
# made by kestro_pulse_start), listening on DIR/SOCKET, and waits until it
# answers with its null sink. On failure a daemon that still runs is stopped.
kestro_pulse_launch() {
    local dir="$1" timeout="$2" socket="$1/$3"
    local pid i reason
    cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=kestro_null rate=44100 channels=2 format=s16le norewinds=1
load-module module-null-sink sink_name=kestro_null8 rate=48000 channels=8 format=s16le norewinds=1 channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right
set-default-sink kestro_null
PA
    # Channels are matched by name alone, never mixed into others: what a
    # channel test records on a sink is where each channel went.
    printf 'enable-remixing = no\n' >"$dir/state/daemon.conf"
    # Root: pulseaudio only warns in per-user mode as long as it has a
    # runtime folder of its own, which the environment below gives it.
    (
        cd "$dir" || exit 1
        export PULSE_RUNTIME_PATH="$dir" XDG_RUNTIME_DIR="$dir" HOME="$dir/home" \
            PULSE_STATE_PATH="$dir/state" PULSE_CONFIG_PATH="$dir/state" PULSE_CLIENTCONFIG="$dir/client.conf"
        unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
        exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
            --realtime=no --high-priority=no --use-pid-file=no \
            --log-target=file:"$dir/daemon.log" -F "$dir/default.pa"
    ) </dev/null >"$dir/daemon.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/daemon.pid"

    reason="no answer from pactl info within ${timeout}s"
    for ((i = 0; i < timeout * 5; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            reason="the daemon exited: $(tail -n 3 "$dir/daemon.log" "$dir/daemon.out" 2>/dev/null | grep -v '^==>' | grep . | tail -n 2 | tr '\n' ' ')"
            break
        fi
        if PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" \
            timeout 5 pactl info >/dev/null 2>&1; then
            reason=""
            break
        fi
        sleep 0.2
    done
    if [[ -z "$reason" ]] && ! PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" \
        timeout 5 pactl list short sinks 2>/dev/null | grep -q kestro_null; then
        reason="the daemon answers but has no kestro_null sink"
    fi
    if [[ -n "$reason" ]]; then
        echo "pulse-start: $reason" >&2
        kill -KILL "$pid" 2>/dev/null
        return 1
    fi
    return 0
}

# --again DIR: the folder's daemon is gone; a new one takes its socket (the
# native protocol module removes the stale socket file).
kestro_pulse_again() {
    local dir="$1" name="${2:-native}" timeout="${KESTRO_PULSE_START_TIMEOUT:-15}" old
    if [[ ! "$name" =~ ^[A-Za-z0-9._-]+$ ]]; then
        echo "pulse-start: $name is not a socket name" >&2
        return 1
    fi
    if [[ ! -e "$dir/.kestro-pulse" || ! -f "$dir/default.pa" ]]; then
        echo "pulse-start: $dir is not a folder made by pulse-start.sh" >&2
        return 1
    fi
    old="$(cat "$dir/daemon.pid" 2>/dev/null || true)"
    if [[ "$old" =~ ^[0-9]+$ ]] && kill -0 "$old" 2>/dev/null &&
        tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -q "$dir/default.pa"; then
        echo "pulse-start: daemon $old of $dir is still running" >&2
        return 1
    fi
    # The dead daemon's log is kept beside the new one's.
    [[ -f "$dir/daemon.log" ]] && mv -f "$dir/daemon.log" "$dir/daemon-before.log"
    kestro_pulse_launch "$dir" "$timeout" "$name" || return 1
    echo "pulse-start: daemon $(cat "$dir/daemon.pid") answering again on unix:$dir/$name" >&2
    cat "$dir/daemon.pid"
}

if [[ "${BASH_SOURCE[0]}" == "$0" && "${1:-}" == "--again" ]]; then
    kestro_pulse_again "${2:?pulse-start: --again needs the daemon folder}" "${3:-}" || exit 1
elif [[ "${BASH_SOURCE[0]}" != "$0" ]]; then
    # Sourced: export into the caller's shell.
    if kestro_pulse_start; then
        eval "$KESTRO_PULSE_ENV"
        unset KESTRO_PULSE_ENV
        true
    else
        false
    fi
else
    kestro_pulse_start || exit 1
    echo "$KESTRO_PULSE_ENV"
fi
