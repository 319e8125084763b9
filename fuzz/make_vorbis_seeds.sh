#!/usr/bin/env bash
# Makes the seed files of the Ogg Vorbis fuzz target (run from anywhere; needs sox and
# oggenc). Small on purpose: a few pages each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus/vorbis"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
sox -n -r 22050 -c 1 -b 16 "$tmp/mono.wav" synth 0.4 sine 440
sox -n -r 44100 -c 2 -b 16 "$tmp/stereo.wav" synth 0.3 sine 300 sine 500
sox -n -r 48000 -c 4 -b 16 "$tmp/quad.wav" synth 0.2 sine 200 sine 300 sine 400 sine 500
oggenc -Q -q -1 -s 1 -o "$here/mono.ogg" "$tmp/mono.wav"
oggenc -Q -q 0 -s 2 -t "Title" -a "Artist" -l "Album" -c "COMMENT=seed" -o "$here/stereo_tags.ogg" "$tmp/stereo.wav"
oggenc -Q -q -1 -s 3 -o "$here/quad.ogg" "$tmp/quad.wav"
# Multiplexed links (made by tests/fixtures/ogg/make_fixtures.sh), so the stream choice
# among the beginning pages and the skipping of other serials are reached.
for f in theora_vorbis vorbis_theora vorbis_vorbis opus_vorbis theora_only; do
  cp "$here/../../../tests/fixtures/ogg/$f.ogg" "$here/mux_$f.ogg"
done
