#!/usr/bin/env bash
# vsatool render's batch on one thread against several, on one 5-minute stereo WAVE file:
# a picture every 4410 frames (3000 pictures), each a BMP and a PNG. The runs with
# --threads 1, --threads 8 and the default (every processor) take turns, and each pair's
# ratio of wall times is printed with its median, so a drifting machine speed cancels out.
#
#     bench/render_batch.sh [PAIRS]      (default 7)
#
# Uses build/release/vsatool (built when missing) and sox. The pictures go to a folder under
# TMPDIR (default /tmp), emptied before each run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$root/build/release/vsatool"
pairs="${1:-7}"
[ -x "$tool" ] || "$root/scripts/build" release >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/vsa-render-batch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Pink noise under a slow sweep, as bench/spectrogram_vs_sox.py makes it.
sox -n -r 44100 -b 16 -c 2 "$work/five-minutes.wav" synth 300 pinknoise gain -10 synth 300 sine mix 200-12000 \
  2>/dev/null

# Wall seconds of one batch with the given thread option (empty: the default).
run() {
  rm -rf "$work/out"
  mkdir "$work/out"
  local start end
  start=$(date +%s.%N)
  "$tool" render "$work/five-minutes.wav" "$work/out/frame.bmp" --every 4410 --png "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

pictures=3000
run --threads 1 >/dev/null  # warms the file cache
: > "$work/one"; : > "$work/eight"; : > "$work/all"; : > "$work/r8"; : > "$work/rall"
for ((i = 0; i < pairs; i++)); do
  one=$(run --threads 1)
  eight=$(run --threads 8)
  all=$(run)
  echo "$one" >> "$work/one"
  echo "$eight" >> "$work/eight"
  echo "$all" >> "$work/all"
  echo "$one / $eight" | bc -l >> "$work/r8"
  echo "$one / $all" | bc -l >> "$work/rall"
done
[ "$(ls "$work/out" | wc -l)" -eq $((2 * pictures)) ] || { echo "render_batch: not every picture was written" >&2; exit 1; }

rate() { echo "$pictures / $(median < "$1")" | bc -l; }
printf '5-minute stereo WAVE, --every 4410 --png (%d pictures, BMP and PNG each), %d rounds\n' "$pictures" "$pairs"
printf 'processors: %d (ProcessorCount; the machine may be shared)\n' "$(nproc)"
printf '  --threads 1   median %6.3f s  %7.1f pictures/s\n' "$(median < "$work/one")" "$(rate "$work/one")"
printf '  --threads 8   median %6.3f s  %7.1f pictures/s\n' "$(median < "$work/eight")" "$(rate "$work/eight")"
printf '  default       median %6.3f s  %7.1f pictures/s\n' "$(median < "$work/all")" "$(rate "$work/all")"
printf '  speed-up, 8 threads against 1: median %.2f (min %.2f, max %.2f)\n' "$(median < "$work/r8")" \
  "$(sort -g "$work/r8" | head -1)" "$(sort -g "$work/r8" | tail -1)"
printf '  speed-up, default against 1:   median %.2f (min %.2f, max %.2f)\n' "$(median < "$work/rall")" \
  "$(sort -g "$work/rall" | head -1)" "$(sort -g "$work/rall" | tail -1)"
