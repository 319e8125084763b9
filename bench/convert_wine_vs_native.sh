#!/usr/bin/env bash
# MP3 conversion speed as the user gets it: `vsatool.exe convert` (the Windows build, under
# Wine, its start-up included) against the native Release `vsatool convert` of the same
# 60-second 128 kbit/s joint stereo MP3, run in turn, the median of each; prints the ratio.
# Then the decoder alone against libmpg123 (bench_mpeg). Run from anywhere:
#   bench/convert_wine_vs_native.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
"$root/scripts/build" release win32 >/dev/null

tmp="$(mktemp -d)"
# shellcheck source=../scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
export VSA_WINEPREFIX="$root/build/wineprefix-bench"
vsa_wine_up nodisplay
trap 'vsa_wine_down kill; rm -rf "$tmp"' EXIT

sox -q -n -r 44100 -c 2 -b 16 "$tmp/src.wav" synth 60 pinknoise synth 60 sine mix 200-6000 gain -6
lame --quiet -b 128 -m j "$tmp/src.wav" "$tmp/song.mp3"
win_in="Z:${tmp//\//\\}\\song.mp3"
win_out="Z:${tmp//\//\\}\\wine.wav"

native() { "$root/build/release/vsatool" convert "$tmp/song.mp3" "$tmp/native.wav" >/dev/null; }
wine_run() { "$VSA_WINE_LOADER" "$root/build/win32/vsatool.exe" convert "$win_in" "$win_out" >/dev/null 2>&1; }
seconds() {  # command...
  local a b
  a=$(date +%s.%N)
  "$@"
  b=$(date +%s.%N)
  echo "$a $b" | awk '{printf "%.4f\n", $2 - $1}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Warm-up: the prefix, the page cache and Wine's own start.
native
wine_run
# The two builds must write the same PCM, sample for sample.
python3 - "$tmp/native.wav" "$tmp/wine.wav" <<'PY' || exit 1
import array, sys
a, b = (array.array("h", open(p, "rb").read()[46:]) for p in sys.argv[1:])
if len(a) != len(b):
    sys.exit(f"the two builds wrote {len(a)} and {len(b)} samples")
diff = [abs(x - y) for x, y in zip(a, b) if x != y]
print(f"PCM of the two builds: {len(a)} samples, {len(diff)} differ, by at most {max(diff, default=0)}")
if diff:
    sys.exit("the two builds wrote different PCM")
PY
: >"$tmp/native.times"
: >"$tmp/wine.times"
for ((i = 0; i < runs; i++)); do
  seconds native >>"$tmp/native.times"
  seconds wine_run >>"$tmp/wine.times"
done
n=$(median <"$tmp/native.times")
w=$(median <"$tmp/wine.times")
echo "vsatool convert, 60 s 128 kbit/s MP3 ($runs runs each, medians)"
echo "  native (Release):        $n s"
echo "  vsatool.exe under Wine:  $w s"
awk -v w="$w" -v n="$n" 'BEGIN {printf "  ratio Wine/native: %.2f\n", w / n}'
echo
"$root/build/release/bench/bench_mpeg"
