#!/usr/bin/env bash
# Converts one 60-second 44.1 kHz 16-bit stereo FLAC file to WAVE with `vsatool convert`
# (the window's conversion path through the FLAC plug-in) and with `flac -d`, in turns,
# and prints the median wall times and the throughput ratio. Needs sox and flac; builds
# the release vsatool when it is missing. RUNS (default 7) sets the runs of each.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-7}"
tool="$root/build/release/vsatool"
[ -x "$tool" ] || "$root/scripts/build" release >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Music-like content: two tones per channel, a sweep and some noise.
sox -n -r 44100 -b 16 -c 2 "$tmp/in.wav" synth 60 sine 220 sine 330 synth 60 sine amod 0.5 \
  synth 60 pinknoise mix gain -6 2>/dev/null
flac -s -f -o "$tmp/in.flac" "$tmp/in.wav"

now() { date +%s.%N; }
ours=()
theirs=()
for ((i = 0; i <= runs; i++)); do
  t0=$(now); "$tool" convert "$tmp/in.flac" "$tmp/ours.wav" >/dev/null; t1=$(now)
  flac -s -d -f -o "$tmp/ref.wav" "$tmp/in.flac"; t2=$(now)
  [ "$i" = 0 ] && continue  # warm-up
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
done
# Both end in their data chunk: 60 s of 4-byte frames.
data=$((60 * 44100 * 4))
cmp -s <(tail -c "$data" "$tmp/ours.wav") <(tail -c "$data" "$tmp/ref.wav") || echo "note: the two outputs' data differ"

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
bytes=$(stat -c %s "$tmp/in.flac")
printf 'input: 60 s, 44100 Hz, 16-bit stereo, %d FLAC bytes; %d runs each\n' "$bytes" "$runs"
printf 'vsatool convert: median %.3f s\n' "$m_ours"
printf 'flac -d:         median %.3f s\n' "$m_theirs"
printf 'throughput ratio (vsatool convert / flac -d): %.2f\n' "$(echo "$m_theirs / $m_ours" | bc -l)"
