#!/usr/bin/env bash
# vsatool as a shell sees it: exit codes, which stream a message goes to, and (where this
# machine lets us mount a small tmpfs) what a full disk leaves behind.
# Usage: tests/cli/test_vsatool.sh PATH/TO/vsatool SCRATCH_DIR
# Prints one line per failed case and "cli: N passed, N failed" last.
set -u
tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
scratch="$2"
fixtures="$(cd "$(dirname "$0")/../fixtures" && pwd)"
tests_dir="$(cd "$(dirname "$0")/.." && pwd)"
# Mounting needs root; elsewhere a user namespace (where the kernel allows one) gives it.
if [ "$(id -u)" != 0 ] && [ "${VSA_CLI_NS:-}" != 1 ] && unshare -rm true 2>/dev/null; then
  VSA_CLI_NS=1 exec unshare -rm "$0" "$@"
fi
rm -rf "$scratch"
mkdir -p "$scratch"
passed=0
failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "cli FAILED: $*"; }

# Runs vsatool with the given arguments; sets rc, out_lines, err_lines, err.
run() {
  "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
  rc=$?
  out_lines=$(wc -l <"$scratch/out")
  err_lines=$(wc -l <"$scratch/err")
  err=$(cat "$scratch/err")
}

# A stereo file with a tone left and silence right, for what cannot be measured.
python3 - "$scratch/silent-right.wav" <<'PY'
import math, struct, sys
n = 10000
data = b''.join(struct.pack('<hh', round(20000 * math.sin(2 * math.pi * 1000 * j / 44100)), 0) for j in range(n))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 176400, 4, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY

# ---- usage and wrong calls: label | expected exit | where the text goes | arguments
while IFS='|' read -r label want stream args; do
  [ -n "$label" ] || continue
  # shellcheck disable=SC2086
  run $args
  if [ "$rc" != "$want" ]; then bad "$label: exit $rc, want $want"; continue; fi
  case "$stream" in
    usage-out) [ "$out_lines" -ge 3 ] && [ "$err_lines" = 0 ] && grep -q '^usage: vsatool' "$scratch/out" ;;
    usage-err) [ "$out_lines" = 0 ] && [ "$err_lines" -ge 3 ] && grep -q '^usage: vsatool' "$scratch/err" ;;
    line-err)  [ "$out_lines" = 0 ] && [ "$err_lines" = 1 ] ;;
  esac && ok || bad "$label: stdout $out_lines lines, stderr $err_lines lines (want $stream)"
done <<CASES
help asked for|0|usage-out|--help
short help|0|usage-out|-h
no arguments|1|usage-err|
unknown sub-command|1|usage-err|frobnicate
convert without names|1|line-err|convert
convert of a missing input|1|line-err|convert $scratch/none.mp3 $scratch/out.wav
info of a missing input|1|line-err|info $scratch/none.wav
info of an Ogg without Vorbis|1|line-err|info $fixtures/ogg/theora_only.ogg
convert of an Ogg without Vorbis|1|line-err|convert $fixtures/ogg/theora_only.ogg $scratch/out.wav
render with no peaks asked for|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --peaks=0
render with an A4 of 0 Hz|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --peaks --a4 0
render with a negative A4|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --peaks --a4 -440
render with an A4 that is no number|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --peaks --a4 la
render with THD+N but no harmonics|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --thdn
render of the harmonics of a silent trace|1|line-err|render $scratch/silent-right.wav $scratch/out.bmp --harmonics
spectrogram with --range 500|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --range 500
spectrogram from past the end|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --from 0:02
spectrogram from after to|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --from 0.5 --to 0.25
spectrogram fmin over fmax|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --fmin 3000 --fmax 2000
spectrogram fmax over half the rate|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --fmax 4001
spectrogram into a missing folder|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav --out-dir $scratch/none
spectrogram into a file as folder|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav --out-dir $fixtures/g711/alaw_mono.wav
spectrogram of two inputs of one name|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $fixtures/g711/alaw_mono.wav --out-dir $scratch
compare without names|1|line-err|compare
compare asked for help|0|usage-out|compare --help
compare of two sample rates|1|line-err|compare $scratch/silent-right.wav $fixtures/g711/ulaw_stereo.wav $scratch/c.png
compare of two channel counts|1|line-err|compare $fixtures/g711/alaw_mono.wav $fixtures/g711/ulaw_stereo.wav $scratch/c.png
compare of a missing input|1|line-err|compare $scratch/none.wav $scratch/silent-right.wav $scratch/c.png
compare of an Ogg without Vorbis|1|line-err|compare $fixtures/ogg/theora_only.ogg $scratch/silent-right.wav $scratch/c.png
compare into a BMP|1|line-err|compare $scratch/silent-right.wav $scratch/silent-right.wav $scratch/c.bmp
spectrogram on no threads|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --threads 0
spectrogram on x threads|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --threads x
spectrogram on 257 threads|1|line-err|spectrogram $fixtures/g711/alaw_mono.wav $scratch/s.png --threads 257
report without a name|1|line-err|report
report of a missing input|1|line-err|report $scratch/none.wav
report of two inputs|1|line-err|report $scratch/silent-right.wav $scratch/silent-right.wav
report with an unknown option|1|line-err|report $scratch/silent-right.wav --csv
report of an Ogg without Vorbis|1|line-err|report $fixtures/ogg/theora_only.ogg
report help asked for|0|usage-out|report --help
CASES
[ ! -e "$scratch/s.png" ] && [ ! -e "$scratch/alaw_mono.png" ] && ok || bad "a refused spectrogram left a picture"
[ ! -e "$scratch/c.png" ] && [ ! -e "$scratch/c.bmp" ] && ok || bad "a refused compare left a picture"

