#!/usr/bin/env bash
# The 32-bit vsa.exe under qemu's user-mode emulation, for machines that cannot run 32-bit
# programs. Only vsa.exe (and the vsatool.exe it is compared with) run emulated: the
# prefix is a 64-bit one, so Wine's own session programs and the end-to-end driver run
# natively under wine64, and the driver runs the test that opens a WAVE file and saves
# the picture. scripts/test registers the emulation first, bounds this with a timeout and
# compares the saved picture with the Linux vsatool's render.
#   tests/e2e/smoke_emulated.sh BUILD32-DIR BUILD64-DIR OUT-DIR [TEMPLATE-PREFIX]
# A template prefix (made once per machine: the 32-bit half of a prefix takes many minutes
# under emulation) is copied in place of a fresh one.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build32="$1" build64="$2" out="$3" template="${4:-}"
# shellcheck source=../../scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
vsa_wine_arch win64
unset DISPLAY
export VSA_WINEPREFIX="$root/build/wineprefix-emulated"
# A timeout ends this script with TERM: the prefix's programs and the display go with it.
trap 'vsa_wine_down kill' EXIT
trap 'exit 124' TERM INT
mkdir -p "$out"
if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
  rm -rf "$VSA_WINEPREFIX"
  cp -a "$template" "$VSA_WINEPREFIX"
fi
echo "prefix: $(date +%T)"
vsa_wine_up display || exit 1
echo "prefix ready: $(date +%T)"
# Starting an emulated program takes minutes: every wait of the driver is stretched.
# In the background, so that the timeout's TERM is acted on at once.
VSA_EXE="$build32/vsa.exe" VSA_E2E_OUT="$out" VSA_E2E_TIME_SCALE="${VSA_E2E_TIME_SCALE:-60}" \
  "$VSA_WINE_LOADER" "$build64/tests/vsa_e2e.exe" \
  --gtest_color=no --gtest_filter='Window.SavedPictureMatchesAnIndependentRender' &
wait $!
rc=$?
echo "driver ended: $(date +%T)"
exit $rc
