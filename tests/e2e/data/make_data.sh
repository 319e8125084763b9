#!/bin/sh
# Makes the compressed files the end-to-end tests open: run from the repository root,
#   sh tests/e2e/data/make_data.sh
# The outputs are committed.
set -e
out="$(dirname "$0")"
# 3 s, 44100 Hz stereo: 1 kHz left, 3 kHz right.
sox -n -r 44100 -c 2 -b 16 /tmp/vsa_e2e_tone.wav synth 3 sine 1000 sine 3000 gain -6
lame --quiet -b 64 --resample 44.1 --noreplaygain /tmp/vsa_e2e_tone.wav "$out/tone.mp3"
rm -f /tmp/vsa_e2e_tone.wav
# 30 s of 24 kHz mono at 8 kbit/s, without an Info frame, so that copies of it placed one
# after another make one long stream (the abort test decodes 40 of them).
sox -n -r 24000 -c 1 -b 16 /tmp/vsa_e2e_long.wav synth 30 sine 440 gain -6
lame --quiet -t -b 8 --noreplaygain /tmp/vsa_e2e_long.wav "$out/long.mp3"
rm -f /tmp/vsa_e2e_long.wav
