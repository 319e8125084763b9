#!/usr/bin/env bash
# Throughput of the Ogg Vorbis conversion: one 60-second 44.1 kHz stereo file turned
# into WAVE by `vsatool convert` (the window's path through the Ogg Vorbis plug-in) and
# by `oggdec`, alternating, ROUNDS times each after one warm-up pair. Prints both median
# times and the ratio. Needs sox, oggenc and oggdec; builds the release vsatool if absent.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${ROUNDS:-7}"
vsatool="$root/build/release/vsatool"
[ -x "$vsatool" ] || "$root/scripts/build" release >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Something like music at a usual quality: a chord with a slow tremolo over pink noise.
sox -n -r 44100 -b 16 -c 2 "$work/source.wav" synth 60 sine 196 sine 247 synth 60 sine amod 0.3 \
  synth 60 pinknoise mix gain -8 2>/dev/null
oggenc -Q -q 5 -o "$work/music.ogg" "$work/source.wav"

seconds() {  # command... -> wall seconds on stdout
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))e-6"
}
declare -a a b
for ((round = 0; round <= rounds; round++)); do
  ta=$(seconds "$vsatool" convert "$work/music.ogg" "$work/vsatool.wav")
  tb=$(seconds oggdec -Q -o "$work/oggdec.wav" "$work/music.ogg")
  if [ "$round" -gt 0 ]; then a+=("$ta"); b+=("$tb"); fi
done
# The same frame count from both (oggdec rounds where we truncate, so samples may differ by one).
[ "$(soxi -s "$work/vsatool.wav")" = "$(soxi -s "$work/oggdec.wav")" ] ||
  echo "note: the two WAVE files hold different frame counts"

mid() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
ours=$(mid "${a[@]}")
ref=$(mid "${b[@]}")
echo "60 s of 44100 Hz stereo, oggenc -q 5 ($(stat -c %s "$work/music.ogg") bytes), $rounds rounds"
awk -v o="$ours" -v r="$ref" 'BEGIN {
  printf "vsatool convert  %.3f s median\n", o
  printf "oggdec           %.3f s median\n", r
  printf "throughput ratio vsatool/oggdec: %.2f (above 1: vsatool is faster)\n", r / o }'
