# Wine harness, sourced by scripts/run, scripts/test and the end-to-end tests.
#   vsa_wine_arch win32|win64   picks the Wine loader of that kind (default win32; the
#                   32-bit one needs a machine that runs 32-bit programs, the 64-bit one
#                   runs the x86-64 build under wine64)
#   vsa_wine_probe EXE          runs a tiny program of the chosen kind; 0 when it ran
#   vsa_wine_up     private WINEPREFIX (of the chosen kind) under build/, Xvfb on a free
#                   display when needed, LANG=ja_JP.UTF-8, the project's own ALSA file
#                   sink and source
#   vsa_wine EXE [ARGS...]   runs a Windows program in that environment
#   vsa_wine_down   ends what vsa_wine_up started (by PID), and the prefix's wineserver
# Exports: WINEPREFIX WINEARCH WINEDEBUG DISPLAY LANG ALSA_CONFIG_PATH
#          VSA_ALSA_OUT (bytes played land here) VSA_ALSA_IN (bytes recorded come from here)

VSA_ROOT="${VSA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
VSA_WINE_KIND=""
VSA_WINE_LOADER=""
VSA_WINESERVER=""

vsa_wine_arch() {
  VSA_WINE_KIND="$1"
  local ws
  case "$1" in
    win32)
      VSA_WINE_LOADER=/usr/lib/wine/wine
      [ -x "$VSA_WINE_LOADER" ] || VSA_WINE_LOADER="$(command -v wine || echo /usr/lib/wine/wine)"
      ws="/usr/lib/wine/wineserver32 /usr/lib/wine/wineserver" ;;
    win64)
      VSA_WINE_LOADER=/usr/lib/wine/wine64
      [ -x "$VSA_WINE_LOADER" ] || VSA_WINE_LOADER="$(command -v wine64 || echo /usr/lib/wine/wine64)"
      ws="/usr/lib/wine/wineserver64 /usr/lib/wine/wineserver" ;;
    *) echo "vsa_wine_arch: win32 or win64, not '$1'" >&2; return 1 ;;
  esac
  VSA_WINESERVER=""
  local w
  for w in $ws; do [ -x "$w" ] && { VSA_WINESERVER="$w"; break; }; done
  [ -n "$VSA_WINESERVER" ] || VSA_WINESERVER="$(command -v wineserver || true)"
  export VSA_WINE_LOADER
}
vsa_wine_arch win32
# No Mono or Gecko install prompts in a fresh prefix, and no menu entries written into the
# user's desktop for the programs we start.
VSA_WINE_OVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

VSA_XVFB_PID=""
VSA_WINE_STARTED_DISPLAY=""

vsa_free_display() {
  local n
  for n in $(seq 91 160); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"; return 0
    fi
  done
  return 1
}

