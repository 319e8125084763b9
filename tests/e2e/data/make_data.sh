#!/bin/sh
# Makes the compressed files the end-to-end tests open: run from the repository root,
#   sh tests/e2e/data/make_data.sh
# The outputs are committed.
set -e
out="$(dirname "$0")"
# 3 s, 44100 Hz stereo: 1 kHz left, 3 kHz right.
sox -n -r 44100 -c 2 -b 16 /tmp/vsa_e2e_tone.wav synth 3 sine 1000 sine 3000 gain -6
lame --quiet -b 64 --resample 44.1 --noreplaygain /tmp/vsa_e2e_tone.wav "$out/tone.mp3"
twolame --quiet -b 64 -m s /tmp/vsa_e2e_tone.wav "$out/tone.mp2"
rm -f /tmp/vsa_e2e_tone.wav
# 30 s of 24 kHz mono at 8 kbit/s, without an Info frame, so that copies of it placed one
# after another make one long stream (the abort test decodes 40 of them).
sox -n -r 24000 -c 1 -b 16 /tmp/vsa_e2e_long.wav synth 30 sine 440 gain -6
lame --quiet -t -b 8 --noreplaygain /tmp/vsa_e2e_long.wav "$out/long.mp3"
rm -f /tmp/vsa_e2e_long.wav
# 0.5 s, 44100 Hz stereo FLAC: 1 kHz left, 3 kHz right; a UTF-8 title with a byte order
# mark, a plain artist, and a Shift-JIS album ("音楽!", put in place of "Tones" after
# encoding, since flac takes UTF-8 tags only).
sox -n -r 44100 -c 2 -b 16 /tmp/vsa_e2e_tone_flac.wav synth 0.5 sine 1000 sine 3000 gain -6
flac -s -f --no-padding -T "TITLE=$(printf '\357\273\277\343\203\206\343\202\271\343\203\210')" \
  -T "ARTIST=Tone Maker" -T "ALBUM=Tones" -o "$out/tone.flac" /tmp/vsa_e2e_tone_flac.wav
rm -f /tmp/vsa_e2e_tone_flac.wav
python3 -c 'import sys; p = sys.argv[1]; b = open(p, "rb").read(); open(p, "wb").write(b.replace(b"ALBUM=Tones", b"ALBUM=\x89\xb9\x8a\x79!", 1))' "$out/tone.flac"
# 1.2 s of a 20-bit mono FLAC at 8 kHz (a 1 kHz tone at -6 dB): opens as 24-bit.
python3 - /tmp/vsa_e2e_20bit.wav <<'PY'
import math, struct, sys
rate, frames, bits = 8000, 9600, 20
data = bytearray()
for i in range(frames):
    v = round(0.5 * ((1 << (bits - 1)) - 1) * math.sin(2 * math.pi * 1000 * i / rate))
    data += ((v << 4) & 0xFFFFFF).to_bytes(3, 'little')
guid = struct.pack('<I', 1) + bytes([0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
fmt = struct.pack('<HHIIHHHHI', 0xFFFE, 1, rate, rate * 3, 3, 24, 22, bits, 4) + guid
body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
flac -s -f -8 --no-padding -o "$out/tone20.flac" /tmp/vsa_e2e_20bit.wav
rm -f /tmp/vsa_e2e_20bit.wav
# 2 s, 44100 Hz stereo Ogg Vorbis with tags (a UTF-8 Japanese title): 500 Hz left,
# 2 kHz right.
sox -n -r 44100 -c 2 -b 16 /tmp/vsa_e2e_tone_ogg.wav synth 2 sine 500 sine 2000 gain -6
LC_ALL=C.UTF-8 oggenc -Q -q 0 -s 2024 -t "音 tone" -a "VSA Fixtures" -l "Ogg Album" -c "COMMENT=two seconds" \
  -o "$out/tone.ogg" /tmp/vsa_e2e_tone_ogg.wav
rm -f /tmp/vsa_e2e_tone_ogg.wav
# The same 3 s tone as Windows Media Audio 2, for the runtime's decoder.
sox -n -r 44100 -c 2 -b 16 /tmp/vsa_e2e_tone.wav synth 3 sine 1000 sine 3000 gain -6
ffmpeg -v error -y -i /tmp/vsa_e2e_tone.wav -map_metadata -1 -fflags +bitexact -c:a wmav2 -b:a 64k \
  -metadata title="Tone" -metadata artist="VSA tests" "$out/tone.wma"
rm -f /tmp/vsa_e2e_tone.wav
