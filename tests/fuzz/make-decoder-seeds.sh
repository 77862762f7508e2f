#!/usr/bin/env bash
# Makes the seed media of the decoder's fuzz corpus (tests/fuzz/corpus-decoder)
# with the ffmpeg tool, as the player's tests make their inputs: short tones
# in each container and codec the player meets, and streams whose rate,
# channels or codec change midway (chained Ogg, concatenated MP3 and ADTS).
#   bash tests/fuzz/make-decoder-seeds.sh [DIR]    # default: tests/fuzz/corpus-decoder
set -euo pipefail

out="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus-decoder}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# tone EXPR RATE SECONDS FILE [ffmpeg output options...]
tone() {
    local expr="$1" rate="$2" seconds="$3" file="$4"
    shift 4
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$expr:s=$rate:d=$seconds" "$@" "$file"
}
mono="0.4*sin(440*2*PI*t)"
stereo="0.4*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)"
three="$stereo|0.2*sin(550*2*PI*t)"
six="$three|0.1*sin(770*2*PI*t)|0.1*sin(880*2*PI*t)|0.1*sin(990*2*PI*t)"

tone "$mono" 8000 0.05 "$out/u8-mono-8k.wav" -c:a pcm_u8
tone "$stereo" 44100 0.02 "$out/s16-stereo-44k.wav" -c:a pcm_s16le
tone "$three" 48000 0.02 "$out/s24-3ch-48k.wav" -c:a pcm_s24le
tone "$mono" 22050 0.02 "$out/f64-mono-22k.wav" -c:a pcm_f64le
tone "$stereo" 44100 0.05 "$out/flac-stereo-44k.flac" -c:a flac
tone "$stereo" 44100 0.1 "$out/vorbis-stereo-44k.ogg" -c:a libvorbis -q:a 0
tone "$stereo" 48000 0.06 "$out/opus-stereo-48k.opus" -c:a libopus -b:a 16k
tone "$stereo" 44100 0.1 "$out/mp3-stereo-44k.mp3" -c:a libmp3lame -b:a 32k
tone "$stereo" 44100 0.1 "$out/aac-stereo-44k.aac" -c:a aac -b:a 24k -f adts

tone "$mono" 22050 0.1 "$work/vorbis-mono-22k.ogg" -c:a libvorbis -q:a 0
cat "$out/vorbis-stereo-44k.ogg" "$work/vorbis-mono-22k.ogg" >"$out/vorbis-chain-rate-and-channels-change.ogg"
tone "$mono" 44100 0.05 "$work/flac.oga" -c:a flac -f ogg
cat "$out/vorbis-stereo-44k.ogg" "$work/flac.oga" >"$out/ogg-chain-vorbis-then-flac.ogg"
tone "$mono" 22050 0.1 "$work/mono-22k.mp3" -c:a libmp3lame -b:a 16k
cat "$out/mp3-stereo-44k.mp3" "$work/mono-22k.mp3" >"$out/mp3-rate-and-channels-change.mp3"
tone "$six" 32000 0.1 "$work/6ch-32k.aac" -c:a aac -b:a 48k -f adts
cat "$out/aac-stereo-44k.aac" "$work/6ch-32k.aac" >"$out/aac-rate-and-channels-change.aac"
