#!/usr/bin/env bash
# Makes the FLAC seeds of the fuzz corpus (small files of every supported layout, with
# tags, native and Ogg FLAC) with sox and flac, and copies the depth and Ogg fixtures of
# the unit tests beside them. Into fuzz/corpus/flac, or the folder given. Run from anywhere.
set -euo pipefail
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/fixtures/flac"
here="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus/flac}"
mkdir -p "$here"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
make() {  # name rate bits channels seconds flac-options...
  local name=$1 rate=$2 bits=$3 channels=$4 seconds=$5
  shift 5
  sox -n -r "$rate" -b "$bits" -c "$channels" "$tmp/$name.wav" synth "$seconds" sine 440 sine 660 gain -3
  flac -s -f --no-padding "$@" -o "$here/$name.flac" "$tmp/$name.wav"
}
make mono8 8000 8 1 0.2 --blocksize=576
make stereo16 44100 16 2 0.05 -T "TITLE=seed" -T "ARTIST=fuzz" -T "REPLAYGAIN_TRACK_GAIN=-6.5 dB" \
  -T "REPLAYGAIN_TRACK_PEAK=0.9"
make six24 48000 24 6 0.02 -T "ALBUM=six"
# Ogg FLAC: one with tags, one of short frames over several pages for the seeks.
make ogg_stereo16 22050 16 2 0.05 --ogg -T "TITLE=ogg seed" -T "ARTIST=fuzz"
make ogg_pages 8000 16 1 1 --ogg --blocksize=192
# Depths between the containers and 32 bits.
for f in depth4_mono.flac depth12_stereo.flac depth20_stereo.flac depth32_mono.flac tagged16_stereo.oga; do
  cp "$fixtures/$f" "$here/$f"
done
