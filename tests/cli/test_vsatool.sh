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
CASES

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
