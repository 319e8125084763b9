#!/usr/bin/env bash
# vsatool as a shell sees it: exit codes, which stream a message goes to, and (where this
# machine lets us mount a small tmpfs) what a full disk leaves behind.
# Usage: tests/cli/test_vsatool.sh PATH/TO/vsatool SCRATCH_DIR
# Prints one line per failed case and "cli: N passed, N failed" last.
set -u
tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
scratch="$2"
fixtures="$(cd "$(dirname "$0")/../fixtures" && pwd)"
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
rm -f "$scratch/long.wav"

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
