#!/usr/bin/env bash
# Takes docs/windows-console.png: greeting.exe's console window once the
# message is out, from a real run. The window is drawn by Wine's console on
# a virtual X display (Xvfb) on Linux, not by Windows; Wine is asked to draw
# its frame too, since there is no window manager to.
#
# Needs the Windows cross build (Debian package g++-mingw-w64-x86-64-posix),
# and wine, wine64, xvfb, xdotool and imagemagick. Takes about a minute:
# half of it making a Wine prefix, the other half the run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

work=$(mktemp -d)
display_server=
cleanup() {
    wineserver --kill 2>/dev/null || true
    [[ -z $display_server ]] || kill "$display_server"
    rm -rf "$work"
}
trap cleanup EXIT

# The display first: Wine's desktop, started with the prefix, draws on it.
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" &
display_server=$!
until [[ -s $work/display ]]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wineboot --init
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
# As a user would have it: the program in a folder of its own on drive C:.
mkdir -p "$WINEPREFIX/drive_c/greeting"
cp build/windows/greeting.exe "$WINEPREFIX/drive_c/greeting/"

wine start 'C:\greeting\greeting.exe'
window=$(xdotool search --sync --name 'greeting\.exe$' | head -1)
sleep 28 # the message takes a little over 25 s
# No time stamps in the file: a new run changes it only if the window does.
import -window "$window" -define png:exclude-chunks=date,time docs/windows-console.png
xdotool key --window "$window" Return
sleep 1
xdotool key --window "$window" Return 2>/dev/null || true
wineserver --wait
echo "docs/windows-console.png: $(identify -format '%wx%h' docs/windows-console.png)"