vsa_wine_up() {
  local want_display="${1:-display}"
  local default_prefix="$VSA_ROOT/build/wineprefix"
  [ "$VSA_WINE_KIND" = win64 ] && default_prefix="$VSA_ROOT/build/wineprefix64"
  export WINEPREFIX="${VSA_WINEPREFIX:-$default_prefix}"
  export WINEARCH="$VSA_WINE_KIND"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="$VSA_WINE_OVERRIDES"
  export LANG=ja_JP.UTF-8
  unset LC_ALL
  mkdir -p "$WINEPREFIX"

  # Our own ALSA configuration, loaded after the system's, so the user's ~/.asoundrc is
  # never touched: the default device writes to a file and records from a file.
  local alsa="$VSA_ROOT/build/alsa"
  mkdir -p "$alsa"
  export VSA_ALSA_OUT="${VSA_ALSA_OUT:-$alsa/played.raw}"
  export VSA_ALSA_IN="${VSA_ALSA_IN:-$alsa/capture.raw}"
  [ -e "$VSA_ALSA_IN" ] || head -c 1764000 /dev/zero > "$VSA_ALSA_IN"
  # The copy plugin in front matters for recording: Wine asks for more frames per read
  # than the ALSA buffer holds, which the file plugin refuses ("requested more frames than
  # pcm buffer") and answers with the null device's silence; through a plugin in front it
  # is read in buffer-sized pieces. A capture also writes what it records to the out file.
  cat > "$alsa/asound.conf" <<CONF
pcm.vsa_files {
  type file
  slave.pcm "null"
  file "$VSA_ALSA_OUT"
  infile "$VSA_ALSA_IN"
  format "raw"
}
pcm.!default {
  type copy
  slave.pcm "vsa_files"
}
CONF
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$alsa/asound.conf"

  if [ "$want_display" = display ] && [ -z "${DISPLAY:-}" ]; then
    # Several checkouts may start a display at once: when another server took the number
    # first, ours exits and the next free number is tried.
    local n attempt i
    for attempt in $(seq 1 20); do
      n=$(vsa_free_display) || { echo "no free X display number" >&2; return 1; }
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      VSA_XVFB_PID=$!
      for i in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$VSA_XVFB_PID" 2>/dev/null || break
        sleep 0.1
      done
      sleep 0.2
      if kill -0 "$VSA_XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        VSA_WINE_STARTED_DISPLAY=1
        break
      fi
      wait "$VSA_XVFB_PID" 2>/dev/null
      VSA_XVFB_PID=""
      sleep "0.$((RANDOM % 9 + 1))"
    done
    [ -n "$VSA_XVFB_PID" ] || { echo "could not start Xvfb" >&2; return 1; }
  fi
  # The first start creates the prefix (several seconds); do it once, up front.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$VSA_WINE_LOADER" wineboot -i >/dev/null 2>&1 || true
    vsa_wineserver -w
  fi
  # Wine answers the panel's face-less proportional Shift-JIS font with fixed-width IPA
  # Gothic, which overflows the status boxes; Windows gives a proportional face there.
  # Arial is the first face Wine tries, so it stands in for the proportional IPA face.
  if ! grep -q '"Arial"="IPAPGothic"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    "$VSA_WINE_LOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
      /d IPAPGothic /f >/dev/null 2>&1 || true
    vsa_wineserver -w
  fi
}

vsa_wineserver() {
  [ -n "$VSA_WINESERVER" ] && "$VSA_WINESERVER" "$@" >/dev/null 2>&1
  return 0
}

# Runs EXE (a program that prints "wine probe: N-bit program ran") with the chosen loader
# in a scratch prefix of its own, so a machine that cannot run it leaves the test prefix
# alone. Bounded: a first start creates the prefix. 0 when the program ran and said so.
vsa_wine_probe() {  # exe [seconds]
  local exe="$1" seconds="${2:-300}" out
  local prefix="$VSA_ROOT/build/wineprefix-probe-$VSA_WINE_KIND"
  mkdir -p "$prefix"
  out="$(WINEPREFIX="$prefix" WINEARCH="$VSA_WINE_KIND" WINEDEBUG=-all \
    WINEDLLOVERRIDES="$VSA_WINE_OVERRIDES" DISPLAY="" \
    timeout "$seconds" "$VSA_WINE_LOADER" "$exe" 2>&1)"
  local rc=$?
  WINEPREFIX="$prefix" vsa_wineserver -k
  VSA_WINE_PROBE_OUTPUT="$(printf '%s' "$out" | tr -d '\r' | tail -n 3)"
  [ "$rc" = 0 ] && printf '%s' "$out" | grep -q 'wine probe: .* program ran'
}

vsa_wine() {
  "$VSA_WINE_LOADER" "$@"
}

# Linux path -> the Windows path Wine sees (drive Z:).
vsa_winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  echo "Z:${p//\//\\}"
}

vsa_wine_down() {
  # With "kill", also end this private prefix's server, and with it every Windows process
  # still running in the prefix (only ours: the prefix is the harness's own).
  [ "${1:-}" = kill ] && vsa_wineserver -k
  if [ -n "$VSA_XVFB_PID" ]; then
    kill "$VSA_XVFB_PID" 2>/dev/null
    wait "$VSA_XVFB_PID" 2>/dev/null
    VSA_XVFB_PID=""
  fi
  if [ -n "$VSA_WINE_STARTED_DISPLAY" ]; then
    unset DISPLAY
    VSA_WINE_STARTED_DISPLAY=""
  fi
}
