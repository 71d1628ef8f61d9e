# Wine for the scripts and test tiers, in one place. Source it:  . scripts/lib/wine.sh
#   wine_prefix DIR   exports WINEPREFIX=DIR, creating the prefix first when it does not exist
#   wine_fonts        maps the fonts the window asks for in the current prefix (see below)
#   wine_unmanaged    leaves the prefix's windows unmanaged, for a display without a window manager
#   wine_stop [DIR]   ends every process of the prefix (default: WINEPREFIX) and waits until its
#                     wineserver is gone, within about a minute; never fails, so it fits an EXIT
#                     trap
#   winpath PATH      the path as a Windows program sees it (drive Z: is the Linux file system)
# WINE and WINESERVER name the programs; WINEDEBUG defaults to -all.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=${WINEDEBUG:--all}

winpath() { echo "Z:${1//\//\\}"; }

wine_prefix() {
  export WINEPREFIX=$1
  [ -e "$WINEPREFIX/system.reg" ] && return 0
  local log attempt
  # wineboot has been seen to fail at once, with nothing logged, on a busy machine; a second try
  # starts from an empty prefix.
  for attempt in 1 2; do
    mkdir -p "$WINEPREFIX"
    log=$WINEPREFIX/wineboot.log
    timeout 180 "$WINE" wineboot --init >"$log" 2>&1 && break
    cat "$log" >&2
    echo "wine: wineboot could not create the prefix $WINEPREFIX (try $attempt)" >&2
    wine_stop "$WINEPREFIX"
    [ "$attempt" -eq 2 ] && return 1
    rm -rf "$WINEPREFIX"
  done
  # The registry is written when the wineserver ends by itself.
  timeout 120 "$WINESERVER" -w 2>/dev/null || true
  [ -e "$WINEPREFIX/system.reg" ] || { echo "wine: no registry in $WINEPREFIX" >&2; return 1; }
}

# Imports the registry text on stdin (REGEDIT4) into the current prefix. Runs regedit, which
# wants a DISPLAY.
wine_reg() {
  local reg status=0
  reg=$(mktemp --suffix=.reg)
  cat >"$reg"
  timeout 120 "$WINE" regedit /S "$(winpath "$reg")" || status=$?
  rm -f "$reg"
  return $status
}

# Maps the fonts the window asks for onto Debian fonts that cover Vietnamese and come close to
# their metrics: Open Sans for Segoe UI (an ascent tall enough for the tone marks above capitals),
# Liberation Mono for Consolas. Both are copied into the prefix as families of their own
# (scripts/lib/family-font): Wine picks a face inside a family by its bold flag alone, and Open
# Sans's semibold face is a family by itself, so the window's semibold roles (FW_SEMIBOLD) got
# Open Sans Bold, whose hinting at the window's sizes draws "ồ" as "ô". "Open Sans UI" is the
# regular face with the semibold one as its bold face. Liberation Mono's ascent is lower than its
# marks over capitals, which Wine then leaves out; "Liberation Mono UI" has an ascent that holds
# them.
wine_fonts() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts lib
  lib=$(dirname "${BASH_SOURCE[0]}")
  mkdir -p "$fonts"
  "$lib/family-font" /usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf \
    "$fonts/open-sans-ui-regular.ttf" "Open Sans UI" regular || return 1
  "$lib/family-font" /usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf \
    "$fonts/open-sans-ui-semibold.ttf" "Open Sans UI" bold || return 1
  "$lib/family-font" /usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf \
    "$fonts/liberation-mono-ui.ttf" "Liberation Mono UI" regular --fit-ascent || return 1
  wine_reg <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="Open Sans UI"
"Consolas"="Liberation Mono UI"
REG
}

# For a display without a window manager (Xvfb): Wine's windows are left unmanaged. A managed
# window that is hidden or closed makes Wine wait for the window manager to withdraw it, two
# seconds when there is none.
wine_unmanaged() {
  wine_reg <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
}

wine_stop() {
  local prefix=${1:-${WINEPREFIX:-}}
  [ -n "$prefix" ] || return 0
  # Each step is bounded: a wineserver that does not answer, or a process that outlives it, must
  # not hold the script (and whatever waits for it) forever. What is left then ends by force.
  local status=0
  WINEPREFIX=$prefix timeout 30 "$WINESERVER" -k 2>/dev/null || status=$?
  # -k answers 1 when no wineserver runs; only a timeout (124) means one did not answer.
  [ $status -ne 124 ] && WINEPREFIX=$prefix timeout 30 "$WINESERVER" -w 2>/dev/null && return 0
  local pids
  pids=$(wine_prefix_pids "$prefix")
  # shellcheck disable=SC2086  # a list of pids
  [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
}

# The pids of the prefix's Wine processes, its wineserver included: the processes of a Wine
# program (scripts and harnesses, which may carry the same WINEPREFIX, are not) whose environment
# names the prefix.
wine_prefix_pids() {
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    [[ $(readlink "$exe" 2>/dev/null) == "${WINE%/*}"/* ]] || continue
    pid=${exe#/proc/}
    pid=${pid%/exe}
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$1" && echo "$pid"
  done
  return 0
}
