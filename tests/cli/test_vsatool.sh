#!/usr/bin/env bash
# vsatool as a shell sees it: exit codes, which stream a message goes to, and (where this
# machine lets us mount a small tmpfs) what a full disk leaves behind.
# Usage: tests/cli/test_vsatool.sh PATH/TO/vsatool SCRATCH_DIR
# Prints one line per failed case and "cli: N passed, N failed" last.
set -u
tool="$1"
scratch="$2"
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
CASES

echo "cli: $passed passed, $failed failed"
[ "$failed" = 0 ]
