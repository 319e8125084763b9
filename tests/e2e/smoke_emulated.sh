#!/usr/bin/env bash
# The 32-bit vsa.exe under qemu's user-mode emulation, for machines that cannot run 32-bit
# programs: a prefix of its own, then the end-to-end test that opens a WAVE file and saves
# the picture. scripts/test registers the emulation first, bounds this with a timeout and
# compares the saved picture with the Linux vsatool's render.
#   tests/e2e/smoke_emulated.sh BUILD-DIR OUT-DIR [TEMPLATE-PREFIX]
# A template prefix (made once per machine: creating one under emulation takes many
# minutes) is copied in place of a fresh one.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1" out="$2" template="${3:-}"
# shellcheck source=../../scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
vsa_wine_arch win32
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
echo "creating or updating the prefix: $(date +%T)"
vsa_wine_up display || exit 1
echo "prefix ready: $(date +%T)"
# In the background, so that the timeout's TERM is acted on at once.
VSA_EXE="$build/vsa.exe" VSA_E2E_OUT="$out" "$VSA_WINE_LOADER" "$build/tests/vsa_e2e.exe" \
  --gtest_color=no --gtest_filter='Window.SavedPictureMatchesAnIndependentRender' &
wait $!
rc=$?
echo "driver ended: $(date +%T)"
exit $rc
