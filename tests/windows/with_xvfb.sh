#!/bin/sh
# Runs a Windows program under Wine with a display of its own: an Xvfb on a display number it
# picks itself (-displayfd), and a Wine profile of its own, since a running Wine keeps the display
# its desktop started with (none, for the other tests); both go whatever happens.
# With --no-display first, the same without any display, as on a machine without an X server.
# Usage: with_xvfb.sh [--no-display] WINE PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when Xvfb is not installed.
set -u
display=yes
if [ "$1" = --no-display ]; then
  display=
  shift
fi
wine=$1
shift
if [ -n "$display" ] && ! command -v Xvfb >/dev/null 2>&1; then
  echo "no Xvfb: the window's tests need a display"
  exit 77
fi

dir=$(mktemp -d)
pid=
wineserver=$(dirname "$wine")/wineserver
cleanup() {
  if [ -d "$dir/prefix" ]; then
    WINEPREFIX="$dir/prefix" "$wineserver" -k 2>/dev/null
    WINEPREFIX="$dir/prefix" "$wineserver" -w 2>/dev/null
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ -z "$display" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=${WINEDEBUG:--all} WINEPREFIX="$dir/prefix" WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$dir/home"
  HOME="$dir/home" "$wine" "$@"
  status=$?
  exit $status
fi

# Xvfb writes the display number and a line break once it accepts clients.
Xvfb -displayfd 3 -screen 0 3000x2000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pid=$!
tries=0
while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "Xvfb did not start:"
    cat "$dir/xvfb.log"
    exit 1
  fi
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$dir/display")"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX="$dir/prefix"
# No .NET or browser engine, and a home of its own, so the profile links to no real folder.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$dir/home"
export HOME="$dir/home"
# A Wine desktop window of its own inside the display: without a window manager, Wine waits up to
# a second for the X server whenever a top-level window is hidden or destroyed. The setting is
# read when Wine starts, so Wine starts again after it.
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 3000x2000 /f \
  >/dev/null 2>&1
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null
"$wine" "$@"
status=$?
exit $status