# ---- compare: a WAVE file against itself 1000 frames later, and against its MP3 ----
noise_wave="$fixtures/compare/noise_wave.py"
python3 "$noise_wave" "$scratch/noise.wav" && python3 "$noise_wave" "$scratch/noise-later.wav" 1000
run compare "$scratch/noise.wav" "$scratch/noise-later.wav" "$scratch/c.png" --csv "$scratch/c.csv"
if [ "$rc" != 0 ] || [ "$err_lines" != 0 ] || [ "$out_lines" != 4 ]; then bad "compare of a delayed copy: exit $rc: $err"
elif ! head -n 1 "$scratch/out" | grep -q '^lag 1000 frames (22.676 ms; B starts later than A)$'; then
  bad "compare of a delayed copy: $(head -n 1 "$scratch/out")"
elif [ "$(head -n 1 "$scratch/c.csv")" != "frequency_hz,a_db,b_db,difference_db" ] || [ "$(wc -l < "$scratch/c.csv")" != 2050 ] ||
     [ "$(tail -n +2 "$scratch/c.csv" | cut -d, -f4 | sort -u)" != "0.000" ]; then
  bad "compare of a delayed copy: the CSV is not one flat 0 dB difference in 2049 rows"
elif [ "$(head -c 8 "$scratch/c.png" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then bad "compare of a delayed copy: no PNG"
else ok; fi
# The MP3 is decoded into TMPDIR and the copy deleted; its difference falls away above lame's
# low-pass and stays near 0 dB below 10 kHz.
rm -rf "$scratch/tmp-compare" && mkdir -p "$scratch/tmp-compare"
TMPDIR="$scratch/tmp-compare" run compare "$scratch/noise.wav" "$fixtures/compare/noise.mp3" "$scratch/c.png" --csv "$scratch/c.csv"
cut_off=$(awk -F, 'NR > 1 && $1 > 17000 && $4 > -20 { n++ } NR > 1 && $1 > 20 && $1 < 10000 && ($4 > 2 || $4 < -2) { n++ }
                   END { print n + 0 }' "$scratch/c.csv")
if [ "$rc" != 0 ]; then bad "compare of a WAVE and its MP3: exit $rc: $err"
elif [ "$cut_off" != 0 ]; then bad "compare of a WAVE and its MP3: $cut_off bins not cut above 17 kHz or off 0 dB below 10 kHz"
elif [ -n "$(ls -A "$scratch/tmp-compare")" ]; then bad "compare of an MP3 left $(ls -A "$scratch/tmp-compare") in TMPDIR"
else ok; fi
# Two decoded copies at once (A-law and its own decoded WAVE): no lag, no difference.
TMPDIR="$scratch/tmp-compare" run compare "$fixtures/g711/alaw_mono.wav" "$fixtures/g711/alaw_mono_decoded.wav" "$scratch/c.png"
if [ "$rc" = 0 ] && grep -q '^lag 0 frames (0.000 ms; aligned as they are)$' "$scratch/out" &&
   grep -q '^gain +0.00 dB' "$scratch/out" && [ -z "$(ls -A "$scratch/tmp-compare")" ]; then ok
else bad "compare of an A-law file and its decoded copy: exit $rc: $err $(cat "$scratch/out")"; fi

# ---- several inputs: one picture each, named after the inputs, nothing on stdout or stderr
mkdir -p "$scratch/pictures"
run spectrogram "$fixtures/g711/alaw_mono.wav" "$fixtures/g711/ulaw_stereo.wav" --out-dir "$scratch/pictures" --fmax 3000
pictures=$(cd "$scratch/pictures" && ls | tr '\n' ' ')
if [ "$rc" = 0 ] && [ "$out_lines" = 0 ] && [ "$err_lines" = 0 ] && [ "$pictures" = "alaw_mono.png ulaw_stereo.png " ]; then ok
else bad "spectrogram --out-dir: exit $rc, stdout $out_lines, stderr $err_lines lines, made: $pictures"; fi

# A short tone as WAVE (0.5 s) and as MP2 (from the fixtures), for the cases below.
python3 - "$scratch/tone.wav" <<'PY'
import math, struct, sys
n = 22050
data = b''.join(struct.pack('<h', int(12000 * math.sin(2 * math.pi * 1000 * i / 44100))) for i in range(n))
fmt = struct.pack('<HHIIHH', 1, 1, 44100, 88200, 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
mp2="$fixtures/mpeg/l2_m1_44k_stereo_192.mp2"

# ---- the spectrogram on any number of threads is the same file as on one ----
while IFS='|' read -r label args; do
  [ -n "$label" ] || continue
  # shellcheck disable=SC2086
  run spectrogram $args "$scratch/one.png" --threads 1
  rc_one=$rc
  same=1
  for threads in 2 7 256 default; do
    if [ "$threads" = default ]; then run spectrogram $args "$scratch/many.png"
    else run spectrogram $args "$scratch/many.png" --threads "$threads"; fi
    { [ "$rc" = 0 ] && cmp -s "$scratch/one.png" "$scratch/many.png"; } || same=0
  done
  [ "$rc_one" = 0 ] && [ "$same" = 1 ] && ok || bad "spectrogram of $label: not the same PNG on several threads (exit $rc_one, $rc)"
done <<CASES
a stereo WAVE|$fixtures/g711/ulaw_stereo.wav
a decoded MP2, part of it|$mp2 --from 0.1 --to 0.4 --size 333x177 --fft 512
CASES
# One processor to run on: the default is then one thread, and the picture the same.
if command -v taskset >/dev/null 2>&1 && taskset -c 0 true 2>/dev/null; then
  run spectrogram "$fixtures/g711/ulaw_stereo.wav" "$scratch/one.png" --threads 1
  taskset -c 0 "$tool" spectrogram "$fixtures/g711/ulaw_stereo.wav" "$scratch/many.png" >/dev/null 2>&1
  rc_single=$?
  [ "$rc" = 0 ] && [ "$rc_single" = 0 ] && cmp -s "$scratch/one.png" "$scratch/many.png" && ok \
    || bad "spectrogram on one processor: exit $rc_single, or not the picture of one thread"
fi
rm -f "$scratch/one.png" "$scratch/many.png"
# ---- report: exit status 3 for a likely lossy source, JSON that parses, null where a
# figure is undefined ----
# White noise at 22.05 kHz reaches its own half rate.
python3 - "$scratch/noise22k.wav" <<'PY'
import random, struct, sys
random.seed(2205)
n = 22050 * 2
data = b''.join(struct.pack('<h', random.randint(-12000, 12000)) for _ in range(n))
fmt = struct.pack('<HHIIHH', 1, 1, 22050, 44100, 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
while IFS='|' read -r label want verdict file; do
  [ -n "$label" ] || continue
  "$tool" report "$file" --json >"$scratch/report.json" 2>"$scratch/err"
  rc=$?
  got=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["bandwidth"]["verdict"])' "$scratch/report.json" 2>&1)
  if [ "$rc" != "$want" ]; then bad "$label: exit $rc, want $want: $(cat "$scratch/err")"
  elif [ "$got" != "$verdict" ]; then bad "$label: verdict $got, want $verdict"
  elif [ -s "$scratch/err" ]; then bad "$label: stderr: $(cat "$scratch/err")"
  else ok; fi
done <<CASES
report of white noise as FLAC|0|full_bandwidth|$fixtures/report/noise.flac
report of the noise through lame -b 128|3|likely_lossy|$fixtures/report/noise_lame128.flac
report of the noise through lame -b 320|3|likely_lossy|$fixtures/report/noise_lame320.flac
report of an MP2|0|lossy_file|$fixtures/mpeg/l2_m1_44k_stereo_192.mp2
report of white noise at 22.05 kHz|0|full_bandwidth|$scratch/noise22k.wav
CASES
# The JSON's numbers are numbers, and the silent channel's levels are null.
if python3 - "$tool" "$scratch/silent-right.wav" <<'PY'
import json, subprocess, sys
r = json.loads(subprocess.run([sys.argv[1], "report", sys.argv[2], "--json"], capture_output=True, check=True).stdout)
left, right = r["channels"]
assert isinstance(left["sample_peak_dbfs"], float) and isinstance(left["clipped_samples"], int), left
assert right["sample_peak_dbfs"] is None and right["rms_dbfs"] is None and right["bandwidth_hz"] is None, right
assert right["dc_offset"] == 0 and right["clipped_samples"] == 0, right
# 0.23 s: shorter than a 400 ms block
for o in [r["overall"], left, right]:
    assert all(o[k] is None for k in ("integrated_lufs", "range_lu", "max_momentary_lufs", "max_short_term_lufs")), o
assert r["format"]["frames"] == 10000 and r["format"]["channels"] == 2, r["format"]
PY
then ok; else bad "report --json of a tone and silence: not the figures"; fi
run report "$fixtures/report/noise_lame128.flac"
if [ "$rc" = 3 ] && grep -q '^verdict: likely from a lossy source: .* (typical of 112 to 128 kbit/s MP3)$' "$scratch/out" &&
   grep -q '^bandwidth (Hz) ' "$scratch/out" && [ "$err_lines" = 0 ]; then ok
else bad "report of the noise through lame -b 128: exit $rc: $(tail -n 1 "$scratch/out") $err"; fi

# ---- what a command prints must arrive: stdout on the always-full device ----
if [ -w /dev/full ]; then
  while IFS='|' read -r label args; do
    [ -n "$label" ] || continue
    # shellcheck disable=SC2086
    "$tool" $args >/dev/full 2>"$scratch/err"
    rc=$?
    err_lines=$(wc -l <"$scratch/err")
    if [ "$rc" != 1 ] || [ "$err_lines" != 1 ] || ! grep -q "cannot write to standard output" "$scratch/err"; then
      bad "$label into /dev/full: exit $rc, stderr: $(cat "$scratch/err")"
    else ok; fi
  done <<CASES
info|info $scratch/tone.wav
render --peaks|render $scratch/tone.wav $scratch/peaks.bmp --peaks
compare|compare $scratch/tone.wav $scratch/tone.wav $scratch/c.png
report|report $scratch/tone.wav
report of a likely lossy source|report $fixtures/report/noise_lame128.flac --json
help|--help
version|--version
CASES
fi

# ---- the decoded copy of a compressed file goes to TMPDIR, not beside the program ----
mkdir -p "$scratch/tmp"
beside_before=$(ls -A "$(dirname "$tool")" | grep -c '\.wav$')
if ! TMPDIR="$scratch/tmp" "$tool" render "$mp2" "$scratch/mp2.bmp" 2>"$scratch/err"; then
  bad "render of an MP2 with TMPDIR set: $(cat "$scratch/err")"
elif [ -n "$(ls -A "$scratch/tmp")" ]; then bad "render of an MP2 left $(ls -A "$scratch/tmp") in TMPDIR"
else ok; fi
# A TMPDIR that cannot take the copy: the program's folder is no way out.
if TMPDIR="$scratch/no-such-folder" "$tool" render "$mp2" "$scratch/mp2.bmp" 2>/dev/null; then
  bad "render of an MP2 with an unusable TMPDIR decoded somewhere else"
else ok; fi
if ! TMPDIR="$scratch/tmp" "$tool" report "$mp2" >/dev/null 2>"$scratch/err"; then
  bad "report of an MP2 with TMPDIR set: $(cat "$scratch/err")"
elif [ -n "$(ls -A "$scratch/tmp")" ]; then bad "report of an MP2 left $(ls -A "$scratch/tmp") in TMPDIR"
else ok; fi
beside_after=$(ls -A "$(dirname "$tool")" | grep -c '\.wav$')
[ "$beside_after" = "$beside_before" ] && ok || bad "a decoded copy was left beside the program"

# ---- an interrupted convert leaves no unfinished output ----
# A WAVE file of 2 GB of holes: no conversion of it ends before the signal comes. The file
# size limit keeps a run whose signal went astray from filling the disk.
python3 - "$scratch/long.wav" <<'PY'
import struct, sys
n = 2000000000
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 176400, 4, 16)
head = b'RIFF' + struct.pack('<I', 36 + n) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', n)
with open(sys.argv[1], 'wb') as f:
    f.write(head)
    f.truncate(len(head) + n)
PY
while IFS='|' read -r label sig want; do
  [ -n "$label" ] || continue
  rm -f "$scratch"/long-out*
  # Background jobs of a script ignore SIGINT; env gives the program the default back.
  ( ulimit -f 65536; exec env --default-signal="$sig" "$tool" convert "$scratch/long.wav" "$scratch/long-out.wav" ) \
    2>"$scratch/err" &
  pid=$!
  # The name is reserved empty first; once it holds bytes the conversion is under way.
  while [ ! -s "$scratch/long-out.part0.wav" ] && kill -0 "$pid" 2>/dev/null; do :; done
  kill -s "$sig" "$pid"
  wait "$pid" 2>/dev/null
  rc=$?
  left=$(cd "$scratch" && ls -A | grep '^long-out' | tr '\n' ' ')
  if [ "$rc" != "$want" ]; then bad "$label: exit $rc, want $want"
  elif [ -n "$left" ]; then bad "$label: left $left"
  else ok; fi
done <<CASES
convert interrupted by SIGINT|INT|130
convert interrupted by SIGTERM|TERM|143
convert interrupted by SIGHUP|HUP|129
CASES
# A batch on four threads: every picture in progress is deleted with it, the finished ones
# are whole.
while IFS='|' read -r label sig want; do
  [ -n "$label" ] || continue
  rm -rf "$scratch/batch"
  mkdir "$scratch/batch"
  ( exec env --default-signal="$sig" "$tool" render "$scratch/long.wav" "$scratch/batch/b.bmp" --every 2000000 \
      --png --threads 4 ) 2>"$scratch/err" &
  pid=$!
  while ! ls "$scratch/batch" | grep -q '\.part' && kill -0 "$pid" 2>/dev/null; do :; done
  kill -s "$sig" "$pid"
  wait "$pid" 2>/dev/null
  rc=$?
  left=$(ls -A "$scratch/batch" | grep '\.part' | tr '\n' ' ')
  short=$(find "$scratch/batch" -name '*.bmp' ! -size 207142c | tr '\n' ' ')
  if [ "$rc" != "$want" ]; then bad "$label: exit $rc, want $want"
  elif [ -n "$left" ]; then bad "$label: left $left"
  elif [ -n "$short" ]; then bad "$label: pictures cut short: $short"
  else ok; fi
done <<CASES
render batch interrupted by SIGINT|INT|130
render batch interrupted by SIGTERM|TERM|143
CASES
rm -rf "$scratch/batch"
rm -f "$scratch/long.wav"

# ---- long recordings, made sparse (tests/fixtures/long/make_long_wave.py) ----
# A 5 GiB RF64 file and a plain one whose sizes a writer cut to 32 bits: the whole length
# in info, and the frame near the end is the file's own (the same picture as a small file
# holding the same burst at its start).
long="$tests_dir/fixtures/long/make_long_wave.py"
mk() { python3 "$long" "$@" >/dev/null; }
if mk "$scratch/rf64.wav" --size 5G --burst end:1000 &&
   mk "$scratch/cut.wav" --size 5G --header cut --burst end:1000 &&
   mk "$scratch/small.wav" --size 36000 --header plain --burst 0:1000; then
  for f in rf64 cut; do
    run info "$scratch/$f.wav"
    if [ "$rc" != 0 ]; then bad "info of the 5 GiB $f file: exit $rc: $err"
    elif ! grep -q '^  total frames = 1342177280$' "$scratch/out" || ! grep -q '^  length = 30434 s$' "$scratch/out" ||
         ! grep -q '^  DataSize = 5368709120 \[byte\]$' "$scratch/out"; then
      bad "info of the 5 GiB $f file: $(grep -E 'frames|length|DataSize' "$scratch/out" | tr '\n' ';')"
    else ok; fi
    run render "$scratch/$f.wav" "$scratch/$f-end.bmp" --position 1342173184 --peaks
    if [ "$rc" != 0 ]; then bad "render near the end of the 5 GiB $f file: exit $rc: $err"
    elif ! grep -Eq '^1 (999\.9|1000\.0)' "$scratch/out"; then bad "render near the end of the 5 GiB $f file: peaks $(cat "$scratch/out")"
    else ok; fi
  done
  run render "$scratch/small.wav" "$scratch/small.bmp" --position 0
  if [ "$rc" = 0 ] && cmp -s "$scratch/small.bmp" "$scratch/rf64-end.bmp" && cmp -s "$scratch/small.bmp" "$scratch/cut-end.bmp"
  then ok; else bad "the last frame of the 5 GiB files is not the picture of its samples"; fi
  rm -f "$scratch/rf64.wav" "$scratch/cut.wav"
else
  bad "cannot make the sparse long files"
fi
# 3.2e9 frames of mono: a position in the last third, past what 32 bits of sign hold.
if mk "$scratch/frames.wav" --size 6400000000 --channels 1 --rate 8000 --burst 2400000000:2000; then
  run render "$scratch/frames.wav" "$scratch/frames.bmp" --position 2400000000 --peaks
  if [ "$rc" = 0 ] && grep -q '^1 2000\.000 ' "$scratch/out"; then ok
  else bad "render --position 2400000000: exit $rc: $err $(cat "$scratch/out")"; fi
  run render "$scratch/frames.wav" "$scratch/frames.bmp" --every 800000000 --width 256 --peaks
  if [ "$rc" = 0 ] && grep -q '^# .*frames_0004.bmp frame 2400000000$' "$scratch/out" && [ ! -e "$scratch/frames_0005.bmp" ]
  then ok; else bad "render --every 800000000: exit $rc: $err $(head -c 400 "$scratch/out")"; fi
  rm -f "$scratch/frames.wav" "$scratch"/frames_000*.bmp
else
  bad "cannot make the sparse file of 3.2e9 frames"
fi
# The spectrogram of a file past 4 GiB (256 channels, so its frames are few enough to draw
# in seconds) reaches its end: a burst in the last frames changes the picture.
if mk "$scratch/wide.wav" --size 4200M --channels 256 --rate 8000 &&
   mk "$scratch/wide-burst.wav" --size 4200M --channels 256 --rate 8000 --burst end:1000; then
  run spectrogram "$scratch/wide.wav" "$scratch/wide.png" --channel 1 --size 400x200
  rc_plain=$rc
  run spectrogram "$scratch/wide-burst.wav" "$scratch/wide-burst.png" --channel 1 --size 400x200
  if [ "$rc_plain" != 0 ] || [ "$rc" != 0 ]; then bad "spectrogram of a 4.1 GiB file: exit $rc_plain / $rc: $err"
  elif cmp -s "$scratch/wide.png" "$scratch/wide-burst.png"; then bad "spectrogram of a 4.1 GiB file: its last frames are not drawn"
  else ok; fi
  rm -f "$scratch/wide.wav" "$scratch/wide-burst.wav"
else
  bad "cannot make the sparse wide files"
fi
# A recording whose header was never finished converts to a WAVE with its real sizes.
if mk "$scratch/unfinished.wav" --size 40000 --header unknown --burst 0:440; then
  run convert "$scratch/unfinished.wav" "$scratch/finished.wav"
  sizes=$(python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(); print(struct.unpack("<I",b[4:8])[0], struct.unpack("<I",b[42:46])[0], len(b))' "$scratch/finished.wav" 2>/dev/null)
  if [ "$rc" = 0 ] && [ "$sizes" = "40038 40000 40046" ]; then ok
  else bad "convert of an unfinished recording: exit $rc: $err sizes $sizes"; fi
else
  bad "cannot make the unfinished recording"
fi

# ---- Japanese names: Shift-JIS bytes (the trail byte of 表 is 0x5C, a backslash on
# Windows but part of the name here) and UTF-8 (ツ is E3 83 84: no trail byte to skip).
python3 - "$scratch/tone.wav" <<'PY'
import math, struct, sys
n = 30000
data = b''.join(struct.pack('<hh', int(9000 * math.sin(i * 0.1)), int(3000 * math.sin(i * 0.3))) for i in range(n))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 176400, 4, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
list=$'\x88\xea\x97\x97\x95\x5c'     # 一覧表
result=$'\x8c\x8b\x89\xca\x95\x5c'   # 結果表
run render "$scratch/tone.wav" "$scratch/$list.bmp" --every 10000 --csv "$scratch/$result.csv"
if [ "$rc" != 0 ]; then bad "batch with Shift-JIS names: exit $rc: $err"
elif [ -f "$scratch/$list.bmp_0001" ] || [ -f "$scratch/$result.csv_0001" ]; then bad "batch with Shift-JIS names: numbered after the extension"
elif [ ! -f "$scratch/${list}_0001.bmp" ] || [ ! -f "$scratch/${list}_0003.bmp" ] || [ ! -f "$scratch/${result}_0003.csv" ]; then
  bad "batch with Shift-JIS names: no ${list}_000N.bmp and ${result}_000N.csv"
else ok; fi
cp "$fixtures/mpeg/m1_44k_stereo.mp3" "$scratch/ツ.mp3"
run info "$scratch/ツ.mp3"
if [ "$rc" = 0 ] && grep -q '^decoder: ' "$scratch/out"; then ok; else bad "info of ツ.mp3: exit $rc: $err"; fi

# ---- gapless MP3: --gapless gives the encoder's input's length, without it every frame ----
data_bytes() {  # WAVE -> the size of its data chunk
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(b):
    size = struct.unpack('<I', b[at + 4:at + 8])[0]
    if b[at:at + 4] == b'data':
        print(size)
        break
    at += 8 + size + (size & 1)
PY
}
source_bytes=$(data_bytes "$fixtures/mpeg/gapless_44k_source.wav")
source22_bytes=$(data_bytes "$fixtures/mpeg/gapless_22k_source.wav")
while IFS='|' read -r label want args; do
  [ -n "$label" ] || continue
  rm -f "$scratch/gapless.wav"
  # shellcheck disable=SC2086
  run convert $args
  got=$([ -f "$scratch/gapless.wav" ] && data_bytes "$scratch/gapless.wav")
  if [ "$rc" = 0 ] && [ "$err_lines" = 0 ] && [ "$got" = "$want" ]; then ok
  else bad "convert $label: exit $rc, $got data bytes, want $want: $err"; fi
done <<CASES
--gapless first|$source_bytes|--gapless $fixtures/mpeg/gapless_44k_vbr.mp3 $scratch/gapless.wav
--gapless last|$source22_bytes|$fixtures/mpeg/gapless_22k_cbr.mp3 $scratch/gapless.wav --gapless
--gapless between|$source_bytes|$fixtures/mpeg/gapless_44k_cbr.mp3 --gapless $scratch/gapless.wav
without --gapless|$(( (32 + 1) * 1152 * 4 ))|$fixtures/mpeg/gapless_44k_vbr.mp3 $scratch/gapless.wav
CASES
# A WAVE file of PCM is copied sample for sample with the option too.
run convert --gapless "$fixtures/mpeg/gapless_44k_source.wav" "$scratch/gapless-pcm.wav"
if [ "$rc" = 0 ] && [ "$(data_bytes "$scratch/gapless-pcm.wav")" = "$source_bytes" ] &&
   cmp -s <(tail -c "$source_bytes" "$scratch/gapless-pcm.wav") <(tail -c "$source_bytes" "$fixtures/mpeg/gapless_44k_source.wav"); then ok
else bad "convert --gapless of a WAVE file: exit $rc: $err"; fi
run convert --gapless "$fixtures/mpeg/gapless_22k_vbr.mp3"
if [ "$rc" = 1 ] && [ "$err_lines" = 1 ] && grep -qF 'usage: vsatool convert IN OUT.wav [--gapless]' "$scratch/err"; then ok
else bad "convert --gapless with one name: exit $rc: $err"; fi
python3 - "$fixtures/mpeg/gapless_44k_cbr.mp3" "$scratch/bad-crc.mp3" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
b[156 + 22] ^= 0x10  # the delay, not signed again
open(sys.argv[2], 'wb').write(b)
PY
while IFS='|' read -r file line; do
  [ -n "$file" ] || continue
  run info "$file"
  if [ "$rc" = 0 ] && grep -qxF "  $line" "$scratch/out"; then ok
  else bad "info of $file: no line '$line': $(grep -i gapless "$scratch/out")"; fi
done <<CASES
$fixtures/mpeg/gapless_44k_cbr.mp3|Gapless = delay 576, padding 1288 (LAME 3.100)
$fixtures/mpeg/gapless_22k_lavc.mp3|Gapless = delay 576, padding 736 (Lavc 59.37)
$fixtures/mpeg/m1_44k_stereo.mp3|Gapless = no LAME header
$scratch/bad-crc.mp3|Gapless = LAME header damaged (bad CRC)
CASES
run convert --gapless "$scratch/bad-crc.mp3" "$scratch/gapless.wav"
if [ "$rc" = 0 ] && [ "$(data_bytes "$scratch/gapless.wav")" = $(( 33 * 1152 * 4 )) ]; then ok
else bad "convert --gapless of a bad CRC decodes every frame: exit $rc: $err"; fi
run spectrogram --gapless "$fixtures/mpeg/gapless_44k_vbr.mp3" "$scratch/gapless.png"
if [ "$rc" = 0 ] && grep -aq '0.794 s, 35000 frames' "$scratch/gapless.png"; then ok
else bad "spectrogram --gapless: exit $rc: $err"; fi
# The frame at 2000 of the gapless decode is the source's (a glide: 388 Hz there, G4), the
# plain decode's is 1105 samples later.
peaks_of() {  # render arguments -> "TRACE NOTE" of each peak line
  "$tool" render "$@" --width 256 --peaks 2>/dev/null | awk '{print $1, $4}' | tr '\n' ' '
}
want=$(peaks_of "$fixtures/mpeg/gapless_44k_source.wav" "$scratch/gapless.bmp" --position 2000)
got=$(peaks_of "$fixtures/mpeg/gapless_44k_vbr.mp3" "$scratch/gapless.bmp" --position 2000 --gapless)
plain=$(peaks_of "$fixtures/mpeg/gapless_44k_vbr.mp3" "$scratch/gapless.bmp" --position 2000)
if [ -n "$want" ] && [ "$got" = "$want" ] && [ "$plain" != "$want" ]; then ok
else bad "render --gapless: peaks '$got', the source's '$want', plainly '$plain'"; fi

# ---- a full disk: a tmpfs of 256 KiB ----
# Each case: the output exists beforehand (a small file), the run fails with exit 1 and one
# line naming the output and the reason, and afterwards the file system holds exactly what
# it held before (the earlier output, byte for byte, and nothing else).
mnt="$scratch/small"
mkdir -p "$mnt"
if mount -t tmpfs -o size=256k tmpfs "$mnt" 2>/dev/null; then
  trap 'umount "$mnt" 2>/dev/null' EXIT
  # 1.5 s of 44.1 kHz 16-bit stereo (264 KB of data): more than the file system holds.
  python3 - "$scratch/big.wav" <<'PY'
import struct, sys
n = 66150 * 4
data = bytes((i * 37 + (i >> 9)) & 0xFF for i in range(n))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 176400, 4, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', n) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
  # The BMP needs about 200 KB and the spectrogram's PNG about 50 KB: a filler leaves less.
  while IFS='|' read -r label out filler args; do
    [ -n "$label" ] || continue
    rm -rf "${mnt:?}"/*
    printf 'earlier output\n' > "$mnt/$out"
    [ "$filler" = 0 ] || head -c "$filler" /dev/zero > "$mnt/filler"
    before=$(cd "$mnt" && ls -A | sort | tr '\n' ' ')
    sum=$(md5sum < "$mnt/$out")
    # shellcheck disable=SC2086
    run $args
    after=$(cd "$mnt" && ls -A | sort | tr '\n' ' ')
    if [ "$rc" != 1 ]; then bad "$label: exit $rc, want 1"
    elif [ "$out_lines" != 0 ] || [ "$err_lines" != 1 ]; then bad "$label: stdout $out_lines, stderr $err_lines lines"
    elif ! grep -q "$mnt/$out" "$scratch/err" || ! grep -q "no space left" "$scratch/err"; then bad "$label: message lacks the output or the reason: $err"
    elif [ "$after" != "$before" ]; then bad "$label: left $after (before: $before)"
    elif [ "$(md5sum < "$mnt/$out")" != "$sum" ]; then bad "$label: the earlier output changed"
    else ok; echo "  $label: $err"; fi
  done <<CASES
convert onto a full disk|out.wav|0|convert $scratch/big.wav $mnt/out.wav
render onto a full disk|out.bmp|120000|render $scratch/big.wav $mnt/out.bmp
spectrogram onto a full disk|out.png|230000|spectrogram $scratch/big.wav $mnt/out.png
compare onto a full disk|out.png|250000|compare $scratch/big.wav $scratch/big.wav $mnt/out.png
CASES
  umount "$mnt"
  trap - EXIT
else
  echo "cli: the full-disk cases need a tmpfs mount, which this machine refuses (not run)"
fi

echo "cli: $passed passed, $failed failed"
[ "$failed" = 0 ]
