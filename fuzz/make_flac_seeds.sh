#!/usr/bin/env bash
# Makes the FLAC seeds of the fuzz corpus (small files of every supported layout, with
# tags) with sox and flac into fuzz/corpus/flac. Run from anywhere.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus/flac"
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
