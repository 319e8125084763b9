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
CASES
[ ! -e "$scratch/s.png" ] && [ ! -e "$scratch/alaw_mono.png" ] && ok || bad "a refused spectrogram left a picture"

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
CASES
  umount "$mnt"
  trap - EXIT
else
  echo "cli: the full-disk cases need a tmpfs mount, which this machine refuses (not run)"
fi

echo "cli: $passed passed, $failed failed"
[ "$failed" = 0 ]
